/*
 * spawn.cpp -- bringing connected bots into the game, and the player's bot
 * mode and guide mode.
 *
 * A connected bot enters the game through the entry sequence: the module
 * reads its module directory and the bot's save file, the game's own
 * ClientBegin runs for the bot and the module hears SXM_BEGIN.  It happens
 * for a new bot, for a bot re-entering after a level change, and for a bot
 * that takes over a human's own client slot (bot mode, guide mode).
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bots.h"
#include "capture.h"
#include "clients.h"
#include "edicts.h"
#include "frame.h"
#include "info.h"
#include "reply.h"
#include "tables.h"

enum entry_kind_t {
    ENTRY_NEW,    /* a newly connected bot */
    ENTRY_SPAWN,  /* a connected bot entering again */
    ENTRY_BECOME  /* a bot in a human's own slot */
};

/* the decimal botinfo "ping" of a bot, within the range of an int */
static int botinfoPing(int b)
{
    const char *v = infoValue(botInfo(b)->botinfo, "ping");
    if (!v)
        return 0;
    long p = strtol(v, nullptr, 10);
    if (p > INT_MAX)
        p = INT_MAX;
    if (p < INT_MIN)
        p = INT_MIN;
    return (int)p;
}

static void entrySequence(int b, entry_kind_t kind)
{
    botslot_t *bot = &botslots[b];

    if (soleModuleBot(b)) {
        if (kind == ENTRY_SPAWN)
            callBotMessage(b, SXM_WRITEMODULE, (intptr_t)moduleDir(b));
        callBotMessage(b, SXM_READMODULE, (intptr_t)moduleDir(b));
    }
    callBotMessage(b, SXM_READBOT, (intptr_t)botSavePath(b));

    edict_t *ent = clientEdict(bot->clientnum);
    game_export_saved.ClientBegin(ent);
    bot->ingame = 1;

    if (kind != ENTRY_NEW) {
        setSlotInGame(&clientslots[bot->clientnum], 1);
        int ping = botinfoPing(b);
        if (ent && ent->client)
            ent->client->ping = ping;
        bot->saved_ping = ping;
    }

    callBotMessage(b, SXM_BEGIN, (intptr_t)bot_entstring);
}

/* the client slot of a human's edict, or -1 */
static int humanSlot(const edict_t *e, const char *who)
{
    int c = validClientNum(e);
    if (c < 0) {
        engine_import.dprintf("%s: not a client\n", who);
        return -1;
    }
    return c;
}

/* The human's next movement command continues from the body's current
 * view: delta_angles take up the difference to the angles he last sent. */
static void alignView(edict_t *e, int c)
{
    if (!e || !e->client)
        return;
    gclient_t *cl = e->client;
    for (int i = 0; i < 3; i++)
        cl->ps.pmove.delta_angles[i] =
            (short)(int)((cl->ps.viewangles[i] - clientslots[c].viewangles[i]) * 65536 / 360);
}

void kickHuman(int c)
{
    char text[32];
    clientslots[c].botmode = 0;
    clientslots[c].guide = 0;
    snprintf(text, sizeof text, "kick %i\n", c);
    engine_import.AddCommandString(text);
}

void enterNewBot(int b)
{
    connect_num--;
    if (connectBot(b))
        entrySequence(b, ENTRY_NEW);
}

void spawnBot(int b)
{
    if (b < 1 || b > maxClients() || !botslots[b].inuse || !botslots[b].connected) {
        engine_import.dprintf("spawnBot: no such bot - %d\n", b);
        return;
    }
    botslots[b].spawndelay = 0;
    entrySequence(b, ENTRY_SPAWN);
    if (reenter_num > 0)
        reenter_num--;
}

