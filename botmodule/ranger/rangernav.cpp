/*
 * rangernav.cpp -- the navigation graph: probing the level outward from
 * seeds, learning from players' movements, paths, and the file form.
 */
#include "rangernav.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace ranger {

// Builds a graph of standing places by sweeping a player box through the level, then searches it
// for cheap paths. navSeed and navObserve add nodes, and navAddNode puts each new one both in the
// hash grid used by navNearest and at the end of the probe queue. navLearn works through that
// queue direction by direction, and its probes add further nodes and links, so the graph grows
// outward within a trace budget. Results from real traversals change a link's cost, which steers
// later searches. navWrite stores only the nodes; navRead checks them and rebuilds grid and queue.
static_assert(sizeof(navlink_t) == 8, "navlink_t file layout");
// navWrite and navRead copy nodes as raw memory, so a changed field or padding would alter the
// file form. With 12 links a node takes 16 + 96 = 112 bytes.
static_assert(sizeof(navnode_t) == 16 + kMaxLinks * 8, "navnode_t file layout");

static float dist3(const float *a, const float *b)
{
    float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Floor, not a plain cast, keeps cells the same width across zero: -10 falls in cell -1, where
// truncation would put it in cell 0 along with +10.
static int cellOf(float v)
{
    return (int)floorf(v / kGridCell);
}

// The mask works as a modulo only while kGridBuckets is a power of two. Distant cells can share a
// bucket, so whoever walks a chain must still test real distances.
static int bucketOf(int ix, int iy)
{
    return (int)(((unsigned)ix * 73856093u ^ (unsigned)iy * 19349663u) & (kGridBuckets - 1));
}

// Puts the node at the head of its bucket's chain. The bucket follows from the origin at this
// moment, so an origin changed later would leave the node filed under the wrong cell.
static void gridInsert(navgraph_t *g, int n)
{
    int b = bucketOf(cellOf(g->nodes[n].o[0]), cellOf(g->nodes[n].o[1]));
    g->nextInBucket[n] = g->bucket[b];
    g->bucket[b] = (int16_t)n;
}

/* the changes of where ways lead, of every graph */
static uint64_t s_wayChanges;

static void waysChanged(navgraph_t *g)
{
    g->ways = ++s_wayChanges;
}

/* what navWaysFrom keeps of where ways lead (below) takes in a node added,
 * a link added; false: it does not hold any more */
static bool partsNodeAdded(const navgraph_t *g, int n);
static bool partsLinkAdded(const navgraph_t *g, int a, int b);

void navClear(navgraph_t *g, const char *map, const char *checksum)
{
    memset(g, 0, sizeof *g);
    waysChanged(g);
    strncpy(g->map, map ? map : "", sizeof g->map - 1);
    strncpy(g->checksum, checksum ? checksum : "", sizeof g->checksum - 1);
    for (int i = 0; i < kGridBuckets; i++)
        g->bucket[i] = kNoNode;
}

int navAddNode(navgraph_t *g, const float *o, uint16_t flags)
{
    if (g->numnodes >= kMaxNodes)
        return kNoNode;
    int n = g->numnodes++;
    navnode_t *node = &g->nodes[n];
    memset(node, 0, sizeof *node);
    memcpy(node->o, o, sizeof node->o);
    node->flags = flags;
    gridInsert(g, n);
    g->queue[g->qtail++] = (int16_t)n;
    if (!partsNodeAdded(g, n))
        waysChanged(g);
    g->dirty = 1;
    return n;
}

// The pointer returned points into the graph itself, so changes through it are changes to the
// link. Only a is range-checked; an unknown b simply matches nothing.
navlink_t *navFindLink(navgraph_t *g, int a, int b)
{
    if (a < 0 || a >= g->numnodes)
        return nullptr;
    navnode_t *na = &g->nodes[a];
    for (int i = 0; i < na->nlinks; i++)
        if (na->links[i].to == b)
            return &na->links[i];
    return nullptr;
}

float navFallDamage(float drop)
{
    /* the game: the landing's change of speed squared over 10,000 (a fall
     * from rest: 1600 x its height), what is over 30 halved */
    float delta = drop > 0 ? 0.16f * drop : 0;
    return delta > 30 ? (delta - 30) / 2 : 0;
}

static uint16_t linkCost(const navgraph_t *g, int a, int b, LinkKind kind)
{
    float d = dist3(g->nodes[a].o, g->nodes[b].o);
    static const float penalty[LINK_KINDS] = {0, 16, 32, 0, 64, 128, 24, 0, 48, 64, 48};
    float c = d + penalty[kind];
    /* a fall that hurts: taken where it saves much */
    if (kind == LINK_DROP)
        c += 8 * navFallDamage(g->nodes[a].o[2] - g->nodes[b].o[2]);
    if (kind == LINK_SWIM)
        c = d * 1.6f;
    if (kind == LINK_TELEPORT)
        c = 48; /* the way is no way: the pad sends the player at once */
    /* whoever stands on a spawn point when a player comes in there dies:
     * ways over one are taken only where they save much */
    if (g->nodes[b].flags & NODE_SPAWN)
        c += 192;
    if (c > 60000)
        c = 60000;
    return (uint16_t)(c < 1 ? 1 : c);
}

bool navLink(navgraph_t *g, int a, int b, LinkKind kind)
{
    if (a == b || a < 0 || b < 0 || a >= g->numnodes || b >= g->numnodes)
        return false;
    navlink_t *l = navFindLink(g, a, b);
    if (!l) {
        navnode_t *na = &g->nodes[a];
        if (na->nlinks >= kMaxLinks)
            return false;
        l = &na->links[na->nlinks++];
        memset(l, 0, sizeof *l);
        l->to = (int16_t)b;
        if (!partsLinkAdded(g, a, b))
            waysChanged(g);
    } else if (l->kind == kind) {
        return true;
    } else if (kind == LINK_SEEN) {
        return true; /* what was probed says more than a sighting */
    }
    l->kind = kind;
    l->cost = linkCost(g, a, b, kind);
    g->dirty = 1;
    return true;
}

/* the node nearest p across within radius and height; of the nodes not yet
 * probed in every direction only, with unprobed */
static int nearestOf(const navgraph_t *g, const float *p, float radius, float height, bool unprobed)
{
    int r = (int)ceilf(radius / kGridCell);
    int cx = cellOf(p[0]), cy = cellOf(p[1]);
    int best = kNoNode;
    float bestd = radius * radius;
    for (int ix = cx - r; ix <= cx + r; ix++)
        for (int iy = cy - r; iy <= cy + r; iy++)
            for (int n = g->bucket[bucketOf(ix, iy)]; n != kNoNode; n = g->nextInBucket[n]) {
                const float *o = g->nodes[n].o;
                if (fabsf(o[2] - p[2]) > height || (unprobed && g->nodes[n].probed >= kProbeDirs))
                    continue;
                float dx = o[0] - p[0], dy = o[1] - p[1];
                float d = dx * dx + dy * dy;
                if (d <= bestd) {
                    bestd = d;
                    best = n;
                }
            }
    return best;
}

int navNearest(const navgraph_t *g, const float *p, float radius, float height)
{
    return nearestOf(g, p, radius, height, false);
}

/* ---- probing ---- */

struct probe_t {
    const navworld_t *w;
    int traces;
    bool low; /* the box of a crouching player */
};

static navtrace_t trace(probe_t *pr, const float *a, const float *b)
{
    pr->traces++;
    return (pr->low ? pr->w->traceLow : pr->w->trace)(a, b, pr->w->ctx);
}

/* where the box of a crouching player stands, a standing one's does not:
 * a crawl */
static bool onlyDucked(probe_t *pr, const float *p)
{
    pr->traces++;
    if (!pr->w->traceLow)
        return false;
    navtrace_t t = pr->w->trace(p, p, pr->w->ctx);
    return t.startsolid && !t.body;
}

static void offset(float *out, const float *p, float dx, float dy, float dz)
{
    out[0] = p[0] + dx;
    out[1] = p[1] + dy;
    out[2] = p[2] + dz;
}

/* the node at pos, merged with one near it; new nodes get these flags */
static int placeNode(navgraph_t *g, const float *pos, uint16_t flags)
{
    // The height limit of 12 keeps nodes on different steps or floors apart even when they lie
    // close together seen from above.
    int m = navNearest(g, pos, kMergeRadius, 12);
    if (m != kNoNode)
        return m;
    return navAddNode(g, pos, flags);
}

/* a player put at p, dropped to the floor: standing, else crouching */
static navtrace_t seedDrop(probe_t *pr, const float *p, uint16_t *flags)
{
    float top[3], bottom[3];
    offset(top, p, 0, 0, 8);
    offset(bottom, p, 0, 0, -96);
    pr->low = false;
    navtrace_t t = trace(pr, top, bottom);
    if ((t.startsolid || t.allsolid) && !t.body && pr->w->traceLow) {
        /* under a low ceiling: where a crouching player stands */
        pr->low = true;
        t = trace(pr, top, bottom);
        if (!t.startsolid && !t.allsolid)
            *flags |= NODE_DUCK;
        pr->low = false;
    }
    return t;
}

int navSeed(navgraph_t *g, const navworld_t *w, const float *p, uint16_t flags)
{
    probe_t pr = {w, 0, false};
    navtrace_t t = seedDrop(&pr, p, &flags);
    /* a thing in a corner or against a wall, where no player's box fits:
     * the nearest place beside it that does, within a reach of it */
    for (int k = 0; k < 16 && (t.startsolid || t.allsolid); k++) {
        float r = k < 8 ? kSeedAside : kSeedAside * 1.75f, a = (float)k * 0.78539816f;
        float q[3];
        offset(q, p, cosf(a) * r, sinf(a) * r, 0);
        t = seedDrop(&pr, q, &flags);
    }
    g->traces += pr.traces;
    if (t.startsolid || t.allsolid)
        return kNoNode;
    int c = w->contents(t.endpos, w->ctx);
    if (c & (kContentsLava | kContentsSlime))
        return kNoNode;
    if (t.fraction >= 1 && !(c & kContentsWater))
        return kNoNode;
    if (c & kContentsWater)
        flags |= NODE_WATER;
    int n = placeNode(g, t.endpos, flags);
    if (n != kNoNode && (g->nodes[n].flags & flags) != flags) {
        g->nodes[n].flags |= flags;
        g->dirty = 1;
    }
    return n;
}

static void probeVertical(navgraph_t *g, probe_t *pr, int n, float dz)
{
    float start[3], end[3];
    memcpy(start, g->nodes[n].o, sizeof start);
    /* only from under the surface: a surface node swims across, not up */
    if (!(pr->w->contents(start, pr->w->ctx) & kContentsWater))
        return;
    offset(end, start, 0, 0, dz);
    navtrace_t t = trace(pr, start, end);
    // Less than half the step, 24 units, is too little room. What passes is also farther than the
    // 12 units of height within which placeNode merges, so the new place does not fall back onto
    // n.
    if (t.startsolid || t.fraction < 0.5f)
        return;
    int c = pr->w->contents(t.endpos, pr->w->ctx);
    if (c & (kContentsLava | kContentsSlime))
        return;
    /* out of the water going up: a surface node, still swum */
    int m = placeNode(g, t.endpos, NODE_WATER);
    if (m == kNoNode || m == n)
        return;
    navLink(g, n, m, LINK_SWIM);
    navLink(g, m, n, LINK_SWIM);
}

/* a ladder in the way (the trace forward from a floor node hit one): up
 * along it, a step at a time, to where a player moving forward comes off
 * it onto a floor; a ladder link there. False where the ladder ends with
 * nothing to stand on over it */
static bool probeLadder(navgraph_t *g, probe_t *pr, int n, float dx, float dy, float hit)
{
    /* past the ladder: a player's width beyond where the way hit it */
    float reach = (hit * kProbeStep + kPlayerMaxs[0] * 2) / kProbeStep;
    const navworld_t *w = pr->w;
    float start[3], top[3];
    memcpy(start, g->nodes[n].o, sizeof start);
    offset(top, start, 0, 0, kMaxClimb);
    navtrace_t up = trace(pr, start, top);
    if (up.startsolid)
        return false;
    float height = up.endpos[2] - start[2];
    for (float z = kClimbStep; z <= height; z += kClimbStep) {
        float p[3], fwd[3];
        offset(p, start, 0, 0, z);
        offset(fwd, p, dx * reach, dy * reach, 0);
        navtrace_t f = trace(pr, p, fwd);
        if (f.startsolid)
            return false;
        if (f.fraction < 1) {
            if (!(f.contents & kContentsLadder))
                return false; /* the ladder ended under a wall */
            continue;
        }
        /* over its top: the floor there */
        float down[3];
        offset(down, f.endpos, 0, 0, -(kStepHeight + 8));
        navtrace_t d = trace(pr, f.endpos, down);
        if (d.startsolid || d.fraction >= 1 || d.normalz < 0.7f)
            return false;
        if (d.endpos[2] - start[2] <= kJumpReach)
            return false; /* a climb a jump makes: no ladder needed */
        int c = w->contents(d.endpos, w->ctx);
        if (c & (kContentsLava | kContentsSlime))
            return false;
        int m = placeNode(g, d.endpos, (c & kContentsWater) ? NODE_WATER : 0);
        return m != kNoNode && m != n && navLink(g, n, m, LINK_LADDER);
    }
    return false;
}

static void probeAround(navgraph_t *g, probe_t *pr, int n, int dir)
{
    const navworld_t *w = pr->w;
    float start[3];
    memcpy(start, g->nodes[n].o, sizeof start);
    bool swimming = (g->nodes[n].flags & NODE_WATER) != 0;
    /* from a crawl: crouching all the way (no jumps, no ladders) */
    bool crawl = (g->nodes[n].flags & NODE_DUCK) != 0;
    if (crawl && !w->traceLow)
        return;
    pr->low = crawl;
    float ang = (float)dir * 0.78539816f;
    float dx = cosf(ang) * kProbeStep, dy = sinf(ang) * kProbeStep;

    float end[3], pos[3];
    offset(end, start, dx, dy, 0);
    LinkKind kind = LINK_WALK;
    navtrace_t t = trace(pr, start, end);
    if (t.startsolid)
        return;
    if (t.fraction >= 1) {
        memcpy(pos, end, sizeof pos);
    } else if ((t.contents & kContentsLadder) && !swimming && !crawl && probeLadder(g, pr, n, dx, dy, t.fraction)) {
        return;
    } else {
        /* a step up */
        float up[3], fwd[3];
        offset(up, start, 0, 0, kStepHeight);
        navtrace_t t1 = trace(pr, start, up);
        offset(fwd, t1.endpos, dx, dy, 0);
        navtrace_t t2 = trace(pr, t1.endpos, fwd);
        if (!t2.startsolid && t2.fraction >= 0.75f) {
            memcpy(pos, t2.endpos, sizeof pos);
        } else if (t.mover && w->moverBox) {
            /* a brush entity in the way: where does a player stand past it? */
            bool through = false;
            for (int k = 2; k <= 4 && !through; k++) {
                float p[3];
                offset(p, start, dx * k * 0.5f, dy * k * 0.5f, 0);
                navtrace_t s = trace(pr, p, p);
                if (!s.startsolid && !s.allsolid) {
                    memcpy(pos, p, sizeof pos);
                    through = true;
                }
            }
            if (!through)
                return;
            kind = LINK_DOOR;
        } else if (crawl) {
            return; /* no jump crouching */
        } else {
            /* a jump onto something higher */
            float jup[3], jfwd[3];
            offset(jup, start, 0, 0, kJumpHeight);
            navtrace_t t3 = trace(pr, start, jup);
            navtrace_t t4 = t3;
            if (t3.fraction >= 0.9f) {
                offset(jfwd, t3.endpos, dx, dy, 0);
                t4 = trace(pr, t3.endpos, jfwd);
            }
            if (t3.fraction >= 0.9f && !t4.startsolid && t4.fraction >= 0.75f) {
                memcpy(pos, t4.endpos, sizeof pos);
                kind = LINK_JUMP;
            } else {
                /* neither a step nor a jump: a low opening, crouching
                 * (not a player in the way) */
                if (t.body || swimming || !w->traceLow || (t.contents & kContentsLadder))
                    return;
                pr->low = true;
                navtrace_t c = trace(pr, start, end);
                if (c.startsolid || c.body || c.fraction < 1)
                    return;
                crawl = true;
                memcpy(pos, end, sizeof pos);
            }
        }
    }

    int c = w->contents(pos, w->ctx);
    if (c & (kContentsLava | kContentsSlime))
        return;
    uint16_t flags = 0;
    float floorpos[3];
    if (c & kContentsWater) {
        memcpy(floorpos, pos, sizeof floorpos);
        flags = NODE_WATER;
        kind = LINK_SWIM;
    } else {
        float down[3];
        offset(down, pos, 0, 0, -kMaxDrop);
        navtrace_t d = trace(pr, pos, down);
        if (d.startsolid)
            return;
        if (d.fraction >= 1) {
            int cb = w->contents(d.endpos, w->ctx);
            if (!(cb & kContentsWater))
                return; /* a pit */
        } else if (d.normalz < 0.7f) {
            return; /* too steep to stand on */
        }
        memcpy(floorpos, d.endpos, sizeof floorpos);
        int cf = w->contents(floorpos, w->ctx);
        if (cf & (kContentsLava | kContentsSlime))
            return;
        if (cf & kContentsWater) {
            /* dropping into water: a swim node where the water is */
            flags = NODE_WATER;
            if (kind == LINK_WALK)
                kind = LINK_DROP;
        }
        if (d.mover)
            flags |= NODE_MOVER;
        float dz = floorpos[2] - start[2];
        if (swimming && !(flags & NODE_WATER)) {
            if (dz > kJumpReach)
                return; /* a bank no swimmer climbs */
            kind = dz > kStepHeight ? LINK_JUMP : LINK_SWIM; /* climbing out */
        } else if (kind == LINK_WALK || kind == LINK_DOOR) {
            if (dz < -kStepHeight) {
                kind = LINK_DROP;
            } else if (kind == LINK_WALK) {
                /* a gap under the middle of the way is jumped */
                float mid[3], midDown[3];
                offset(mid, start, dx * 0.5f, dy * 0.5f, dz > 0 ? dz : 0);
                offset(midDown, mid, 0, 0, -(kStepHeight + 12 + (dz > 0 ? dz : 0)));
                navtrace_t m = trace(pr, mid, midDown);
                if (m.fraction >= 1)
                    kind = LINK_JUMP;
            }
        } else if (kind == LINK_JUMP && dz > kJumpHeight + 2) {
            return;
        }
    }

    if (crawl && onlyDucked(pr, floorpos))
        flags |= NODE_DUCK;
    pr->low = false;
    int m = placeNode(g, floorpos, flags);
    if (m == kNoNode || m == n)
        return;
    /* a merged node may stand a little higher than what was probed */
    float dz = g->nodes[m].o[2] - start[2];
    if ((kind == LINK_WALK && dz > kStepHeight + 1) || (kind == LINK_JUMP && dz > kJumpHeight + 1))
        return;
    navLink(g, n, m, kind);
    if ((kind == LINK_WALK && fabsf(dz) <= kStepHeight) || kind == LINK_DOOR ||
        (kind == LINK_SWIM && (g->nodes[m].flags & NODE_WATER) && swimming))
        navLink(g, m, n, kind);
}

/* a running jump from node n the way of direction dir: where a step
 * that way meets no floor within a jump down (a pit, a deep drop) or one
 * that hurts, the flight of a player jumping from the node at full speed
 * (the game's running speed and jump, gravity 800) to where he comes down
 * more than a step away across; a leap link there. None where he meets a
 * wall first, or comes down in a liquid or lower than a drop. At most
 * kLeapTraces traces */
static void probeLeap(navgraph_t *g, probe_t *pr, int n, int dir)
{
    const navworld_t *w = pr->w;
    if (g->nodes[n].flags & (NODE_WATER | NODE_DUCK))
        return;
    float start[3], end[3], down[3];
    memcpy(start, g->nodes[n].o, sizeof start);
    int first = pr->traces;
    float ang = (float)dir * 0.78539816f, ux = cosf(ang), uy = sinf(ang);
    /* the walk that way made a link already (not a drop): no gap there */
    const navnode_t *node = &g->nodes[n];
    for (int i = 0; i < node->nlinks; i++) {
        const float *to = g->nodes[node->links[i].to].o;
        float lx = to[0] - start[0], ly = to[1] - start[1], ll = sqrtf(lx * lx + ly * ly);
        if (ll > 1 && (lx * ux + ly * uy) > 0.92f * ll && ll < kProbeStep * 1.5f && to[2] - start[2] > -kJumpHeight)
            return;
    }
    offset(end, start, ux * kProbeStep, uy * kProbeStep, 0);
    navtrace_t f = trace(pr, start, end);
    if (f.startsolid || f.fraction < 1)
        return; /* a wall or a step: the walk's */
    offset(down, end, 0, 0, -(kJumpHeight + kStepHeight));
    navtrace_t d = trace(pr, end, down);
    if (d.fraction < 1 && !(w->contents(d.endpos, w->ctx) & (kContentsLava | kContentsSlime)))
        return; /* a floor a walk or a short drop reaches */
    float o[3], v[3] = {ux * kLeapSpeed, uy * kLeapSpeed, kLeapRise};
    memcpy(o, start, sizeof o);
    bool landed = false;
    while (!landed && pr->traces - first < kLeapTraces - 1) {
        /* the parabola itself, a step of the flight at a time */
        float to[3] = {o[0] + v[0] * kLeapStepTime, o[1] + v[1] * kLeapStepTime,
                       o[2] + v[2] * kLeapStepTime - 400 * kLeapStepTime * kLeapStepTime};
        navtrace_t t = trace(pr, o, to);
        if (t.startsolid)
            return;
        float vz = v[2] - 800 * kLeapStepTime * t.fraction;
        float rest[2] = {(to[0] - t.endpos[0]), (to[1] - t.endpos[1])};
        memcpy(o, t.endpos, sizeof o);
        v[2] = vz;
        if (t.fraction < 1) {
            if (t.normalz > 0.7f && v[2] <= 0) {
                landed = true;
            } else if (t.normalz < -0.7f) {
                v[2] = 0; /* a ceiling */
            } else {
                /* a wall: the game's player steps up a step onto a ledge
                 * in the air too (a jump onto one a step over its top) */
                if (pr->traces - first + 2 > kLeapTraces)
                    return;
                float up[3], over[3];
                offset(up, o, 0, 0, kStepHeight);
                navtrace_t u = trace(pr, o, up);
                offset(over, u.endpos, rest[0], rest[1], 0);
                navtrace_t f2 = trace(pr, u.endpos, over);
                if (u.startsolid || f2.startsolid || f2.fraction < 1)
                    return; /* a wall in the way */
                memcpy(o, f2.endpos, sizeof o);
            }
        }
    }
    if (!landed || start[2] - o[2] > kMaxDrop)
        return;
    float dx = o[0] - start[0], dy = o[1] - start[1];
    if (dx * dx + dy * dy < (kProbeStep + kStepHeight) * (kProbeStep + kStepHeight))
        return;
    if (w->contents(o, w->ctx) & (kContentsLava | kContentsSlime | kContentsWater))
        return;
    int m = placeNode(g, o, 0);
    if (m != kNoNode && m != n && !navFindLink(g, n, m))
        navLink(g, n, m, LINK_LEAP);
}

/* a node on a brush entity: is it a lift? The game's plats are drawn raised
 * and start lowered by their height less a lip, so a box we stand on the top
 * of that reaches down more than a jump (into the floor) rises by that much:
 * a node where the lift carries a player, joined by a ride */
static void probeLift(navgraph_t *g, probe_t *pr, int n)
{
    const navworld_t *w = pr->w;
    float start[3], down[3], mins[3], maxs[3];
    memcpy(start, g->nodes[n].o, sizeof start);
    offset(down, start, 0, 0, -8);
    navtrace_t t = trace(pr, start, down);
    if (t.startsolid || !t.mover || !w->moverBox || !w->moverBox(t.mover, mins, maxs, w->ctx))
        return;
    float rise = w->moverRise ? w->moverRise(t.mover, w->ctx) : -1;
    if (rise < 0)
        rise = maxs[2] - mins[2] - kLiftLip;
    if (fabsf(maxs[2] - (start[2] + kPlayerMins[2])) > 2 || rise <= kJumpHeight)
        return;
    float top[3];
    offset(top, start, 0, 0, rise);
    navtrace_t up = trace(pr, start, top);
    if (up.startsolid || up.fraction < 1)
        return;
    int m = placeNode(g, top, NODE_MOVER);
    if (m != kNoNode && m != n)
        navLink(g, n, m, LINK_RIDE);
}

bool navLearning(const navgraph_t *g)
{
    return g->qhead < g->qtail;
}

/* the node's next direction probed */
static void probeNext(navgraph_t *g, probe_t *pr, int n)
{
    navnode_t *node = &g->nodes[n];
    int dir = node->probed++;
    if (dir < 8) {
        probeAround(g, pr, n, dir);
        pr->low = false;
    } else if (dir < 16) {
        probeLeap(g, pr, n, dir - 8);
    } else if (dir == 16 && (node->flags & NODE_MOVER)) {
        probeLift(g, pr, n);
    } else if (node->flags & NODE_WATER) {
        probeVertical(g, pr, n, dir == 16 ? kProbeStep : -kProbeStep);
    }
}

int navLearn(navgraph_t *g, const navworld_t *w, int budget)
{
    probe_t pr = {w, 0, false};
    while (pr.traces < budget && g->qhead < g->qtail) {
        int n = g->queue[g->qhead];
        /* probed out of turn already (navLearnNear) */
        if (g->nodes[n].probed < kProbeDirs)
            probeNext(g, &pr, n);
        if (g->nodes[n].probed >= kProbeDirs)
            g->qhead++;
    }
    g->traces += pr.traces;
    if (pr.traces)
        g->dirty = 1;
    return pr.traces;
}

int navLearnNear(navgraph_t *g, const navworld_t *w, const float *p, int budget)
{
    probe_t pr = {w, 0, false};
    while (pr.traces < budget) {
        int n = nearestOf(g, p, kNearRadius, kNearHeight, true);
        if (n == kNoNode)
            break;
        while (pr.traces < budget && g->nodes[n].probed < kProbeDirs)
            probeNext(g, &pr, n);
    }
    g->traces += pr.traces;
    if (pr.traces)
        g->dirty = 1;
    return pr.traces;
}

/* ---- learning from players ---- */

static LinkKind seenKind(const navgraph_t *g, int a, int b)
{
    const float *p = g->nodes[a].o, *q = g->nodes[b].o;
    float dz = q[2] - p[2];
    float h = sqrtf((q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]));
    if ((g->nodes[a].flags & NODE_WATER) && (g->nodes[b].flags & NODE_WATER))
        return LINK_SWIM;
    if (dz > kJumpHeight && h < 40)
        return LINK_RIDE;
    if (dz > kJumpReach)
        return LINK_KINDS; /* carried there (a jump pad, a lift beside): no way a bot can take */
    if (dz > kStepHeight)
        return LINK_JUMP;
    if (dz < -kStepHeight)
        return LINK_DROP;
    return LINK_SEEN;
}

