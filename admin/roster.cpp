/*
 * roster.cpp -- selecting, adding, filling up with and removing bots.
 */
#include <string.h>

#include "admin.h"
#include "bots.h"
#include "clients.h"
#include "edicts.h"
#include "info.h"
#include "reply.h"

/* game (admin.h) */
int fill_target;

void resetRosterState(void)
{
    fill_target = 0;
}

namespace {

// The range test comes before the array reads, so any integer may be passed in, a typed number
// included. Slot 0, the template, never counts as connected.
bool connectedBot(int b)
{
    return botslots && b >= 1 && b <= maxClients() && botslots[b].inuse && botslots[b].connected;
}

void replySelection(edict_t *ent)
{
    char name[MAX_INFO_STRING];
    reply(ent, "current bot is #%d - %s\n", selected_bot, getInfo(name, selected_bot, "name", INFO_USER));
}

/* the counted form of @add: c bots from the template as it stands */
void addCounted(edict_t *ent, int c)
{
    // A zero reaches this from cmd_add when its profile could not be applied, and a typed count
    // may be zero or negative. The refusal leaves fill_target as it was.
    if (c <= 0) {
        reply(ent, "can't spawn bot(s)\n");
        return;
    }
    if (c > maxClients())
        c = maxClients();
    /* only as many as there are client slots for */
    int fit = freeClientSlots();
    // With 8 client slots, 3 of them free, and 20 bots asked for, c is cut to 8 and fit is 3. The
    // loop stops at 3 bots at the latest, and as 3 is below 8 the reply tells how many came in.
    // allocBot() stands last in the condition so that it is not called once a limit is reached.
    int added = 0;
    while (added < c && added < fit && allocBot())
        added++;
    if (added < c)
        reply(ent, added ? "server is full - %d bots added\n" : "server is full\n", added);
    fill_target = 0;
}

} // namespace

void cmd_select(edict_t *ent)
{
    // n counts the command word too, so n is 1 without arguments; the arguments themselves are
    // numbered b to b + n - 2.
    int b = cmdBase(ent), n = cmdCount(ent);
    if (n > 2) {
        reply(ent, "USAGE: %s @select [<botID>|<botName>]\n", cmdChannel(ent));
        return;
    }

    int before = selected_bot;
    if (n == 2) {
        const char *a = cmdArgv(b);
        int sel, number;
        bool valid = true;
        // "0" has to be matched before the integer branch: connectedBot(0) is false, so there the
        // template would be refused as no such bot.
        if (!strcmp(a, "+"))
            sel = nextBot(selected_bot);
        else if (!strcmp(a, "-"))
            sel = prevBot(selected_bot);
        else if (!strcmp(a, "0"))
            sel = 0;
        else if (cmdInteger(a, &number)) {
            sel = number;
            valid = connectedBot(number);
        } else {
            // The result of the name search passes the same test as a typed number, so an index
            // out of range or a slot without a connected bot ends in the refusal below, with the
            // selection unchanged.
            sel = findBot(a);
            valid = connectedBot(sel);
        }
        if (!valid) {
            reply(ent, "no such bot - %s\n", a);
            return;
        }
        setSelectedBot(sel);
    }
    // Choosing the bot that is current already prints nothing; a bare @select always shows it.
    if (selected_bot != before || n == 1)
        replySelection(ent);
}

static void stepSelection(edict_t *ent, int forward)
{
    if (cmdCount(ent) != 1) {
        reply(ent, forward ? "USAGE: cmd @next\n" : "USAGE: cmd @prev\n");
        return;
    }
    int before = selected_bot;
    setSelectedBot(forward ? nextBot(selected_bot) : prevBot(selected_bot));
    if (selected_bot != before)
        replySelection(ent);
}

void cmd_next(edict_t *ent)
{
    stepSelection(ent, 1);
}

void cmd_prev(edict_t *ent)
{
    stepSelection(ent, 0);
}

void cmd_new(edict_t *ent)
{
    if (selected_bot != 0) {
        setSelectedBot(0);
        reply(ent, "current bot is #0 - bot\n");
    }
    resetBotInfo(0);
}

