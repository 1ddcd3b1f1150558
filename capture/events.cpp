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

#include "sorvex.h"

/* frame and level (capture.h) */
qevent_t *eventq_head, *eventq_tail;
entlink_t entlinks[MAX_EDICTS];

/* ---- the event pool ----
 *
 * Event records, and the private copies of the sizes the proxy posts every
 * frame (sounds, prints, packets), are used again instead of going back to
 * the engine after every event, so that a frame in steady state allocates
 * nothing:
 *
 * - While no bot is connected the events of a frame are only dropped at
 *   its end (or handed to a bot that becomes live before the next
 *   delivery).  They take cells of a static reserve, and the server holds
 *   no engine memory for them; past the reserve they come from the engine.
 * - While bots are connected records and copies come from the engine under
 *   TAG_SORVEX, as all of the proxy's memory, and wait on free lists
 *   when freed (an empty list grows by as many as it holds, below).  The
 *   free lists go back to the engine at the end of a frame without bots
 *   (releaseEventPool) and in Shutdown.
 *
 * A copy of any other size is allocated and freed as it comes. */

enum { POOL_SOUND, POOL_PRINT, POOL_PACKET, POOL_PACKETEVENT, POOL_COUNT, POOL_NONE = -1 };

constexpr int pool_sizes[POOL_COUNT] = {(int)sizeof(soundevent_t), (int)sizeof(printevent_t), (int)sizeof(packet_t),
                                        (int)sizeof(packetevent_t)};

/* in front of every private copy: where it goes back to, and how much of it
 * may hold bytes other than zero */
typedef union copyhead_u {
    struct {
        union copyhead_u *next; /* on a free list */
        int16_t pool;           /* POOL_ number, or POOL_NONE */
        int16_t reserve;        /* a cell of the static reserve */
        int32_t dirty;          /* the bytes of the copy from this offset on are zero */
    } h;
    unsigned char align[16]; /* the copy keeps the engine's alignment */
} copyhead_t;
static_assert(sizeof(copyhead_t) == 16, "copyhead_t");

/* the static reserve: more than a frame of a busy server without bots queues */
#define RESERVE_RECORDS 256
constexpr int reserve_cells[POOL_COUNT] = {64, 16, 4, 64};

/* a reserve cell: the head, then the copy rounded up to 16 bytes */
constexpr size_t reserveCellSize(int pool)
{
    return sizeof(copyhead_t) + (((size_t)pool_sizes[pool] + 15) & ~(size_t)15);
}
/* where the cells of a pool begin in the reserve; POOL_COUNT: its size */
constexpr size_t reserveOffset(int pool)
{
    size_t offset = 0;
    for (int i = 0; i < pool; i++)
        offset += (size_t)reserve_cells[i] * reserveCellSize(i);
    return offset;
}

static qevent_t reserve_records[RESERVE_RECORDS];
alignas(16) static unsigned char reserve_area[reserveOffset(POOL_COUNT)];
static int reserve_records_used;          /* cells handed out at least once */
static int reserve_copies_used[POOL_COUNT];
static qevent_t *spare_records;           /* freed reserve records, linked through next */
static copyhead_t *spare_copies[POOL_COUNT];

static qevent_t *free_records;            /* freed engine records, linked through next */
static copyhead_t *free_copies[POOL_COUNT];

/* An empty free list grows by as many engine cells as the pool already
 * holds of the kind (in use or free), at least POOL_GROW: the blocks it
 * holds settle in the first frames with bots instead of following every
 * new peak of a frame's events. */
#define POOL_GROW 16
static int records_held;
static int copies_held[POOL_COUNT];

static int copyPool(int size)
{
    switch (size) {
    case pool_sizes[POOL_SOUND]:
        return POOL_SOUND;
    case pool_sizes[POOL_PRINT]:
        return POOL_PRINT;
    case pool_sizes[POOL_PACKET]:
        return POOL_PACKET;
    case pool_sizes[POOL_PACKETEVENT]:
        return POOL_PACKETEVENT;
    default:
        return POOL_NONE;
    }
}

static int reserveRecord(const qevent_t *ev)
{
    uintptr_t p = (uintptr_t)ev, base = (uintptr_t)reserve_records;
    return p >= base && p - base < sizeof reserve_records;
}

