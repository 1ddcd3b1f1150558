/*
 * player.cpp -- the commands every player has: bots, bot, be, guide, do,
 * do_team, and the chat of a player whose body a bot plays.
 */
#include <stdio.h>
#include <string.h>

#include "admin.h"
#include "bots.h"
#include "capture.h"
#include "clients.h"
#include "configstrings.h"
#include "cvars.h"
#include "edicts.h"
#include "frame.h"
#include "info.h"
#include "reply.h"
#include "tables.h"

namespace {

// Bot numbers here may come straight from cmdFindBot, which passes typed numbers on unchecked, so
// the range test has to precede the slot access.
bool connectedBot(int b)
{
    return botslots && b >= 1 && b <= maxClients() && botslots[b].inuse && botslots[b].connected;
}

bool liveBot(int b)
{
    return connectedBot(b) && botslots[b].ingame;
}

// Counts the command word too, so "bot 3" gives 2. Unlike cmdCount it makes no allowance for the
// server console's extra leading word.
int argCount(void)
{
    return engine_import.argc ? engine_import.argc() : 0;
}

/* the issuing player's client slot, or null for an edict that has none */
clientslot_t *playerSlot(const edict_t *ent)
{
    int c = clientNum(ent);
    return c < 0 ? nullptr : &clientslots[c];
}

// A player whose body a bot plays may not order bots about unless sx_debug is on. True means he
// has been told and the caller must stop.
bool commandsRefused(edict_t *ent)
{
    const clientslot_t *slot = playerSlot(ent);
    if (slot && slot->botmode && cmdCvarInt(sx_debug) == 0) {
        reply(ent, "no can do\n");
        return true;
    }
    return false;
}

} // namespace

void cmd_bots(edict_t *ent)
{
    if (numbots == 0) {
        reply(ent, "0 bots\n");
        return;
    }

    char list[1024];
    size_t used = (size_t)snprintf(list, sizeof(list), "%s", "bot client name\n=== ====== ====\n");
    int b = 0;
    // Bounded by numbots, so the walk ends whatever nextBot returns, and a number that is not
    // connected ends it early.
    for (int i = 0; i < numbots; i++) {
        b = nextBot(b);
        if (!connectedBot(b))
            break;
        char line[64], name[MAX_INFO_STRING];
        getInfo(name, b, "name", INFO_USER);
        Com_sprintf(line, sizeof(line), "%3i %6i %s\n", b, botslots[b].clientnum, name);
        size_t len = strlen(line);
        // Stops well short of the 1024 bytes, so "..." and its terminator still fit: with 900
        // used, a 30-character line makes 930 and is left out. The total in the reply still counts
        // the bots left out.
        if (len + used > 924) {
            memcpy(list + used, "...\n", 5);
            used += 4;
            break;
        }
        memcpy(list + used, line, len + 1);
        used += len;
    }
    reply(ent, "%s\n%i bots\n", list, numbots);
}

void cmd_bot(edict_t *ent)
{
    if (argCount() != 2) {
        reply(ent, "USAGE: cmd bot <botID>|<botName>\n");
        return;
    }
    const char *arg = cmdArgv(1);
    int b = cmdFindBot(arg);
    if (!connectedBot(b)) {
        reply(ent, "no such bot - %s\n", arg);
        return;
    }

    int clientnum = botslots[b].clientnum;
    char skin[CONFIGSTRING_SIZE] = "";
    // An out-of-range client number leaves the string empty, so name and model print as blanks.
    if (clientnum >= 0 && clientnum < MAX_CLIENTS)
        memcpy(skin, configstrings[CS_PLAYERSKINS + clientnum], sizeof(skin) - 1);
    // The copy takes raw bytes, so the end is set by hand before strchr searches it.
    skin[sizeof(skin) - 1] = 0;

    /* "name\model/skin"; without a backslash all of it is the name */
    const char *model = "";
    // "Bob\male/grunt" is cut in place: skin then holds "Bob" and model points at "male/grunt" in
    // the same buffer.
    if (char *split = strchr(skin, '\\')) {
        *split = 0;
        model = split + 1;
    }
    char module[MAX_INFO_STRING];
    getInfo(module, b, "module", INFO_BOT);
    reply(ent, "bot #%i (client #%i):\nname          %s\nmodel/skin    %s\nmodule        %s\n", b, clientnum, skin,
          model, module);
}

