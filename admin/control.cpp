/*
 * control.cpp -- @version, @cmd and the pause of the whole game.
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "admin.h"
#include "bots.h"
#include "clients.h"
#include "cvars.h"
#include "edicts.h"
#include "frame.h"
#include "info.h"
#include "paths.h"
#include "reply.h"
#include "sys.h"
#include "tables.h"

/* level (admin.h) */
int paused;

// Declared ahead because resetControlState uses it while the table it clears sits further down in
// the unnamed namespace.
static void forgetFrozenMoves(void);

// Drops the pause flag directly instead of through togglePause: no player's movement is put back,
// and the saved moves are wiped along with the flag.
void resetControlState(void)
{
    paused = 0;
    forgetFrozenMoves();
}

namespace {

// The range test comes before the slot is read, since a typed number can be as large as the int
// range. Number 0, the template, never counts as connected.
bool connectedBot(int b)
{
    return botslots && b >= 1 && b <= maxClients() && botslots[b].inuse && botslots[b].connected;
}

bool liveBot(int b)
{
    return connectedBot(b) && botslots[b].ingame;
}

/* the fixed 24-character local time form, "Fri Dec  4 09:03:07 1998" */
void formatFileTime(long long mtime, char *out, size_t size)
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = (time_t)mtime;
    const struct tm *tm = localtime(&t);
    // localtime may return null, and the day and month numbers index the name tables, so both are
    // checked first.
    if (!tm || tm->tm_wday < 0 || tm->tm_wday > 6 || tm->tm_mon < 0 || tm->tm_mon > 11) {
        snprintf(out, size, "???");
        return;
    }
    // tm_year counts from 1900, so 98 prints as 1998. %2d pads a one-digit day with a blank, which
    // keeps the width at 24.
    snprintf(out, size, "%s %s %2d %02d:%02d:%02d %d", days[tm->tm_wday], months[tm->tm_mon], tm->tm_mday,
             tm->tm_hour, tm->tm_min, tm->tm_sec, tm->tm_year + 1900);
}

/* a slot with a human behind it: his own, or one lent to his bot */
bool pausedPlayer(const clientslot_t *slot)
{
    return slot->connected && slot->ingame && (slot->bot == 0 || slot->guide || slot->botmode);
}

const char resume_hint[] = "type '@pause' to resume game";

/* level: each paused player's movement as the pause found it */
struct frozenmove_t {
    int pmtype;
    byte pmflags;
};
// Indexed by client number from 0, so entry c belongs to edict c + 1.
frozenmove_t frozen[MAX_CLIENTS];

} // namespace

static void forgetFrozenMoves(void)
{
    memset(frozen, 0, sizeof frozen);
}

// Saves the movement state, then freezes the player and draws the pause picture. Call it once per
// pause for a player: a second call would save PM_FREEZE as the state to go back to, and
// togglePause would leave him stuck.
void freezePlayer(edict_t *e)
{
    int c = clientNum(e);
    if (c < 0 || !e->client)
        return;
    gclient_t *client = e->client;
    frozen[c].pmtype = client->ps.pmove.pm_type;
    frozen[c].pmflags = client->ps.pmove.pm_flags;
    fakeClientCommand(e, "putaway");
    // The client draws a layout only while this stat is set, so it has to go with the svc_layout
    // message below.
    client->ps.stats[STAT_LAYOUTS] = 1;
    client->ps.pmove.pm_type = PM_FREEZE;
    // Without this flag the client would go on predicting its own movement.
    client->ps.pmove.pm_flags |= PMF_NO_PREDICTION;
    engine_import.WriteByte(svc_layout);
    engine_import.WriteString("yv 128 xv 109 picn pause ");
    engine_import.unicast(e, 1);
    engine_import.centerprintf(e, "%s", resume_hint);
}