int navObserve(navgraph_t *g, const navworld_t *w, int from, const float *p, bool onGround)
{
    int m = navNearest(g, p, 40, 40);
    if (m != kNoNode) {
        /* in the air near a node (a jump's top beside a ledge) is not
         * standing there: the way is known only where he lands */
        bool standing = onGround || (g->nodes[m].flags & NODE_WATER);
        if (standing && from != kNoNode && m != from && dist3(g->nodes[from].o, g->nodes[m].o) < 160 &&
            !navFindLink(g, from, m) && seenKind(g, from, m) != LINK_KINDS)
            navLink(g, from, m, seenKind(g, from, m));
        return standing ? m : from;
    }
    /* somewhere the graph does not know: only now is the world asked */
    bool inWater = (w->contents(p, w->ctx) & kContentsWater) != 0;
    if (!onGround && !inWater)
        return from; /* in the air: wait for the landing */
    if (navNearest(g, p, 60, 48) != kNoNode)
        return from;
    /* crouching under a low ceiling (where a trace that meets players
     * meets him in both boxes: no crawl) */
    bool ducked = false;
    if (w->traceLow) {
        navtrace_t standing = w->trace(p, p, w->ctx);
        ducked = standing.startsolid && !standing.body && !w->traceLow(p, p, w->ctx).startsolid;
    }
    int n = navAddNode(g, p, (uint16_t)(NODE_LEARNED | (inWater ? NODE_WATER : 0) | (ducked ? NODE_DUCK : 0)));
    if (n == kNoNode)
        return from;
    if (from != kNoNode && dist3(g->nodes[from].o, p) < 160 && seenKind(g, from, n) != LINK_KINDS)
        navLink(g, from, n, seenKind(g, from, n));
    return n;
}

