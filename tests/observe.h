/*
 * observe.h -- what the operator, the game, the engine and a bot module see
 * of the bots, for the tests of an in-process server that would rather ask
 * than read the proxy's records.
 *
 *   operator  the replies of "sv" commands (@bots, @select, the listings)
 *   module    the info reader a module calls (getInfo), and the recording
 *             test module's log (botrec.h)
 *   game      the players the game has in use and the names it shows
 *   engine    the proxy's blocks of memory in the stand-in's allocator
 */
#ifndef SORVEX_TESTS_OBSERVE_H
#define SORVEX_TESTS_OBSERVE_H

#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "botrec.h"

namespace observe {

/* ---- the operator ---- */

/* what the console shows for one "sv" command (the console is not cleared) */
inline std::string ask(const std::string &command) {
    size_t before = eng_console().size();
    eng_execute(("sv " + command).c_str());
    return eng_console().substr(before);
}

/* one line of the @bots list */
struct Listed {
    int bot;
    int client;
    std::string name;
};

/* the bots @bots lists, in its order */
inline std::vector<Listed> listedBots() {
    std::vector<Listed> out;
    std::istringstream in(ask("@bots"));
    std::string line;
    while (std::getline(in, line)) {
        Listed l;
        char name[128];
        name[0] = 0;
        if (sscanf(line.c_str(), "%d %d %127[^\n]", &l.bot, &l.client, name) >= 2) {
            l.name = name;
            out.push_back(l);
        }
    }
    return out;
}

/* the client slot @bots lists bot b in, -1 when it does not list it */
inline int listedClient(int b) {
    for (const Listed &l : listedBots())
        if (l.bot == b)
            return l.client;
    return -1;
}

/* bot number b is free: @bots does not list it */
inline bool botFree(int b) {
    return listedClient(b) < 0;
}

/* the bot the info commands act on, as @select names it (0 the template);
 * -1 when the reply is not the selection line */
inline int selectedBot() {
    int b = -1;
    if (sscanf(ask("@select").c_str(), "current bot is #%d", &b) != 1)
        return -1;
    return b;
}

/* select bot b for the info commands, as the operator does */
inline void select(int b) {
    ask("@select " + std::to_string(b));
}

/* a new bot of the module, from the template, as the operator adds one:
 * the template selected, its module set, @add */
inline void addBot(const std::string &module) {
    select(0);
    ask("@bset module " + module);
    ask("@add");
}

/* the template's botinfo as the operator sets it: the template selected,
 * its module and the further keys set with @bset */
inline void setTemplate(const std::string &module,
                        const std::vector<std::pair<std::string, std::string>> &keys = {}) {
    select(0);
    ask("@bset module " + module);
    for (const auto &kv : keys)
        ask("@bset " + kv.first + " " + kv.second);
}

/* bot b's userinfo or botinfo (INFO_USER, INFO_BOT) as @uset or @bset
 * lists it, bot b selected (0 the template): its pairs in their order
 * (keys of fewer than 20 characters, the listing's column, and without
 * blanks at their end) and the profile file it came from, "" for none */
struct InfoListing {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string profile;
};
inline InfoListing listedInfo(int b, int type) {
    InfoListing out;
    select(b);
    std::istringstream in(ask(type == INFO_USER ? "@uset" : "@bset"));
    std::string line;
    std::getline(in, line); /* "User info settings for bot #1:" */
    const std::string profile = "Profile is ";
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (botrec::startsWith(line, profile)) {
            out.profile = line.substr(profile.size());
            continue;
        }
        std::string key = line.substr(0, 20);
        key.erase(key.find_last_not_of(' ') + 1);
        out.pairs.push_back({key, line.size() > 20 ? line.substr(20) : ""});
    }
    return out;
}

/* the same as an info string, "\\key\\value..." */
inline std::string listedInfoString(int b, int type) {
    std::string s;
    for (const auto &kv : listedInfo(b, type).pairs)
        s += "\\" + kv.first + "\\" + kv.second;
    return s;
}

/* the profile file bot b's info came from, as @uset shows it */
inline std::string profileOf(int b) {
    return listedInfo(b, INFO_USER).profile;
}

/* the connected bots as the console variable sx_count shows them */
inline int botCount() {
    return atoi(eng_cvarString("sx_count"));
}

/* ---- the info a bot module reads ---- */

inline std::string info(int b, const char *key, int type) {
    char buf[MAX_INFO_STRING];
    buf[0] = 0;
    getInfo(buf, b, key, type);
    return buf;
}
inline std::string userKey(int b, const char *key) { return info(b, key, INFO_USER); }
inline std::string botKey(int b, const char *key) { return info(b, key, INFO_BOT); }
inline std::string moduleKey(int b, const char *key) { return info(b, key, INFO_MODULE); }
inline std::string teamKey(int b, const char *key) { return info(b, key, INFO_TEAM); }

/* bot record b is taken, by a connected bot or one waiting to connect:
 * its botinfo "client" holds the slot's number, or "new" while it waits;
 * a free record has no botinfo */