void cmd_version(edict_t *ent)
{
    int b = cmdBase(ent), n = cmdCount(ent), bot;

    // The count includes the command word: 1 means no argument, so the selected bot is shown.
    if (n == 1) {
        bot = selected_bot;
    } else if (n == 2) {
        bot = cmdFindBot(cmdArgv(b));
        if (!connectedBot(bot)) {
            reply(ent, "no such bot - %s\n", cmdArgv(b));
            return;
        }
    } else {
        reply(ent, "USAGE: %s @version [<botID>|<botName>]\n", cmdChannel(ent));
        return;
    }
    // Catches what the named case has already ruled out: a selection that is still the template
    // (0) or a bot that has gone.
    if (bot == 0 || !connectedBot(bot)) {
        reply(ent, "no such bot - %d\n", bot);
        return;
    }

    const botslot_t *slot = &botslots[bot];
    char module[MAX_INFO_STRING];
    getInfo(module, bot, "module", INFO_BOT);
    const char *version = slot->export_ && slot->export_->version ? slot->export_->version : "(null)";
    reply(ent, "module:  %s\nversion: %s\n", module, version);

    char path[1024];
    // The instance is padded to three digits: module "abc", instance 7 gives "abc007.bsv". The
    // path is shown only when the file's time can be read.
    snprintf(path, sizeof(path), "%s/%s/save/bots/%s%.3d.bsv", writeTree(), gameDir(), module, slot->instance);
    long long mtime = 0;
    if (sys_fileTime(path, &mtime)) {
        char when[64];
        formatFileTime(mtime, when, sizeof(when));
        reply(ent, "save:    %s\ntime:    %s\n\n", path, when);
    }
}

// The command must be quoted so that it arrives as one argument. A player's @cmd 2 "say hi" counts
// 3: argument 1 names the bot and argument 2 is the whole command.
void cmd_cmd(edict_t *ent)
{
    int b = cmdBase(ent), n = cmdCount(ent);

    if (cmdCvarInt(sx_debug) == 0) {
        reply(ent, "sx_debug is 0 - can't @cmd\n");
        return;
    }
    if (n == 2) {
        if (selected_bot == 0)
            reply(ent, "no such bot - 0\n");
        else
            botClientCommand(selected_bot, cmdArgv(b));
    } else if (n == 3) {
        int bot = cmdFindBot(cmdArgv(b));
        if (liveBot(bot))
            botClientCommand(bot, cmdArgv(b + 1));
        else
            reply(ent, "no such bot - %s\n", cmdArgv(b));
    } else {
        reply(ent, "USAGE: %s @cmd [<botID>|<botName>] \"<command>\"\n", cmdChannel(ent));
    }
}

void cmd_pause(edict_t *ent)
{
    togglePause(ent);
}

void togglePause(edict_t *ent)
{
    // An intermission stops a new pause, but one already running can still be ended.
    if (intermission && !paused)
        return;
    // Checked only when starting, so setting sx_allow_pause to 0 during a pause does not trap the
    // game in it.
    if (!paused && cmdCvarInt(sx_allow_pause) == 0) {
        reply(ent, "pause not allowed\n");
        return;
    }
    if (!clientslots) {
        paused = !paused;
        return;
    }

    int max = maxClients();
    if (!paused) {
        for (int c = 0; c < max; c++) {
            clientslot_t *slot = &clientslots[c];
            edict_t *e = edictOf(c + 1);
            if (!pausedPlayer(slot) || !e || !e->client)
                continue;
            freezePlayer(e);
        }
        if (cmdCvarInt(dedicated))
            engine_import.dprintf("%s\n", resume_hint);
    } else {
        // Uses the same filter as the freeze. Someone who enters during the pause must have passed
        // through freezePlayer, or stale or zero values are put back here.
        for (int c = 0; c < max; c++) {
            clientslot_t *slot = &clientslots[c];
            edict_t *e = edictOf(c + 1);
            if (!pausedPlayer(slot) || !e || !e->client)
                continue;
            gclient_t *client = e->client;
            client->ps.pmove.pm_type = (pmtype_t)frozen[c].pmtype;
            client->ps.pmove.pm_flags = frozen[c].pmflags;
            client->ps.stats[STAT_LAYOUTS] = 0;
            // The view is turned by the difference of the two angles in 16-bit units: 45 degrees
            // gives 8192, and 270 gives 49152, which wraps to -16384, the same direction. A player
            // in bot mode is left out.
            if (!slot->botmode) {
                /* he looks where he looked when the game stopped */
                for (int i = 0; i < 3; i++)
                    client->ps.pmove.delta_angles[i] =
                        (short)(int)((client->ps.viewangles[i] - slot->viewangles[i]) * 65536 / 360);
            }
        }
    }
    // Flipped last, since both branches above go by the old value.
    paused = !paused;
}

// Reached from dispatchClientCommand when "putaway" comes in during a pause. A Quake II client
// sends that on Escape while a layout is up, instead of opening its menu, so the menu is opened
// for him from here.
void pauseMainMenu(edict_t *ent)
{
    if (!ent)
        return;
    engine_import.WriteByte(svc_stufftext);
    engine_import.WriteString("menu_main");
    engine_import.unicast(ent, 1);
}
