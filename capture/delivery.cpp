/*
 * delivery.cpp -- the events to the bots, once a frame after the game's
 * own frame, through each module's message callback: each bot's status and
 * own queue, then the global queue to every bot that the event reaches,
 * with the visibility memo that answers most of the engine's PVS and PHS
 * questions.
 */
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "capture.h"
#include "clients.h"
#include "cvars.h"
#include "edicts.h"
#include "events_local.h"
#include "frame.h"
#include "tables.h"

/* ---- delivery ---- */

/* frame: the live bots of this delivery and the edicts they see from */
static int listener_bots[MAX_CLIENTS];
static edict_t *listener_eyes[MAX_CLIENTS];
/* call: the live bots one event of the global queue reaches */
static int recipients[MAX_CLIENTS];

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
    const eventsink_t *sink = eventSink();
    if (!sink || !queuesOpen())
        return;
    vis_checking = sx_checkvis && sx_checkvis->value != 0.0f;
    if (!vis_noareas_cvar)
        vis_noareas_cvar = engine_import.cvar("map_noareas", "0", 0);
    if (vis_noareas_cvar && !(vis_noareas_cvar->value == vis_noareas)) {
        vis_noareas = vis_noareas_cvar->value;
        forgetVisibility();
    }
    int listeners = sink->listeners(listener_bots, listener_eyes, MAX_CLIENTS);

    /* each live bot: its status changes, then its own queue */
    for (int i = 0; i < listeners; i++) {
        int b = listener_bots[i];
        botqueue_t *q = botQueue(b);
        gclient_t *cl = listener_eyes[i]->client;
        if (cl) {
            if (memcmp(cl->ps.stats, q->stats, sizeof q->stats) != 0) {
                memcpy(q->stats, cl->ps.stats, sizeof q->stats);
                sink->deliver(&b, 1, SXM_STATUSBAR, nullptr);
            }
            if ((int)cl->ps.pmove.pm_type != q->movetype) {
                q->movetype = (int)cl->ps.pmove.pm_type;
                sink->deliver(&b, 1, SXM_MOVETYPE, (void *)(intptr_t)q->movetype);
            }
        }
        /* Events posted during a callback are appended and delivered in
         * this pass too, up to a bound that well-behaved chains never meet:
         * a module that answers every info message with another change
         * cannot hold the frame for ever.  What is left waits for the next
         * frame. */
        int delivered = 0;
        qevent_t *ev;
        while (sink->live(b) && (ev = takeQevent(&q->head, &q->tail)) != nullptr) {
            sink->deliver(&b, 1, ev->kind, ev->data);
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
        int n = 0;
        for (int i = 0; i < listeners; i++) {
            int b = listener_bots[i];
            if (eventReaches(&test, b, listener_eyes[i]->s.origin))
                recipients[n++] = b;
        }
        if (n)
            sink->deliver(recipients, n, ev->kind, arg);
        if (test.n >= 0)
            entlinks[test.n].reported = 0;
        freeQevent(ev);
    }
    heldMapNewFrame();
}

void resetDeliveryState(void)
{
    memset(vis_bits, 0, sizeof vis_bits);
    memset(vis_areas, 0, sizeof vis_areas);
    vis_pass = 1;
    vis_noareas_cvar = nullptr;
    vis_noareas = 0.0f;
    vis_answers = vis_engine = vis_checked = vis_differed = vis_forgotten = 0;
    resetHeldMapState();
    forgetEyes();
}