inline bool recordTaken(int b) {
    return !botKey(b, "client").empty();
}

/* the bots waiting to connect: the records whose "client" is still "new" */
inline int waitingBots() {
    int n = 0;
    for (int b = 1; b <= maxClients(); b++)
        n += botKey(b, "client") == "new";
    return n;
}

/* the client slot of a connected bot: its botinfo "client"; -1 while it
 * holds no number ("new" before the connection) */
inline int botClient(int b) {
    std::string c = botKey(b, "client");
    if (c.empty() || c.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return atoi(c.c_str());
}

/* ---- the recording module's log ---- */

/* the lines of the log that begin with "msg bot=<b> <kind>" */
inline std::vector<std::string> messages(int b, const char *kind) {
    std::vector<std::string> out;
    std::string prefix = "msg bot=" + std::to_string(b) + " " + kind;
    for (const std::string &l : botrec::readLog())
        if (l == prefix || botrec::startsWith(l, prefix + " "))
            out.push_back(l);
    return out;
}

/* bot b has entered the game: its module heard SXM_BEGIN */
inline bool entered(int b) {
    return !messages(b, "SXM_BEGIN").empty();
}

/* run frames until bot b has entered, at most n: the frames run, -1 when
 * it did not enter */
inline int framesUntilEntered(int b, int n) {
    for (int i = 1; i <= n; i++) {
        eng_frames(1);
        if (entered(b))
            return i;
    }
    return -1;
}

/* the bots whose module heard SXM_BEGIN in log lines from `from` on */
inline std::vector<int> enteredSince(size_t from) {
    std::vector<int> out;
    std::vector<std::string> log = botrec::readLog();
    for (size_t i = from; i < log.size(); i++)
        if (botrec::messageKind(log[i]) == SXM_BEGIN)
            out.push_back(atoi(botrec::field(log[i], "bot").c_str()));
    return out;
}

/* run frames until a bot enters that had not before, at most n: its
 * number, 0 when none did */
inline int framesUntilNewEntry(int n) {
    size_t from = botrec::readLog().size();
    for (int i = 0; i < n; i++) {
        eng_frames(1);
        std::vector<int> in = enteredSince(from);
        if (!in.empty())
            return in[0];
    }
    return 0;
}

/* the frame number of bot b's last SXM_THINK (the proxy's frames since
 * the level's load); -1 when it had none */
inline long lastThink(int b) {
    std::vector<std::string> m = messages(b, "SXM_THINK");
    if (m.empty())
        return -1;
    return strtol(m.back().substr(m.back().rfind(' ') + 1).c_str(), nullptr, 10);
}

/* the path handed with bot b's last message of that kind ("" for none) */
inline std::string pathOf(int b, const char *kind) {
    std::vector<std::string> m = messages(b, kind);
    if (m.empty())
        return "";
    std::string prefix = "msg bot=" + std::to_string(b) + " " + kind + " ";
    return m.back().size() > prefix.size() ? m.back().substr(prefix.size()) : "";
}

/* bot b's instance within its module: the number in the name of the save
 * file its module was told to read; 0 when none */
inline int instanceOf(int b) {
    std::string save = pathOf(b, "SXM_READBOT");
    size_t dot = save.rfind(".bsv");
    if (dot == std::string::npos || dot < 3)
        return 0;
    return atoi(save.substr(dot - 3, 3).c_str());
}

/* ---- the game and the engine ---- */

/* whether the game has a player (human or bot) in client slot c; the
 * player into *out when out is not null */
inline bool gamePlayer(int c, eng_player_t *out) {
    for (const eng_player_t &p : eng_players())
        if (p.slot == c) {
            if (out)
                *out = p;
            return true;
        }
    return false;
}

/* the bot @bots lists in client slot c, 0 for none */
inline int listedBotIn(int c) {
    for (const Listed &l : listedBots())
        if (l.client == c)
            return l.bot;
    return 0;
}

/* the client slots the game has players in */
inline std::vector<int> gameSlots() {
    std::vector<int> out;
    for (const eng_player_t &p : eng_players())
        out.push_back(p.slot);
    return out;
}

/* the name the game shows for client slot c (its player skin string) */
inline std::string gameName(int c) {
    std::string skin = eng_configstring(CS_PLAYERSKINS + c);
    return skin.substr(0, skin.find('\\'));
}

/* the ping the game keeps for the player in client slot c (its scoreboard) */
inline int gamePing(int c) {
    edict_t *e = eng_edict(c + 1);
    return e && e->client ? e->client->ping : -1;
}

/* the game's body in client slot c is frozen for its client: the human
 * there only watches (his prediction off), as while a bot plays it */
inline bool watching(int c) {
    edict_t *e = eng_edict(c + 1);
    return e && e->client && e->client->ps.pmove.pm_type == PM_FREEZE &&
           (e->client->ps.pmove.pm_flags & PMF_NO_PREDICTION) != 0;
}

/* the blocks the stand-in's allocator holds under the proxy's tag */
inline int proxyBlocks() {
    return eng_tagBlocks(TAG_SORVEX);
}

} // namespace observe

#endif