void navLinkFailed(navgraph_t *g, int a, int b)
{
    navlink_t *l = navFindLink(g, a, b);
    if (!l)
        return;
    if (l->fails < 255)
        l->fails++;
    if (l->fails == kLinkDisabledFails)
        waysChanged(g);
    if (l->cost < 30000)
        l->cost = (uint16_t)(l->cost * 2);
    g->dirty = 1;
}

void navLinkWorked(navgraph_t *g, int a, int b)
{
    navlink_t *l = navFindLink(g, a, b);
    if (!l)
        return;
    if (l->successes < 65535)
        l->successes++;
    if (l->fails) {
        if (l->fails == kLinkDisabledFails)
            waysChanged(g);
        l->fails--;
        l->cost = linkCost(g, a, b, (LinkKind)l->kind);
    }
    g->dirty = 1;
}

/* ---- paths ---- */

/* the search's scratch: one search at a time, on the server thread */
static uint32_t s_g[kMaxNodes];
static int16_t s_parent[kMaxNodes];
// An entry of s_g and s_parent counts only if its stamp equals s_search. Raising that number makes
// all old entries stale without clearing the arrays for each search.
static uint32_t s_stamp[kMaxNodes];
static uint32_t s_closedStamp[kMaxNodes];
static uint32_t s_search;
struct heapent_t {
    uint32_t f;
    int16_t n;
};
// A node is expanded once and pushes at most once per link, so all links plus the start node bound
// the heap.
static heapent_t s_heap[kMaxNodes * kMaxLinks + 1];
static int s_heapSize;

