/*
 * g_cmds.cpp -- q2dm client commands and the scoreboard.
 */
#include <stdio.h>
#include <string.h>

#include "g_local.h"

// Dispatches the commands a client types and builds the frag list drawn on screen. ClientCommand
// finds the player behind the edict, compares the command word and passes control to one handler;
// a word it does not know becomes chat. The handlers share the showscores and showinventory flags
// in the player's record, which say what he has open. One sort gives the order of both the
// scoreboard and the players list.
constexpr int SAY_MAX = 150;
constexpr int LIST_SIZE = 1400;

/* In-game players, most frags first, then by client number. */
static int sortedPlayers(gent_t **list)
{
    int count = 0;
    for (int c = 0; c < game.maxclients; c++) {
        gent_t *ent = entOf(c + 1);
        if (!playerInGame(ent))
            continue;
        int frags = playerOf(ent)->frags;
        int k = count++;
        // Only strictly lower scores move down, so ties keep client order: clients 0, 1, 2 with 5,
        // 9, 5 frags come out as 1, 0, 2.
        while (k > 0 && playerOf(list[k - 1])->frags < frags) {
            list[k] = list[k - 1];
            k--;
        }
        list[k] = ent;
    }
    return count;
}

/* A name for a quoted layout string: no quotes in it. */
static void layoutName(char *out, int size, const char *name)
{
    int n = 0;
    // Dropped quotes do not count towards the size, and one byte stays free for the terminator. A
    // quote left in would end the layout string early.
    for (const char *p = name; *p && n < size - 1; p++) {
        if (*p != '"')
            out[n++] = *p;
    }
    out[n] = 0;
}

// Rows are built whole and added only if they fit, so a full buffer loses the lowest scores and
// never cuts a row inside its quoted name.
void buildScoreboard(char *buf, int size)
{
    gent_t *list[MAX_CLIENTS];
    int count = sortedPlayers(list);
    snprintf(buf, size, "xv 32 yv 8 string2 \"Frags Player\" ");
    for (int i = 0; i < count; i++) {
        char name[32], entry[96];
        layoutName(name, sizeof(name), playerOf(list[i])->netname);
        // Rows are 8 units apart below the heading: the third player (i = 2) is at yv 40.
        snprintf(entry, sizeof(entry), "xv 32 yv %d string \"%d %s\" ", 24 + 8 * i, playerOf(list[i])->frags, name);
        // The >= keeps room for the terminator: with size 1024, a total of 1023 characters still
        // fits.
        if (strlen(buf) + strlen(entry) >= (size_t)size)
            break;
        appendString(buf, size, "%s", entry);
    }
}

void sendScoreboard(gent_t *ent, qboolean reliable)
{
    char layout[LAYOUT_SIZE];
    buildScoreboard(layout, sizeof(layout));
    gi.WriteByte(svc_layout);
    gi.WriteString(layout);
    gi.unicast(&ent->e, reliable);
}

/* ---- the commands ---- */

/* Chat as baseq2 sends it: one cprintf to every player in the game (and
 * the console of a dedicated server).  With `word0` the command word itself
 * starts the text: a command the game does not know is said aloud. */
static void cmdSay(gent_t *ent, bool team, bool word0)
{
    // A bare "say" sends nothing, but an unknown word alone is still chat.
    if (gi.argc() < 2 && !word0)
        return;
    const char *args = gi.args();
    char said[SAY_MAX + 1];
    said[0] = 0;
    if (word0) {
        copyString(said, gi.argv(0), sizeof(said));
        if (args && args[0])
            appendString(said, sizeof(said), " %s", args);
    } else {
        copyString(said, args ? args : "", sizeof(said));
        size_t len = strlen(said);
        // The length test stops a lone quote from counting as both ends. For "hi" in quotes (len
        // 4), the last quote becomes the terminator and three bytes move down, terminator
        // included.
        if (said[0] == '"' && len >= 2 && said[len - 1] == '"') {
            said[len - 1] = 0;
            memmove(said, said + 1, len - 1);
        }
    }
    const char *name = playerOf(ent)->netname;
    // The 40 extra bytes hold a 15-character name, the five characters of brackets, colon, space
    // and newline, and the terminator.
    char text[SAY_MAX + 40];
    if (team)
        snprintf(text, sizeof(text), "(%s): %s\n", name, said);
    else
        snprintf(text, sizeof(text), "%s: %s\n", name, said);

    cvar_t *dedicated = gi.cvar("dedicated", "0", 0);
    if (dedicated && dedicated->value)
        gi.cprintf(nullptr, PRINT_CHAT, "%s", text);
    for (int c = 0; c < game.maxclients; c++) {
        gent_t *other = entOf(c + 1);
        if (!playerInGame(other))
            continue;
        // The text goes through "%s" because a player typed it: a percent sign in it must not act
        // as a format.
        gi.cprintf(&other->e, PRINT_CHAT, "%s", text);
    }
}

static void cmdScore(gent_t *ent)
{
    gplayer_t *cl = playerOf(ent);
    cl->showinventory = false;
    // A second "score" closes the board, except in intermission, where it is sent again.
    if (cl->showscores && !level.intermission) {
        cl->showscores = false;
        cl->base.ps.stats[STAT_LAYOUTS] = 0;
        return;
    }
    cl->showscores = true;
    cl->base.ps.stats[STAT_LAYOUTS] = 1;
    sendScoreboard(ent, 1);
}

