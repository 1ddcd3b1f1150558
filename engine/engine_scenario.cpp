/*
 * engine_scenario.cpp -- what happened to every player of the stand-in
 * engine (humans and bots alike: the game's client edicts), and the
 * expectations a scenario checks against it.
 *
 * After each frame the engine looks at every client edict the game has
 * in use: the name from the player's configstring, where he is, his
 * health and frags from his status numbers, a death when his movement
 * type turns dead, a pickup when his pickup string (status number 8)
 * turns to a new item.  A game that shows no pickup string shows no
 * pickups.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "engine_local.h"

// Turns what the game shows in its client edicts into lasting per-player records, then answers
// questions about them. scenarioSample compares each slot with what it saw there last time and
// adds changes to histories; scenarioReset empties both together. eng_players joins the edicts'
// present state with those histories, and eng_report and eng_expect work from its result. Deaths
// and pickups are therefore only as complete as the sampling: one that comes and goes between two
// samples is not counted.
constexpr int STAT_PICKUP_STRING_NUM = 8;

namespace {

// What the last sample saw in a slot. Events are found as differences from it, so a state that
// lasts many frames counts once.
struct SlotWatch {
    std::string skin; /* the player's configstring when last seen */
    // An index rather than a pointer, because histories grows by push_back, which may move its
    // entries.
    int history = -1; /* his entry in histories, -1: nobody */
    bool dead = false;
    int pickupStat = 0;
};

// Kept by name and not by slot, so a player who leaves and comes back under the same name, even in
// another slot, goes on with his old counts. Players sharing a name share one entry.
struct History {
    int deaths = 0;
    std::vector<std::string> pickups;
};

SlotWatch slots[MAX_CLIENTS];
/* by player name, from eng_init on */
std::vector<std::pair<std::string, History>> histories;

/* the entry of this name in histories, made when there is none */
int historyIndex(const std::string &name) {
    for (size_t h = 0; h < histories.size(); h++)
        if (histories[h].first == name)
            return (int)h;
    histories.push_back({name, History()});
    return (int)histories.size() - 1;
}

std::string slotName(int c) {
    std::string cs = eng_configstring(CS_PLAYERSKINS + c);
    // The configstring starts with the name, up to the first backslash: "Bob\male/grunt" gives
    // "Bob". Without a backslash the whole string is the name.
    size_t bs = cs.find('\\');
    return bs == std::string::npos ? cs : cs.substr(0, bs);
}

/* the game's client edict of slot c, when it has one in use */
edict_t *playerEdict(int c) {
    // The upper bound matters: edict numbers past maxclients are not client edicts. Edict 0 is the
    // world, so slot c is edict c + 1.
    if (!eng.ge || c >= eng.maxclients)
        return nullptr;
    edict_t *e = edictOfNum(c + 1);
    return e && e->inuse && e->client ? e : nullptr;
}

// Both types count as dead, so a corpse that is gibbed later does not add a second death.
bool isDead(const edict_t *e) {
    int t = e->client->ps.pmove.pm_type;
    return t == PM_DEAD || t == PM_GIB;
}

} // namespace

void scenarioReset(void) {
    // The slots must go together with histories: an old index kept in a slot would point past the
    // end of the emptied vector.
    for (SlotWatch &s : slots)
        s = SlotWatch();
    histories.clear();
}

void scenarioSample(void) {
    for (int c = 0; c < eng.maxclients && c < MAX_CLIENTS; c++) {
        SlotWatch &s = slots[c];
        edict_t *e = playerEdict(c);
        const std::string &skin = eng.configstrings[CS_PLAYERSKINS + c];
        if (!e || skin != s.skin) {
            /* another player in the slot (or none): seen alive, with
             * nothing picked up */
            s = SlotWatch();
            if (!e)
                continue;
            s.skin = skin;
            std::string name = slotName(c);
            // With an empty name history stays -1, and the slot is passed over until its
            // configstring changes.
            if (!name.empty())
                s.history = historyIndex(name);
        }
        if (s.history < 0)
            continue;
        History &h = histories[(size_t)s.history].second;
        bool dead = isDead(e);
        // Only the step from alive to dead counts: alive, dead, dead, alive, dead makes two
        // deaths.
        if (dead && !s.dead)
            h.deaths++;
        s.dead = dead;
        int pickup = e->client->ps.stats[STAT_PICKUP_STRING_NUM];
        // The status number is an index into the configstrings, so it is range-checked before the
        // lookup; 0 means nothing is shown.
        if (pickup != s.pickupStat && pickup > 0 && pickup < MAX_CONFIGSTRINGS)
            h.pickups.push_back(eng_configstring(pickup));
        // Stored even when it is 0. That is what lets the same item count again once its string
        // has gone away: n, n, 0, n gives two pickups, while n, n, n gives one.
        s.pickupStat = pickup;
    }
}

