/*
 * events.cpp -- the event queues and their delivery to bot modules.
 *
 * Prints, sounds, entity links and captured packets become events: one
 * global queue for what concerns every bot, one queue per bot for what is
 * addressed to it.  The frame loop delivers them once per frame, after the
 * game's own frame, through each module's message callback.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>

#include "sorvex.h"

/* frame and level (capture.h) */
qevent_t *eventq_head, *eventq_tail;
entlink_t entlinks[MAX_EDICTS];

/* load: what delivery asks of the bots (setEventSink) */
static const eventsink_t *event_sink;
/* game: the connected bots (setListeningBots) */
static int listening_bots;
/* game: the bots' queues are there (from openBotQueues to closeBotQueues) */
static int queues_open;
/* game: the queue of each bot, and what it was told of its status */
typedef struct {
    qevent_t *head, *tail;
    int movetype;
    short stats[MAX_STATS];
} botqueue_t;
static botqueue_t bot_queues[MAX_CLIENTS + 1];

/* ---- the event pool ----
 *
 * Event records, and the private copies of the four sizes the proxy posts
 * every frame (sounds, prints, multicasts, packets to one bot), are cells
 * of a size class.  A freed cell waits on a free list of its class and is
 * taken from there again, so that a frame in steady state allocates
 * nothing.  Each cell comes from one of two places, by the state of the
 * server when it is taken, and goes back to the list of its place:
 *
 * - While no bot is connected, from a static reserve that holds more than
 *   a busy frame without bots queues: such a frame's events are only
 *   dropped at its end (or handed to a bot that becomes live before the
 *   next delivery), and the server holds no engine memory for them.
 * - While bots are connected, or past the reserve, from engine blocks under
 *   TAG_SORVEX, as all of the proxy's memory.  An empty list grows by as
 *   many cells as the class holds of them (at least POOL_GROW), so that what
 *   it holds settles in the first frames with bots instead of following
 *   every new peak of a frame's events.  These go back to the engine at the
 *   end of a frame without bots and in Shutdown (releaseEventPool).
 *
 * A copy of any other size is an engine block of its own, freed after its
 * delivery.  No copy shows a bot anything of an earlier use: the part
 * posted is written, the rest zero.  A packet posts its recorded bytes
 * only, a few dozen of its 2 KiB, so each cell knows how far it may hold
 * bytes other than zero, and a packet clears no more than that. */

enum { CELL_RECORD, CELL_SOUND, CELL_PRINT, CELL_PACKET, CELL_PACKETEVENT, CELL_CLASSES, CELL_NONE = -1 };

constexpr int cell_sizes[CELL_CLASSES] = {(int)sizeof(qevent_t), (int)sizeof(soundevent_t), (int)sizeof(printevent_t),
                                          (int)sizeof(packet_t), (int)sizeof(packetevent_t)};
/* the cells of each class in the static reserve */
constexpr int reserve_cells[CELL_CLASSES] = {256, 64, 16, 4, 64};

/* in front of every cell: its class, and its link while it is free */
typedef union cellhead_u {
    struct {
        union cellhead_u *next;
        int32_t cls;     /* CELL_ number; CELL_NONE for a copy of a size of its own */
        int32_t written; /* the cell is zero from this offset on */
    } h;
    unsigned char align[16]; /* the cell keeps the engine's alignment */
} cellhead_t;
static_assert(sizeof(cellhead_t) == 16, "cellhead_t");

/* a reserve cell: the head, then the cell rounded up to 16 bytes */
constexpr size_t reserveCellSize(int cls)
{
    return sizeof(cellhead_t) + (((size_t)cell_sizes[cls] + 15) & ~(size_t)15);
}
/* where the cells of a class begin in the reserve; CELL_CLASSES: its size */
constexpr size_t reserveOffset(int cls)
{
    size_t offset = 0;
    for (int i = 0; i < cls; i++)
        offset += (size_t)reserve_cells[i] * reserveCellSize(i);
    return offset;
}

/* load: the reserve, and what each class holds (the engine cells from the
 * first frames with bots until a frame ends without bots) */
alignas(16) static unsigned char reserve_area[reserveOffset(CELL_CLASSES)];

typedef struct {
    cellhead_t *reserve; /* free reserve cells */
    cellhead_t *engine;  /* free engine cells */
    int held;            /* engine cells, in use or free */
} cellpool_t;
static cellpool_t pools[CELL_CLASSES];
static int engine_cells; /* the sum of the pools' held */