static void heapPush(uint32_t f, int n)
{
    int i = s_heapSize++;
    while (i > 0) {
        int p = (i - 1) / 2;
        if (s_heap[p].f <= f)
            break;
        s_heap[i] = s_heap[p];
        i = p;
    }
    s_heap[i].f = f;
    s_heap[i].n = (int16_t)n;
}

// The heap must not be empty. The last entry is sifted down from the root by moving smaller
// children up, and written once at the end.
static heapent_t heapPop(void)
{
    heapent_t top = s_heap[0];
    heapent_t last = s_heap[--s_heapSize];
    int i = 0;
    for (;;) {
        int c = 2 * i + 1;
        if (c >= s_heapSize)
            break;
        if (c + 1 < s_heapSize && s_heap[c + 1].f < s_heap[c].f)
            c++;
        if (s_heap[c].f >= last.f)
            break;
        s_heap[i] = s_heap[c];
        i = c;
    }
    s_heap[i] = last;
    return top;
}

static void searchBegin(int a)
{
    s_search++;
    if (s_search == 0) {
        memset(s_stamp, 0, sizeof s_stamp);
        memset(s_closedStamp, 0, sizeof s_closedStamp);
        s_search = 1;
    }
    s_heapSize = 0;
    s_g[a] = 0;
    s_parent[a] = kNoNode;
    s_stamp[a] = s_search;
    heapPush(0, a);
}