std::vector<eng_player_t> eng_players(void) {
    std::vector<eng_player_t> out;
    for (int c = 0; c < MAX_CLIENTS; c++) {
        edict_t *e = playerEdict(c);
        std::string name = e ? slotName(c) : "";
        if (name.empty())
            continue;
        eng_player_t p;
        p.slot = c;
        p.name = name;
        for (int i = 0; i < 3; i++)
            p.origin[i] = e->s.origin[i];
        p.health = e->client->ps.stats[STAT_HEALTH];
        p.frags = e->client->ps.stats[STAT_FRAGS];
        p.dead = isDead(e);
        // A bot has a client edict in the game but no connected client in the engine, so its
        // engine slot is free.
        p.human = eng.clients[c].state != ENG_CS_FREE;
        // A player not sampled yet gets an empty entry here, so the index is always valid.
        const History &h = histories[(size_t)historyIndex(name)].second;
        p.deaths = h.deaths;
        p.pickups = h.pickups;
        out.push_back(p);
    }
    return out;
}

std::string eng_report(void) {
    std::string out;
    char line[256];
    for (const eng_player_t &p : eng_players()) {
        // snprintf cuts the line to the buffer when a name is very long. The pickups are appended
        // to the string afterwards and have no such limit.
        snprintf(line, sizeof line, "player %d %s (%s): at %g %g %g, health %d, frags %d, deaths %d%s, picked up:",
                 p.slot, p.name.c_str(), p.human ? "human" : "bot", p.origin[0], p.origin[1], p.origin[2], p.health,
                 p.frags, p.deaths, p.dead ? ", dead" : "");
        out += line;
        if (p.pickups.empty())
            out += " nothing";
        for (size_t i = 0; i < p.pickups.size(); i++)
            out += (i ? ", " : " ") + p.pickups[i];
        out += "\n";
    }
    if (out.empty())
        out = "no players\n";
    return out;
}

/* ---- expectations ---- */

namespace {

std::vector<std::string> words(const char *line) {
    std::vector<std::string> w;
    const char *p = line;
    while (*p) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            break;
        const char *b = p;
        while (*p && *p != ' ' && *p != '\t')
            p++;
        w.emplace_back(b, p);
    }
    return w;
}

/* the text after the first n words */
std::string restAfter(const char *line, int n) {
    // Works on the original line and not on the split words, so spacing inside the text survives.
    // With fewer than n words it returns an empty string.
    const char *p = line;
    for (int i = 0; i < n; i++) {
        while (*p == ' ' || *p == '\t')
            p++;
        while (*p && *p != ' ' && *p != '\t')
            p++;
    }
    while (*p == ' ' || *p == '\t')
        p++;
    return p;
}

bool number(const std::string &w, double &out) {
    if (w.empty())
        return false;
    char *end;
    out = strtod(w.c_str(), &end);
    // The whole word must be used up, so "12x" fails; strtod also accepts "inf" and "nan", which
    // the second test rejects.
    return !*end && std::isfinite(out);
}

// The return value says whether op is a known operator; the outcome of the comparison goes into
// ok.
bool compare(double a, const std::string &op, double b, bool &ok) {
    if (op == "==")
        ok = a == b;
    else if (op == "!=")
        ok = a != b;
    else if (op == "<")
        ok = a < b;
    else if (op == "<=")
        ok = a <= b;
    else if (op == ">")
        ok = a > b;
    else if (op == ">=")
        ok = a >= b;
    else
        return false;
    return true;
}

/* every print any client received and the console */
bool anywhere(const std::string &text) {
    if (eng.console.find(text) != std::string::npos)
        return true;
    for (int c = 0; c < MAX_CLIENTS; c++)
        if (eng_printed(c).find(text) != std::string::npos)
            return true;
    return false;
}

const char usage[] = "at NAME X Y Z R | frags|deaths|health NAME OP N | picked NAME ITEM | said NAME TEXT | "
                     "ingame NAME | console TEXT | noconsole TEXT (OP: == != < <= > >=)";

} // namespace

