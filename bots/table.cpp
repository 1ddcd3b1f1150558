/*
 * table.cpp -- the bot table and the client table with their lookups.
 *
 * Bots are numbered 1..maxclients (0 means no bot; record 0 of the bot
 * table is the template new bots are made from); client slots 0..maxclients-1.
 * The tables themselves are allocated and freed with the game (Init,
 * Shutdown).
 */
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bots.h"
#include "capture.h"
#include "clients.h"
#include "edicts.h"
#include "info.h"
#include "tables.h"

/* game, and current_bot call (bots.h) */
botslot_t *botslots;
clientslot_t *clientslots;
int connect_num;
int reenter_num;
int numbots;
int selected_bot;
int slots_in_game;
int signon_watch;

/* The live bot after b in increasing number, 0 when there is none: the
 * walk counts the connected bots it passes in *seen and ends at the
 * numbots-th, so that it looks at no more records than it takes to find
 * them (none without bots).  Start with b and *seen 0. */
static inline int nextLiveBot(int b, int *seen, int mc)
{
    while (++b <= mc && *seen < numbots) {
        const botslot_t &bs = botslots[b];
        if (!bs.inuse || !bs.connected)
            continue;
        ++*seen;
        if (bs.ingame)
            return b;
    }
    return 0;
}

/* ---- what capture asks of the bots ---- */

static int eventListeners(int *bots, edict_t **eyes, int max)
{
    int mc = maxClients();
    int n = 0;
    for (int b = 0, seen = 0; n < max && (b = nextLiveBot(b, &seen, mc)) != 0;) {
        const botslot_t *bs = &botslots[b];
        /* botEdict of a connected bot; its client's edict looked up only
         * for a bot record without one */
        edict_t *ent = bs->botdata ? bs->botdata->ent : nullptr;
        if (!ent && (ent = clientEdict(bs->clientnum)) == nullptr)
            continue;
        bots[n] = b;
        eyes[n] = ent;
        n++;
    }
    return n;
}

static int eventLive(int b)
{
    return botLive(b);
}

/* The bots of one delivery were live when it began (eventListeners): a
 * bot a callback took out of the game since has ingame clear (a bot that
 * leaves has its record zeroed, a level's end clears it). */
static void eventDeliver(const int *bots, int n, int kind, void *data)
{
    for (int i = 0; i < n; i++) {
        int b = bots[i];
        if (botslots[b].ingame)
            callBotMessage(b, kind, (intptr_t)data);
    }
}

/* what is sent to ent reaches an engine client: the human connected in
 * its slot, or for bot b's edict the human whose body b plays, while he
 * is in the game */
static int eventReachesClient(const edict_t *ent, int b)
{
    if (b != 0) {
        const botslot_t *bs = &botslots[b];
        return bs->hosted && clientslots && bs->clientnum >= 0 && bs->clientnum < maxClients() &&
               clientslots[bs->clientnum].ingame;
    }
    int c = clientNum(ent);
    return c >= 0 && clientslots[c].connected;
}

static const eventsink_t bot_events = {eventListeners, eventLive, eventDeliver, botForEdict, eventReachesClient};

/* ---- what the info registry asks of the bots ---- */

static int infoBotState(int b)
{
    if (!botslots || b < 1 || b > maxClients() || !botslots[b].inuse)
        return BOT_FREE;
    if (!botslots[b].connected)
        return BOT_PENDING;
    return botslots[b].ingame ? BOT_IN_GAME : BOT_CONNECTED;
}

static int infoBotInstance(int b)
{
    return botslots && b >= 0 && b <= maxClients() ? botslots[b].instance : 0;
}

static int infoSelectedBot(void)
{
    return selected_bot;
}

static void infoUserinfoChanged(int b, char *userinfo)
{
    if (game_export_saved.ClientUserinfoChanged)
        game_export_saved.ClientUserinfoChanged(clientEdict(botslots[b].clientnum), userinfo);
}

static const infowatch_t bot_infowatch = {infoBotState, infoBotInstance, infoSelectedBot, infoUserinfoChanged};

void resetTableState(void)
{
    setEventSink(&bot_events);
    setInfoWatch(&bot_infowatch);
    slots_in_game = 0;
    signon_watch = 1;
    botslots = nullptr; /* an earlier load's tables went with its engine */
    clientslots = nullptr;
    connect_num = 0;
    reenter_num = 0;
    numbots = 0;
    selected_bot = 0;
}