#define POOL_GROW 16

static inline int inReserve(const cellhead_t *h)
{
    uintptr_t p = (uintptr_t)h, base = (uintptr_t)reserve_area;
    return p >= base && p - base < sizeof reserve_area;
}

/* the class of a copy of size bytes */
static int copyClass(int size)
{
    switch (size) {
    case cell_sizes[CELL_SOUND]:
        return CELL_SOUND;
    case cell_sizes[CELL_PRINT]:
        return CELL_PRINT;
    case cell_sizes[CELL_PACKET]:
        return CELL_PACKET;
    case cell_sizes[CELL_PACKETEVENT]:
        return CELL_PACKETEVENT;
    default:
        return CELL_NONE;
    }
}

static void growPool(int cls)
{
    cellpool_t *p = &pools[cls];
    int n = p->held > POOL_GROW ? p->held : POOL_GROW;
    for (int i = 0; i < n; i++) {
        cellhead_t *h = (cellhead_t *)engine_import.TagMalloc((int)sizeof(cellhead_t) + cell_sizes[cls], TAG_SORVEX);
        if (!h)
            break;
        h->h.cls = cls;
        h->h.written = cell_sizes[cls];
        h->h.next = p->engine;
        p->engine = h;
        p->held++;
        engine_cells++;
    }
}

/* a cell of a class; null when the engine has none */
static inline void *takeCell(int cls)
{
    cellpool_t *p = &pools[cls];
    cellhead_t *h = listening_bots == 0 ? p->reserve : nullptr;
    if (h) {
        p->reserve = h->h.next;
        return h + 1;
    }
    if (!p->engine)
        growPool(cls);
    if ((h = p->engine) == nullptr)
        return nullptr;
    p->engine = h->h.next;
    return h + 1;
}

/* room for a private copy of size bytes; null when the engine has none */
static void *takeCopy(int size)
{
    int cls = copyClass(size);
    if (cls != CELL_NONE)
        return takeCell(cls);
    if (size > INT_MAX - (int)sizeof(cellhead_t))
        return nullptr;
    cellhead_t *h = (cellhead_t *)engine_import.TagMalloc((int)sizeof(cellhead_t) + size, TAG_SORVEX);
    if (!h)
        return nullptr;
    h->h.cls = CELL_NONE;
    h->h.written = size;
    h->h.next = nullptr;
    return h + 1;
}

/* a record or copy back to where it came from */
static inline void putCell(void *cell)
{
    cellhead_t *h = (cellhead_t *)cell - 1;
    if (h->h.cls == CELL_NONE) {
        engine_import.TagFree(h);
        return;
    }
    cellpool_t *p = &pools[h->h.cls];
    cellhead_t **list = inReserve(h) ? &p->reserve : &p->engine;
    h->h.next = *list;
    *list = h;
}

void releaseEventPool(void)
{
    if (engine_cells == 0)
        return;
    for (cellpool_t &p : pools) {
        if (!p.engine)
            continue;
        while (cellhead_t *h = p.engine) {
            p.engine = h->h.next;
            engine_import.TagFree(h);
            p.held--;
            engine_cells--;
        }
    }
}

/* the reserve's cells on their free lists, no engine cell held */
static void resetPools(void)
{
    for (int cls = 0; cls < CELL_CLASSES; cls++) {
        cellpool_t *p = &pools[cls];
        p->reserve = p->engine = nullptr;
        p->held = 0;
        engine_cells = 0;
        /* pushed from the last, so that the first cell is taken first */
        for (int i = reserve_cells[cls] - 1; i >= 0; i--) {
            cellhead_t *h = (cellhead_t *)(reserve_area + reserveOffset(cls) + (size_t)i * reserveCellSize(cls));
            h->h.cls = cls;
            h->h.written = cell_sizes[cls]; /* an earlier load in this process may have used it */
            h->h.next = p->reserve;
            p->reserve = h;
        }
    }
}

/* ---- queues ---- */

static int validQueueBot(int bot)
{
    return bot == 0 || (queues_open && bot >= 1 && bot <= maxClients());
}

/* A new event of a kind for the queue of bot, with room for a private copy
 * of size bytes (none for 0), not queued yet; null when it cannot be made
 * (reported). */