void cmd_add(edict_t *ent)
{
    int b = cmdBase(ent), n = cmdCount(ent), k;

    if (n == 1) {
        addCounted(ent, 1);
        return;
    }
    if (n == 2) {
        const char *a = cmdArgv(b);
        if (!strcmp(a, "?")) {
            reply(ent, "USAGE: %s @add [?|<profile> [* <number>]|<profile>..]\n", cmdChannel(ent));
            return;
        }
        addCounted(ent, applyProfileByName(ent, a) ? 1 : 0);
        return;
    }
    // Both forms with a "*" are recognised before the profile list, or the star and the number
    // would be looked up as profile names.
    if (n == 3 && !strcmp(cmdArgv(b), "*")) {
        cmdInteger(cmdArgv(b + 1), &k);
        addCounted(ent, k);
        return;
    }
    if (n == 4 && !strcmp(cmdArgv(b + 1), "*")) {
        // k stays 0 when the profile cannot be applied, so addCounted() refuses instead of
        // spawning from whatever the template holds.
        k = 0;
        if (applyProfileByName(ent, cmdArgv(b)))
            cmdInteger(cmdArgv(b + 2), &k);
        addCounted(ent, k);
        return;
    }

    /* one bot per profile; a missing profile costs only its own bot */
    int asked = 0, added = 0;
    for (int i = b; i < b + n - 1; i++) {
        if (!applyProfileByName(ent, cmdArgv(i)))
            continue;
        // Only profiles that were applied are counted as asked for. With three names, one of them
        // unknown, and room for two bots, asked and added are both 2 and no "server is full"
        // appears.
        asked++;
        if (freeClientSlots() > 0 && allocBot())
            added++;
    }
    if (added < asked)
        reply(ent, added ? "server is full - %d bots added\n" : "server is full\n", added);
}

void cmd_fill(edict_t *ent)
{
    int b = cmdBase(ent), n = cmdCount(ent), q;

    // Cleared before any check, so each early return below leaves filling off; "@fill 0" ends it
    // without a message.
    fill_target = 0;
    if (n > 2) {
        reply(ent, "USAGE: %s @fill [<quantity>]\n", cmdChannel(ent));
        return;
    }
    if (n == 1) {
        q = maxClients();
    } else {
        cmdInteger(cmdArgv(b), &q);
        if (q < 0) {
            reply(ent, "bad quantity - \"%s\"\n", cmdArgv(b));
            return;
        }
    }
    if (q <= 0)
        return;
    if (loadProfiles() == 0) {
        reply(ent, "can't find bot profiles\n");
        return;
    }
    if (q > maxClients())
        q = maxClients();
    // With a target of 6 and 2 bots present the loop makes 4 attempts, or fewer if the slots run
    // out; the target stays 6 even then. i counts attempts, not successes, so a failing allocBot()
    // cannot keep it running.
    fill_target = q;

    /* as many as are missing among the connected bots, as far as they fit */
    for (int i = fill_target - numbots; i > 0 && freeClientSlots() > 0; i--) {
        randomProfile(ent);
        allocBot();
    }
}

void removeOneBot(edict_t *ent, const char *name)
{
    /* a bot on its way out is gone already */
    int target;
    // A null name means the selected bot, which may be 0 or a slot whose bot has gone.
    // connectedBot() is asked first because it proves the index valid for the read of `leaving`.
    if (!name) {
        target = selected_bot;
        if (!connectedBot(target) || botslots[target].leaving) {
            reply(ent, "no such bot - %d\n", target);
            return;
        }
    } else {
        target = cmdFindBot(name);
        if (!connectedBot(target) || botslots[target].leaving) {
            reply(ent, "no such bot - %s\n", name);
            return;
        }
    }

    fill_target = 0;
    // The bot is only marked here; the caller must run removeLeavingBots() once all its names are
    // handled. A name given twice in one @remove finds the mark the second time and is answered
    // with "no such bot".
    markLeaving(target);
}

void cmd_remove(edict_t *ent)
{
    int b = cmdBase(ent), n = cmdCount(ent);

    if (n == 1) {
        if (selected_bot == 0)
            reply(ent, "no such bot - 0\n");
        else
            removeOneBot(ent, nullptr);
        removeLeavingBots();
        return;
    }
    if (n == 2 && !strcmp(cmdArgv(b), "?")) {
        reply(ent, "USAGE: %s @remove ?|[<botID>|<botName>..]\n", cmdChannel(ent));
        return;
    }
    for (int i = b; i < b + n - 1; i++)
        removeOneBot(ent, cmdArgv(i));
    removeLeavingBots();
}

void cmd_clear(edict_t *ent)
{
    if (cmdCount(ent) > 1) {
        reply(ent, "USAGE: %s @clear\n", cmdChannel(ent));
        return;
    }
    fill_target = 0;
    /* the bots still waiting to connect go at once; the others a few a frame */
    dropPendingBots();
    int mc = maxClients();
    for (int b = 1; b <= mc; b++)
        markLeaving(b);
    removeLeavingBots();
}