int botForEdict(const edict_t *ent)
{
    int c = validClientNum(ent);
    return c >= 0 ? clientslots[c].bot : 0;
}

edict_t *botEdict(int b)
{
    if (!botslots || b < 1 || b > maxClients())
        return nullptr;
    const botslot_t *bs = &botslots[b];
    if (bs->botdata && bs->botdata->ent)
        return bs->botdata->ent;
    if (bs->inuse && bs->connected)
        return clientEdict(bs->clientnum);
    return nullptr;
}

/* equal userinfo/botinfo value; infoValue may hand out a shared buffer */
static int infoValueIs(const char *info, const char *key, const char *value)
{
    const char *v = infoValue(info, key);
    return strcmp(v ? v : "", value ? value : "") == 0;
}

int findBot(const char *s)
{
    if (!s)
        return 0;
    /* the number form, as atoi reads it */
    long v = strtol(s, nullptr, 10);
    if (v > INT_MAX)
        v = INT_MAX;
    else if (v < INT_MIN)
        v = INT_MIN;
    if (v != 0)
        return (int)v;

    /* the name, or the name as the game shows it */
    int b = nextBot(0);
    size_t len = strlen(s);
    for (int i = 0; i < numbots; i++) {
        if (botConnected(b)) {
            const char *name = infoValue(botInfo(b)->userinfo, "name");
            if (!strcmp(name, s) || (len == GAME_NAME_CHARS && strlen(name) > len && !strncmp(name, s, len)))
                return b;
        }
        b = nextBot(b);
    }
    return 0;
}

int nextBot(int n)
{
    if (numbots == 0)
        return 0;
    int maxc = maxClients();
    for (int i = n + 1; i <= maxc; i++)
        if (botConnected(i))
            return i;
    for (int i = 1; i < n && i <= maxc; i++)
        if (botConnected(i))
            return i;
    return n;
}

int prevBot(int n)
{
    if (numbots == 0)
        return 0;
    int maxc = maxClients();
    for (int i = (n - 1 < maxc ? n - 1 : maxc); i >= 1; i--)
        if (botConnected(i))
            return i;
    for (int i = maxc; i > n && i >= 1; i--)
        if (botConnected(i))
            return i;
    return n;
}

int moduleInstance(const char *module)
{
    int maxc = maxClients();
    if (!botslots)
        return 1;
    for (int k = 1; k <= maxc; k++) {
        int taken = 0;
        for (int b = 1; b <= maxc && !taken; b++) {
            const botslot_t *bs = &botslots[b];
            if (bs->inuse && bs->instance == k && infoValueIs(botInfo(b)->botinfo, "module", module))
                taken = 1;
        }
        if (!taken)
            return k;
    }
    return maxc + 1;
}

int allocBot(void)
{
    if (!botslots)
        return 0;
    int maxc = maxClients();
    for (int b = 1; b <= maxc; b++) {
        botslot_t *bs = &botslots[b];
        if (bs->inuse)
            continue;
        /* a free record starts from zero */
        forgetBotEvents(b);
        flushQcommands(b);
        memset(bs, 0, sizeof *bs);
        clearBotInfo(b);
        copyBotInfo(b, 0);
        bs->inuse = 1;
        bs->ingame = 0;
        bs->connected = 0;
        bs->spawndelay = 10;
        connect_num++;
        return b;
    }
    return 0;
}

int clientSlotFreeForBot(int c)
{
    const edict_t *e = clientEdict(c);
    if (!clientslots)
        return !e || !e->inuse;
    if (c < 0 || c >= maxClients())
        return 0;
    const clientslot_t &cs = clientslots[c];
    return !cs.connected && (!e || !e->inuse || cs.leftover);
}

int clientSlotForBot(void)
{
    int last = -1;
    for (int c = maxClients() - 1; c >= 0; c--) {
        if (!clientSlotFreeForBot(c))
            continue;
        if (!clientslots || !clientslots[c].givenup)
            return c;
        if (last < 0)
            last = c;
    }
    return last;
}

int countClients(void)
{
    int maxc = maxClients();
    int count = 0;
    for (int c = 0; c < maxc; c++) {
        if (!clientSlotFreeForBot(c))
            count++;
    }
    return count;
}

int freeClientSlots(void)
{
    int n = maxClients() - countClients() - connect_num;
    return n > 0 ? n : 0;
}