static qevent_t *newQevent(int bot, int kind, int size)
{
    if (!validQueueBot(bot) || size < 0) {
        engine_import.dprintf("addQevent: bad event for bot %d (kind %d, size %d)\n", bot, kind, size);
        return nullptr;
    }
    qevent_t *ev = (qevent_t *)takeCell(CELL_RECORD);
    if (!ev) {
        engine_import.error("addQevent: out of memory.\n");
        return nullptr;
    }
    ev->kind = kind;
    ev->next = nullptr;
    ev->owned = 0;
    ev->data = nullptr;
    if (size > 0) {
        void *copy = takeCopy(size);
        if (!copy) {
            putCell(ev);
            engine_import.error("addQevent: out of memory.\n");
            return nullptr;
        }
        ev->owned = 1;
        ev->data = copy;
    }
    return ev;
}

static void appendQevent(int bot, qevent_t *ev)
{
    qevent_t **head, **tail;
    if (bot == 0) {
        head = &eventq_head;
        tail = &eventq_tail;
    } else {
        head = &bot_queues[bot].head;
        tail = &bot_queues[bot].tail;
    }
    if (*tail)
        (*tail)->next = ev;
    else
        *head = ev;
    *tail = ev;
}

void addQevent(int bot, int kind, const void *data, int size)
{
    qevent_t *ev = newQevent(bot, kind, size);
    if (!ev)
        return;
    if (size == 0) {
        ev->data = const_cast<void *>(data);
    } else {
        if (data)
            memcpy(ev->data, data, (size_t)size);
        else
            memset(ev->data, 0, (size_t)size);
        ((cellhead_t *)ev->data - 1)->h.written = size;
    }
    appendQevent(bot, ev);
}

void postQevent(int bot, int kind, const void *data, int size)
{
    if (level_wait != 0 || nobody_listens)
        return;
    addQevent(bot, kind, data, size);
}

void *postQeventCopy(int bot, int kind, int size, int used)
{
    if (level_wait != 0 || nobody_listens)
        return nullptr;
    if (size <= 0 || used < 0 || used > size) {
        engine_import.dprintf("addQevent: bad event for bot %d (kind %d, size %d)\n", bot, kind, size);
        return nullptr;
    }
    qevent_t *ev = newQevent(bot, kind, size);
    if (!ev)
        return nullptr;
    /* the caller writes the first used bytes; what an earlier use wrote
     * past them is cleared */
    cellhead_t *h = (cellhead_t *)ev->data - 1;
    if (h->h.written > used)
        memset((unsigned char *)ev->data + used, 0, (size_t)(h->h.written - used));
    h->h.written = used;
    appendQevent(bot, ev);
    return ev->data;
}

static void freeQevent(qevent_t *ev)
{
    if (ev->owned && ev->data)
        putCell(ev->data);
    putCell(ev);
}

/* take the first event off a queue; null when it is empty */
static qevent_t *takeQevent(qevent_t **head, qevent_t **tail)
{
    qevent_t *ev = *head;
    if (!ev)
        return nullptr;
    *head = ev->next;
    if (!*head)
        *tail = nullptr;
    ev->next = nullptr;
    return ev;
}

void flushQevents(int bot)
{
    if (!queues_open || bot < 0 || bot > maxClients())
        return;
    botqueue_t *q = &bot_queues[bot];
    qevent_t *ev;
    while ((ev = takeQevent(&q->head, &q->tail)) != nullptr)
        freeQevent(ev);
    q->head = q->tail = nullptr;
}

void forgetBotEvents(int bot)
{
    if (bot < 0 || bot > MAX_CLIENTS)
        return;
    flushQevents(bot);
    memset(&bot_queues[bot], 0, sizeof bot_queues[bot]);
}

const qevent_t *botQueueHead(int bot)
{
    return bot >= 1 && bot <= MAX_CLIENTS ? bot_queues[bot].head : nullptr;
}

void setReportedStatus(int bot, const short *stats, int movetype)
{
    if (bot < 1 || bot > MAX_CLIENTS)
        return;
    memcpy(bot_queues[bot].stats, stats, sizeof bot_queues[bot].stats);
    bot_queues[bot].movetype = movetype;
}

void openBotQueues(void)
{
    memset(bot_queues, 0, sizeof bot_queues);
    queues_open = 1;
}

void closeBotQueues(void)
{
    for (int b = 1; b <= MAX_CLIENTS; b++)
        if (bot_queues[b].head)
            flushQevents(b);
    memset(bot_queues, 0, sizeof bot_queues);
    queues_open = 0;
}