/* a record; null when the engine has none */
static qevent_t *takeRecord(void)
{
    qevent_t *ev;
    if (numbots == 0) {
        if ((ev = spare_records) != nullptr) {
            spare_records = ev->next;
            return ev;
        }
        if (reserve_records_used < RESERVE_RECORDS)
            return &reserve_records[reserve_records_used++];
    }
    if (!free_records) {
        int n = records_held > POOL_GROW ? records_held : POOL_GROW;
        for (int i = 0; i < n; i++) {
            ev = (qevent_t *)engine_import.TagMalloc((int)sizeof(qevent_t), TAG_SORVEX);
            if (!ev)
                break;
            ev->next = free_records;
            free_records = ev;
            records_held++;
        }
    }
    if ((ev = free_records) != nullptr)
        free_records = ev->next;
    return ev;
}

static void putRecord(qevent_t *ev)
{
    ev->owned = 0;
    ev->data = nullptr;
    if (reserveRecord(ev)) {
        ev->next = spare_records;
        spare_records = ev;
    } else {
        ev->next = free_records;
        free_records = ev;
    }
}

/* room for a private copy of size bytes; null when the engine has none */
static void *takeCopy(int size)
{
    int pool = copyPool(size);
    copyhead_t *h = nullptr;
    if (pool != POOL_NONE) {
        if (numbots == 0) {
            if ((h = spare_copies[pool]) != nullptr) {
                spare_copies[pool] = h->h.next;
            } else if (reserve_copies_used[pool] < reserve_cells[pool]) {
                h = (copyhead_t *)(reserve_area + reserveOffset(pool) +
                                   (size_t)reserve_copies_used[pool]++ * reserveCellSize(pool));
                h->h.pool = (int16_t)pool;
                h->h.reserve = 1;
                h->h.dirty = 0; /* static storage */
            }
        }
        if (!h && !free_copies[pool]) {
            int n = copies_held[pool] > POOL_GROW ? copies_held[pool] : POOL_GROW;
            for (int i = 0; i < n; i++) {
                copyhead_t *c = (copyhead_t *)engine_import.TagMalloc((int)sizeof(copyhead_t) + size, TAG_SORVEX);
                if (!c)
                    break;
                c->h.pool = (int16_t)pool;
                c->h.reserve = 0;
                c->h.dirty = size;
                c->h.next = free_copies[pool];
                free_copies[pool] = c;
                copies_held[pool]++;
            }
        }
        if (!h && (h = free_copies[pool]) != nullptr)
            free_copies[pool] = h->h.next;
        if (!h)
            return nullptr;
    } else {
        if (size > INT_MAX - (int)sizeof(copyhead_t))
            return nullptr;
        h = (copyhead_t *)engine_import.TagMalloc((int)sizeof(copyhead_t) + size, TAG_SORVEX);
        if (!h)
            return nullptr;
        h->h.pool = (int16_t)pool;
        h->h.reserve = 0;
        h->h.dirty = size;
    }
    h->h.next = nullptr;
    return h + 1;
}

static void putCopy(void *data)
{
    copyhead_t *h = (copyhead_t *)data - 1;
    int pool = h->h.pool;
    if (pool < 0 || pool >= POOL_COUNT) {
        engine_import.TagFree(h);
    } else if (h->h.reserve) {
        h->h.next = spare_copies[pool];
        spare_copies[pool] = h;
    } else {
        h->h.next = free_copies[pool];
        free_copies[pool] = h;
    }
}

void releaseEventPool(void)
{
    while (free_records) {
        qevent_t *ev = free_records;
        free_records = ev->next;
        engine_import.TagFree(ev);
        records_held--;
    }
    for (int i = 0; i < POOL_COUNT; i++) {
        while (free_copies[i]) {
            copyhead_t *h = free_copies[i];
            free_copies[i] = h->h.next;
            engine_import.TagFree(h);
            copies_held[i]--;
        }
    }
}

/* ---- queues ---- */

static int validQueueBot(int bot)
{
    return bot == 0 || (botslots && bot >= 1 && bot <= maxClients());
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
    qevent_t *ev = takeRecord();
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
            putRecord(ev);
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
        head = &botslots[bot].evq_head;
        tail = &botslots[bot].evq_tail;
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
        ((copyhead_t *)ev->data - 1)->h.dirty = size;
    }
    appendQevent(bot, ev);
}

void postQevent(int bot, int kind, const void *data, int size)
{
    if (level_wait != 0)
        return;
    addQevent(bot, kind, data, size);
}

void *postQeventCopy(int bot, int kind, int size, int used)
{
    if (level_wait != 0)
        return nullptr;
    if (size <= 0 || used < 0 || used > size) {
        engine_import.dprintf("addQevent: bad event for bot %d (kind %d, size %d)\n", bot, kind, size);
        return nullptr;
    }
    qevent_t *ev = newQevent(bot, kind, size);
    if (!ev)
        return nullptr;
    /* a used copy is cleared only as far as its last user wrote */
    copyhead_t *h = (copyhead_t *)ev->data - 1;
    if (h->h.dirty > used)
        memset((unsigned char *)ev->data + used, 0, (size_t)(h->h.dirty - used));
    h->h.dirty = used;
    appendQevent(bot, ev);
    return ev->data;
}

