/*
 * extensions.cpp -- the extension tables a bot module can ask for beyond
 * the 24 services of version 1 (sorvex_bot.h), and the lookup that hands
 * them out.
 *
 * "sorvex.bot" version 1: the level's clock, the module's frame call, a
 * trace that only the world and brush entities stop, the bot's inventory
 * kept current, and the teams of the game's team play.
 *
 * The module's export record is the module's own: the proxy only calls its
 * entries.  What the table needs of the frame loop the frame loop asks for
 * (lifecycle.cpp): the frame call due for a bot's module before that bot's
 * turn (extFrameDue), the inventory's upkeep at the turn (extBotTurn), a
 * look at what the game sent the bots before it is delivered
 * (extFrameSent), and the start of a level (extLevelStart).
 */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bots.h"
#include "capture.h"
#include "clients.h"
#include "cvars.h"
#include "edicts.h"
#include "frame.h"
#include "info.h"
#include "tables.h"

/* the Quake II numbers this file needs beyond quake2.h */
constexpr int CONTENTS_MONSTER_BIT = 0x02000000;
constexpr int CONTENTS_DEADMONSTER_BIT = 0x04000000;
constexpr int DF_SKINTEAMS_BIT = 64;
constexpr int DF_MODELTEAMS_BIT = 128;
constexpr double GAME_FRAMETIME = 0.1;

/* The stats that follow the inventory in the game's status bar: weapon and
 * ammo, armour, selected item, picked-up item and the powerup timer. */
constexpr int inventory_stats[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12};
constexpr int INVENTORY_STATS = (int)(sizeof inventory_stats / sizeof inventory_stats[0]);
static_assert(inventory_stats[INVENTORY_STATS - 1] < MAX_STATS, "stats of the status bar");

/* a request that the game has not answered in this many frames beyond the
 * bot's ping delay is given up (an intermission, a long typed line) */
constexpr unsigned INVENTORY_PATIENCE = 50;
/* a watched inventory is asked for again after this many frames without a
 * request, for the changes no stat shows (an item given) */
constexpr unsigned INVENTORY_REFRESH = 30;

/* a connected bot's inventory as the game last sent it, and its requests */
typedef struct {
    int watched;           /* the module asked for it: kept current */
    int have;              /* counts hold an answer of this level */
    unsigned int sentframe; /* the frame of that answer */
    short counts[MAX_ITEMS];
    int asking;            /* a request is on its way */
    unsigned int askframe; /* the frame it was made */
    int again;             /* a change came while it was on its way */
    short stats[INVENTORY_STATS]; /* the stats as last seen */
    int entered;           /* its turn has seen it in this level */
} inventory_t;

/* game: by bot number, from the bot's connection on */
static int bot_asked[MAX_CLIENTS + 1]; /* the bot's module used the table for it */
/* a frame call set while the bot's module was not connected yet */
static int frame_pending[MAX_CLIENTS + 1];
static moduleframe_t pending_frame[MAX_CLIENTS + 1];
static inventory_t inventories[MAX_CLIENTS + 1];
/* game: by module index, while the module has bots */
static int module_uses[MAX_MODULEINFO]; /* the module used the table */
static moduleframe_t module_frame[MAX_MODULEINFO];
static int module_framed[MAX_MODULEINFO]; /* module_lastframe holds a frame */
static unsigned int module_lastframe[MAX_MODULEINFO];
/* call: the two teams api_sameteam compares */
static char team_text[2][MAX_INFO_STRING];


void resetExtensionState(void)
{
    memset(bot_asked, 0, sizeof bot_asked);
    memset(frame_pending, 0, sizeof frame_pending);
    memset(pending_frame, 0, sizeof pending_frame);
    memset(inventories, 0, sizeof inventories);
    memset(module_uses, 0, sizeof module_uses);
    memset(module_frame, 0, sizeof module_frame);
    memset(module_framed, 0, sizeof module_framed);
    memset(module_lastframe, 0, sizeof module_lastframe);
    memset(team_text, 0, sizeof team_text);
}

/* the current bot is a real bot record in use */
static int servedBot(void)
{
    return botslots && current_bot >= 1 && current_bot <= maxClients() && current_bot <= MAX_CLIENTS &&
                   botslots[current_bot].inuse
               ? current_bot
               : 0;
}