void setEventSink(const eventsink_t *sink)
{
    event_sink = sink;
}

const eventsink_t *eventSink(void)
{
    return event_sink;
}

void setListeningBots(int n)
{
    listening_bots = n;
}

void flushGlobalQevents(void)
{
    /* the end of every frame: the whole queue at once */
    qevent_t *ev = eventq_head;
    eventq_head = eventq_tail = nullptr;
    while (ev) {
        qevent_t *next = ev->next;
        freeQevent(ev);
        ev = next;
    }
}

/* ---- positions ---- */

void entityPosition(const edict_t *ent, vec3_t out)
{
    if (!ent) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    int mi = ent->s.modelindex;
    if (mi > 0 && mi < MAX_MODELS && mi != 255 && configstrings[CS_MODELS + mi][0] == '*') {
        /* a brush model of the map: the middle of its bounds */
        for (int i = 0; i < 3; i++)
            out[i] = (ent->absmin[i] + ent->absmax[i]) * 0.5f;
    } else {
        out[0] = ent->s.origin[0];
        out[1] = ent->s.origin[1];
        out[2] = ent->s.origin[2];
    }
}

/* ---- the replaced print, sound and link services ---- */

static void formatPrint(printevent_t *pe, int level, const char *fmt, va_list ap)
{
    pe->level = level;
    if (fmt)
        vsnprintf(pe->text, sizeof pe->text, fmt, ap);
    else
        pe->text[0] = 0;
}

/* whether a print for the client slot of ent reaches the engine; posts
 * the event to the bot that plays there */
static int routeClientPrint(edict_t *ent, int kind, const printevent_t *pe)
{
    if (!ent)
        return 1; /* the server console */
    if (!event_sink)
        return 0;
    int b = event_sink->botOfEdict(ent);
    if (b != 0)
        postQevent(b, kind, pe, (int)sizeof *pe);
    return event_sink->reachesClient(ent, b);
}

void proxy_bprintf(int level, const char *fmt, ...)
{
    printevent_t pe;
    va_list ap;
    va_start(ap, fmt);
    formatPrint(&pe, level, fmt, ap);
    va_end(ap);
    postQevent(0, SXM_BPRINTF, &pe, (int)sizeof pe);
    engine_import.bprintf(level, "%s", pe.text);
}

void proxy_cprintf(edict_t *ent, int level, const char *fmt, ...)
{
    printevent_t pe;
    va_list ap;
    va_start(ap, fmt);
    formatPrint(&pe, level, fmt, ap);
    va_end(ap);
    if (routeClientPrint(ent, SXM_CPRINTF, &pe)) {
        noteReliable(ent, (int)strlen(pe.text) + 3); /* svc_print, level, text, zero */
        engine_import.cprintf(ent, level, "%s", pe.text);
    }
}

void proxy_centerprintf(edict_t *ent, const char *fmt, ...)
{
    printevent_t pe;
    va_list ap;
    va_start(ap, fmt);
    formatPrint(&pe, -1, fmt, ap);
    va_end(ap);
    if (routeClientPrint(ent, SXM_CENTERPRINTF, &pe)) {
        noteReliable(ent, (int)strlen(pe.text) + 2); /* svc_centerprint, text, zero */
        engine_import.centerprintf(ent, "%s", pe.text);
    }
}

static void postSound(int kind, const float *origin, edict_t *ent, int channel, int soundindex, float volume,
                      float attenuation, float timeofs)
{
    soundevent_t se;
    memset(&se, 0, sizeof se);
    if (origin) {
        se.origin[0] = origin[0];
        se.origin[1] = origin[1];
        se.origin[2] = origin[2];
    }
    se.ent = ent;
    se.channel = channel;
    se.soundindex = soundindex;
    se.volume = volume;
    se.attenuation = attenuation;
    se.timeofs = timeofs;
    postQevent(0, kind, &se, (int)sizeof se);
}

void proxy_sound(edict_t *ent, int channel, int soundindex, float volume, float attenuation, float timeofs)
{
    postSound(SXM_SOUND, nullptr, ent, channel, soundindex, volume, attenuation, timeofs);
    /* no sound reaches the engine while the game shuts down (see proxy_multicast) */
    if (!game_shutdown)
        engine_import.sound(ent, channel, soundindex, volume, attenuation, timeofs);
}