/* closes the next node (b, the goal, is not looked beyond) and returns it;
 * kNoNode when none is left */
static int searchStep(const navgraph_t *g, int b)
{
    while (s_heapSize > 0) {
        heapent_t e = heapPop();
        int n = e.n;
        if (s_closedStamp[n] == s_search)
            continue;
        s_closedStamp[n] = s_search;
        if (n == b)
            return n;
        const navnode_t *node = &g->nodes[n];
        for (int i = 0; i < node->nlinks; i++) {
            const navlink_t *l = &node->links[i];
            if (l->fails >= kLinkDisabledFails)
                continue;
            int m = l->to;
            uint32_t gm = s_g[n] + l->cost;
            if (s_stamp[m] == s_search && s_g[m] <= gm)
                continue;
            s_stamp[m] = s_search;
            s_g[m] = gm;
            s_parent[m] = (int16_t)n;
            uint32_t h = b >= 0 ? (uint32_t)dist3(g->nodes[m].o, g->nodes[b].o) : 0;
            if (s_heapSize < (int)(sizeof s_heap / sizeof s_heap[0]))
                heapPush(gm + h, m);
        }
        return n;
    }
    return kNoNode;
}

static void search(const navgraph_t *g, int a, int b)
{
    searchBegin(a);
    for (int n = searchStep(g, b); n != kNoNode && n != b; n = searchStep(g, b)) {
    }
}

// Parents lead from b back to a, so the chain is walked once for its length and again to fill path
// from the end. For a equal to b the result is one node. A path longer than maxpath gives 0 and
// leaves the buffer alone.
int navPath(const navgraph_t *g, int a, int b, int16_t *path, int maxpath)
{
    if (a < 0 || b < 0 || a >= g->numnodes || b >= g->numnodes || maxpath <= 0)
        return 0;
    search(g, a, b);
    if (s_closedStamp[b] != s_search)
        return 0;
    int len = 0;
    for (int n = b; n != kNoNode; n = s_parent[n])
        len++;
    if (len > maxpath)
        return 0;
    int i = len;
    for (int n = b; n != kNoNode; n = s_parent[n])
        path[--i] = (int16_t)n;
    return len;
}

// The caller's dist needs room for numnodes entries. They are all set to kUnreached first, so an
// invalid a still leaves defined values.
void navCosts(const navgraph_t *g, int a, uint32_t *dist)
{
    for (int i = 0; i < g->numnodes; i++)
        dist[i] = kUnreached;
    if (a < 0 || a >= g->numnodes)
        return;
    search(g, a, -1);
    for (int i = 0; i < g->numnodes; i++)
        if (s_closedStamp[i] == s_search)
            dist[i] = s_g[i];
}

/* the search a step at a time: its graph (none before the first) */
static const navgraph_t *s_stepping;

void navCostsBegin(const navgraph_t *g, int a)
{
    s_stepping = g;
    searchBegin(a >= 0 && a < g->numnodes ? a : 0);
    if (a < 0 || a >= g->numnodes)
        s_heapSize = 0; /* from no node: nothing to close */
}

int navCostsNext(void)
{
    return s_stepping ? searchStep(s_stepping, -1) : kNoNode;
}

uint32_t navCostsFrontier(void)
{
    return s_heapSize > 0 ? s_heap[0].f : kUnreached;
}

uint32_t navCostOf(int n)
{
    return n >= 0 && n < kMaxNodes && s_closedStamp[n] == s_search ? s_g[n] : kUnreached;
}

int navComponents(const navgraph_t *g, int16_t *comp)
{
    /* Tarjan's, with a stack of its own instead of recursion */
    static int16_t index[kMaxNodes], low[kMaxNodes], stack[kMaxNodes], callNode[kMaxNodes];
    static uint8_t callLink[kMaxNodes], onStack[kMaxNodes];
    int count = g->numnodes, next = 0, sp = 0, parts = 0;
    for (int i = 0; i < count; i++)
        index[i] = -1;
    for (int root = 0; root < count; root++) {
        if (index[root] >= 0)
            continue;
        int depth = 0;
        callNode[0] = (int16_t)root;
        callLink[0] = 0;
        index[root] = low[root] = (int16_t)next++;
        stack[sp++] = (int16_t)root;
        onStack[root] = 1;
        while (depth >= 0) {
            int v = callNode[depth];
            const navnode_t *node = &g->nodes[v];
            if (callLink[depth] < node->nlinks) {
                const navlink_t *l = &node->links[callLink[depth]++];
                int w = l->to;
                if (l->fails >= kLinkDisabledFails) {
                    continue;
                } else if (index[w] < 0) {
                    index[w] = low[w] = (int16_t)next++;
                    stack[sp++] = (int16_t)w;
                    onStack[w] = 1;
                    depth++;
                    callNode[depth] = (int16_t)w;
                    callLink[depth] = 0;
                } else if (onStack[w] && index[w] < low[v]) {
                    low[v] = index[w];
                }
                continue;
            }
            if (low[v] == index[v]) {
                int w;
                do {
                    w = stack[--sp];
                    onStack[w] = 0;
                    comp[w] = (int16_t)parts;
                } while (w != v);
                parts++;
            }
            if (--depth >= 0 && low[v] < low[callNode[depth]])
                low[callNode[depth]] = low[v];
        }
    }
    return parts;
}

/* the graph's strongly connected parts and the links between them (those
 * out of part p: s_partTo[s_partFirst[p]] up to s_partFirst[p + 1]), as of
 * the graph's `ways` (0: none yet) */