void updateBotCount(void)
{
    setListeningBots(numbots);
    char text[16];
    snprintf(text, sizeof text, "%d", numbots);
    engine_import.cvar_forceset("sx_count", text);
}

/* ---- the tables' making and freeing ---- */

int openBotTables(int mc)
{
    closeBotTables();
    size_t botbytes = (size_t)(mc + 1) * sizeof(botslot_t);
    size_t clientbytes = (size_t)(mc > 0 ? mc : 1) * sizeof(clientslot_t);
    if (botbytes <= (size_t)INT_MAX && clientbytes <= (size_t)INT_MAX) {
        botslots = static_cast<botslot_t *>(engine_import.TagMalloc((int)botbytes, TAG_SORVEX));
        clientslots = static_cast<clientslot_t *>(engine_import.TagMalloc((int)clientbytes, TAG_SORVEX));
    }
    if (!botslots || !clientslots) {
        closeBotTables();
        return 0;
    }
    memset(botslots, 0, botbytes);
    memset(clientslots, 0, clientbytes);
    openBotQueues();
    openBotInfo();
    slots_in_game = 0;
    watchSignOn();
    return 1;
}

void closeBotTables(void)
{
    if (botslots) {
        closeBotQueues();
        closeBotInfo();
        engine_import.TagFree(botslots);
        botslots = nullptr;
    }
    if (clientslots) {
        engine_import.TagFree(clientslots);
        clientslots = nullptr;
    }
}

gclient_t *botGameClient(int b)
{
    edict_t *e = edictOf(botslots[b].clientnum + 1);
    return e ? e->client : nullptr;
}

void setSelectedBot(int b)
{
    selected_bot = b;
}

void expectReentry(void)
{
    reenter_num++;
}

void dropPendingBots(void)
{
    if (!botslots)
        return;
    int mc = maxClients();
    for (int b = 1; b <= mc; b++) {
        if (botslots[b].inuse && !botslots[b].connected) {
            forgetBotEvents(b);
            flushQcommands(b);
            memset(&botslots[b], 0, sizeof botslots[b]);
            clearBotInfo(b);
        }
    }
    connect_num = 0;
}

void leaveLevel(void)
{
    int mc = maxClients();
    if (clientslots)
        for (int c = 0; c < mc; c++) {
            setSlotInGame(&clientslots[c], 0);
            clientslots[c].leftover = 0;
        }
    if (botslots)
        for (int b = 1; b <= mc; b++)
            botslots[b].ingame = 0;
}

/* The saved level brought back the client entities in use when it was
 * saved: the bodies of the players of that time, bots among them.  Those
 * nobody holds now are free for whoever comes, bots included; whoever
 * takes one goes on in that body. */
void markLeftoverBodies(void)
{
    if (!clientslots)
        return;
    int mc = maxClients();
    for (int c = 0; c < mc; c++) {
        const edict_t *e = clientEdict(c);
        clientslots[c].leftover = !clientslots[c].connected && e && e->inuse;
    }
}

/* ---- bot state bracket ---- */

/* The bracket runs around every call into the game, the humans' included:
 * it looks at no more records than it takes to find the numbots connected
 * bots, and at none when there are no bots (the check comes first, so that
 * a server without bots pays no more than that for it). */

void restoreLiveBotStates(void)
{
    int mc = maxClients();
    for (int b = 0, seen = 0; (b = nextLiveBot(b, &seen, mc)) != 0;) {
        const botslot_t &bs = botslots[b];
        gclient_t *cl = botGameClient(b);
        if (!cl)
            continue;
        cl->ping = bs.saved_ping;
        cl->ps.pmove.pm_type = (pmtype_t)bs.saved_pmtype;
        cl->ps.pmove.pm_flags = bs.saved_pmflags;
    }
}

void saveLiveBotStates(void)
{
    int mc = maxClients();
    for (int b = 0, seen = 0; (b = nextLiveBot(b, &seen, mc)) != 0;) {
        botslot_t &bs = botslots[b];
        gclient_t *cl = botGameClient(b);
        if (!cl)
            continue;
        bs.saved_ping = cl->ping;
        bs.saved_pmtype = (int)cl->ps.pmove.pm_type;
        bs.saved_pmflags = cl->ps.pmove.pm_flags;
        int c = bs.clientnum;
        if (c >= 0 && c < mc && clientslots[c].botmode) {
            cl->ps.pmove.pm_type = PM_FREEZE;
            cl->ps.pmove.pm_flags |= PMF_NO_PREDICTION;
        }
    }
}