void proxy_positioned_sound(vec3_t origin, edict_t *ent, int channel, int soundindex, float volume,
                            float attenuation, float timeofs)
{
    postSound(SXM_POSITIONEDSOUND, origin, ent, channel, soundindex, volume, attenuation, timeofs);
    if (!game_shutdown)
        engine_import.positioned_sound(origin, ent, channel, soundindex, volume, attenuation, timeofs);
}

/* frame: one past the highest entlinks record whose reported flag was set
 * since the last clearReportedLinks: the end of the frame clears no further. */
static int reported_top;

void clearReportedLinks(void)
{
    int top = reported_top < MAX_EDICTS ? reported_top : MAX_EDICTS;
    for (int i = 0; i < top; i++)
        entlinks[i].reported = 0;
    reported_top = 0;
}

void proxy_linkentity(edict_t *ent)
{
    int n = linkIndex(ent);
    if (n >= 0) {
        entlink_t *el = &entlinks[n];
        if (!el->reported && ent->inuse) {
            if (!el->linked) {
                el->linked = 1;
                el->linkframe = (int32_t)framenum;
            }
            el->reported = 1;
            if (n >= reported_top)
                reported_top = n + 1;
            postQevent(0, SXM_LINK, ent, 0);
        }
    }
    engine_import.linkentity(ent);
    if (n >= 0)
        recordLinkPlace(n, ent);
}

void recordLinkPlace(int n, const edict_t *ent)
{
    if (n >= 0 && n < MAX_EDICTS)
        heldMapAgrees(ent);
}

void proxy_unlinkentity(edict_t *ent)
{
    int n = linkIndex(ent);
    if (n >= 0) {
        entlink_t *el = &entlinks[n];
        if (el->linked) {
            el->linked = 0;
            el->reported = 0;
            entityPosition(ent, el->origin);
            if ((unsigned int)el->linkframe != framenum)
                postQevent(0, SXM_UNLINK, ent, 0);
        }
    }
    engine_import.unlinkentity(ent);
}

/* ---- delivery ---- */

/* frame: the live bots of this delivery and the edicts they see from */
static int listener_bots[MAX_CLIENTS];
static edict_t *listener_eyes[MAX_CLIENTS];

/* How a global event reaches a bot */
enum { REACH_ALL, REACH_NONE, REACH_PHS, REACH_PVS };

/* What the tests of a global event need that is the same for every bot,
 * worked out once per event before the first bot: how it reaches a bot
 * and, for a test, its point and that point's place. */
typedef struct {
    int reach;  /* REACH_ */
    int n;      /* the entlinks record of a link or unlink, or -1 */
    const int32_t *linkedp; /* that record's linked, or null */
    int linked; /* a link or unlink: what that record's linked must still be */
    vec3_t pos; /* the point a PHS or PVS test is of */
    int haveplace; /* place holds the held map's place of pos */
    uint32_t place;
} eventtest_t;

static void prepareTest(const qevent_t *ev, eventtest_t *t)
{
    t->reach = REACH_ALL;
    t->n = -1;
    t->linkedp = nullptr;
    t->linked = 0;
    t->pos[0] = t->pos[1] = t->pos[2] = 0.0f;
    t->haveplace = 0;
    t->place = PLACE_NONE;
    switch (ev->kind) {
    case SXM_PACKET: {
        const packetevent_t *pe = (const packetevent_t *)ev->data;
        t->reach = !pe ? REACH_NONE
                       : pe->to == MULTICAST_ALL ? REACH_ALL
                       : pe->to == MULTICAST_PHS ? REACH_PHS
                       : pe->to == MULTICAST_PVS ? REACH_PVS
                                                 : REACH_NONE;
        if (pe)
            memcpy(t->pos, pe->origin, sizeof t->pos);
        break;
    }
    case SXM_SOUND:
    case SXM_POSITIONEDSOUND: {
        const soundevent_t *se = (const soundevent_t *)ev->data;
        if (!se)
            t->reach = REACH_NONE;
        else if (se->attenuation == ATTN_NONE || (se->channel & CHAN_NO_PHS_ADD))
            t->reach = REACH_ALL;
        else if (ev->kind == SXM_POSITIONEDSOUND)
            t->reach = REACH_PHS, memcpy(t->pos, se->origin, sizeof t->pos);
        else if (!se->ent)
            t->reach = REACH_NONE;
        else
            t->reach = REACH_PHS, entityPosition(se->ent, t->pos);
        break;
    }
    case SXM_LINK:
    case SXM_UNLINK:
        /* In PVS or in PHS: the engines' PHS of a cluster holds its PVS
         * (every cluster it sees, and what those see), and both tests end in
         * the same area check, so the PHS test alone answers both. */
        t->n = linkIndex((const edict_t *)ev->data);
        t->linked = ev->kind == SXM_LINK;
        t->reach = t->n < 0 ? REACH_NONE : REACH_PHS;
        t->linkedp = t->n < 0 ? nullptr : &entlinks[t->n].linked;
        if (t->n >= 0 && t->linked)
            entityPosition((const edict_t *)ev->data, t->pos);
        else if (t->n >= 0)
            memcpy(t->pos, entlinks[t->n].origin, sizeof t->pos);
        break;
    default:
        break;
    }
}