static void cmdPutaway(gent_t *ent)
{
    gplayer_t *cl = playerOf(ent);
    // The scoreboard cannot be dismissed during intermission.
    if (level.intermission)
        return;
    cl->showscores = false;
    cl->showinventory = false;
    cl->base.ps.stats[STAT_LAYOUTS] = 0;
}

static void cmdInventory(gent_t *ent)
{
    gplayer_t *cl = playerOf(ent);
    cl->showscores = false;
    if (cl->showinventory) {
        cl->showinventory = false;
        return;
    }
    cl->showinventory = true;
    gi.WriteByte(svc_inventory);
    // The client reads exactly MAX_ITEMS shorts after svc_inventory, so slots past the game's own
    // items, or all of them without the fuller rules, are sent as 0.
    for (int i = 0; i < MAX_ITEMS; i++)
        gi.WriteShort(level.full && i < ITEM_COUNT ? cl->inventory[i] : 0);
    gi.unicast(&ent->e, 1);
}

static void cmdPlayers(gent_t *ent)
{
    gent_t *list[MAX_CLIENTS];
    int count = sortedPlayers(list);
    char text[LIST_SIZE];
    text[0] = 0;
    for (int i = 0; i < count; i++) {
        // Stops while a whole row still fits: 11 characters of frags, a space, 15 of name and a
        // newline make 28 at most.
        if (strlen(text) + 40 >= sizeof(text)) {
            appendString(text, sizeof(text), "...\n");
            break;
        }
        appendString(text, sizeof(text), "%3d %s\n", playerOf(list[i])->frags, playerOf(list[i])->netname);
    }
    // This is the number of players in the game, even when the list above was cut short.
    appendString(text, sizeof(text), "\n%d players\n", count);
    gi.cprintf(&ent->e, PRINT_HIGH, "%s", text);
}

static void cmdPlayerList(gent_t *ent)
{
    char text[LIST_SIZE];
    text[0] = 0;
    for (int c = 0; c < game.maxclients; c++) {
        gent_t *pl = entOf(c + 1);
        if (!playerInGame(pl))
            continue;
        if (strlen(text) + 60 >= sizeof(text)) {
            appendString(text, sizeof(text), "...\n");
            break;
        }
        gplayer_t *cl = playerOf(pl);
        // Ten frames make a second: 754 frames since entering are 75 seconds, shown as 01:15.
        int secs = (level.framenum - cl->enterframe) / 10;
        appendString(text, sizeof(text), "%2d %02d:%02d %4d %3d %s\n", c, secs / 60, secs % 60, cl->base.ping,
                     cl->frags, cl->netname);
    }
    gi.cprintf(&ent->e, PRINT_HIGH, "%s", text);
}

static void cmdKill(gent_t *ent)
{
    gplayer_t *cl = playerOf(ent);
    // A dead player cannot die again, and nobody dies in intermission.
    if (level.intermission || cl->dead)
        return;
    // This path does not go through damagePlayer, so health is brought to 0 here.
    ent->health = 0;
    killPlayer(ent, nullptr, MOD_SUICIDE);
}

static const char help_text[] =
    "q2dm commands: say <text>, say_team <text>, score, players, playerlist, putaway, kill, "
    "centerme, use, inven, help\n";

void ClientCommand(edict_t *e)
{
    gent_t *ent = clientEntOf(e);
    // Being connected is enough for chat, help and the lists; commands that act on the player's
    // state in the level also test ingame.
    if (!ent || !playerOf(ent)->connected)
        return;
    const char *cmd = gi.argv(0);
    if (!cmd)
        cmd = "";
    gplayer_t *cl = playerOf(ent);

    if (strcmp(cmd, "say") == 0)
        cmdSay(ent, false, false);
    else if (strcmp(cmd, "say_team") == 0)
        cmdSay(ent, true, false);
    else if (strcmp(cmd, "score") == 0) {
        // The word has already matched, so a command refused here is dropped silently and does not
        // fall through to chat.
        if (cl->ingame)
            cmdScore(ent);
    }
    else if (strcmp(cmd, "help") == 0)
        gi.cprintf(&ent->e, PRINT_HIGH, "%s", help_text);
    else if (strcmp(cmd, "players") == 0)
        cmdPlayers(ent);
    else if (strcmp(cmd, "playerlist") == 0)
        cmdPlayerList(ent);
    else if (strcmp(cmd, "putaway") == 0) {
        if (cl->ingame)
            cmdPutaway(ent);
    } else if (strcmp(cmd, "kill") == 0) {
        if (cl->ingame)
            cmdKill(ent);
    }
    else if (strcmp(cmd, "centerme") == 0)
        gi.centerprintf(&ent->e, "hello %s", cl->netname);
    else if (strcmp(cmd, "use") == 0) {
        /* items to use only by the fuller rules */
        if (level.full && cl->ingame && !cl->dead && !level.intermission)
            useItem(ent, gi.args() ? gi.args() : "");
    }
    else if (strcmp(cmd, "inven") == 0) {
        if (cl->ingame && !level.intermission)
            cmdInventory(ent);
    }
    else /* anything else is chat */
        cmdSay(ent, false, true);
}