// Returns 1 when met, 0 when not met, -1 when the line is no valid expectation. An empty `out`
// stands for success throughout, so each failing check must write a reason. The form of the line
// is checked before the player is looked up, so a malformed line gives -1 even when nobody of that
// name is playing.
int eng_expect(const char *line, std::string *why) {
    std::string dummy;
    std::string &out = why ? *why : dummy;
    out.clear();
    std::vector<std::string> w = words(line ? line : "");
    if (w.empty()) {
        out = std::string("give an expectation: ") + usage;
        return -1;
    }
    const std::string &what = w[0];
    if (what == "console" || what == "noconsole") {
        std::string text = restAfter(line, 1);
        if (text.empty()) {
            out = "give the text";
            return -1;
        }
        bool seen = eng.console.find(text) != std::string::npos;
        if (seen != (what == "console"))
            out = seen ? "the console shows \"" + text + "\"" : "the console does not show \"" + text + "\"";
        return out.empty() ? 1 : 0;
    }
    if (w.size() < 2) {
        out = std::string("give a player name: ") + usage;
        return -1;
    }
    const std::string &name = w[1];
    std::vector<eng_player_t> players = eng_players();
    const eng_player_t *p = nullptr;
    for (const eng_player_t &x : players)
        if (x.name == name)
            p = &x;

    // Answered before the player is required to be present, so words of someone who has left still
    // count. "said Bob hi" looks for "Bob: hi" as a substring, which "Bob: hi there" also
    // satisfies.
    if (what == "said") {
        std::string text = restAfter(line, 2);
        if (text.empty()) {
            out = "give the text";
            return -1;
        }
        if (!anywhere(name + ": " + text))
            out = name + " never said \"" + text + "\"";
        return out.empty() ? 1 : 0;
    }
    bool known = what == "at" || what == "frags" || what == "deaths" || what == "health" || what == "picked" ||
                 what == "ingame";
    if (!known) {
        out = "unknown expectation \"" + what + "\": " + usage;
        return -1;
    }
    double v[4] = {0, 0, 0, 0};
    if (what == "at" && (w.size() != 6 || !number(w[2], v[0]) || !number(w[3], v[1]) || !number(w[4], v[2]) ||
                         !number(w[5], v[3]))) {
        out = "usage: at NAME X Y Z R";
        return -1;
    }
    bool ok = false;
    // Comparing 0 with 0 only tests that the operator is known; ok gets its real value further
    // down.
    if ((what == "frags" || what == "deaths" || what == "health") &&
        (w.size() != 4 || !number(w[3], v[0]) || !compare(0, w[2], 0, ok))) {
        out = "usage: " + what + " NAME OP N (OP: == != < <= > >=)";
        return -1;
    }
    // The rest of the line, so an item name may have several words.
    std::string item = restAfter(line, 2);
    if (what == "picked" && item.empty()) {
        out = "usage: picked NAME ITEM";
        return -1;
    }
    // For "ingame" this is the whole test: no branch below handles it, and `out` stays empty.
    if (!p) {
        out = "no player " + name + " in the game";
        return 0;
    }
    char text[160];
    if (what == "at") {
        double d2 = 0;
        for (int i = 0; i < 3; i++)
            d2 += (p->origin[i] - v[i]) * (p->origin[i] - v[i]);
        // The radius is inclusive: with "at Bob 0 0 0 5" and Bob at 3 4 0, d2 is 25, the distance
        // 5, and the expectation is met.
        if (std::sqrt(d2) > v[3]) {
            snprintf(text, sizeof text, "%s is at %g %g %g, %.1f away", name.c_str(), p->origin[0], p->origin[1],
                     p->origin[2], std::sqrt(d2));
            out = text;
        }
    } else if (what == "frags" || what == "deaths" || what == "health") {
        int have = what == "frags" ? p->frags : what == "deaths" ? p->deaths : p->health;
        compare(have, w[2], v[0], ok);
        if (!ok) {
            snprintf(text, sizeof text, "%s has %s %d", name.c_str(), what.c_str(), have);
            out = text;
        }
    } else if (what == "picked") {
        bool found = false;
        // The full item name must match, but upper and lower case are treated alike.
        for (const std::string &s : p->pickups)
            found = found || strcasecmp(s.c_str(), item.c_str()) == 0;
        if (!found) {
            out = name + " picked up no " + item + " (picked up:";
            for (const std::string &s : p->pickups)
                out += " " + s;
            out += p->pickups.empty() ? " nothing)" : ")";
        }
    }
    return out.empty() ? 1 : 0;
}