/* ---- the visibility memo of delivery ----
 *
 * The engine's PHS and PVS tests of two points look at nothing but the leaf
 * each point lies in, and of that leaf at its cluster and its area: no
 * when the second point's cluster is -1; otherwise whether the first
 * cluster's PHS or PVS row holds the second cluster (the map's data, fixed
 * for the level) and whether the two areas are connected (the engine's
 * AreasConnected: through the open area portals, unless map_noareas joins
 * them all).  The held map (heldmap.cpp) gives the cluster and area of a
 * point's own leaf, a point inside a wall included.  So the memo keeps
 * what the engine answered for each pair of clusters, learned from a test
 * of two points in connected areas, for the whole level; and which areas
 * are connected, asked of the engine once per pair until the connections
 * may change: a new level, a level read from a saved game (the engine
 * restores its portals), a portal the game opens or closes, or a change of
 * map_noareas.  A point the held map gives no place, and every point while
 * no map is held, goes to the engine. */

unsigned int vis_answers, vis_engine, vis_checked, vis_differed, vis_forgotten;

enum { VIS_PHS, VIS_PVS };

/* the row of cluster c1 at cluster c2 for one test */
struct visbit_t {
    uint32_t clusters; /* c1 << 16 | c2, of the places' cluster halves */
    uint32_t tag;      /* held_serial << 1 | test (VIS_) of the map it is of */
    int32_t answer;
};
/* whether two areas are connected */
struct visarea_t {
    unsigned int pass;
    uint32_t areas; /* a1 << 16 | a2 */
    int32_t answer;
};
/* powers of two, well above the pairs of clusters and of areas the bots
 * of a level meet */
static constexpr int VIS_BITS = 16384;
static constexpr int VIS_AREAS = 1024;
static visbit_t vis_bits[VIS_BITS];
static visarea_t vis_areas[VIS_AREAS];
/* load: the generation of the areas' connections; older ones are stale */
static unsigned int vis_pass;
static int vis_checking;        /* sx_checkvis during this pass */
static cvar_t *vis_noareas_cvar; /* the engine's map_noareas */
static float vis_noareas;        /* its value when last looked at */

void forgetVisibility(void)
{
    vis_pass++;
    vis_forgotten++;
}

/* the same three floats, bit for bit */
static inline int samePoint(const float *a, const float *b)
{
    uint64_t a01, b01;
    uint32_t a2, b2;
    memcpy(&a01, a, sizeof a01);
    memcpy(&b01, b, sizeof b01);
    memcpy(&a2, a + 2, sizeof a2);
    memcpy(&b2, b + 2, sizeof b2);
    return a01 == b01 && a2 == b2;
}

static int engineTest(int test, vec3_t p1, vec3_t p2)
{
    vis_engine++;
    return (test == VIS_PVS ? engine_import.inPVS(p1, p2) : engine_import.inPHS(p1, p2)) != 0;
}

/* each bot's eye as last placed and its place, of the held map of
 * eyes_serial (held_serial then) */
static float eye_at[MAX_CLIENTS + 1][3];
static uint32_t eye_place[MAX_CLIENTS + 1];
static unsigned int eyes_serial;

/* the eyes placed on another map are placed anew: an eye at a NaN no
 * engine gives a bot, of no place */
static void forgetEyes(void)
{
    const uint32_t nan = 0x7fc0dead;
    for (int b = 0; b <= MAX_CLIENTS; b++) {
        for (int i = 0; i < 3; i++)
            memcpy(&eye_at[b][i], &nan, sizeof nan);
        eye_place[b] = PLACE_NONE;
    }
    eyes_serial = held_serial;
}