/* bot b has its module index and export record: connected, or connecting
 * past the check of its record */
static int moduleOf(int b)
{
    if (!botslots || b < 1 || b > MAX_CLIENTS || b > maxClients() || !botslots[b].export_)
        return -1;
    int m = botInfo(b)->moduleindex;
    return m >= 0 && m < MAX_MODULEINFO ? m : -1;
}

/* ---- who uses the table ---- */

/* The bot's module uses the table: what the game sends its bots is looked
 * at from now on.  Inside GetBotAPI the module is not known yet:
 * extConnected carries it over. */
static void useTable(int b)
{
    int m = moduleOf(b);
    if (m < 0)
        bot_asked[b] = 1;
    else
        module_uses[m] = 1;
}

static int usesTable(int b)
{
    int m = moduleOf(b);
    return m >= 0 ? module_uses[m] : bot_asked[b];
}

static void setModuleFrame(int m, moduleframe_t frame)
{
    module_frame[m] = frame;
    /* the frame it is set in has had its call */
    module_framed[m] = 1;
    module_lastframe[m] = framenum;
}

void extConnected(int b)
{
    if (b < 1 || b > MAX_CLIENTS || !botslots)
        return;
    int m = moduleOf(b);
    if (m >= 0) {
        if (bot_asked[b])
            module_uses[m] = 1;
        if (frame_pending[b])
            setModuleFrame(m, pending_frame[b]);
    }
    bot_asked[b] = 0;
    frame_pending[b] = 0;
    pending_frame[b] = nullptr;
}

void extModuleGone(int moduleindex)
{
    if (moduleindex < 0 || moduleindex >= MAX_MODULEINFO)
        return;
    module_uses[moduleindex] = 0;
    module_frame[moduleindex] = nullptr;
    module_framed[moduleindex] = 0;
}

/* ---- the frame call ---- */

moduleframe_t extFrameDue(int b)
{
    int m = moduleOf(b);
    if (m < 0 || !module_frame[m] || (module_framed[m] && module_lastframe[m] == framenum))
        return nullptr;
    module_framed[m] = 1;
    module_lastframe[m] = framenum;
    return module_frame[m];
}

static void api_setframe(void (*frame)(unsigned int framenum))
{
    int b = servedBot();
    if (!b)
        return;
    useTable(b);
    int m = moduleOf(b);
    if (m < 0) {
        /* inside GetBotAPI: extConnected sets it */
        frame_pending[b] = 1;
        pending_frame[b] = frame;
        return;
    }
    setModuleFrame(m, frame);
}

/* ---- the inventory ---- */

static void readStats(int b, short *out)
{
    edict_t *ent = botEdict(b);
    for (int i = 0; i < INVENTORY_STATS; i++)
        out[i] = ent && ent->client ? ent->client->ps.stats[inventory_stats[i]] : 0;
}

/* bot b asks the game for its inventory, through its own command queue */
static void askInventory(int b)
{
    inventory_t *inv = &inventories[b];
    int c = botslots[b].clientnum;
    if (!botLive(b) || !clientslots || c < 0 || c >= maxClients() || clientslots[c].guide)
        return; /* a player steers it: his client is the one to ask */
    const char *ping = infoValue(botInfo(b)->botinfo, "ping");
    long delay = ping ? strtol(ping, nullptr, 10) / 100 : 0;
    unsigned int patience = INVENTORY_PATIENCE + (delay > 0 && delay < 100000 ? (unsigned int)delay : 0u);
    if (inv->asking && framenum - inv->askframe <= patience) {
        inv->again = 1;
        return;
    }
    /* the second hides the panel again if the first showed it */
    queueBotCommand(b, "inven", 0);
    queueBotCommand(b, "inven", 0);
    inv->asking = 1;
    inv->again = 0;
    inv->askframe = framenum;
}

/* a packet on its way to bot b: the game's inventory is kept */
static void takeInventory(int b, const packet_t *pk)
{
    inventory_t *inv = &inventories[b];
    if (!pk || pk->data[0] != svc_inventory)
        return;
    for (int i = 0; i < MAX_ITEMS; i++) {
        const byte *p = pk->data + 1 + 2 * i;
        inv->counts[i] = (short)(uint16_t)(p[0] | (p[1] << 8));
    }
    inv->have = 1;
    inv->sentframe = framenum;
    inv->asking = 0;
    if (inv->watched && inv->again)
        askInventory(b);
}