static const navgraph_t *s_partGraph;
static int16_t s_part[kMaxNodes];
static int s_partFirst[kMaxNodes + 1], s_partFill[kMaxNodes];
static int16_t s_partTo[kMaxNodes * kMaxLinks];
static uint64_t s_partWays;
static int s_partNodes, s_parts;
/* the parts a way leads to from navWaysFrom's node: those stamped */
static uint32_t s_partSeen[kMaxNodes], s_partStamp;
static int16_t s_partStack[kMaxNodes];

static void partsOf(const navgraph_t *g)
{
    if (s_partGraph == g && s_partWays == g->ways)
        return;
    s_partGraph = g;
    s_partWays = g->ways;
    s_partNodes = g->numnodes;
    int parts = s_parts = navComponents(g, s_part);
    memset(s_partFirst, 0, sizeof s_partFirst[0] * (size_t)(parts + 1));
    for (int pass = 0; pass < 2; pass++) {
        for (int v = 0; v < g->numnodes; v++) {
            const navnode_t *node = &g->nodes[v];
            for (int i = 0; i < node->nlinks; i++) {
                int w = node->links[i].to;
                if (node->links[i].fails >= kLinkDisabledFails || s_part[w] == s_part[v])
                    continue;
                if (pass == 0)
                    s_partFirst[s_part[v] + 1]++;
                else
                    s_partTo[s_partFill[s_part[v]]++] = s_part[w];
            }
        }
        for (int p = 0; pass == 0 && p < parts; p++) {
            s_partFirst[p + 1] += s_partFirst[p];
            s_partFill[p] = s_partFirst[p];
        }
    }
}

/* the parts are those of g as it is */
static bool partsHold(const navgraph_t *g)
{
    return s_partGraph == g && s_partWays == g->ways;
}

static bool partsNodeAdded(const navgraph_t *g, int n)
{
    /* no link leads to it or from it yet: a part of its own */
    if (!partsHold(g) || n != s_partNodes)
        return false;
    s_part[n] = (int16_t)s_parts;
    s_partFirst[s_parts + 1] = s_partFirst[s_parts];
    s_parts++;
    s_partNodes++;
    return true;
}

static bool partsLinkAdded(const navgraph_t *g, int a, int b)
{
    /* within one part: where ways lead stays */
    return partsHold(g) && a < s_partNodes && b < s_partNodes && s_part[a] == s_part[b];
}

void navWaysFrom(const navgraph_t *g, int a)
{
    partsOf(g);
    if (++s_partStamp == 0) {
        memset(s_partSeen, 0, sizeof s_partSeen);
        s_partStamp = 1;
    }
    if (a < 0 || a >= s_partNodes)
        return;
    int sp = 0;
    s_partStack[sp++] = s_part[a];
    s_partSeen[s_part[a]] = s_partStamp;
    while (sp > 0) {
        int p = s_partStack[--sp];
        for (int e = s_partFirst[p]; e < s_partFirst[p + 1]; e++)
            if (s_partSeen[s_partTo[e]] != s_partStamp) {
                s_partSeen[s_partTo[e]] = s_partStamp;
                s_partStack[sp++] = s_partTo[e];
            }
    }
}

bool navWayTo(int n)
{
    return n >= 0 && n < s_partNodes && s_partSeen[s_part[n]] == s_partStamp;
}

int navCostsPath(const navgraph_t *g, int b, int16_t *path, int maxpath)
{
    if (b < 0 || b >= g->numnodes || maxpath <= 0 || s_closedStamp[b] != s_search)
        return 0;
    int len = 0;
    for (int n = b; n != kNoNode; n = s_parent[n])
        len++;
    /* a way longer than maxpath: its first maxpath nodes */
    int n = b;
    for (int skip = len - maxpath; skip > 0; skip--)
        n = s_parent[n];
    int kept = len < maxpath ? len : maxpath;
    for (int i = kept; i > 0; n = s_parent[n])
        path[--i] = (int16_t)n;
    return kept;
}

/* ---- the file form ---- */

/* the form's version: a graph learned by an older way of learning is learned again */
static const char kMagic[8] = {'R', 'N', 'A', 'V', 0, 0, 0, 2};

size_t navFileSize(const navgraph_t *g)
{
    // The head is 8 + 64 + 32 + 4 = 108 bytes, so a graph of 100 nodes takes 108 + 11200 = 11308.
    return sizeof kMagic + sizeof g->map + sizeof g->checksum + 4 + (size_t)g->numnodes * sizeof(navnode_t);
}

size_t navWrite(const navgraph_t *g, unsigned char *buf, size_t size)
{
    size_t need = navFileSize(g);
    if (size < need)
        return 0;
    unsigned char *p = buf;
    memcpy(p, kMagic, sizeof kMagic);
    p += sizeof kMagic;
    memcpy(p, g->map, sizeof g->map);
    p += sizeof g->map;
    memcpy(p, g->checksum, sizeof g->checksum);
    p += sizeof g->checksum;
    uint32_t n = (uint32_t)g->numnodes;
    // The count is written low byte first on any machine, while the nodes after it keep the byte
    // order of the machine's memory.
    for (int i = 0; i < 4; i++)
        *p++ = (unsigned char)(n >> (8 * i));
    memcpy(p, g->nodes, (size_t)g->numnodes * sizeof(navnode_t));
    return need;
}

bool navRead(navgraph_t *g, const unsigned char *buf, size_t size, const char *map, const char *checksum)
{
    size_t head = sizeof kMagic + sizeof g->map + sizeof g->checksum + 4;
    if (size < head || memcmp(buf, kMagic, sizeof kMagic) != 0)
        return false;
    const unsigned char *p = buf + sizeof kMagic;
    char fmap[sizeof g->map], fsum[sizeof g->checksum];
    memcpy(fmap, p, sizeof fmap);
    p += sizeof fmap;
    memcpy(fsum, p, sizeof fsum);
    p += sizeof fsum;
    // The names come from the file and may lack a terminator, which strcmp needs.
    fmap[sizeof fmap - 1] = 0;
    fsum[sizeof fsum - 1] = 0;
    if (strcmp(fmap, map ? map : "") != 0 || strcmp(fsum, checksum ? checksum : "") != 0)
        return false;
    uint32_t n = 0;
    for (int i = 0; i < 4; i++)
        n |= (uint32_t)*p++ << (8 * i);
    // The count is bounded before it is used, and the size must match exactly, so neither a
    // cut-off file nor one with extra bytes is accepted.
    if (n > (uint32_t)kMaxNodes || size != head + (size_t)n * sizeof(navnode_t))
        return false;
    /* every link must name a node of the file */
    const navnode_t *nodes = (const navnode_t *)(const void *)p;
    for (uint32_t i = 0; i < n; i++) {
        navnode_t node;
        // The nodes begin 108 bytes into a buffer of unknown alignment, so each is copied out
        // rather than read in place.
        memcpy(&node, &nodes[i], sizeof node);
        if (node.nlinks > kMaxLinks || node.probed > kProbeDirs)
            return false;
        // Searches use a link's target as an array index and linkCost uses its kind as one,
        // without checking either again.
        for (int k = 0; k < node.nlinks; k++)
            if (node.links[k].to < 0 || (uint32_t)node.links[k].to >= n || node.links[k].kind >= LINK_KINDS)
                return false;
    }
    // All checks are done by now; clearing any earlier would lose the present graph when the file
    // is refused.
    navClear(g, map, checksum);
    g->numnodes = (int)n;
    memcpy(g->nodes, p, (size_t)n * sizeof(navnode_t));
    for (int i = 0; i < g->numnodes; i++) {
        gridInsert(g, i);
        // Nodes not fully probed go back into the queue, so learning resumes where it stood when
        // the file was written.
        if (g->nodes[i].probed < kProbeDirs)
            g->queue[g->qtail++] = (int16_t)i;
    }
    g->dirty = 0;
    return true;
}