/* the held map's place of the eye of bot b (eyes of held_serial) */
static inline uint32_t eyePlace(int b, const float *eye)
{
    if (b < 0 || b > MAX_CLIENTS)
        return heldMapPlace(eye);
    if (!samePoint(eye_at[b], eye)) {
        memcpy(eye_at[b], eye, sizeof eye_at[b]);
        eye_place[b] = heldMapPlace(eye);
    }
    return eye_place[b];
}

/* the engine's AreasConnected of two areas of the held map (each below its
 * count of areas) */
static inline int areasConnected(uint32_t a1, uint32_t a2)
{
    if (a1 == a2 && a1 >= 1)
        return 1;
    uint32_t key = a1 << 16 | a2;
    unsigned int h = key * 2654435761u;
    visarea_t *m = &vis_areas[(h >> 16) & (VIS_AREAS - 1)];
    if (m->pass != vis_pass || m->areas != key) {
        m->pass = vis_pass;
        m->areas = key;
        m->answer = engine_import.AreasConnected((int)a1, (int)a2) != 0;
    }
    return m->answer;
}

/* The engine's answer for the places p1, p2 of two points as far as the
 * memo knows it; -1 when it does not, with the clusters' slot in *slot. */
static inline int memoAnswer(int test, uint32_t p1, uint32_t p2, visbit_t **slot)
{
    if ((p2 >> 16) == 0xffffu) /* the second point in no cluster */
        return 0;
    if (!areasConnected(p1 & 0xffffu, p2 & 0xffffu))
        return 0;
    uint32_t clusters = (p1 & 0xffff0000u) | (p2 >> 16);
    unsigned int h = (clusters * 2654435761u) ^ (unsigned)test;
    visbit_t *m = &vis_bits[(h ^ (h >> 15)) & (VIS_BITS - 1)];
    *slot = m;
    if (m->clusters == clusters && m->tag == (held_serial << 1 | (uint32_t)test))
        return m->answer;
    return -1;
}

/* the engine's test for the event's point and the eye, where the memo does
 * not answer or sx_checkvis checks its answer (answer, or -1) */
static int visEngine(int test, eventtest_t *t, const float *at, uint32_t p1, uint32_t p2, int answer,
                     visbit_t *slot)
{
    vec3_t eye = {at[0], at[1], at[2]};
    if (answer >= 0) {
        vis_checked++;
        if (engineTest(test, t->pos, eye) != answer)
            vis_differed++;
        vis_engine--; /* the check is not delivery's */
        return answer;
    }
    answer = engineTest(test, t->pos, eye);
    if (p2 != PLACE_NONE) {
        /* the areas are connected: the engine's answer is the clusters' */
        slot->clusters = (p1 & 0xffff0000u) | (p2 >> 16);
        slot->tag = held_serial << 1 | (uint32_t)test;
        slot->answer = answer;
    }
    return answer;
}

/* the engine's PHS or PVS test of the event's point (its test t, whose
 * place is the same for every bot) and the eye of bot b */
static inline int visBetween(int test, eventtest_t *t, int b, const float *eye)
{
    if (!t->haveplace) {
        t->place = heldMapPlace(t->pos);
        t->haveplace = 1;
    }
    /* no place, or the map dropped during this delivery: the engine */
    uint32_t p1 = t->place, p2 = p1 == PLACE_NONE || eyes_serial != held_serial ? PLACE_NONE : eyePlace(b, eye);
    visbit_t *slot = nullptr;
    int answer = p2 == PLACE_NONE ? -1 : memoAnswer(test, p1, p2, &slot);
    if (answer >= 0)
        vis_answers++;
    if (answer < 0 || vis_checking)
        return visEngine(test, t, eye, p1, p2, answer, slot);
    return answer;
}

void reportVisibilityMemo(void)
{
    if (sx_checkvis && sx_checkvis->value != 0.0f)
        engine_import.dprintf("visibility memo: %u answers, %u engine tests, %u checked, %u differed, forgotten %u times\n",
                              vis_answers, vis_engine, vis_checked, vis_differed, vis_forgotten);
    vis_answers = vis_engine = vis_checked = vis_differed = vis_forgotten = 0;
    /* the level's map goes with its counts */
    heldMapDrop();
}