namespace {

/* be and guide: hand a body that is in the game to a bot, or take it back */
struct HandOver {
    const char *command;        /* "be" */
    // A pointer to member, so that one routine can test either botmode or guide.
    int clientslot_t::*mode;    /* set while the body is handed over */
    // The address of the cvar pointer, so its current value is read at each command and not fixed
    // when the tables are built.
    cvar_t **allowedBy;         /* the console variable that must not be 0 */
    const char *refusal;        /* the reply when it is 0 */
    void (*start)(edict_t *ent);
};

// Works as a toggle. The way back is tested before the permission, so a player can still reclaim
// his body after the console variable has been set to 0.
void handOverCommand(edict_t *ent, const HandOver &what)
{
    if (intermission)
        return;
    clientslot_t *slot = playerSlot(ent);
    if (!slot)
        return;
    if (!slot->begun) {
        reply(ent, "%s: you are not in the game\n", cmdArgv(0));
        return;
    }
    int argc = argCount();

    if (slot->*what.mode) {
        if (argc == 1)
            leaveBot(ent);
        else
            reply(ent, "USAGE: cmd %s\n", what.command);
        return;
    }
    if (cmdCvarInt(*what.allowedBy) == 0) {
        reply(ent, "%s", what.refusal);
        return;
    }
    // One argument at most is let through as the profile. It is not passed on: start gets only the
    // player.
    if (argc <= 2)
        what.start(ent);
    else
        reply(ent, "USAGE: cmd %s [<profile>]\n", what.command);
}

const HandOver BE = {"be", &clientslot_t::botmode, &sx_allow_camera, "bot camera not allowed\n",
                     [](edict_t *ent) { becomeBot(ent); }};
const HandOver GUIDE = {"guide", &clientslot_t::guide, &sx_debug, "sx_debug is 0 - can't guide\n", guideBot};

} // namespace

void cmd_be(edict_t *ent)
{
    handOverCommand(ent, BE);
}

void cmd_guide(edict_t *ent)
{
    handOverCommand(ent, GUIDE);
}

// Needs at least three words, as in "do 3 attack". With "*" each live bot gets the command, and
// nothing is said when there is none.
void cmd_do(edict_t *ent)
{
    if (commandsRefused(ent))
        return;
    if (argCount() < 3) {
        reply(ent, "USAGE: cmd do <botID>|<botName>|* <command>\n");
        return;
    }
    const char *who = cmdArgv(1);
    if (!strcmp(who, "*")) {
        int max = maxClients();
        for (int b = 1; b <= max; b++)
            if (liveBot(b))
                botCommand(ent, b);
        return;
    }
    int b = cmdFindBot(who);
    if (liveBot(b))
        botCommand(ent, b);
    else
        reply(ent, "no such bot - %s\n", who);
}

// The team name must match the bot's "team" key exactly, letter case included. No match gives no
// reply.
void cmd_do_team(edict_t *ent)
{
    if (commandsRefused(ent))
        return;
    if (argCount() < 3) {
        reply(ent, "USAGE: cmd do_team <team> <command>\n");
        return;
    }
    const char *team = cmdArgv(1);
    int max = maxClients();
    for (int b = 1; b <= max; b++) {
        if (!liveBot(b))
            continue;
        char value[MAX_INFO_STRING];
        getInfo(value, b, "team", INFO_BOT);
        if (!strcmp(value, team))
            botCommand(ent, b);
    }
}

// Says a bot mode player's chat for him, as "[BOT]name: text", for say and say_team alike.
// dispatchClientCommand runs the flood check first, so a new caller must do the same.
void botModeSay(edict_t *ent)
{
    if (argCount() < 2)
        return;
    clientslot_t *slot = playerSlot(ent);
    if (!slot)
        return;

    char text[2048];
    Com_sprintf(text, sizeof(text), "[BOT]%s: ", infoValue(slot->userinfo, "name"));

    const char *said = engine_import.args ? engine_import.args() : nullptr;
    if (!said)
        said = "";
    size_t len = strlen(said);
    if (said[0] == '"') {
        /* a quoted text loses its quotes */
        said++;
        // For "hi" in quotes the length 4 becomes 2, and a lone quote gives 0 instead of going
        // negative.
        len = len > 1 ? len - 2 : 0;
    }
    size_t used = strlen(text);
    // Keeps the copy inside the buffer with a byte left for the terminator.
    if (len > sizeof(text) - 1 - used)
        len = sizeof(text) - 1 - used;
    memcpy(text + used, said, len);
    used += len;
    // The limit covers the prefix too, so a long name leaves less room for the text. The newline
    // is added after the cut and therefore survives it.
    if (used > 150)
        used = 150;
    text[used] = '\n';
    text[used + 1] = 0;

    // A null edict sends the line to the server console, where a dedicated server would otherwise
    // show nothing of it.
    if (cmdCvarInt(dedicated))
        engine_import.cprintf(nullptr, PRINT_CHAT, "%s", text);
    int max = maxClients();
    for (int c = 0; c < max; c++)
        if (clientslots[c].connected)
            proxy_cprintf(edictOf(c + 1), PRINT_CHAT, "%s", text);
}
