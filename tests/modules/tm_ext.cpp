/*
 * tm_ext.cpp -- a test bot module that uses the "sorvex.bot" extension
 * table and writes what it sees to the file named by TM_EXT_LOG:
 *   api lookup=L table=T size=S v2=N other=N   in GetBotAPI: whether
 *       the lookup and the table are there, the table's size, and the
 *       lookups that must fail (version 2, another name)
 *   frame F botdata=null|set                 the module's frame call
 *   think bot=B frame=F call=C               each SXM_THINK: the frame of
 *       the last frame call (C = F when it came first in this frame)
 *   time bot=B time=T frametime=D            at SXM_BEGIN
 *   print bot=B time=T text=X                each SXM_BPRINTF: api_time
 *       when it came, and its text without the line's end
 *   inv bot=B frame=F age=A i1=.. i5=.. items=N:C,..   the inventory,
 *       whenever it reads differently (items 1 to 5, and every item held)
 *   trace bot=B to=E full=F world=W wfrac=X  every 10 frames for each
 *       other player: what api_trace hit (E, 0 the world, -1 nothing) and
 *       what api_worldtrace hit (W)
 *   bad ...                                  a check of the module failed
 *       (api_frametime is 0.1 and api_time goes on by it from a bot's turn
 *       to its turn in the next frame, unless the bot entered a level in
 *       between; the inventory panel is never shown; the export record's
 *       BotMessage is still the module's own; ...)
 *   team bot=B of=E on=O team=T same=S       every 10 frames, each player
 *   invpacket bot=B frame=F                  an svc_inventory reached it
 * With botinfo tm_ext_early 1 it sets its frame call in GetBotAPI, else in
 * ModuleInit.  With tm_ext_keep 1 (for the module: any of its bots) its
 * frame call takes a block with api_TagMalloc once and writes to it in
 * every later frame call; the module never frees it.  With botinfo tm_ext_give N the bot types "give shotgun" at its Nth
 * SXM_THINK; with tm_ext_walk N it walks ahead from its Nth SXM_THINK on
 * (0: never), with tm_ext_inv N it reads its inventory from its Nth on (0:
 * from the first).
 */
#define TM_LOG_ENV "TM_EXT_LOG"
#include "tm_common.h"

#include <math.h>

static const bot_ext_bot1_t *x;
static unsigned int last_call, last_think;
static int early; /* the frame call was set in GetBotAPI */
static int keep;  /* the frame call keeps a block of its own */
static unsigned int *kept;
static int walk[257], watch[257], give[257], thinks[257];
static short seen[257][MAX_ITEMS];
static int seen_age[257];
/* the frame and api_time of each bot's last turn in this level (0: none) */
static unsigned int turn_frame[257];
static double turn_time[257];

static int botNum(void)
{
    return ex.botdata && ex.botdata->botnum > 0 && ex.botdata->botnum < 257 ? ex.botdata->botnum : 0;
}

static edict_t *edictOf(int n)
{
    module_t *md = ex.moduledata;
    if (!md || n < 0 || n >= md->num_edicts)
        return nullptr;
    return (edict_t *)((char *)md->edicts + (size_t)n * (size_t)md->edict_size);
}

static int edictNum(const edict_t *e)
{
    module_t *md = ex.moduledata;
    if (!e || !md)
        return -1;
    return (int)(((const char *)e - (const char *)md->edicts) / md->edict_size);
}

static void frameCall(unsigned int framenum)
{
    last_call = framenum;
    record("frame %u botdata=%s", framenum, ex.botdata ? "set" : "null");
    if (keep && !kept)
        kept = (unsigned int *)bi.api_TagMalloc(64);
    if (kept)
        kept[0] = framenum;
}

static void ModuleInit(void)
{
    keep = 0;
    kept = nullptr;
    if (x && !early)
        x->api_setframe(frameCall);
}

static void BotInit(void)
{
    int b = botNum();
    float v = 0;
    bi.api_info_get(INFO_BOT, "tm_ext_walk", &v);
    walk[b] = (int)v;
    bi.api_info_get(INFO_BOT, "tm_ext_inv", &v);
    watch[b] = (int)v;
    bi.api_info_get(INFO_BOT, "tm_ext_give", &v);
    give[b] = (int)v;
    bi.api_info_get(INFO_BOT, "tm_ext_keep", &v);
    keep |= v != 0;
    thinks[b] = 0;
    seen_age[b] = -2;
}

static void checkInventory(int b, unsigned int frame)
{
    short counts[MAX_ITEMS + 4];
    memset(counts, 0x55, sizeof counts);
    int age = x->api_inventory(counts, MAX_ITEMS + 4);
    for (int i = MAX_ITEMS; i < MAX_ITEMS + 4; i++)
        if (counts[i] != 0)
            record("bad bot=%d inventory beyond the items not cleared", b);
    if (age < -1)
        record("bad bot=%d inventory age %d", b, age);
    if (seen_age[b] != -2 && (age < 0) == (seen_age[b] < 0) && memcmp(counts, seen[b], sizeof seen[b]) == 0)
        return;
    memcpy(seen[b], counts, sizeof seen[b]);
    seen_age[b] = age;
    char items[512];
    size_t used = 0;
    items[0] = 0;
    for (int i = 0; i < MAX_ITEMS && used + 16 < sizeof items; i++)
        if (counts[i])
            used += (size_t)snprintf(items + used, sizeof items - used, "%s%d:%d", used ? "," : "", i, counts[i]);
    record("inv bot=%d frame=%u age=%d i1=%d i2=%d i3=%d i4=%d i5=%d items=%s", b, frame, age, counts[1],
           counts[2], counts[3], counts[4], counts[5], items);
}