/* whether a global event (its test t) reaches bot b whose eye is at eye */
static inline int eventReaches(eventtest_t *t, int b, const float *eye)
{
    switch (t->reach) {
    case REACH_ALL:
        return 1;
    case REACH_PHS:
    case REACH_PVS:
        if (t->linkedp && *t->linkedp != t->linked)
            return 0;
        return visBetween(t->reach == REACH_PVS ? VIS_PVS : VIS_PHS, t, b, eye);
    default:
        return 0;
    }
}

/* a bot's own events delivered in one frame, at most */
static constexpr int OWN_EVENTS_PER_FRAME = 512;

void deliverEvents(void)
{
    if (!event_sink || !queues_open)
        return;
    vis_checking = sx_checkvis && sx_checkvis->value != 0.0f;
    if (!vis_noareas_cvar)
        vis_noareas_cvar = engine_import.cvar("map_noareas", "0", 0);
    if (vis_noareas_cvar && !(vis_noareas_cvar->value == vis_noareas)) {
        vis_noareas = vis_noareas_cvar->value;
        forgetVisibility();
    }
    int listeners = event_sink->listeners(listener_bots, listener_eyes, MAX_CLIENTS);

    /* each live bot: its status changes, then its own queue */
    for (int i = 0; i < listeners; i++) {
        int b = listener_bots[i];
        botqueue_t *q = &bot_queues[b];
        gclient_t *cl = listener_eyes[i]->client;
        if (cl) {
            if (memcmp(cl->ps.stats, q->stats, sizeof q->stats) != 0) {
                memcpy(q->stats, cl->ps.stats, sizeof q->stats);
                event_sink->message(b, SXM_STATUSBAR, nullptr);
            }
            if ((int)cl->ps.pmove.pm_type != q->movetype) {
                q->movetype = (int)cl->ps.pmove.pm_type;
                event_sink->message(b, SXM_MOVETYPE, (void *)(intptr_t)q->movetype);
            }
        }
        /* Events posted during a callback are appended and delivered in
         * this pass too, up to a bound that well-behaved chains never meet:
         * a module that answers every info message with another change
         * cannot hold the frame for ever.  What is left waits for the next
         * frame. */
        int delivered = 0;
        qevent_t *ev;
        while (event_sink->live(b) && (ev = takeQevent(&q->head, &q->tail)) != nullptr) {
            event_sink->message(b, ev->kind, ev->data);
            freeQevent(ev);
            if (++delivered >= OWN_EVENTS_PER_FRAME && q->head) {
                if (debugBits() & 1)
                    engine_import.dprintf("deliverEvents: bot %d got %d events this frame; the rest waits\n", b,
                                          delivered);
                break;
            }
        }
    }

    /* the level's map, read at its first events */
    if (eventq_head && heldMapState() == 0)
        heldMapLoad(mapname ? mapname->string : nullptr, bot_entstring);
    if (eyes_serial != held_serial)
        forgetEyes();

    /* The global queue to every live bot that passes the test (a bot that
     * a callback took out of the game is told nothing more). */
    qevent_t *ev;
    while ((ev = takeQevent(&eventq_head, &eventq_tail)) != nullptr) {
        void *arg = ev->data;
        if (ev->kind == SXM_PACKET && arg)
            arg = &((packetevent_t *)arg)->packet;
        eventtest_t test;
        prepareTest(ev, &test);
        for (int i = 0; i < listeners; i++) {
            int b = listener_bots[i];
            if (!eventReaches(&test, b, listener_eyes[i]->s.origin))
                continue;
            event_sink->message(b, ev->kind, arg);
        }
        if (test.n >= 0)
            entlinks[test.n].reported = 0;
        freeQevent(ev);
    }
    heldMapNewFrame();
}

int nobody_listens;

void resetEventState(void)
{
    nobody_listens = 0;
    event_sink = nullptr;
    listening_bots = 0;
    queues_open = 0;
    memset(bot_queues, 0, sizeof bot_queues);
    memset(vis_bits, 0, sizeof vis_bits);
    memset(vis_areas, 0, sizeof vis_areas);
    vis_pass = 1;
    vis_noareas_cvar = nullptr;
    vis_noareas = 0.0f;
    vis_answers = vis_engine = vis_checked = vis_differed = vis_forgotten = 0;
    eventq_head = eventq_tail = nullptr;
    memset(entlinks, 0, sizeof entlinks);
    heldMapReset();
    forgetEyes();
    reported_top = 0;
    /* what the pool held went back to the engine in Shutdown, or with an
     * earlier load's engine */
    resetPools();
}