/* the stats of bot b changed: a changed inventory stat asks again */
static void statsChanged(int b)
{
    inventory_t *inv = &inventories[b];
    short now[INVENTORY_STATS];
    readStats(b, now);
    if (memcmp(now, inv->stats, sizeof now) == 0)
        return;
    memcpy(inv->stats, now, sizeof now);
    askInventory(b);
}

static int api_inventory(short *counts, int max)
{
    int b = servedBot();
    if (!b) {
        if (counts && max > 0)
            memset(counts, 0, (size_t)max * sizeof *counts);
        return -1;
    }
    useTable(b);
    inventory_t *inv = &inventories[b];
    if (!inv->watched) {
        inv->watched = 1;
        readStats(b, inv->stats);
        askInventory(b);
        /* in the game already: this request is the one of its entry */
        if (botLive(b))
            inv->entered = 1;
    }
    if (counts && max > 0) {
        int n = max < MAX_ITEMS ? max : MAX_ITEMS;
        if (inv->have)
            memcpy(counts, inv->counts, (size_t)n * sizeof *counts);
        else
            memset(counts, 0, (size_t)n * sizeof *counts);
        if (max > n)
            memset(counts + n, 0, (size_t)(max - n) * sizeof *counts);
    }
    return inv->have ? (int)(framenum - inv->sentframe) : -1;
}

/* ---- what the frame loop asks for ---- */

/* Before bot b's turn (its SXM_THINK): a watched inventory is asked for
 * when the bot has entered the level since its last turn (what the game
 * sent before is gone), and otherwise now and then. */
void extBotTurn(int b)
{
    if (b < 1 || b > MAX_CLIENTS || !botLive(b))
        return;
    inventory_t *inv = &inventories[b];
    if (!inv->entered) {
        inv->entered = 1;
        if (inv->watched) {
            readStats(b, inv->stats);
            askInventory(b);
        }
    } else if (inv->watched && !inv->asking && framenum - inv->askframe >= INVENTORY_REFRESH)
        askInventory(b);
}

/* After the game's frame, before its events are delivered: each live bot
 * of a module that uses the table has its changed inventory stats asked
 * about and the inventories the game sent it kept, in the order delivery
 * hands them over (the status first, then the bot's own queue).  An event
 * that delivery leaves for the next frame (a bot that got more than it
 * takes in one) is looked at again then. */
void extFrameSent(void)
{
    if (!botslots)
        return;
    int mc = maxClients();
    int seen = 0;
    for (int b = 1; b <= mc && b <= MAX_CLIENTS && seen < numbots; b++) {
        if (!botConnected(b))
            continue;
        seen++;
        if (!botslots[b].ingame || !usesTable(b))
            continue;
        if (inventories[b].watched)
            statsChanged(b);
        for (const qevent_t *ev = botQueueHead(b); ev; ev = ev->next)
            if (ev->kind == SXM_PACKET)
                takeInventory(b, (const packet_t *)ev->data);
    }
}

/* A level starts: the inventories the game sent are gone with the last
 * level (the queues went with it), and every bot enters it anew. */
void extLevelStart(void)
{
    for (inventory_t &inv : inventories) {
        inv.have = 0;
        inv.asking = 0;
        inv.again = 0;
        inv.entered = 0;
    }
}

/* ---- clock and traces ---- */

/* The level's own clock, as the game's level.time counts it: the game
 * frames run since the level started (SpawnEntities), or since it was read
 * from a saved game (ReadLevel: the time it had when it was saved is the
 * game's to know, and starts again here). */
static double api_time(void)
{
    return (double)levelFrames() * GAME_FRAMETIME;
}

static double api_frametime(void)
{
    return GAME_FRAMETIME;
}

/* The engine's trace with the mask of box entities taken out: real engines
 * clip a box entity as a hull of CONTENTS_MONSTER and skip dead monsters
 * unless the mask has CONTENTS_DEADMONSTER, so only the world and brush
 * models can stop it.  An engine that stops it at a box entity all the same
 * is traced on from there, past that entity. */