static void freeQevent(qevent_t *ev)
{
    if (ev->owned && ev->data)
        putCopy(ev->data);
    putRecord(ev);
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
    if (!botslots || bot < 0 || bot > maxClients())
        return;
    botslot_t *bs = &botslots[bot];
    qevent_t *ev;
    while ((ev = takeQevent(&bs->evq_head, &bs->evq_tail)) != nullptr)
        freeQevent(ev);
    bs->evq_head = bs->evq_tail = nullptr;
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

void flushQcommands(int bot)
{
    if (!botslots || bot < 0 || bot > maxClients())
        return;
    botslot_t *bs = &botslots[bot];
    qcommand_t *q = bs->cmdq_head;
    bs->cmdq_head = bs->cmdq_tail = nullptr;
    while (q) {
        qcommand_t *next = q->next;
        engine_import.TagFree(q);
        q = next;
    }
    bs->typing = 0;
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
    int b = botForEdict(ent);
    if (b != 0) {
        postQevent(b, kind, pe, (int)sizeof *pe);
        const botslot_t *bs = &botslots[b];
        return bs->hosted && clientslots && bs->clientnum >= 0 && bs->clientnum < maxClients() &&
               clientslots[bs->clientnum].ingame;
    }
    int c = clientNum(ent);
    return c >= 0 && clientslots[c].connected;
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
    if (routeClientPrint(ent, SXM_CPRINTF, &pe))
        engine_import.cprintf(ent, level, "%s", pe.text);
}

void proxy_centerprintf(edict_t *ent, const char *fmt, ...)
{
    printevent_t pe;
    va_list ap;
    va_start(ap, fmt);
    formatPrint(&pe, -1, fmt, ap);
    va_end(ap);
    if (routeClientPrint(ent, SXM_CENTERPRINTF, &pe))
        engine_import.centerprintf(ent, "%s", pe.text);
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

static void sendBotMessage(int b, int kind, void *data)
{
    bot_export_t *ex = botslots[b].export_;
    if (ex && ex->BotMessage)
        ex->BotMessage(kind, (intptr_t)data);
}

/* What the tests of a global event need that is the same for every bot:
 * worked out once per event, the entity's position only when a test needs
 * it. */
typedef struct {
    int n;        /* the entlinks record of a link or unlink, or -1 */
    int havepos;  /* pos holds the position of the event's entity */
    vec3_t pos;
} eventtest_t;

static void prepareTest(const qevent_t *ev, eventtest_t *t)
{
    t->n = -1;
    t->havepos = 0;
    t->pos[0] = t->pos[1] = t->pos[2] = 0.0f;
    if (ev->kind == SXM_LINK || ev->kind == SXM_UNLINK)
        t->n = linkIndex((const edict_t *)ev->data);
}

static const float *entityPositionOnce(eventtest_t *t, const edict_t *ent)
{
    if (!t->havepos) {
        entityPosition(ent, t->pos);
        t->havepos = 1;
    }
    return t->pos;
}

/* whether a global event reaches a bot whose eye is at eye */
static int eventReaches(const qevent_t *ev, eventtest_t *t, vec3_t eye)
{
    vec3_t pos;
    switch (ev->kind) {
    case SXM_PACKET: {
        packetevent_t *pe = (packetevent_t *)ev->data;
        if (!pe)
            return 0;
        switch (pe->to) {
        case MULTICAST_ALL:
            return 1;
        case MULTICAST_PHS:
            return engine_import.inPHS(pe->origin, eye) != 0;
        case MULTICAST_PVS:
            return engine_import.inPVS(pe->origin, eye) != 0;
        default:
            return 0;
        }
    }
    case SXM_SOUND:
    case SXM_POSITIONEDSOUND: {
        soundevent_t *se = (soundevent_t *)ev->data;
        if (!se)
            return 0;
        if (se->attenuation == ATTN_NONE || (se->channel & CHAN_NO_PHS_ADD))
            return 1;
        if (ev->kind == SXM_SOUND) {
            if (!se->ent)
                return 0;
            const float *p = entityPositionOnce(t, se->ent);
            pos[0] = p[0];
            pos[1] = p[1];
            pos[2] = p[2];
        } else {
            pos[0] = se->origin[0];
            pos[1] = se->origin[1];
            pos[2] = se->origin[2];
        }
        return engine_import.inPHS(pos, eye) != 0;
    }
    case SXM_LINK: {
        if (t->n < 0 || !entlinks[t->n].linked)
            return 0;
        const float *p = entityPositionOnce(t, (const edict_t *)ev->data);
        pos[0] = p[0];
        pos[1] = p[1];
        pos[2] = p[2];
        return engine_import.inPVS(pos, eye) || engine_import.inPHS(pos, eye);
    }
    case SXM_UNLINK: {
        if (t->n < 0 || entlinks[t->n].linked)
            return 0;
        pos[0] = entlinks[t->n].origin[0];
        pos[1] = entlinks[t->n].origin[1];
        pos[2] = entlinks[t->n].origin[2];
        return engine_import.inPVS(pos, eye) || engine_import.inPHS(pos, eye);
    }
    default:
        return 1;
    }
}

/* a bot's own events delivered in one frame, at most */
static constexpr int OWN_EVENTS_PER_FRAME = 512;

void deliverEvents(void)
{
    if (!botslots)
        return;
    int maxc = maxClients();

    /* each live bot: its status changes, then its own queue */
    int served = 0;
    for (int b = 1; b <= maxc && served < numbots; b++) {
        if (!botLive(b))
            continue;
        served++;
        selectBot(b);
        botslot_t *bs = &botslots[b];
        edict_t *ent = botEdict(b);
        gclient_t *cl = ent ? ent->client : nullptr;
        if (cl) {
            if (memcmp(cl->ps.stats, bs->stats, sizeof bs->stats) != 0) {
                memcpy(bs->stats, cl->ps.stats, sizeof bs->stats);
                sendBotMessage(b, SXM_STATUSBAR, nullptr);
            }
            if ((int)cl->ps.pmove.pm_type != bs->movetype) {
                bs->movetype = (int)cl->ps.pmove.pm_type;
                sendBotMessage(b, SXM_MOVETYPE, (void *)(intptr_t)bs->movetype);
            }
        }
        /* Events posted during a callback are appended and delivered in
         * this pass too, up to a bound that well-behaved chains never meet:
         * a module that answers every info message with another change
         * cannot hold the frame for ever.  What is left waits for the next
         * frame. */
        int delivered = 0;
        qevent_t *ev;
        while (botLive(b) && (ev = takeQevent(&bs->evq_head, &bs->evq_tail)) != nullptr) {
            selectBot(b);
            sendBotMessage(b, ev->kind, ev->data);
            freeQevent(ev);
            if (++delivered >= OWN_EVENTS_PER_FRAME && bs->evq_head) {
                if (debugBits() & 1)
                    engine_import.dprintf("deliverEvents: bot %d got %d events this frame; the rest waits\n", b,
                                          delivered);
                break;
            }
        }
    }

    /* The global queue to every live bot that passes the test.  The bots are
     * looked at in increasing number until the numbots connected ones have
     * been seen: no live bot lies beyond them. */
    qevent_t *ev;
    while ((ev = takeQevent(&eventq_head, &eventq_tail)) != nullptr) {
        void *arg = ev->data;
        if (ev->kind == SXM_PACKET && arg)
            arg = &((packetevent_t *)arg)->packet;
        eventtest_t test;
        prepareTest(ev, &test);
        int seen = 0;
        for (int b = 1; b <= maxc && seen < numbots; b++) {
            const botslot_t *bs = &botslots[b];
            if (!bs->inuse || !bs->connected)
                continue;
            seen++;
            if (!bs->ingame)
                continue;
            /* botEdict of a connected bot */
            edict_t *ent = bs->botdata && bs->botdata->ent ? bs->botdata->ent : clientEdict(bs->clientnum);
            if (!ent)
                continue;
            vec3_t eye = {ent->s.origin[0], ent->s.origin[1], ent->s.origin[2]};
            if (!eventReaches(ev, &test, eye))
                continue;
            selectBot(b);
            sendBotMessage(b, ev->kind, arg);
        }
        if (test.n >= 0)
            entlinks[test.n].reported = 0;
        freeQevent(ev);
    }
}

void resetEventState(void)
{
    eventq_head = eventq_tail = nullptr;
    memset(entlinks, 0, sizeof entlinks);
    reported_top = 0;
    /* a new load starts with an unused reserve and empty free lists: what
     * they held went back to the engine in Shutdown, or with its own blocks */
    free_records = nullptr;
    spare_records = nullptr;
    reserve_records_used = 0;
    records_held = 0;
    /* reserve cells count as clean: a load in the same process must not
     * find the previous load's packets there */
    memset(reserve_area, 0, sizeof reserve_area);
    for (int i = 0; i < POOL_COUNT; i++) {
        copies_held[i] = 0;
        free_copies[i] = nullptr;
        spare_copies[i] = nullptr;
        reserve_copies_used[i] = 0;
    }
}