static void checkTraces(int b, edict_t *self)
{
    int n = ex.moduledata->max_edicts < 257 ? ex.moduledata->max_edicts : 257;
    for (int e = 1; e < n && e < ex.moduledata->num_edicts; e++) {
        edict_t *other = edictOf(e);
        if (!other || other == self || !other->inuse || !other->client || !bi.api_islinked(other))
            continue;
        vec3_t from, to;
        memcpy(from, self->s.origin, sizeof from);
        memcpy(to, other->s.origin, sizeof to);
        trace_t full = bi.api_trace(from, nullptr, nullptr, to, self, MASK_SHOT);
        trace_t world = x->api_worldtrace(from, nullptr, nullptr, to, MASK_SHOT);
        int fe = full.fraction < 1.0f ? edictNum(full.ent) : -1;
        int we = world.fraction < 1.0f ? edictNum(world.ent) : -1;
        record("trace bot=%d to=%d full=%d world=%d wfrac=%.3f", b, e, fe, we, world.fraction);
        if (we > 0 && world.ent && world.ent->solid != SOLID_BSP)
            record("bad bot=%d worldtrace stopped at box entity %d", b, we);
        if (world.fraction + 0.001f < full.fraction)
            record("bad bot=%d worldtrace %.3f short of api_trace %.3f", b, world.fraction, full.fraction);
    }
}

static void checkTeams(int b)
{
    int n = ex.moduledata->num_edicts < 257 ? ex.moduledata->num_edicts : 257;
    for (int e = 1; e < n; e++) {
        edict_t *other = edictOf(e);
        if (!other || !other->inuse || !other->client)
            continue;
        char team[8];
        memset(team, 'x', sizeof team);
        int on = x->api_team(other, team, sizeof team);
        if (memchr(team, 0, sizeof team) == nullptr)
            record("bad bot=%d team text not ended", b);
        record("team bot=%d of=%d on=%d team=%s same=%d", b, e, on, team, x->api_sameteam(other));
    }
}

static void BotMessage(int kind, intptr_t data);

static void think(unsigned int frame)
{
    int b = botNum();
    last_think = frame;
    if (ex.BotMessage != BotMessage)
        record("bad bot=%d frame=%u the export record's BotMessage is not the module's", b, frame);
    record("think bot=%d frame=%u call=%u", b, frame, last_call);
    double now = x->api_time();
    if (x->api_frametime() != 0.1 || now < 0 ||
        (turn_frame[b] && frame == turn_frame[b] + 1 && fabs(now - turn_time[b] - 0.1) > 1e-9))
        record("bad bot=%d frame=%u time %.9f after %.9f frametime %.9f", b, frame, now, turn_time[b],
               x->api_frametime());
    turn_frame[b] = frame;
    turn_time[b] = now;
    edict_t *self = ex.botdata ? ex.botdata->ent : nullptr;
    if (!self)
        return;
    if (self->client && (self->client->ps.stats[STAT_LAYOUTS] & 2))
        record("bad bot=%d frame=%u the inventory panel is shown", b, frame);
    thinks[b]++;
    if (give[b] && thinks[b] == give[b])
        bi.api_ClientCommand("give shotgun");
    if (thinks[b] >= watch[b])
        checkInventory(b, frame);
    if (frame % 10 == 0) {
        checkTraces(b, self);
        checkTeams(b);
    }
    botmove_t m;
    memset(&m, 0, sizeof m);
    if (walk[b] && thinks[b] >= walk[b])
        m.forwardmove = 200;
    m.angles[1] = (short)ANGLE2SHORT(self->s.angles[1]);
    bi.api_ClientThink(&m);
}

static void BotMessage(int kind, intptr_t data)
{
    if (!x)
        return;
    if (kind == SXM_THINK)
        think((unsigned int)data);
    else if (kind == SXM_PACKET && data && ((const packet_t *)data)->data[0] == svc_inventory)
        record("invpacket bot=%d frame=%u", botNum(), last_think);
    else if (kind == SXM_BEGIN) {
        turn_frame[botNum()] = 0;
        record("time bot=%d time=%.1f frametime=%.2f", botNum(), x->api_time(), x->api_frametime());
    } else if (kind == SXM_BPRINTF && data) {
        char text[128];
        snprintf(text, sizeof text, "%.120s", ((const printevent_t *)data)->text);
        text[strcspn(text, "\n")] = 0;
        record("print bot=%d time=%.3f text=%s", botNum(), x->api_time(), text);
    }
}

extern "C" TM_EXPORT bot_export_t *GetBotAPI(bot_import_t *import)
{
    bi = *import;
    bot_getextension_t lookup = botExtensionLookup(import);
    x = lookup ? (const bot_ext_bot1_t *)lookup(SORVEX_BOT_EXT_NAME, SORVEX_BOT_EXT_VERSION) : nullptr;
    record("api lookup=%d table=%d size=%d v2=%d other=%d", lookup != nullptr, x != nullptr,
           x ? x->structsize : 0, lookup && lookup(SORVEX_BOT_EXT_NAME, 2) != nullptr,
           lookup && lookup("sorvex.none", 1) != nullptr);
    float v = 0;
    bi.api_info_get(INFO_BOT, "tm_ext_early", &v);
    early = v != 0;
    if (x && early)
        x->api_setframe(frameCall);
    return tm_setExport(BOT_API_VERSION, "tm_ext", BOT_MIN_MODULESIZE, BOT_MIN_BOTSIZE, ModuleInit, tm_nothing,
                        BotInit, tm_nothing, BotMessage, tm_noCommand);
}