int becomeBot(edict_t *e)
{
    int c = humanSlot(e, "becomeBot");
    if (c < 0)
        return 0;
    clientslot_t *slot = &clientslots[c];
    int withprofile = engine_import.argc() == 2;

    /* 1: guide mode becomes bot mode with the same bot */
    if (slot->guide) {
        int b = slot->bot;
        if (withprofile)
            reply(e, "warning: can't change profile\n");
        slot->botmode = 1;
        slot->guide = 0;
        if (b) {
            storeInfoKey(b, INFO_BOT, "guide", "0");
            postQevent(b, SXM_BOTINFO, nullptr, 0);
        }
        return 1;
    }

    /* 2: the profile of the new bot */
    if (withprofile && !applyProfileByName(e, engine_import.argv(1)))
        return 0;

    /* 3 */
    int b = allocBot();
    if (!b) {
        engine_import.dprintf("can't spawn bot\n");
        reply(e, "can't spawn bot: every bot record is taken\n");
        return 0;
    }

    /* 4 */
    botslots[b].spawndelay = 0;
    connect_num--;

    /* 5: the human leaves his body */
    game_export_saved.ClientDisconnect(e);
    setSlotInGame(slot, 0);
    slot->botmode = 1;
    botslots[b].hosted = 1;
    watchSignOn();

    /* 6, 7: the bot takes the human's own slot */
    if (BotConnect(b, c)) {
        const char *name = infoValue(slot->userinfo, "name");
        engine_import.bprintf(PRINT_HIGH, "%s entered the game as a bot\n", name ? name : "");
        entrySequence(b, ENTRY_BECOME);
        return 1;
    }

    /* 8: the human takes his body back */
    botslots[b].hosted = 0;
    watchSignOn();
    if (!game_export_saved.ClientConnect(e, slot->userinfo)) {
        kickHuman(c);
        return 0;
    }
    slot->botmode = 0;
    game_export_saved.ClientBegin(e);
    setSlotInGame(slot, 1);
    return 0;
}

void guideBot(edict_t *e)
{
    int c = humanSlot(e, "guideBot");
    if (c < 0)
        return;
    clientslot_t *slot = &clientslots[c];
    if (slot->guide)
        return;

    if (!slot->botmode) {
        /* 1: through bot mode */
        if (!becomeBot(e))
            return;
    } else {
        /* 2: the same bot; its pending commands go */
        flushQcommands(slot->bot);
        if (engine_import.argc() == 2)
            reply(e, "warning: can't change profile\n");
    }

    /* 3 */
    int b = slot->bot;
    slot->botmode = 0;
    slot->guide = 1;
    if (b) {
        storeInfoKey(b, INFO_BOT, "guide", "1");
        postQevent(b, SXM_BOTINFO, nullptr, 0);
    }

    /* 4 */
    alignView(e, c);
}

void leaveBot(edict_t *e)
{
    int c = humanSlot(e, "leaveBot");
    if (c < 0)
        return;
    clientslot_t *slot = &clientslots[c];
    int b = slot->bot;
    if (!slot->botmode && !slot->guide) {
        engine_import.dprintf("leaveBot: client %d is not in bot or guide mode\n", c);
        return;
    }

    /* 1: the slot keeps connected and ingame: it is in bot or guide mode */
    if (b >= 1 && b <= maxClients() && botslots[b].inuse && botslots[b].connected) {
        disconnectBot(b);
        unloadBot(b);
    }

    if (!slot->begun) {
        /* The human is not in the game (signing on to a new level, or gone
         * without a word): no body is given to nobody.  If he comes, his
         * ClientBegin brings him in as himself. */
        slot->botmode = 0;
        slot->guide = 0;
        slot->needconnect = 1;
        return;
    }

    /* 2 */
    if (!game_export_saved.ClientConnect(e, slot->userinfo)) {
        kickHuman(c);
        return;
    }

    /* 3 */
    slot->botmode = 0;
    slot->guide = 0;
    game_export_saved.ClientBegin(e);

    /* 4 */
    alignView(e, c);
}

/* ---- a level's start ---- */

void holdBotsForLevel(void)
{
    if (botslots) {
        int mc = maxClients();
        for (int b = 1; b <= mc; b++) {
            if (!botConnected(b))
                continue;
            callBotMessage(b, SXM_WRITEBOT, (intptr_t)botSavePath(b));
            botslots[b].spawndelay = 10;
            flushQevents(b);
            flushQcommands(b);
        }
    }
    reenter_num = numbots;
}

void countDownReentry(void)
{
    int mc = maxClients();
    for (int b = 1; b <= mc; b++) {
        botslot_t &bs = botslots[b];
        if (bs.inuse && bs.connected && bs.spawndelay && !bs.hosted && !bs.leaving) {
            if (--bs.spawndelay == 0)
                spawnBot(b); /* lowers reenter_num */
            return;
        }
    }
    /* The bot that was waiting has gone (removed before its turn): nobody
     * is left to lower the count, and new bots must not wait for it. */
    reenter_num = 0;
}

void countDownNewBot(void)
{
    int mc = maxClients();
    for (int b = 1; b <= mc; b++) {
        botslot_t &bs = botslots[b];
        if (bs.inuse && !bs.connected && bs.spawndelay) {
            if (--bs.spawndelay == 0)
                enterNewBot(b); /* lowers connect_num */
            return;
        }
    }
    engine_import.dprintf("connect_num != 0 and all bots connected\n");
    connect_num = 0;
}
