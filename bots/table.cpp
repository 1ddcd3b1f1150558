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

#include "sorvex.h"

/* game, and current_bot call (bots.h) */
botslot_t *botslots;
clientslot_t *clientslots;
int numbots;
int selected_bot;
int slots_in_game;
int signon_watch;

/* ---- what capture asks of the bots ---- */

static int eventListeners(int *bots, edict_t **eyes, int max)
{
    int mc = maxClients();
    int seen = 0, n = 0;
    for (int b = 1; b <= mc && seen < numbots && n < max; b++) {
        const botslot_t *bs = &botslots[b];
        if (!bs->inuse || !bs->connected)
            continue;
        seen++;
        if (!bs->ingame)
            continue;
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

static void eventMessage(int b, int kind, void *data)
{
    if (botLive(b))
        callBotMessage(b, kind, (intptr_t)data);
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

static const eventsink_t bot_events = {eventListeners, eventLive, eventMessage, botForEdict, eventReachesClient};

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

int slotFreeForBot(int c)
{
    const edict_t *e = clientEdict(c);
    if (!clientslots)
        return !e || !e->inuse;
    if (c < 0 || c >= maxClients())
        return 0;
    const clientslot_t &cs = clientslots[c];
    return !cs.connected && (!e || !e->inuse || cs.leftover);
}

int slotForBot(void)
{
    int last = -1;
    for (int c = maxClients() - 1; c >= 0; c--) {
        if (!slotFreeForBot(c))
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
        if (!slotFreeForBot(c))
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