static trace_t api_worldtrace(vec3_t start, vec3_t mins, vec3_t maxs, vec3_t end, int contentmask)
{
    trace_t tr;
    memset(&tr, 0, sizeof tr);
    tr.fraction = 1.0f;
    if (!start || !end) {
        if (start)
            memcpy(tr.endpos, start, sizeof tr.endpos);
        return tr;
    }
    int mask = contentmask & ~(CONTENTS_MONSTER_BIT | CONTENTS_DEADMONSTER_BIT);
    int b = servedBot();
    edict_t *skip = b ? botEdict(b) : nullptr;
    vec3_t from;
    memcpy(from, start, sizeof from);
    float done = 0.0f; /* the part of start..end behind from */
    for (int pass = 0; pass < MAX_EDICTS; pass++) {
        tr = engine_import.trace(from, mins, maxs, end, skip, mask);
        edict_t *hit = tr.ent;
        int box = hit && tr.fraction < 1.0f && linkIndex(hit) > 0 && hit->solid != SOLID_BSP;
        tr.fraction = done + tr.fraction * (1.0f - done);
        if (!box)
            return tr;
        done = tr.fraction;
        memcpy(from, tr.endpos, sizeof from);
        skip = hit;
    }
    return tr;
}

/* ---- teams ---- */

/* the userinfo the game has for the player of edict ent, null for none */
static const char *playerUserinfo(edict_t *ent)
{
    int c = validClientNum(ent);
    if (c < 0 || !clientslots || !ent->inuse || !ent->client)
        return nullptr;
    const clientslot_t *cs = &clientslots[c];
    int bot = cs->bot;
    if (bot >= 1 && bot <= maxClients() && botConnected(bot) && !cs->botmode)
        return botInfo(bot)->userinfo;
    return cs->connected || cs->ingame ? cs->userinfo : nullptr;
}

/* the game's team of a player: the model or the skin of "skin" */
static int teamOf(edict_t *ent, char *out, size_t size)
{
    if (size == 0)
        return 0;
    out[0] = 0;
    int flags = dmflags ? (int)dmflags->value : 0;
    if (!(flags & (DF_SKINTEAMS_BIT | DF_MODELTEAMS_BIT)))
        return 0;
    const char *info = playerUserinfo(ent);
    if (!info)
        return 0;
    char skin[MAX_INFO_STRING];
    const char *v = infoValue(info, "skin");
    snprintf(skin, sizeof skin, "%s", v ? v : "");
    char *slash = strchr(skin, '/');
    const char *team = skin;
    if (slash) {
        if (flags & DF_MODELTEAMS_BIT)
            *slash = 0;
        else
            team = slash + 1;
    }
    snprintf(out, size, "%s", team);
    return 1;
}

static int api_team(edict_t *ent, char *team, int size)
{
    if (!team || size <= 0)
        return 0;
    int b = servedBot();
    if (b)
        useTable(b);
    return teamOf(ent, team, (size_t)size);
}

static int api_sameteam(edict_t *ent)
{
    int b = servedBot();
    if (!b)
        return 0;
    useTable(b);
    edict_t *self = botEdict(b);
    if (!self || !teamOf(self, team_text[0], sizeof team_text[0]) ||
        !teamOf(ent, team_text[1], sizeof team_text[1]))
        return 0;
    return strcmp(team_text[0], team_text[1]) == 0 ? 1 : 0;
}

/* ---- the lookup ---- */

static const bot_ext_bot1_t ext_bot1 = {
    (int)sizeof(bot_ext_bot1_t), api_time, api_frametime, api_setframe, api_worldtrace,
    api_inventory, api_team, api_sameteam,
};

static const void *api_GetExtension(const char *name, int version)
{
    if (!name)
        return nullptr;
    if (strcmp(name, SORVEX_BOT_EXT_NAME) == 0 && version == SORVEX_BOT_EXT_VERSION) {
        int b = servedBot();
        if (b)
            useTable(b);
        return &ext_bot1;
    }
    return nullptr;
}

void fillBotImportExt(bot_import_ext_t *bi, int b)
{
    fillBotImport(&bi->v1);
    bi->api_GetExtension = api_GetExtension;
    /* a new connection of record b: what an earlier one (one that failed
     * before extConnected among them) left is not this bot's */
    if (b >= 1 && b <= MAX_CLIENTS) {
        bot_asked[b] = 0;
        frame_pending[b] = 0;
        pending_frame[b] = nullptr;
        memset(&inventories[b], 0, sizeof inventories[b]);
    }
}