/* ---- teleporters ---- */

namespace {

constexpr int kMaxTeleporters = 64;

struct telepoint_t {
    char name[64];
    float o[3];
};

}  // namespace

int navTeleporters(navgraph_t *g, const navworld_t *w, const char *ents)
{
    static telepoint_t pads[kMaxTeleporters], dests[kMaxTeleporters];
    int npads = 0, ndests = 0;
    char key[64], value[256], cls[64] = "", target[64] = "", name[64] = "";
    float o[3] = {0, 0, 0};
    bool haveOrigin = false;
    const char *p = ents;
    while (p && (p = navToken(p, key, sizeof key)) != nullptr) {
        if (strcmp(key, "{") == 0) {
            cls[0] = target[0] = name[0] = 0;
            haveOrigin = false;
            continue;
        }
        if (strcmp(key, "}") == 0) {
            if (!haveOrigin)
                continue;
            if (strcmp(cls, "misc_teleporter") == 0 && target[0] && npads < kMaxTeleporters) {
                memcpy(pads[npads].name, target, sizeof target);
                memcpy(pads[npads++].o, o, sizeof o);
            } else if (strcmp(cls, "misc_teleporter_dest") == 0 && name[0] && ndests < kMaxTeleporters) {
                memcpy(dests[ndests].name, name, sizeof name);
                memcpy(dests[ndests++].o, o, sizeof o);
            }
            continue;
        }
        p = navToken(p, value, sizeof value);
        if (!p)
            break;
        char *into = strcmp(key, "classname") == 0 ? cls : strcmp(key, "target") == 0 ? target
                                                        : strcmp(key, "targetname") == 0 ? name : nullptr;
        if (into) {
            strncpy(into, value, 63);
            into[63] = 0;
        } else if (strcmp(key, "origin") == 0) {
            haveOrigin = sscanf(value, "%f %f %f", &o[0], &o[1], &o[2]) == 3;
        }
    }
    int linked = 0;
    for (int i = 0; i < npads; i++)
        for (int k = 0; k < ndests; k++) {
            if (strcmp(pads[i].name, dests[k].name) != 0)
                continue;
            /* where a player stands on the pad, and where he comes out */
            float pad[3] = {pads[i].o[0], pads[i].o[1], pads[i].o[2] + 24};
            float out[3] = {dests[k].o[0], dests[k].o[1], dests[k].o[2] + 24};
            int a = navSeed(g, w, pad, 0), b = navSeed(g, w, out, 0);
            if (a != kNoNode && b != kNoNode && navLink(g, a, b, LINK_TELEPORT))
                linked++;
            break;
        }
    return linked;
}

/* ---- jump pads ---- */

static bool inBox(const float *p, const float *mins, const float *maxs)
{
    for (int i = 0; i < 3; i++)
        if (p[i] < mins[i] || p[i] > maxs[i])
            return false;
    return true;
}

/* the game's player movement in the air: what a player asking to move at
 * full speed gains toward where he asks, a second (air acceleration 1 of
 * the top speed 300, up to that speed) */
constexpr float kAirAccel = 300;
constexpr float kAirSpeed = 300;

/* the flight of a player who steps on the pad in its middle: pushed while
 * he is in its trigger, then falling; steering (target non-null) toward
 * target across, as a bot does that follows the way to its end. True with
 * where he comes down, off the pad */
static bool padFlight(const navworld_t *w, const navpad_t *pad, const float *target, float *landing)
{
    /* the player's origin touches the trigger when his box does */
    float tmin[3], tmax[3];
    for (int i = 0; i < 3; i++) {
        tmin[i] = pad->mins[i] - kPlayerMaxs[i];
        tmax[i] = pad->maxs[i] - kPlayerMins[i];
    }
    /* on the floor under the middle of the pad (a pad's trigger often
     * reaches into the floor: from over its top) */
    float o[3] = {(pad->mins[0] + pad->maxs[0]) / 2, (pad->mins[1] + pad->maxs[1]) / 2, pad->maxs[2] + 40};
    float down[3] = {o[0], o[1], o[2] - 256};
    navtrace_t f = w->trace(o, down, w->ctx);
    if (f.startsolid || f.fraction >= 1)
        return false;
    memcpy(o, f.endpos, sizeof o);
    float v[3] = {0, 0, 0};
    const float dt = 0.05f;
    bool left = false;
    for (int step = 0; step < 80; step++) {
        if (inBox(o, tmin, tmax)) {
            if (left)
                return false; /* back on the pad: it bounces the player in place */
            memcpy(v, pad->vel, sizeof v);
        } else {
            left = true;
            if (target) {
                float dx = target[0] - o[0], dy = target[1] - o[1];
                float len = sqrtf(dx * dx + dy * dy);
                if (len > 1) {
                    dx /= len;
                    dy /= len;
                    float add = kAirSpeed - (v[0] * dx + v[1] * dy);
                    float acc = kAirAccel * dt;
                    if (add > 0) {
                        if (acc > add)
                            acc = add;
                        v[0] += acc * dx;
                        v[1] += acc * dy;
                    }
                }
            }
        }
        v[2] -= 800 * dt;
        float to[3] = {o[0] + v[0] * dt, o[1] + v[1] * dt, o[2] + v[2] * dt};
        navtrace_t t = w->trace(o, to, w->ctx);
        if (t.startsolid)
            return false;
        memcpy(o, t.endpos, sizeof o);
        if (t.fraction < 1) {
            if (t.normalz > 0.7f && v[2] <= 0) {
                if (inBox(o, tmin, tmax))
                    return false;
                memcpy(landing, o, sizeof o);
                return true;
            }
            if (t.normalz < -0.7f) {
                v[2] = 0; /* a ceiling */
            } else {
                /* a wall: on up or down along it for the rest of the step */
                v[0] = v[1] = 0;
                float along[3] = {o[0], o[1], to[2]};
                navtrace_t u = w->trace(o, along, w->ctx);
                if (!u.startsolid)
                    memcpy(o, u.endpos, sizeof o);
            }
        }
    }
    return false;
}

bool navPadLanding(const navworld_t *w, const navpad_t *pad, float *landing)
{
    return padFlight(w, pad, nullptr, landing);
}

int navPadSteered(const navworld_t *w, const navpad_t *pad, float (*landings)[3], int most)
{
    int n = 0;
    float floor = pad->mins[2];
    float mid[3] = {(pad->mins[0] + pad->maxs[0]) / 2, (pad->mins[1] + pad->maxs[1]) / 2, 0};
    float under[3];
    if (padFlight(w, pad, nullptr, under))
        return 0; /* it throws off the pad by itself */
    /* the floor under the pad, for how high a landing is */
    float top[3] = {mid[0], mid[1], pad->maxs[2] + 40}, down[3] = {mid[0], mid[1], pad->maxs[2] - 216};
    navtrace_t f = w->trace(top, down, w->ctx);
    if (!f.startsolid && f.fraction < 1)
        floor = f.endpos[2];
    for (int d = 0; d < kPadSteerWays && n < most; d++) {
        float a = (float)d * 6.2831853f / kPadSteerWays;
        float far[3] = {mid[0] + cosf(a) * 2000, mid[1] + sinf(a) * 2000, 0};
        float land[3], again[3];
        if (!padFlight(w, pad, far, land) || land[2] - floor <= kJumpReach)
            continue;
        /* steering to where he came down (a little further on, not the
         * very edge) must bring him there again */
        float aim[3] = {land[0] + cosf(a) * 16, land[1] + sinf(a) * 16, land[2]};
        if (!padFlight(w, pad, aim, again))
            continue;
        float dx = again[0] - aim[0], dy = again[1] - aim[1];
        if (dx * dx + dy * dy > 32 * 32 || fabsf(again[2] - aim[2]) > 8)
            continue;
        bool known = false;
        for (int k = 0; k < n && !known; k++) {
            float ex = landings[k][0] - again[0], ey = landings[k][1] - again[1];
            known = ex * ex + ey * ey < 64 * 64 && fabsf(landings[k][2] - again[2]) < 24;
        }
        if (!known)
            memcpy(landings[n++], again, sizeof again);
    }
    return n;
}

bool navPadReaches(const navworld_t *w, const navpad_t *pad, const float *target)
{
    float land[3];
    if (!padFlight(w, pad, target, land))
        return false;
    float dx = land[0] - target[0], dy = land[1] - target[1];
    return dx * dx + dy * dy < 40 * 40 && fabsf(land[2] + 1 - target[2]) < 24;
}

int navPads(navgraph_t *g, const navworld_t *w, const navpad_t *pads, int npads)
{
    int linked = 0;
    for (int i = 0; i < npads; i++) {
        float on[3] = {(pads[i].mins[0] + pads[i].maxs[0]) / 2, (pads[i].mins[1] + pads[i].maxs[1]) / 2,
                       pads[i].maxs[2] + 25};
        bool any = false;
        float land[kPadSteerWays][3];
        bool steered = !navPadLanding(w, &pads[i], land[0]);
        int nland = steered ? navPadSteered(w, &pads[i], land, kPadSteerWays) : 1;
        int a = nland ? navSeed(g, w, on, 0) : kNoNode;
        for (int k = 0; k < nland && a != kNoNode; k++) {
            land[k][2] += 1;
            int b = navSeed(g, w, land[k], 0);
            /* a landing merged with a node near it: steering there must
             * bring him there too */
            if (b == kNoNode || b == a || (steered && !navPadReaches(w, &pads[i], g->nodes[b].o)))
                continue;
            any |= navLink(g, a, b, LINK_PUSH);
        }
        linked += any;
    }
    return linked;
}

/* ---- progress ---- */

void trailRestart(stilltrail_t *t)
{
    t->len = t->at = 0;
    t->run = 0;
}

bool wedgeAdd(wedge_t *w, const float *o, bool asked)
{
    if (!asked || w->frames == 0 || dist3(o, w->at) > kWedgeRadius) {
        memcpy(w->at, o, sizeof w->at);
        w->frames = asked ? 1 : 0;
        return false;
    }
    return ++w->frames >= kWedgedFrames;
}

bool trailAdd(stilltrail_t *t, const float *o, bool asked)
{
    memcpy(t->pos[t->at], o, sizeof t->pos[0]);
    t->asked[t->at] = asked ? 1 : 0;
    t->at = (t->at + 1) % kStillWindow;
    if (t->len < kStillWindow)
        t->len++;
    t->frames++;
    if (t->len < kStillWindow) {
        t->run = 0;
        return false;
    }
    const float *first = t->pos[t->at]; /* the oldest */
    bool still = fabsf(o[2] - first[2]) < kStillRadius;
    for (int i = 0; i < kStillWindow && still; i++) {
        float dx = t->pos[i][0] - first[0], dy = t->pos[i][1] - first[1];
        if (dx * dx + dy * dy > kStillRadius * kStillRadius)
            still = false;
    }
    if (!still) {
        t->run = 0;
        return false;
    }
    for (int i = t->run ? kStillWindow - 1 : 0; i < kStillWindow; i++) {
        int frame = t->frames - (kStillWindow - 1) + i;
        if (frame <= t->countedTo)
            continue;
        (t->asked[(t->at + i) % kStillWindow] ? t->stuck : t->waiting)++;
    }
    t->countedTo = t->frames;
    t->run = 1;
    return true;
}

float trailProgress(const stilltrail_t *t, const float *o, int n)
{
    if (n <= 0 || n >= kStillWindow || t->len < n)
        return 1e9f;
    const float *p = t->pos[(t->at + kStillWindow - n) % kStillWindow];
    float dx = o[0] - p[0], dy = o[1] - p[1];
    return sqrtf(dx * dx + dy * dy);
}

bool navFellOff(float startZ, float fromZ, float toZ, float z)
{
    return z < startZ - kFallenBelow && z < fromZ - kFallenBelow && z < toZ - kFallenBelow;
}

float trailRise(const stilltrail_t *t, const float *o, int n)
{
    if (n <= 0 || n >= kStillWindow || t->len < n)
        return 0;
    return o[2] - t->pos[(t->at + kStillWindow - n) % kStillWindow][2];
}

/* ---- the level's identity ---- */

const char *navToken(const char *p, char *out, size_t size)
{
    while (*p && (unsigned char)*p <= ' ')
        p++;
    if (!*p)
        return nullptr;
    size_t n = 0;
    if (*p == '"') {
        p++;
        while (*p && *p != '"') {
            if (n + 1 < size)
                out[n++] = *p;
            p++;
        }
        if (*p)
            p++;
    } else {
        while (*p && (unsigned char)*p > ' ') {
            if (n + 1 < size)
                out[n++] = *p;
            p++;
        }
    }
    out[n] = 0;
    return p;
}

namespace {

constexpr uint64_t kFnvStart = 0xcbf29ce484222325ull;

uint64_t hashBytes(uint64_t h, const void *data, size_t n)
{
    const unsigned char *b = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; i++)
        h = (h ^ b[i]) * 0x100000001b3ull;
    return h;
}

/* a float by value: the same bits for the same collision on every run;
 * whole units, so that a last bit of the trace's arithmetic counts not */
uint64_t hashUnits(uint64_t h, float v)
{
    int32_t i = (int32_t)lrintf(v);
    return hashBytes(h, &i, sizeof i);
}

}  // namespace

void navLevelIdentity(const char *ents, const navworld_t *w, const float *sizes, int nsizes, char *out, size_t size)
{
    uint64_t h = kFnvStart;
    if (ents)
        h = hashBytes(h, ents, strlen(ents));
    for (int i = 0; sizes && i < nsizes * 3; i++)
        h = hashUnits(h, sizes[i]);
    /* the collision under and over the places the entity string names */
    char key[64], value[256];
    const char *p = ents;
    while (w && p && (p = navToken(p, key, sizeof key)) != nullptr) {
        if (strcmp(key, "{") == 0 || strcmp(key, "}") == 0)
            continue;
        p = navToken(p, value, sizeof value);
        if (!p)
            break;
        float o[3];
        if (strcmp(key, "origin") != 0 || sscanf(value, "%f %f %f", &o[0], &o[1], &o[2]) != 3)
            continue;
        o[2] += 24;
        for (int up = 0; up < 2; up++) {
            float end[3] = {o[0], o[1], o[2] + (up ? 512.0f : -512.0f)};
            navtrace_t t = w->trace(o, end, w->ctx);
            h = hashUnits(h, t.startsolid ? -1.0f : t.mover ? -2.0f : t.endpos[2]);
        }
    }
    snprintf(out, size, "%016llx", (unsigned long long)h);
}

}  // namespace ranger
