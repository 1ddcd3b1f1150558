/*
 * ranger_test.cpp -- the ranger bot module's parts that need no engine: the
 * navigation graph learned on a small level made of boxes (a room, a ledge
 * down to a lower hall, stairs back up, a crate to jump on, a crate too
 * tall, a door, a pool, a lift up to a balcony), paths, what players were seen to do, the file
 * form, goal choice and aiming ahead; and the module itself on the stand-in
 * engine: a level told from another of its name, a save that fails; what a
 * skill setting reads, the clock after long uptime.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <signal.h>
#include <string.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "proxy.h"
#include "rangermind.h"
#include "rangernav.h"

using namespace ranger;

namespace {

struct box_t {
    float mins[3], maxs[3];
    int contents; /* kContentsSolid or kContentsWater */
    int mover;    /* brush entity number, 0 for the world */
};

/* the test level: boxes; the player box is swept against the solid ones */
struct level_t {
    std::vector<box_t> boxes;
    int traces = 0;
    void solid(float x1, float y1, float z1, float x2, float y2, float z2, int mover = 0)
    {
        boxes.push_back({{x1, y1, z1}, {x2, y2, z2}, kContentsSolid, mover});
    }
    void water(float x1, float y1, float z1, float x2, float y2, float z2)
    {
        boxes.push_back({{x1, y1, z1}, {x2, y2, z2}, kContentsWater, 0});
    }
};

/* the player's box, its top at top, swept from start to end */
navtrace_t levelSweep(const float *start, const float *end, void *ctx, float top)
{
    const float maxs[3] = {kPlayerMaxs[0], kPlayerMaxs[1], top};
    level_t *lv = static_cast<level_t *>(ctx);
    lv->traces++;
    navtrace_t r;
    memset(&r, 0, sizeof r);
    float best = 1;
    float d[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
    float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    int hit = 0;
    for (const box_t &b : lv->boxes) {
        if (!(b.contents & kContentsSolid))
            continue;
        float emin[3], emax[3];
        for (int i = 0; i < 3; i++) {
            emin[i] = b.mins[i] - maxs[i];
            emax[i] = b.maxs[i] - kPlayerMins[i];
        }
        bool inside = true;
        for (int i = 0; i < 3; i++)
            if (!(start[i] > emin[i] + 0.01f && start[i] < emax[i] - 0.01f))
                inside = false;
        if (inside) {
            r.startsolid = 1;
            r.fraction = 0;
            memcpy(r.endpos, start, sizeof r.endpos);
            r.mover = b.mover;
            r.contents = b.contents;
            return r;
        }
        float tin = -1e9f, tout = 1e9f, nz = 0;
        bool miss = false;
        for (int i = 0; i < 3 && !miss; i++) {
            if (fabsf(d[i]) < 1e-6f) {
                if (start[i] <= emin[i] || start[i] >= emax[i])
                    miss = true;
                continue;
            }
            float t1 = (emin[i] - start[i]) / d[i], t2 = (emax[i] - start[i]) / d[i];
            float enter = d[i] > 0 ? t1 : t2, exit = d[i] > 0 ? t2 : t1;
            if (enter > tin) {
                tin = enter;
                nz = i == 2 ? (d[i] > 0 ? -1.0f : 1.0f) : 0.0f;
            }
            if (exit < tout)
                tout = exit;
        }
        if (miss || tin >= tout || tin < 0 || tin >= best)
            continue;
        best = tin;
        r.normalz = nz;
        r.mover = b.mover;
        hit = b.contents;
    }
    if (best < 1 && len > 0) {
        best -= 0.03125f / len;
        if (best < 0)
            best = 0;
        r.contents = hit;
    } else {
        r.mover = 0;
    }
    r.fraction = best;
    for (int i = 0; i < 3; i++)
        r.endpos[i] = start[i] + d[i] * best;
    return r;
}

navtrace_t levelTrace(const float *start, const float *end, void *ctx)
{
    return levelSweep(start, end, ctx, kPlayerMaxs[2]);
}

/* a crouching player's box */
navtrace_t levelTraceLow(const float *start, const float *end, void *ctx)
{
    return levelSweep(start, end, ctx, kPlayerDuckedTop);
}

int levelContents(const float *p, void *ctx)
{
    level_t *lv = static_cast<level_t *>(ctx);
    int c = 0;
    for (const box_t &b : lv->boxes)
        if (p[0] > b.mins[0] && p[0] < b.maxs[0] && p[1] > b.mins[1] && p[1] < b.maxs[1] && p[2] > b.mins[2] &&
            p[2] < b.maxs[2])
            c |= b.contents;
    return c;
}

bool levelMoverBox(int mover, float *mins, float *maxs, void *ctx)
{
    level_t *lv = static_cast<level_t *>(ctx);
    for (const box_t &b : lv->boxes)
        if (b.mover == mover) {
            memcpy(mins, b.mins, 12);
            memcpy(maxs, b.maxs, 12);
            return true;
        }
    return false;
}

/*
 * Room A (floor 0): x -256..256, y -256..512.  Hall B (floor -96) east of
 * it, x 256..1024, y -256..256: a ledge.  Stairs (six steps of 16) from B's
 * east end back up west to a landing at 0, x 256..1024, y 256..512.  In A a
 * crate 32 high (a jump) and one 96 high (none).  North of A, room D behind
 * a wall with a door (mover 1) in it.  In B a pool 96 deep.  Along A's west
 * wall a balcony 160 up, whose only way up is a lift (mover 2) in front of
 * it, lowered as the game lowers its plats: its top 8 above the floor.
 */
void buildLevel(level_t &lv)
{
    lv.solid(-256, -256, -16, 256, 512, 0);     /* A */
    lv.solid(256, -256, -112, 600, 256, -96);   /* B, west of the pool */
    lv.solid(800, -256, -112, 1024, 256, -96);  /* B, east of the pool */
    lv.solid(600, 0, -112, 800, 256, -96);      /* B, beside the pool */
    lv.solid(600, -256, -208, 800, 0, -192);    /* pool bottom */
    lv.water(600, -256, -192, 800, 0, -96);     /* pool */
    for (int k = 0; k < 6; k++) {
        float x2 = 1024 - 96 * k;
        lv.solid(x2 - 96, 256, -112, x2, 512, -80 + 16 * k);
    }
    lv.solid(256, 256, -112, 448, 512, 0);      /* landing, joins A */
    lv.solid(-200, -200, 0, -136, -136, 32);    /* low crate */
    lv.solid(100, -200, 0, 164, -136, 96);      /* tall crate */
    lv.solid(-256, 512, -16, 256, 800, 0);      /* D */
    lv.solid(-256, 512, 0, -32, 528, 160);      /* wall west of the door */
    lv.solid(32, 512, 0, 256, 528, 160);        /* wall east of the door */
    lv.solid(-32, 512, 0, 32, 528, 160, 1);     /* the door */
    lv.solid(-256, 200, 0, -160, 512, 160);     /* balcony */
    lv.solid(-160, 300, -152, -96, 400, 8, 2);  /* the lift, lowered */
}

struct Learned {
    level_t lv;
    navworld_t w;
    navgraph_t *g;
    Learned()
    {
        buildLevel(lv);
        w = {levelTrace, levelContents, levelMoverBox, &lv};
        g = new navgraph_t;
        navClear(g, "rtest", "1234");
        float seed[3] = {0, 0, 24};
        EXPECT_NE(navSeed(g, &w, seed, NODE_SPAWN), kNoNode);
        for (int i = 0; i < 100000 && navLearn(g, &w, 64) > 0; i++) {
        }
    }
    ~Learned() { delete g; }
    int nodeNear(float x, float y, float z) const
    {
        float p[3] = {x, y, z};
        return navNearest(g, p, 48, 30);
    }
    /* the kinds of the links along a path */
    std::vector<int> kinds(const int16_t *path, int n) const
    {
        std::vector<int> k;
        for (int i = 1; i < n; i++)
            k.push_back(navFindLink(g, path[i - 1], path[i])->kind);
        return k;
    }
};

bool has(const std::vector<int> &v, int x)
{
    for (int e : v)
        if (e == x)
            return true;
    return false;
}

TEST(RangerGraph, LearnsTheLevelFromItsCollision)
{
    Learned L;
    navgraph_t *g = L.g;
    ASSERT_FALSE(navLearning(g));
    ASSERT_GT(g->numnodes, 50);

    /* every node stands on something, or swims; none inside a solid */
    for (int i = 0; i < g->numnodes; i++) {
        const float *o = g->nodes[i].o;
        float below[3] = {o[0], o[1], o[2] - 4};
        navtrace_t t = levelTrace(o, below, &L.lv);
        EXPECT_FALSE(t.startsolid) << "node " << i << " inside a solid at " << o[0] << " " << o[1] << " " << o[2];
        if (!(g->nodes[i].flags & (NODE_WATER | NODE_MOVER))) { /* a lift's top is air while it is down */
            EXPECT_LT(t.fraction, 1.0f) << "node " << i << " in the air at " << o[0] << " " << o[1] << " " << o[2];
        }
    }

    int a = L.nodeNear(0, 0, 24), b = L.nodeNear(500, -100, -72), crate = L.nodeNear(-168, -168, 56);
    int d = L.nodeNear(0, 700, 24);
    ASSERT_NE(a, kNoNode);
    ASSERT_NE(b, kNoNode) << "the hall below the ledge";
    ASSERT_NE(crate, kNoNode) << "the top of the low crate";
    ASSERT_NE(d, kNoNode) << "the room behind the door";
    EXPECT_EQ(L.nodeNear(132, -168, 120), kNoNode) << "the tall crate is out of reach";

    int16_t path[kMaxPath];
    /* down: off the ledge */
    int n = navPath(g, a, b, path, kMaxPath);
    ASSERT_GT(n, 1);
    EXPECT_TRUE(has(L.kinds(path, n), LINK_DROP));
    /* back up: by the stairs, never up the ledge */
    n = navPath(g, b, a, path, kMaxPath);
    ASSERT_GT(n, 1) << "no way back up the stairs";
    for (int i = 1; i < n; i++) {
        const navlink_t *l = navFindLink(g, path[i - 1], path[i]);
        float rise = g->nodes[path[i]].o[2] - g->nodes[path[i - 1]].o[2];
        const float *from = g->nodes[path[i - 1]].o;
        if (l->kind == LINK_WALK) {
            EXPECT_LE(rise, kStepHeight + 0.5f) << "walking up from " << from[0] << " " << from[1] << " " << from[2];
        } else {
            EXPECT_LE(rise, kJumpHeight + 0.5f) << "kind " << (int)l->kind << " up from " << from[0] << " " << from[1]
                                                << " " << from[2];
        }
    }
    bool viaStairs = false;
    for (int i = 0; i < n; i++)
        /* on a step: the box over the stairs (they begin at y 256) */
        if (g->nodes[path[i]].o[1] > 256 - kPlayerMaxs[1] && g->nodes[path[i]].o[2] < 0 && g->nodes[path[i]].o[2] > -72)
            viaStairs = true;
    EXPECT_TRUE(viaStairs);
    /* onto the crate: a jump */
    n = navPath(g, a, crate, path, kMaxPath);
    ASSERT_GT(n, 1);
    EXPECT_TRUE(has(L.kinds(path, n), LINK_JUMP));
    /* through the door, both ways */
    n = navPath(g, a, d, path, kMaxPath);
    ASSERT_GT(n, 1);
    EXPECT_TRUE(has(L.kinds(path, n), LINK_DOOR));
    EXPECT_GT(navPath(g, d, a, path, kMaxPath), 1);
    /* the pool: swum, and left again */
    int pool = L.nodeNear(700, -128, -150);
    ASSERT_NE(pool, kNoNode);
    EXPECT_TRUE(g->nodes[pool].flags & NODE_WATER);
    EXPECT_GT(navPath(g, pool, a, path, kMaxPath), 1) << "no way out of the pool";
    /* up onto the balcony: the lift's ride, and down again off its edge */
    int balcony = L.nodeNear(-208, 450, 184);
    ASSERT_NE(balcony, kNoNode) << "nothing learned above the lift";
    n = navPath(g, a, balcony, path, kMaxPath);
    ASSERT_GT(n, 1);
    EXPECT_TRUE(has(L.kinds(path, n), LINK_RIDE));
    EXPECT_GT(navPath(g, balcony, a, path, kMaxPath), 1);
}

TEST(RangerGraph, LearningKeepsToItsBudgetAndFinishes)
{
    level_t lv;
    buildLevel(lv);
    navworld_t w = {levelTrace, levelContents, levelMoverBox, &lv};
    navgraph_t *g = new navgraph_t;
    navClear(g, "rtest", "");
    float seed[3] = {0, 0, 40};
    ASSERT_NE(navSeed(g, &w, seed, 0), kNoNode);
    EXPECT_NEAR(g->nodes[0].o[2], 24, 0.5f) << "a seed drops to the floor";
    int calls = 0, most = 0;
    for (int spent; (spent = navLearn(g, &w, 8)) > 0; calls++) {
        lv.traces = 0;
        most = spent > most ? spent : most;
    }
    /* one probe direction may finish past the budget, never more than one */
    EXPECT_LE(most, 8 + 10);
    EXPECT_GT(calls, 20);
    EXPECT_FALSE(navLearning(g));
    delete g;
}

TEST(RangerGraph, LearnsWhatPlayersDoAndForgetsFailedLinks)
{
    Learned L;
    navgraph_t *g = L.g;
    /* a lift the probes cannot know: a player rises from the hall to a ledge
     * that nothing joins to the rest */
    int bottom = L.nodeNear(900, -200, -72);
    ASSERT_NE(bottom, kNoNode);
    int at = bottom;
    for (float z = -72; z <= 200; z += 16) {
        float p[3] = {900, -200, z};
        at = navObserve(g, &L.w, at, p, true);
    }
    float top[3] = {900, -200, 200};
    int topNode = navNearest(g, top, 40, 40);
    ASSERT_NE(topNode, kNoNode) << "nodes " << g->numnodes << " last at " << at;
    EXPECT_TRUE(g->nodes[topNode].flags & NODE_LEARNED);
    int16_t path[kMaxPath];
    int a = L.nodeNear(0, 0, 24);
    int n = navPath(g, a, topNode, path, kMaxPath);
    ASSERT_GT(n, 1) << "the seen ride is a way up";
    EXPECT_TRUE(has(L.kinds(path, n), LINK_RIDE));
    /* in the air nothing is added */
    int before = g->numnodes;
    float air[3] = {-100, 300, 300};
    navObserve(g, &L.w, a, air, false);
    EXPECT_EQ(g->numnodes, before);

    /* a link that keeps failing is left out */
    n = navPath(g, a, L.nodeNear(500, -100, -72), path, kMaxPath);
    ASSERT_GT(n, 2);
    int x = path[0], y = path[1];
    for (int i = 0; i < kLinkDisabledFails; i++)
        navLinkFailed(g, x, y);
    int16_t again[kMaxPath];
    int m = navPath(g, a, path[n - 1], again, kMaxPath);
    ASSERT_GT(m, 1);
    for (int i = 1; i < m; i++)
        EXPECT_FALSE(again[i - 1] == x && again[i] == y);
}

/* what players were seen to do becomes a link only where a bot can follow:
 * a jump climbs less than a jump and a step; higher, a player was carried
 * (a jump pad, the lift beside the ledge) and no link is made */
TEST(RangerGraph, SeenClimbsBeyondAJumpAreNoLinks)
{
    struct {
        float rise;
        bool link;
        LinkKind kind;
    } cases[] = {{10, true, LINK_SEEN}, {40, true, LINK_JUMP}, {58, true, LINK_JUMP}, {65, false, LINK_KINDS},
                 {120, false, LINK_KINDS}};
    for (auto &c : cases) {
        auto g = std::make_unique<navgraph_t>();
        navClear(g.get(), "m", "");
        level_t lv;
        navworld_t w = {levelTrace, levelContents, levelMoverBox, &lv};
        float a[3] = {0, 0, 24}, b[3] = {100, 0, 24 + c.rise};
        int from = navAddNode(g.get(), a, 0);
        int to = navAddNode(g.get(), b, 0);
        EXPECT_EQ(navObserve(g.get(), &w, from, b, true), to);
        navlink_t *l = navFindLink(g.get(), from, to);
        EXPECT_EQ(l != nullptr, c.link) << "a rise of " << c.rise;
        if (l && c.link) {
            EXPECT_EQ(l->kind, c.kind) << "a rise of " << c.rise;
        }
    }
}

/* a teleporter of the entity string joins what no walking joins: the
 * balcony, whose only other way up is the lift, from a pad in room D */
TEST(RangerGraph, TeleportersOfTheLevelAreWays)
{
    Learned L;
    navgraph_t *g = L.g;
    const char *ents = "{ \"classname\" \"misc_teleporter\" \"origin\" \"0 700 0\" \"target\" \"up\" }\n"
                       "{ \"classname\" \"misc_teleporter_dest\" \"origin\" \"-200 250 160\" \"targetname\" \"up\" }\n"
                       "{ \"classname\" \"misc_teleporter\" \"origin\" \"0 0 0\" \"target\" \"nowhere\" }\n";
    EXPECT_EQ(navTeleporters(g, &L.w, ents), 1) << "one pad has a destination";
    int pad = L.nodeNear(0, 700, 24), out = L.nodeNear(-200, 250, 184);
    ASSERT_NE(pad, kNoNode);
    ASSERT_NE(out, kNoNode);
    navlink_t *l = navFindLink(g, pad, out);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->kind, LINK_TELEPORT);
    EXPECT_LT(l->cost, 100) << "the pad sends the player at once: no distance to go";
    EXPECT_EQ(navFindLink(g, out, pad), nullptr) << "a teleporter sends one way";
    int16_t path[kMaxPath];
    int n = navPath(g, L.nodeNear(0, 650, 24), out, path, kMaxPath);
    ASSERT_GT(n, 1);
    EXPECT_TRUE(has(L.kinds(path, n), LINK_TELEPORT));
}

/* a jump pad throws where its push and gravity take the player: from room
 * A onto the balcony, its trigger on the floor or sunk into it; one that
 * pushes straight up lets him fall back on it (an updraft to bounce in)
 * and is no way */
TEST(RangerGraph, JumpPadsAreWaysWhereTheyThrow)
{
    Learned L;
    navpad_t onto = {{-100, 250, 0}, {-60, 290, 16}, {-100, 0, 700}};
    navpad_t updraft = {{100, 300, 0}, {140, 340, 16}, {0, 0, 600}};
    float land[3];
    ASSERT_TRUE(navPadLanding(&L.w, &onto, land));
    EXPECT_GT(land[0], -256);
    EXPECT_LT(land[0], -160);
    EXPECT_NEAR(land[2], 184, 2) << "on the balcony";
    navpad_t sunk = onto; /* its trigger reaches into the floor, as many do */
    sunk.mins[2] = -8;
    sunk.maxs[2] = 8;
    ASSERT_TRUE(navPadLanding(&L.w, &sunk, land)) << "a trigger sunk into the floor";
    EXPECT_NEAR(land[2], 184, 2);
    EXPECT_FALSE(navPadLanding(&L.w, &updraft, land));
    navpad_t pads[2] = {onto, updraft};
    EXPECT_EQ(navPads(L.g, &L.w, pads, 2), 1);
    int16_t path[kMaxPath];
    int n = navPath(L.g, L.nodeNear(0, 0, 24), L.nodeNear(-200, 350, 184), path, kMaxPath);
    ASSERT_GT(n, 1);
    EXPECT_TRUE(has(L.kinds(path, n), LINK_PUSH) || has(L.kinds(path, n), LINK_RIDE));
    int pad = L.nodeNear(-80, 270, 24);
    ASSERT_NE(pad, kNoNode);
    bool push = false;
    for (int k = 0; k < L.g->nodes[pad].nlinks; k++)
        push |= L.g->nodes[pad].links[k].kind == LINK_PUSH;
    EXPECT_TRUE(push);
}

TEST(RangerGraph, FileFormKeepsTheGraphOfItsLevelOnly)
{
    Learned L;
    std::vector<unsigned char> buf(navFileSize(L.g));
    ASSERT_EQ(navWrite(L.g, buf.data(), buf.size()), buf.size());
    navgraph_t *h = new navgraph_t;
    navClear(h, "", "");
    ASSERT_TRUE(navRead(h, buf.data(), buf.size(), "rtest", "1234"));
    ASSERT_EQ(h->numnodes, L.g->numnodes);
    EXPECT_EQ(memcmp(h->nodes, L.g->nodes, sizeof(navnode_t) * h->numnodes), 0);
    EXPECT_FALSE(navLearning(h)) << "a finished graph has nothing left to probe";
    /* the grid was rebuilt: nearest queries agree */
    float p[3] = {500, -100, -72};
    EXPECT_EQ(navNearest(h, p, 48, 30), navNearest(L.g, p, 48, 30));

    struct {
        const char *what, *map, *sum;
        int corrupt; /* byte offset to spoil, -1 none */
        size_t size;
    } cases[] = {
        {"another map", "other", "1234", -1, buf.size()},
        {"another checksum", "rtest", "999", -1, buf.size()},
        {"cut short", "rtest", "1234", -1, buf.size() - 5},
        {"bad magic", "rtest", "1234", 0, buf.size()},
    };
    for (auto &c : cases) {
        std::vector<unsigned char> b = buf;
        if (c.corrupt >= 0)
            b[c.corrupt] ^= 0x55;
        navClear(h, "keep", "");
        EXPECT_FALSE(navRead(h, b.data(), c.size, c.map, c.sum)) << c.what;
        EXPECT_STREQ(h->map, "keep") << c.what << ": the graph was touched";
    }
    /* a link to a node the file does not have */
    std::vector<unsigned char> b = buf;
    size_t head = buf.size() - sizeof(navnode_t) * L.g->numnodes;
    navnode_t node;
    memcpy(&node, &b[head], sizeof node);
    ASSERT_GT(node.nlinks, 0);
    node.links[0].to = (int16_t)L.g->numnodes;
    memcpy(&b[head], &node, sizeof node);
    EXPECT_FALSE(navRead(h, b.data(), b.size(), "rtest", "1234"));
    delete h;
}

needs_t fresh(int health, int armor)
{
    needs_t n;
    memset(&n, 0, sizeof n);
    n.health = health;
    n.armor = armor;
    n.weapons[W_BLASTER] = true;
    return n;
}

goalcand_t item(ItemCat cat, int which, int amount, uint32_t cost, float availableIn = 0)
{
    goalcand_t c;
    memset(&c, 0, sizeof c);
    c.cat = cat;
    c.which = (uint8_t)which;
    c.amount = (int16_t)amount;
    c.cost = cost;
    c.availableIn = availableIn;
    return c;
}

goalcand_t neverStoodOn(goalcand_t c)
{
    c.unvisited = true;
    return c;
}

TEST(RangerGoals, ChoosesByNeedValueAndDistance)
{
    needs_t hurt = fresh(25, 0), healthy = fresh(100, 0), armed = fresh(100, 0);
    armed.weapons[W_ROCKETLAUNCHER] = true;
    armed.ammo[A_ROCKETS] = 2;
    struct {
        const char *what;
        needs_t needs;
        std::vector<goalcand_t> cands;
        int want;
    } cases[] = {
        {"hurt: health before a weapon further away", hurt,
         {item(CAT_WEAPON, W_RAILGUN, 10, 900), item(CAT_HEALTH, 0, 25, 400)}, 1},
        {"healthy: a weapon it lacks, health is useless", healthy,
         {item(CAT_HEALTH, 0, 25, 100), item(CAT_WEAPON, W_RAILGUN, 10, 900)}, 1},
        {"the nearer of two alike", healthy,
         {item(CAT_WEAPON, W_SHOTGUN, 10, 1500), item(CAT_WEAPON, W_SHOTGUN, 10, 300)}, 1},
        {"not there for a long while", healthy,
         {item(CAT_WEAPON, W_RAILGUN, 10, 300, 25), item(CAT_WEAPON, W_SHOTGUN, 10, 600)}, 1},
        {"back by the time it arrives", healthy,
         {item(CAT_WEAPON, W_RAILGUN, 10, 900, 2), item(CAT_WEAPON, W_SHOTGUN, 10, 600)}, 0},
        {"ammo for the gun it has before ammo it cannot use", armed,
         {item(CAT_AMMO, A_CELLS, 50, 300), item(CAT_AMMO, A_ROCKETS, 5, 500)}, 1},
        {"nothing worth anything", healthy, {item(CAT_HEALTH, 0, 10, 100)}, -1},
        {"a spot never stood on before ammo it wants a little nearer", armed,
         {item(CAT_AMMO, A_ROCKETS, 5, 300), neverStoodOn(item(CAT_HEALTH, 0, 10, 600))}, 1},
        {"but not from across the level", armed,
         {item(CAT_AMMO, A_ROCKETS, 5, 300), neverStoodOn(item(CAT_HEALTH, 0, 10, 1800))}, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(chooseGoal(c.needs, c.cands.data(), (int)c.cands.size(), 300), c.want) << c.what;

    /* an unvisited spot draws it even when the item is of no use now */
    goalcand_t spot = item(CAT_HEALTH, 0, 10, 400);
    spot.unvisited = true;
    EXPECT_EQ(chooseGoal(healthy, &spot, 1, 300), 0);
}

TEST(RangerGoals, ChoosesAgainWhenTheGoalIsTakenAfterTheChoiceOnly)
{
    struct {
        const char *what;
        float whenChosen, now; /* seconds until the item is due */
        bool again;
    } cases[] = {
        {"there when chosen, seen taken", 0, 30, true},
        {"due soon when chosen, taken again", 5, 25, true},
        {"there, still there", 0, 0, false},
        {"taken, but back soon", 0, 6, false},
        {"already gone when chosen (a spot never stood on), still gone", 25, 24.9f, false},
    };
    for (auto &c : cases)
        EXPECT_EQ(goalTaken(c.whenChosen, c.now), c.again) << c.what;
}

TEST(RangerGoals, WeaponsByRangeAndAmmo)
{
    needs_t n = fresh(100, 0);
    n.weapons[W_ROCKETLAUNCHER] = true;
    n.weapons[W_SUPERSHOTGUN] = true;
    n.weapons[W_RAILGUN] = true;
    n.ammo[A_ROCKETS] = 10;
    n.ammo[A_SHELLS] = 20;
    n.ammo[A_SLUGS] = 10;
    EXPECT_EQ(bestWeapon(n, 2000), W_RAILGUN);
    n.weapons[W_RAILGUN] = false;
    EXPECT_EQ(bestWeapon(n, 80), W_SUPERSHOTGUN) << "no rockets at arm's length";
    EXPECT_EQ(bestWeapon(n, 600), W_ROCKETLAUNCHER);
    n.weapons[W_RAILGUN] = true;
    n.ammo[A_SLUGS] = 0;
    EXPECT_NE(bestWeapon(n, 2000), W_RAILGUN) << "no slugs, no railgun";
    n.ammo[A_SHELLS] = 1;
    EXPECT_EQ(weaponScore(n, W_SUPERSHOTGUN, 80), 0) << "two shells a shot";
    needs_t bare = fresh(100, 0);
    EXPECT_EQ(bestWeapon(bare, 300), W_BLASTER);
    EXPECT_TRUE(shouldRetreat(fresh(20, 0), 1));
    EXPECT_FALSE(shouldRetreat(fresh(100, 50), 1));
}

TEST(RangerAim, LeadsAProjectileToWhereTheTargetWillBe)
{
    struct {
        float from[3], target[3], vel[3], speed;
    } cases[] = {
        {{0, 0, 0}, {500, 0, 0}, {0, 300, 0}, 650},     /* across */
        {{0, 0, 0}, {500, 200, 40}, {-200, 100, 0}, 1000},
        {{10, 10, 0}, {-300, 400, 0}, {250, 250, 0}, 650}, /* coming closer */
        {{0, 0, 0}, {800, 0, 0}, {300, 0, 0}, 400},     /* going away, slower than the shot */
    };
    for (auto &c : cases) {
        float aim[3];
        ASSERT_TRUE(leadTarget(c.from, c.target, c.vel, c.speed, aim));
        /* the shot and the target arrive at the aim point together */
        float shot = sqrtf((aim[0] - c.from[0]) * (aim[0] - c.from[0]) + (aim[1] - c.from[1]) * (aim[1] - c.from[1]) +
                           (aim[2] - c.from[2]) * (aim[2] - c.from[2])) /
                     c.speed;
        float vlen = sqrtf(c.vel[0] * c.vel[0] + c.vel[1] * c.vel[1] + c.vel[2] * c.vel[2]);
        float moved = sqrtf((aim[0] - c.target[0]) * (aim[0] - c.target[0]) +
                            (aim[1] - c.target[1]) * (aim[1] - c.target[1]) +
                            (aim[2] - c.target[2]) * (aim[2] - c.target[2])) /
                      vlen;
        EXPECT_NEAR(shot, moved, 1e-3f);
        EXPECT_GT(shot, 0);
    }
    /* an instant hit, or a target that stands, is aimed at itself */
    float from[3] = {0, 0, 0}, t[3] = {300, 100, 0}, v[3] = {0, 200, 0}, still[3] = {0, 0, 0}, aim[3];
    EXPECT_TRUE(leadTarget(from, t, v, 0, aim));
    EXPECT_EQ(aim[1], 100);
    EXPECT_TRUE(leadTarget(from, t, still, 650, aim));
    EXPECT_FLOAT_EQ(aim[0], 300);
    /* one that outruns the shot cannot be caught */
    float fast[3] = {900, 0, 0};
    EXPECT_FALSE(leadTarget(from, t, fast, 400, aim));

    float dir[3] = {1, 1, -1.41421356f}, pitch, yaw;
    viewAngles(dir, &pitch, &yaw);
    EXPECT_NEAR(yaw, 45, 1e-3);
    EXPECT_NEAR(pitch, 45, 1e-3) << "down is a positive pitch";
}

TEST(RangerAim, SkillShortensReactionAndNarrowsTheAim)
{
    for (int s = 0; s < 5; s++) {
        skillparams_t lo = skillParams((float)s), hi = skillParams((float)s + 1);
        EXPECT_LT(hi.reaction, lo.reaction);
        EXPECT_LT(hi.aimError, lo.aimError);
        EXPECT_GT(hi.turnRate, lo.turnRate);
    }
    /* the aim settles on a target tracked for a while */
    EXPECT_FLOAT_EQ(aimSettle(0), 1);
    EXPECT_FLOAT_EQ(aimSettle(-1), 1);
    for (float t = 0; t < 3; t += 0.5f)
        EXPECT_LT(aimSettle(t + 0.5f), aimSettle(t));
    EXPECT_GT(aimSettle(100), 0.3f) << "never a perfect aim";
    EXPECT_FLOAT_EQ(skillParams(-3).reaction, skillParams(0).reaction);
    EXPECT_FLOAT_EQ(skillParams(9).aimError, skillParams(5).aimError); /* x87 keeps extra bits now and then */
}

/* a projectile that will pass near the bot soon is dodged across its line,
 * to the side the bot stands on; one that misses, flies away or is still
 * far off in time is not */
TEST(RangerFight, SeesAProjectileComingAndTheWayOutOfItsLine)
{
    struct {
        const char *what;
        float pos[3], vel[3], at[3], radius, horizon;
        bool threat;
    } cases[] = {
        {"a rocket straight at him", {0, 0, 0}, {650, 0, 0}, {300, 0, 0}, 110, 0.8f, true},
        {"a rocket beside him", {0, 0, 0}, {650, 0, 0}, {300, 60, 0}, 110, 0.8f, true},
        {"a rocket at his feet", {0, 0, 40}, {600, 0, -100}, {400, -30, 0}, 110, 0.8f, true},
        {"a rocket far off his line", {0, 0, 0}, {650, 0, 0}, {300, 300, 0}, 110, 0.8f, false},
        {"a rocket flying away", {0, 0, 0}, {-650, 0, 0}, {300, 0, 0}, 110, 0.8f, false},
        {"a rocket a second and more away", {0, 0, 0}, {650, 0, 0}, {800, 0, 0}, 110, 0.8f, false},
        {"a grenade lying still", {0, 0, 0}, {0, 0, 0}, {20, 0, 0}, 130, 0.8f, false},
        {"no time to see it coming (skill 0)", {0, 0, 0}, {650, 0, 0}, {300, 0, 0}, 110, 0, false},
    };
    for (auto &c : cases) {
        float when = -1, away[2] = {0, 0};
        bool threat = projectileThreat(c.pos, c.vel, c.at, c.radius, c.horizon, &when, away);
        EXPECT_EQ(threat, c.threat) << c.what;
        if (!threat || !c.threat)
            continue;
        EXPECT_GT(when, 0) << c.what;
        EXPECT_LE(when, c.horizon) << c.what;
        EXPECT_NEAR(away[0] * away[0] + away[1] * away[1], 1, 1e-4f) << c.what;
        EXPECT_NEAR(away[0] * c.vel[0] + away[1] * c.vel[1], 0, 1e-3f) << c.what << ": across its line";
        /* the side he stands on, from the line's nearest point */
        float side = (c.at[0] - c.pos[0] - c.vel[0] * when) * away[0] + (c.at[1] - c.pos[1] - c.vel[1] * when) * away[1];
        EXPECT_GE(side, 0) << c.what << ": away from the line, not across it";
    }
    /* the further ahead a bot sees, the higher its skill; skill 0 never dodges */
    EXPECT_EQ(skillParams(0).dodge, 0);
    for (int k = 0; k < 5; k++)
        EXPECT_LT(skillParams((float)k).dodge, skillParams((float)k + 1).dodge);
}

/* the railgun fires only with the aim on him, the other weapons as soon as
 * the aim is near (wider by a splash); nearer is wider */
TEST(RangerFight, TheRailgunWaitsForTheAim)
{
    for (float range : {100.0f, 400.0f, 1200.0f}) {
        for (int w = 0; w < W_COUNT; w++) {
            if (w != W_RAILGUN) {
                EXPECT_LT(fireWithin(W_RAILGUN, range), fireWithin(w, range)) << w << " at " << range;
            }
            EXPECT_GT(fireWithin(w, range), fireWithin(w, range * 2)) << w << " at " << range;
            EXPECT_GT(fireWithin(w, range * 100), 0) << w;
        }
        EXPECT_GE(fireWithin(W_ROCKETLAUNCHER, range), fireWithin(W_CHAINGUN, range)) << range << ": splash";
    }
    /* a player 16 units across at 400 units is 2.3 degrees either side: the
     * railgun waits for about that */
    EXPECT_LT(fireWithin(W_RAILGUN, 400), 6);
    EXPECT_GT(fireWithin(W_RAILGUN, 400), atan2f(16, 400) * 57.29578f);
}

/* what a player holds, from his skin number: the game's weapon model number
 * in its second byte, his client number in the first */
TEST(RangerFight, TellsTheWeaponAPlayerShows)
{
    struct {
        int model;
        int weapon;
    } cases[] = {{1, W_BLASTER},      {2, W_SHOTGUN},        {3, W_SUPERSHOTGUN}, {4, W_MACHINEGUN},
                 {5, W_CHAINGUN},     {6, W_GRENADELAUNCHER}, {7, W_GRENADELAUNCHER}, {8, W_ROCKETLAUNCHER},
                 {9, W_HYPERBLASTER}, {10, W_RAILGUN},       {11, W_BFG},         {0, W_COUNT},
                 {12, W_COUNT},       {255, W_COUNT}};
    for (auto &c : cases)
        for (int client : {0, 5, 255})
            EXPECT_EQ(shownWeapon(c.model << 8 | client), c.weapon) << "model " << c.model << " client " << client;
}

/* the weapon in hand stays while it is nearly as good as the best (a change
 * costs the time to lower one and raise the other); the range to fight at
 * keeps a short weapon of his out of reach, and closes in under his splash */
TEST(RangerFight, WeaponAndRangeAgainstTheEnemysWeapon)
{
    needs_t n = fresh(100, 0);
    n.weapons[W_CHAINGUN] = n.weapons[W_HYPERBLASTER] = n.weapons[W_ROCKETLAUNCHER] = true;
    n.weapons[W_SUPERSHOTGUN] = n.weapons[W_RAILGUN] = true;
    n.ammo[A_BULLETS] = 100;
    n.ammo[A_CELLS] = 100;
    n.ammo[A_ROCKETS] = 10;
    n.ammo[A_SHELLS] = 20;
    n.ammo[A_SLUGS] = 10;
    EXPECT_EQ(chooseWeapon(n, 500, W_CHAINGUN), W_CHAINGUN) << "nearly as good as the rocket launcher";
    EXPECT_EQ(chooseWeapon(n, 500, W_BLASTER), bestWeapon(n, 500));
    EXPECT_EQ(chooseWeapon(n, 80, W_ROCKETLAUNCHER), bestWeapon(n, 80)) << "no rockets at arm's length";
    EXPECT_EQ(chooseWeapon(n, 2000, W_SUPERSHOTGUN), W_RAILGUN);
    /* a railgun against a super shotgun: beyond the shotgun's range */
    EXPECT_GT(fightRange(W_RAILGUN, W_SUPERSHOTGUN), kWeapons[W_SUPERSHOTGUN].bestRange);
    /* a rocket launcher: never inside its own splash */
    EXPECT_GT(fightRange(W_ROCKETLAUNCHER, W_COUNT), kWeapons[W_ROCKETLAUNCHER].minRange);
    /* a super shotgun against rockets: close in, where his splash hurts him too */
    EXPECT_LT(fightRange(W_SUPERSHOTGUN, W_ROCKETLAUNCHER), kWeapons[W_ROCKETLAUNCHER].minRange);
    /* breaking off: weak, and his weapon much the stronger */
    needs_t weak = fresh(65, 0);
    weak.weapons[W_SHOTGUN] = true;
    weak.ammo[A_SHELLS] = 20;
    ASSERT_FALSE(shouldRetreat(weak, 1));
    EXPECT_TRUE(shouldRetreatFrom(weak, W_ROCKETLAUNCHER));
    EXPECT_FALSE(shouldRetreatFrom(weak, W_BLASTER));
    EXPECT_FALSE(shouldRetreatFrom(weak, W_COUNT));
    EXPECT_FALSE(shouldRetreatFrom(fresh(100, 50), W_RAILGUN));
    EXPECT_TRUE(shouldRetreatFrom(fresh(20, 0), W_COUNT)) << "too weak whatever he holds";
}

TEST(RangerItems, ModelsAndNamesOfTheGame)
{
    const iteminfo_t *rl = itemForModel("models/weapons/g_rocket/tris.md2");
    ASSERT_NE(rl, nullptr);
    EXPECT_EQ(rl->cat, CAT_WEAPON);
    EXPECT_EQ(rl->which, W_ROCKETLAUNCHER);
    EXPECT_EQ(itemForModel("models/weapons/g_shotg2/tris.md2")->which, W_SUPERSHOTGUN);
    EXPECT_EQ(itemForModel("models/weapons/g_shotg/tris.md2")->which, W_SHOTGUN);
    EXPECT_EQ(itemForModel("models/items/healing/large/tris.md2")->amount, 25);
    EXPECT_EQ(itemForModel("players/male/tris.md2"), nullptr);
    EXPECT_EQ(itemForModel("*3"), nullptr);
    EXPECT_EQ(itemForName("rocket launcher")->which, W_ROCKETLAUNCHER);
}

}  // namespace

/* ---- the module on the stand-in engine ---- */

namespace {

/* the built module: beside the default module, in ranger/ */
std::string rangerFile()
{
    std::string pawn = pawnmodFile();
    size_t slash = pawn.rfind('/');
    if (slash == std::string::npos)
        return "";
    std::string f = pawn.substr(0, slash) + "/ranger/pawnmod" LIB_SUFFIX;
    return access(f.c_str(), R_OK) == 0 ? f : "";
}

/* a level "lvl" of two rooms far apart, the places of the entity string in
 * one of them (x offset 0: the west room, 2000: the east room) */
std::string levelIn(float x)
{
    char text[1024];
    snprintf(text, sizeof text,
             "{ \"classname\" \"worldspawn\" }\n"
             "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"%.0f 0 24\" }\n"
             "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"%.0f 512 24\" }\n"
             "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"%.0f 0 24\" }\n"
             "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"%.0f 512 24\" }\n"
             "{ \"classname\" \"item_health\" \"origin\" \"%.0f 256 16\" }\n"
             "{ \"classname\" \"weapon_shotgun\" \"origin\" \"%.0f 400 16\" }\n",
             x, x + 512, x + 512, x, x + 256, x + 100);
    return text;
}

class RangerModule : public ServerTest {
protected:
    /* the server with ranger installed and the two rooms; false: not built */
    bool start(Mode mode = PROXIED_FILE, std::vector<std::string> extra = {})
    {
        std::string f = rangerFile();
        if (f.empty())
            return false;
        installBotModule("ranger", f);
        std::vector<std::string> args = {"+set", "deathmatch", "1", "+set", "maxclients", "8", "+set", "sx_enumerate", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        startServer(args, mode);
        const float a0[3] = {-64, -64, 0}, a1[3] = {600, 600, 256};
        const float b0[3] = {1936, -64, 0}, b1[3] = {2600, 600, 256};
        eng_addRoom(a0, a1);
        eng_addRoom(b0, b1);
        return true;
    }
    void level(const std::string &ents)
    {
        writeFile("baseq2/maps/lvl.ent", ents);
        eng_execute("gamemap lvl");
        frames(50);
    }
    void bot(const std::string &name, const std::string &botinfo = "")
    {
        writeFile("sorvex/bots/" + name + ".bot", "[userinfo]\nname=" + name +
                                                     "\nskin=male/grunt\n[botinfo]\nmodule=ranger\nping=0\n" + botinfo);
        sv("@add " + name);
    }
    /* a level change: the module saves its graph */
    void leave()
    {
        eng_execute("gamemap q2dm1");
        frames(70);
    }
    std::string nav() { return fileExists("sorvex/bots/ranger/lvl.nav") ? readFile("sorvex/bots/ranger/lvl.nav") : ""; }
    /* the harm a player took: a hundred a death, and what his health lacks
     * of 100; -1 for nobody of that name */
    int hurtOf(const std::string &name)
    {
        for (const eng_player_t &p : eng_players())
            if (p.name == name)
                return p.deaths * 100 + (p.health < 100 ? 100 - p.health : 0);
        return -1;
    }
};

#define NEED_RANGER()                                                                                                 \
    if (!start())                                                                                                     \
    GTEST_SKIP() << "ranger not built"

/* the level's identity in a graph file: after the magic and the map name */
std::string checksumOf(const std::string &file)
{
    constexpr size_t at = 8 + sizeof(navgraph_t::map);
    if (file.size() < at + sizeof(navgraph_t::checksum))
        return "?";
    return std::string(file.c_str() + at);
}

std::unique_ptr<navgraph_t> graphOf(const std::string &file)
{
    auto g = std::make_unique<navgraph_t>();
    if (!navRead(g.get(), (const unsigned char *)file.data(), file.size(), "lvl", checksumOf(file).c_str()))
        return nullptr;
    return g;
}

/* another level installed under the same name gets a graph of its own: the
 * graph of the first is neither reused nor added to */
TEST_F(RangerModule, AnotherLevelOfTheSameNameIsLearnedAfresh)
{
    NEED_RANGER();
    level(levelIn(0));
    bot("Rng1");
    frames(200);
    leave();
    std::string first = nav();
    ASSERT_FALSE(first.empty()) << "no graph saved\n" << console();
    EXPECT_NE(checksumOf(first), "") << "the graph does not tell its level";

    level(levelIn(2000));
    frames(200);
    leave();
    std::string second = nav();
    ASSERT_FALSE(second.empty());
    EXPECT_NE(checksumOf(second), checksumOf(first));
    auto g = graphOf(second);
    ASSERT_NE(g, nullptr);
    int west = 0;
    for (int i = 0; i < g->numnodes; i++)
        west += g->nodes[i].o[0] < 1000;
    EXPECT_EQ(west, 0) << "the first level's graph was taken for the second's";
    EXPECT_GT(g->numnodes - west, 10);

    /* the same level again: the same identity */
    level(levelIn(2000));
    frames(30);
    leave();
    EXPECT_EQ(checksumOf(nav()), checksumOf(second));
}

/* a save that cannot be written leaves the file saved before as it was,
 * and says so */
TEST_F(RangerModule, AFailedSaveKeepsTheSavedGraphAndSaysSo)
{
    NEED_RANGER();
#ifdef _WIN32
    GTEST_SKIP() << "no limit on a file's size to make a write fail on Windows";
#else
    const std::string old = "a graph saved before, of a level since changed";
    writeFile("sorvex/bots/ranger/lvl.nav", old);
    level(levelIn(0));
    bot("Rng1");
    frames(150);
    /* no file of the process may grow beyond 200 bytes while it saves */
    struct rlimit was;
    getrlimit(RLIMIT_FSIZE, &was);
    struct rlimit small = was;
    small.rlim_cur = 200;
    void (*before)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    testing::internal::CaptureStderr();
    leave();
    std::string said = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, before);
    EXPECT_EQ(nav(), old) << "the failed save destroyed the file saved before";
    EXPECT_NE(said.find("ranger: writing " + base() + "/sorvex/bots/ranger/lvl.nav failed"), std::string::npos)
        << said;
    EXPECT_FALSE(fileExists("sorvex/bots/ranger/lvl.nav.part"));

    /* room again: the next save replaces it */
    level(levelIn(0));
    frames(30);
    leave();
    EXPECT_NE(graphOf(nav()), nullptr);
#endif
}

/* team play by skin (dmflags 64) or by model (128): a human in the bot's
 * room, standing still in its sight; the game counts a player of the same
 * skin (whatever the model) as one of the bot's side with 64, of the same
 * model (whatever the skin) with 128.  With the proxy's services the bot
 * asks the game's own team test; ranger_ext 0 plays as on a proxy without
 * them, by its own reading of the players' skins (the bot is male/grunt) */
struct TeamCase {
    const char *humanSkin;
    const char *ext;
    const char *dmflags;
    bool shot; /* the bot fires on him */
};

class RangerTeams : public RangerModule, public ::testing::WithParamInterface<TeamCase> {};

TEST_P(RangerTeams, ShootsTheOtherSideOnly)
{
    const TeamCase &c = GetParam();
    /* a key the module reads from the server's info only when listed */
    writeFile("sorvex/sorvex.ini", "ranger_ext\n");
    if (!start(PROXIED_FILE, {"+set", "dmflags", c.dmflags, "+set", "ranger_ext", c.ext}))
        GTEST_SKIP() << "ranger not built";
    level(levelIn(0));
    int human = join("Target", std::string("\\skin\\") + c.humanSkin);
    ASSERT_GE(human, 0);
    bot("Rng1");
    frames(400);
    int hurt = hurtOf("Target");
    ASSERT_GE(hurt, 0) << eng_report();
    ASSERT_GE(hurtOf("Rng1"), 0) << eng_report();
    if (c.shot)
        EXPECT_GT(hurt, 0) << "the bot never fired on the other side\n" << eng_report();
    else
        EXPECT_EQ(hurt, 0) << "the bot fired on its own side\n" << eng_report();
}

INSTANTIATE_TEST_SUITE_P(
    Skins, RangerTeams,
    ::testing::Values(TeamCase{"female/grunt", "1", "64", false}, /* same skin, other model: his side */
                      TeamCase{"male/grunt", "1", "64", false}, TeamCase{"male/cipher", "1", "64", true},
                      TeamCase{"male/grunt", "0", "64", false}, /* without the proxy's services */
                      TeamCase{"female/grunt", "0", "64", false}, TeamCase{"female/cipher", "0", "64", true},
                      TeamCase{"male/cipher", "1", "128", false}, /* same model, other skin: his side */
                      TeamCase{"female/grunt", "1", "128", true}, TeamCase{"male/cipher", "0", "128", false},
                      TeamCase{"female/grunt", "0", "128", true}),
    [](const ::testing::TestParamInfo<TeamCase> &i) {
        std::string n = std::string(i.param.humanSkin) + (i.param.ext[0] == '1' ? "_services" : "_versionOne") +
                        (i.param.dmflags[0] == '1' ? "_byModel" : "");
        for (char &ch : n)
            if (ch == '/')
                ch = '_';
        return n;
    });

/* team play: one of the bot's side stands between it and one of the other
 * side, all three in a row; the bot fights the other one but never fires
 * while its side's player is in the line of its view */
TEST_F(RangerModule, NeverShootsThroughOneOfItsSide)
{
    writeFile("sorvex/sorvex.ini", "ranger_ext\n");
    if (!start(PROXIED_FILE, {"+set", "dmflags", "64"}))
        GTEST_SKIP() << "ranger not built";
    /* the spawn points in the order the players come in: his side's, the
     * other side's, the bot's */
    level("{ \"classname\" \"worldspawn\" }\n"
          "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"260 300 24\" }\n"
          "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"520 300 24\" }\n"
          "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 300 24\" \"angle\" \"0\" }\n");
    ASSERT_GE(join("Mate", "\\skin\\female/grunt"), 0);
    ASSERT_GE(join("Other", "\\skin\\male/cipher"), 0);
    bot("Rng1", "skill=5\n");
    frames(400);
    int mate = hurtOf("Mate"), other = hurtOf("Other");
    ASSERT_GE(mate, 0) << eng_report();
    ASSERT_GE(other, 0) << eng_report();
    EXPECT_EQ(mate, 0) << "a shot through one of its side\n" << eng_report();
    EXPECT_GT(other, 0) << "the bot never fought the other side\n" << eng_report();
}

}  // namespace

/* the module's own still time, measured as the witness measures it */
TEST(RangerProgress, NoNetProgressIsStillTimeAndBouncingMakesNone)
{
    /* where the player is at frame f */
    struct {
        const char *what;
        float (*x)(int f), (*y)(int f), (*z)(int f);
        bool asked;
        int stuck, waiting; /* frames of 60 */
    } cases[] = {
        {"walking", [](int f) { return 20.0f * f; }, [](int) { return 0.0f; }, [](int) { return 24.0f; }, true, 0, 0},
        {"pushing a wall", [](int) { return 0.0f; }, [](int) { return 0.0f; }, [](int) { return 24.0f; }, true, 60, 0},
        {"standing", [](int) { return 0.0f; }, [](int) { return 0.0f; }, [](int) { return 24.0f; }, false, 0, 60},
        {"bouncing in an updraft", [](int) { return 0.0f; }, [](int) { return 0.0f; },
         [](int f) { return 24 + 80 * sinf(f * 0.314159f) * sinf(f * 0.314159f); }, true, 60, 0},
        {"jittering across", [](int) { return 0.0f; }, [](int f) { return f % 2 ? 28.0f : 0.0f; },
         [](int) { return 24.0f; }, true, 60, 0},
        {"riding a lift up", [](int) { return 0.0f; }, [](int) { return 0.0f; },
         [](int f) { return 24.0f + 20 * f; }, false, 0, 0},
    };
    for (auto &c : cases) {
        stilltrail_t t;
        memset(&t, 0, sizeof t);
        for (int f = 0; f < 60; f++) {
            float o[3] = {c.x(f), c.y(f), c.z(f)};
            trailAdd(&t, o, c.asked);
        }
        EXPECT_EQ(t.stuck, c.stuck) << c.what;
        EXPECT_EQ(t.waiting, c.waiting) << c.what;
    }
    /* a death starts the window again */
    stilltrail_t t;
    memset(&t, 0, sizeof t);
    float o[3] = {0, 0, 24};
    for (int f = 0; f < 20; f++)
        trailAdd(&t, o, true);
    trailRestart(&t);
    for (int f = 0; f < 20; f++)
        trailAdd(&t, o, true);
    EXPECT_EQ(t.stuck, 0);
}

TEST(RangerSkill, ReadsNumbersOnly)
{
    struct {
        const char *text;
        bool number;
        float skill;
    } cases[] = {{"3", true, 3},     {"2.5", true, 2.5f}, {"7", true, 5},    {"-1", true, 0},  {" 4 ", true, 4},
                 {"nan", false, 0},  {"NaN", false, 0},   {"inf", false, 0}, {"-inf", false, 0}, {"", false, 0},
                 {"abc", false, 0},  {"3x", false, 0},    {"1e40", false, 0}};
    for (auto &c : cases) {
        float skill = -7;
        EXPECT_EQ(parseSkill(c.text, &skill), c.number) << c.text;
        EXPECT_EQ(skill, c.number ? c.skill : -7) << c.text;
    }
}

/* the module's clock steps a frame's tenth of a second at any uptime: after
 * a day, ten days, three years, and at the frame counter's last frames */
TEST(RangerClock, StepsATenthOfASecondAtAnyUptime)
{
    const unsigned frames[] = {0u, 1u, 864000u, 8640000u, 1000000000u, 4294967294u};
    for (unsigned f : frames) {
        double t = gameSeconds(f), next = gameSeconds(f + 1);
        EXPECT_NEAR(next - t, 0.1, 1e-6) << "frame " << f;
        EXPECT_NEAR(t, f / 10.0, 1e-3) << "frame " << f;
    }
}

/* ---- ways: their costs, ladders ---- */

namespace {

float straight(const float *a, const float *b)
{
    return sqrtf((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

/* the costs of the ways from one node to all: a place just over a ledge
 * from below it is as far as the way round by the stairs; the way a search
 * of all the costs found is the cheapest, and of a long way the first part
 * is kept */
TEST(RangerWays, CostsAreThoseOfTheWayThere)
{
    Learned L;
    navgraph_t *g = L.g;
    int below = L.nodeNear(300, -100, -72), above = L.nodeNear(200, -100, 24), east = L.nodeNear(950, 100, -72);
    ASSERT_NE(below, kNoNode);
    ASSERT_NE(above, kNoNode);
    ASSERT_NE(east, kNoNode);
    std::vector<uint32_t> cost(kMaxNodes);
    navCosts(g, below, cost.data());
    ASSERT_NE(cost[above], kUnreached);
    ASSERT_NE(cost[east], kUnreached);
    EXPECT_GT(cost[above], 3 * straight(g->nodes[below].o, g->nodes[above].o)) << "up the ledge, not round";
    EXPECT_LT(cost[east], cost[above]) << "the far end of the hall is nearer by the way";

    int16_t path[kMaxPath];
    int n = navCostsPath(g, above, path, kMaxPath);
    ASSERT_GT(n, 2);
    EXPECT_EQ(path[0], below);
    EXPECT_EQ(path[n - 1], above);
    uint32_t sum = 0;
    for (int i = 1; i < n; i++) {
        const navlink_t *l = navFindLink(g, path[i - 1], path[i]);
        ASSERT_NE(l, nullptr) << "no link between the way's nodes " << i - 1 << " and " << i;
        sum += l->cost;
    }
    EXPECT_EQ(sum, cost[above]);
    /* the same way, cut: its first nodes */
    int16_t part[4];
    ASSERT_EQ(navCostsPath(g, above, part, 4), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(part[i], path[i]);

    /* a node no link reaches */
    float far[3] = {5000, 5000, 24};
    int alone = navAddNode(g, far, 0);
    navCosts(g, below, cost.data());
    EXPECT_EQ(cost[alone], kUnreached);
    EXPECT_EQ(navCostsPath(g, alone, path, kMaxPath), 0);
}

/* a floor, a block 200 high east of it whose only way up is a ladder on
 * its west face */
void buildLadderLevel(level_t &lv)
{
    lv.solid(-256, -256, -16, 512, 256, 0);
    lv.solid(256, -256, 0, 512, 256, 200);
    lv.boxes.push_back({{248, -32, 0}, {256, 32, 200}, kContentsSolid | kContentsLadder, 0});
}

TEST(RangerWays, LaddersAreClimbed)
{
    level_t lv;
    buildLadderLevel(lv);
    navworld_t w = {levelTrace, levelContents, levelMoverBox, &lv};
    auto g = std::make_unique<navgraph_t>();
    navClear(g.get(), "ladder", "");
    float seed[3] = {0, 0, 24};
    int foot = navSeed(g.get(), &w, seed, NODE_SPAWN);
    ASSERT_NE(foot, kNoNode);
    for (int i = 0; i < 100000 && navLearn(g.get(), &w, 64) > 0; i++) {
    }
    float p[3] = {400, 0, 224};
    int top = navNearest(g.get(), p, 160, 16);
    ASSERT_NE(top, kNoNode) << "nothing learned on the block";
    int16_t path[kMaxPath];
    int n = navPath(g.get(), foot, top, path, kMaxPath);
    ASSERT_GT(n, 1) << "no way up";
    int ladders = 0;
    for (int i = 1; i < n; i++) {
        const navlink_t *l = navFindLink(g.get(), path[i - 1], path[i]);
        if (l->kind != LINK_LADDER)
            continue;
        ladders++;
        /* from in front of the ladder to the block's top over it */
        EXPECT_LT(g->nodes[path[i - 1]].o[0], 248);
        EXPECT_LT(fabsf(g->nodes[path[i - 1]].o[1]), 32 + 16 + 1);
        EXPECT_NEAR(g->nodes[path[i]].o[2], 224, 1);
        EXPECT_GT(g->nodes[path[i]].o[0], 256);
    }
    EXPECT_EQ(ladders, 1);
    /* the wall beside the ladder is no way up: a ladder link starts where
     * a probe's step (across, or aslant) runs into the ladder */
    for (int i = 0; i < g->numnodes; i++)
        for (int k = 0; k < g->nodes[i].nlinks; k++) {
            if (g->nodes[i].links[k].kind == LINK_LADDER) {
                EXPECT_LT(fabsf(g->nodes[i].o[1]), 32 + 16 + kProbeStep) << "a ladder link off the ladder";
            }
        }
    EXPECT_GT(navPath(g.get(), top, foot, path, kMaxPath), 1) << "no way down";
}

/* a pad that throws straight up beside the balcony: a player who steers
 * in the air toward the balcony lands on it, and that is a way */
TEST(RangerWays, StraightUpPadsAreWaysBySteeringInTheAir)
{
    Learned L;
    navpad_t up = {{-150, 420, 0}, {-110, 460, 16}, {0, 0, 700}};
    float land[kPadSteerWays][3];
    ASSERT_FALSE(navPadLanding(&L.w, &up, land[0])) << "it throws straight up";
    int n = navPadSteered(&L.w, &up, land, kPadSteerWays);
    ASSERT_GT(n, 0) << "no landing steered to";
    bool balcony = false;
    for (int k = 0; k < n; k++) {
        EXPECT_GT(land[k][2], 24 + kJumpReach) << "a landing no higher than a jump";
        EXPECT_TRUE(navPadReaches(&L.w, &up, land[k]));
        balcony |= land[k][0] < -160 && fabsf(land[k][2] - 184) < 2;
    }
    EXPECT_TRUE(balcony) << "not onto the balcony";
    float nowhere[3] = {900, 100, -72}; /* the hall, far beyond */
    EXPECT_FALSE(navPadReaches(&L.w, &up, nowhere)) << "a place out of the throw's reach";

    EXPECT_EQ(navPads(L.g, &L.w, &up, 1), 1);
    int pad = L.nodeNear(-130, 440, 24);
    ASSERT_NE(pad, kNoNode);
    bool onto = false;
    for (int k = 0; k < L.g->nodes[pad].nlinks; k++) {
        const navlink_t &l = L.g->nodes[pad].links[k];
        const float *to = L.g->nodes[l.to].o;
        if (l.kind == LINK_PUSH)
            onto |= to[0] < -160 && fabsf(to[2] - 184) < 2;
    }
    EXPECT_TRUE(onto) << "no push link onto the balcony";
}

/* a player where the graph knows nothing yet: the learning in turn goes on
 * from the seeds queued before; learning where he is makes ways around him
 * at once, and the learning in turn does not probe those nodes again */
TEST(RangerWays, LearnsFirstWhereAPlayerIs)
{
    level_t lv;
    buildLevel(lv);
    navworld_t w = {levelTrace, levelContents, levelMoverBox, &lv};
    float seedA[3] = {0, 0, 24}, here[3] = {900, -150, -72};
    struct run_t {
        bool near;
        bool reached;
    } runs[] = {{false, false}, {true, true}};
    for (const run_t &r : runs) {
        auto g = std::make_unique<navgraph_t>();
        navClear(g.get(), "rtest", "");
        ASSERT_NE(navSeed(g.get(), &w, seedA, NODE_SPAWN), kNoNode);
        int at = navSeed(g.get(), &w, here, 0);
        ASSERT_NE(at, kNoNode);
        for (int k = 0; k < 4; k++) {
            if (r.near)
                navLearnNear(g.get(), &w, here, 48);
            else
                navLearn(g.get(), &w, 48);
        }
        std::vector<uint32_t> cost(kMaxNodes);
        navCosts(g.get(), at, cost.data());
        int reach = 0;
        for (int i = 0; i < g->numnodes; i++)
            reach += cost[i] != kUnreached && straight(g->nodes[i].o, here) > 90;
        EXPECT_EQ(reach > 0, r.reached) << (r.near ? "learning where he is" : "learning in turn") << ": " << reach
                                        << " nodes over 90 units off within reach";
        /* on to the end in turn: nothing probed twice, the file form takes it */
        for (int i = 0; i < 100000 && navLearn(g.get(), &w, 64) > 0; i++) {
        }
        for (int i = 0; i < g->numnodes; i++)
            ASSERT_EQ(g->nodes[i].probed, kProbeDirs) << "node " << i;
        std::vector<unsigned char> buf(navFileSize(g.get()));
        ASSERT_EQ(navWrite(g.get(), buf.data(), buf.size()), buf.size());
        auto back = std::make_unique<navgraph_t>();
        EXPECT_TRUE(navRead(back.get(), buf.data(), buf.size(), "rtest", ""));
    }
}

/* a player seen near a node but in the air (the top of a jump beside a
 * ledge) did not stand there: no link to it; standing there, as on a lift
 * the probes do not know, he did */
TEST(RangerWays, SeenInTheAirIsNoWay)
{
    struct {
        bool onGround;
        bool link;
    } cases[] = {{false, false}, {true, true}};
    for (auto &c : cases) {
        auto g = std::make_unique<navgraph_t>();
        navClear(g.get(), "m", "");
        level_t lv;
        navworld_t w = {levelTrace, levelContents, levelMoverBox, &lv};
        float a[3] = {0, 0, 24}, ledge[3] = {20, 0, 100}, seen[3] = {20, 0, 96};
        int from = navAddNode(g.get(), a, 0);
        int to = navAddNode(g.get(), ledge, 0);
        int at = navObserve(g.get(), &w, from, seen, c.onGround);
        EXPECT_EQ(navFindLink(g.get(), from, to) != nullptr, c.link) << (c.onGround ? "standing" : "in the air");
        EXPECT_EQ(at, c.link ? to : from) << (c.onGround ? "standing" : "in the air");
    }
}

/* a plat whose box is thin and whose travel the level sets (its height):
 * a ride up by that travel onto the ledge beside it; by its box alone,
 * none */
float platRise(int mover, void *)
{
    return mover == 3 ? 160 : -1;
}

TEST(RangerWays, PlatsRideAsFarAsTheLevelSays)
{
    struct {
        float (*rise)(int, void *);
        bool way;
    } cases[] = {{nullptr, false}, {platRise, true}};
    for (auto &c : cases) {
        level_t lv;
        lv.solid(-256, -256, -16, 256, 256, 0);    /* the floor */
        lv.solid(-256, -256, 0, -160, 256, 168);   /* the ledge */
        lv.solid(-160, -40, -24, -96, 40, 8, 3);   /* the plat, down */
        navworld_t w = {levelTrace, levelContents, levelMoverBox, &lv, c.rise};
        auto g = std::make_unique<navgraph_t>();
        navClear(g.get(), "plat", "");
        float seed[3] = {100, 0, 24};
        int floor = navSeed(g.get(), &w, seed, NODE_SPAWN);
        ASSERT_NE(floor, kNoNode);
        for (int i = 0; i < 100000 && navLearn(g.get(), &w, 64) > 0; i++) {
        }
        float p[3] = {-208, 100, 192};
        int top = navNearest(g.get(), p, 64, 16);
        int16_t path[kMaxPath];
        int n = top == kNoNode ? 0 : navPath(g.get(), floor, top, path, kMaxPath);
        EXPECT_EQ(n > 1, c.way) << (c.rise ? "the level's travel" : "the box alone");
        bool ride = false;
        for (int i = 1; i < n; i++)
            ride |= navFindLink(g.get(), path[i - 1], path[i])->kind == LINK_RIDE;
        EXPECT_EQ(ride, c.way);
    }
}

/* wedged: asking to move for 10 s and never 64 units from one place,
 * whatever it does there (jumps, sidesteps); waiting (nothing asked),
 * walking on, or a death in between is not */
TEST(RangerWays, WedgedIsTenSecondsInOnePlace)
{
    struct {
        const char *what;
        float step;     /* units across a frame */
        float hop;      /* units up every other frame */
        bool asked;
        int deathAt;    /* frame, -1 none */
        bool wedged;
    } cases[] = {{"stuck", 0, 0, true, -1, true},           {"jumping in place", 0, 40, true, -1, true},
                 {"sidestepping at a wall", 3, 0, true, -1, true}, {"waiting", 0, 0, false, -1, false},
                 {"walking", 10, 0, true, -1, false},       {"a death between", 0, 0, true, 60, false}};
    for (auto &c : cases) {
        wedge_t w;
        memset(&w, 0, sizeof w);
        bool wedged = false;
        for (int f = 0; f < kWedgedFrames + 10; f++) {
            if (f == c.deathAt)
                w.frames = 0;
            /* a sidestep goes back and forth over 8 frames */
            float across = c.step >= 10 ? c.step * f : c.step * (f % 8 < 4 ? f % 8 : 8 - f % 8);
            float o[3] = {across, 0, 24 + ((f & 1) ? c.hop : 0)};
            wedged = wedgeAdd(&w, o, c.asked);
        }
        EXPECT_EQ(wedged, c.wedged) << c.what;
    }
}

/* a bot standing well below both ends of the link it follows fell off it
 * (a leap short of its ledge): the link failed, though the fall was
 * progress; not on a drop's lower end, nor where it began the link already
 * low (a way chosen from a node above it) */
TEST(RangerWays, AFallOffALinkFailsIt)
{
    struct {
        const char *what;
        float startZ, fromZ, toZ, z;
        bool fell;
    } cases[] = {{"a leap short of its ledge", 312, 312, 344, 152, true},
                 {"on the leap's way", 312, 312, 344, 330, false},
                 {"at a drop's lower end", 344, 344, 152, 152, false},
                 {"past a drop's lower end", 344, 344, 152, 40, true},
                 {"begun below its start already", 152, 312, 344, 152, false},
                 {"a step lower", 312, 312, 312, 280, false}};
    for (auto &c : cases)
        EXPECT_EQ(navFellOff(c.startZ, c.fromZ, c.toZ, c.z), c.fell) << c.what;
}

/* a graph learned from one seed on a level of boxes (with crouching where
 * low is set) */
struct Ways {
    level_t lv;
    navworld_t w;
    std::unique_ptr<navgraph_t> g{new navgraph_t};
    int seed = kNoNode;
    void learn(const float *at, bool low)
    {
        w = {levelTrace, levelContents, levelMoverBox, &lv, nullptr, low ? levelTraceLow : nullptr};
        navClear(g.get(), "ways", "");
        seed = navSeed(g.get(), &w, at, NODE_SPAWN);
        ASSERT_NE(seed, kNoNode);
        for (int i = 0; i < 100000 && navLearn(g.get(), &w, 64) > 0; i++) {
        }
    }
    int near(float x, float y, float z) const
    {
        float p[3] = {x, y, z};
        return navNearest(g.get(), p, 48, 30);
    }
    /* the way from a to b, as kinds of link; empty where there is none */
    std::vector<int> way(int a, int b) const
    {
        int16_t path[kMaxPath];
        int n = a == kNoNode || b == kNoNode ? 0 : navPath(g.get(), a, b, path, kMaxPath);
        std::vector<int> k;
        for (int i = 1; i < n; i++)
            k.push_back(navFindLink(g.get(), path[i - 1], path[i])->kind);
        return k;
    }
};

/* upper floors are often left by a fall: a ledge 500 over the floor below
 * is a way down, dearer than its length by what the fall hurts; one of 900
 * is none */
TEST(RangerWays, DeepDropsAreWaysDownAndCostTheirHurt)
{
    struct {
        float depth;
        bool way;
    } cases[] = {{200, true}, {500, true}, {900, false}};
    for (auto &c : cases) {
        Ways W;
        W.lv.solid(-128, -128, -16, 128, 128, 0);                         /* the ledge */
        W.lv.solid(128, -256, -c.depth - 16, 640, 256, -c.depth);          /* the floor below */
        float at[3] = {0, 0, 24};
        W.learn(at, false);
        int below = W.near(400, 0, 24 - c.depth);
        std::vector<int> k = W.way(W.seed, below);
        EXPECT_EQ(!k.empty(), c.way) << "a ledge " << c.depth << " high";
        if (!c.way || k.empty())
            continue;
        EXPECT_TRUE(has(k, LINK_DROP)) << "a ledge " << c.depth << " high";
        for (int i = 0; i < W.g->numnodes; i++)
            for (int j = 0; j < W.g->nodes[i].nlinks; j++) {
                const navlink_t &l = W.g->nodes[i].links[j];
                float fall = W.g->nodes[i].o[2] - W.g->nodes[l.to].o[2];
                if (l.kind != LINK_DROP || fall < c.depth - 1)
                    continue;
                float length = straight(W.g->nodes[i].o, W.g->nodes[l.to].o);
                EXPECT_GE(l.cost, length + 16 + 8 * navFallDamage(fall) - 1) << "a fall of " << fall;
                if (c.depth > 300) {
                    EXPECT_GT(navFallDamage(fall), 0) << "the game hurts a fall of " << fall;
                }
            }
    }
}

/* a gap a running jump clears (over a pit, or over what hurts) is a way
 * across, both ways (to a far side a little higher too: the game's player
 * steps up onto a ledge in the air); one too wide for a jump, or a wall
 * over the gap, is none */
TEST(RangerWays, RunningJumpsCrossGaps)
{
    struct {
        const char *what;
        float gap;
        bool wall; /* a wall over the gap, up to the ceiling's height */
        bool lava; /* lava under the gap instead of a pit */
        float rise; /* the far side higher by this */
        bool way;
    } cases[] = {{"a gap of 120 over a pit", 120, false, false, 0, true},
                 {"a gap of 120 over lava", 120, false, true, 0, true},
                 {"a gap of 120 to a side 50 higher", 120, false, false, 50, true},
                 {"a gap of 400", 400, false, false, 0, false},
                 {"a wall over the gap", 120, true, false, 0, false}};
    for (auto &c : cases) {
        Ways W;
        W.lv.solid(-256, -128, -16, 0, 128, 0);              /* this side */
        W.lv.solid(c.gap, -128, -16, c.gap + 256, 128, c.rise); /* the other side */
        if (c.lava)
            W.lv.boxes.push_back({{0, -128, -200}, {c.gap, 128, -100}, kContentsLava, 0});
        if (c.wall)
            W.lv.solid(c.gap / 2 - 8, -128, 0, c.gap / 2 + 8, 128, 400);
        float at[3] = {-128, 0, 24};
        W.learn(at, false);
        int there = W.near(c.gap + 128, 0, 24 + c.rise);
        if (!c.way) {
            EXPECT_TRUE(W.way(W.seed, there).empty()) << c.what;
            continue;
        }
        ASSERT_NE(there, kNoNode) << c.what << ": nothing learned across";
        std::vector<int> k = W.way(W.seed, there);
        EXPECT_TRUE(has(k, LINK_LEAP)) << c.what;
        EXPECT_TRUE(has(W.way(there, W.seed), LINK_LEAP)) << c.what << ": no way back";
    }
}

/* a passage under a low ceiling (40 over the floor: a standing player's box
 * is 56 high, a crouching one's 28) and a thing in it are reached
 * crouching: its nodes are crawl nodes; without crouching they are not */
TEST(RangerWays, LowPassagesAreCrawled)
{
    for (bool low : {false, true}) {
        Ways W;
        W.lv.solid(-256, -256, -16, 256, 256, 0);     /* room one */
        W.lv.solid(256, -32, -16, 512, 32, 0);        /* the passage's floor */
        W.lv.solid(256, -32, 40, 512, 32, 56);        /* its low ceiling */
        W.lv.solid(256, -256, -16, 512, -32, 200);    /* its walls */
        W.lv.solid(256, 32, -16, 512, 256, 200);
        W.lv.solid(512, -256, -16, 1024, 256, 0);     /* room two */
        float at[3] = {0, 0, 24};
        W.learn(at, low);
        float thing[3] = {384, 0, 24};                /* in the passage */
        int n = navSeed(W.g.get(), &W.w, thing, NODE_ITEM);
        EXPECT_EQ(n != kNoNode, low) << (low ? "crouching" : "standing only");
        if (n != kNoNode) {
            EXPECT_TRUE(W.g->nodes[n].flags & NODE_DUCK);
        }
        int beyond = W.near(768, 0, 24);
        EXPECT_EQ(!W.way(W.seed, beyond).empty(), low) << (low ? "crouching" : "standing only");
        if (!low)
            continue;
        ASSERT_NE(beyond, kNoNode);
        EXPECT_FALSE(W.g->nodes[beyond].flags & NODE_DUCK) << "room two is stood in";
        EXPECT_FALSE(W.way(beyond, W.seed).empty()) << "no way back";
        int crawl = 0;
        for (int i = 0; i < W.g->numnodes; i++)
            if (W.g->nodes[i].flags & NODE_DUCK) {
                crawl++;
                EXPECT_GT(W.g->nodes[i].o[0], 256 - kPlayerMaxs[0] - 1) << "a crawl node outside the passage";
                EXPECT_LT(W.g->nodes[i].o[0], 512 + kPlayerMaxs[0] + 1) << "a crawl node outside the passage";
            }
        EXPECT_GT(crawl, 2);
        /* a player seen crouching where the graph had no node: a crawl node */
        auto seen = std::make_unique<navgraph_t>();
        navClear(seen.get(), "ways", "");
        float before[3] = {200, 0, 24}, crouching[3] = {300, 0, 24};
        int from = navAddNode(seen.get(), before, 0);
        int there = navObserve(seen.get(), &W.w, from, crouching, true);
        ASSERT_NE(there, from);
        EXPECT_TRUE(seen->nodes[there].flags & NODE_DUCK) << "seen crouching in the passage";
    }
}

/* a thing in a corner, where no player's box fits at its own place, has a
 * node beside it within a reach of it (40 across) */
TEST(RangerWays, ThingsInCornersHaveANodeBeside)
{
    Ways W;
    W.lv.solid(-256, -256, -16, 256, 256, 0);
    W.lv.solid(256, -256, -16, 300, 256, 200);  /* a wall east */
    W.lv.solid(-256, 256, -16, 256, 300, 200);  /* a wall north */
    float at[3] = {0, 0, 24};
    W.learn(at, false);
    float corner[3] = {250, 250, 24};
    int n = navSeed(W.g.get(), &W.w, corner, NODE_ITEM);
    ASSERT_NE(n, kNoNode);
    EXPECT_LT(hypotf(W.g->nodes[n].o[0] - corner[0], W.g->nodes[n].o[1] - corner[1]), 40);
    EXPECT_TRUE(W.g->nodes[n].flags & NODE_ITEM);
    float wall[3] = {280, 0, 24}; /* inside the wall: nowhere beside it either */
    EXPECT_EQ(navSeed(W.g.get(), &W.w, wall, NODE_ITEM), kNoNode);
}

}  // namespace

/* the search a step at a time closes the nodes navCosts closes, in the order
 * of their costs, each with navCosts's cost and way once closed; every node
 * not closed costs the frontier at least; run to its end it is navCosts.
 * From several places of the learned level, and again once links failed
 * and were given up (a way round) */
TEST(RangerWays, ASearchAStepAtATimeIsTheSearchOfAll)
{
    Learned L;
    navgraph_t *g = L.g;
    const float from[][3] = {{0, 0, 24}, {950, 100, -72}, {0, 650, 24}, {-200, 350, 184}, {300, -100, -72}};
    std::vector<uint32_t> all(kMaxNodes);
    int16_t way[kMaxPath], wayAll[kMaxPath];
    for (int round = 0; round < 2; round++) {
        for (const auto &f : from) {
            int a = L.nodeNear(f[0], f[1], f[2]);
            ASSERT_NE(a, kNoNode);
            navCosts(g, a, all.data());
            std::vector<std::vector<int16_t>> ways(g->numnodes);
            for (int n = 0; n < g->numnodes; n++)
                ways[n].assign(wayAll, wayAll + navCostsPath(g, n, wayAll, kMaxPath));
            navCostsBegin(g, a);
            std::vector<bool> closed(g->numnodes);
            uint32_t last = 0;
            int count = 0;
            for (int n = navCostsNext(); n != kNoNode; n = navCostsNext(), count++) {
                ASSERT_FALSE(closed[n]) << "node " << n << " closed twice";
                closed[n] = true;
                ASSERT_EQ(navCostOf(n), all[n]) << "from " << a << " to " << n;
                ASSERT_GE(navCostOf(n), last) << "closed before a cheaper one: " << n;
                last = navCostOf(n);
                std::vector<int16_t> w(way, way + navCostsPath(g, n, way, kMaxPath));
                ASSERT_EQ(w, ways[n]) << "the way from " << a << " to " << n;
                /* a node further on: not closed yet, at the frontier at least */
                int later = (n * 7 + 3) % g->numnodes;
                if (!closed[later]) {
                    EXPECT_EQ(navCostOf(later), kUnreached);
                    EXPECT_GE(all[later], navCostsFrontier()) << "from " << a << ": " << later;
                }
            }
            EXPECT_EQ(navCostsFrontier(), kUnreached);
            int reached = 0;
            for (int n = 0; n < g->numnodes; n++) {
                EXPECT_EQ(closed[n], all[n] != kUnreached) << "from " << a << ": " << n;
                reached += all[n] != kUnreached;
            }
            EXPECT_EQ(count, reached);
            EXPECT_GT(reached, 100) << "from " << a;
        }
        /* the ways out of room A's first node given up */
        int a = L.nodeNear(0, 0, 24);
        for (int k = 0; k < g->nodes[a].nlinks - 1; k++)
            for (int f = 0; f < kLinkDisabledFails; f++)
                navLinkFailed(g, a, g->nodes[a].links[k].to);
    }
    /* from no node: nothing */
    navCostsBegin(g, kNoNode);
    EXPECT_EQ(navCostsNext(), kNoNode);
    EXPECT_EQ(navCostOf(0), kUnreached);
}

/* the strongly connected parts of the learned level: two nodes are of one
 * part where a way leads from each to the other, and only there (a pit
 * added off room A, its one way out given up, is of no other's); and
 * every change of where a way may lead tells the graph's `ways` apart */
TEST(RangerWays, PartsAreWhereWaysLeadBothWays)
{
    Learned L;
    navgraph_t *g = L.g;
    /* and a pit off room A whose one way out is given up */
    float pitAt[3] = {0, 0, -900};
    int pit = navAddNode(g, pitAt, 0), roomA = L.nodeNear(0, 0, 24);
    navLink(g, roomA, pit, LINK_DROP);
    navLink(g, pit, roomA, LINK_JUMP);
    for (int k = 0; k < kLinkDisabledFails; k++)
        navLinkFailed(g, pit, roomA);
    std::vector<int16_t> part(kMaxNodes);
    int parts = navComponents(g, part.data());
    ASSERT_GT(parts, 0);
    std::vector<std::vector<uint32_t>> cost(g->numnodes, std::vector<uint32_t>(kMaxNodes));
    for (int a = 0; a < g->numnodes; a++)
        navCosts(g, a, cost[a].data());
    int together = 0, apart = 0;
    for (int a = 0; a < g->numnodes; a++)
        for (int b = 0; b < g->numnodes; b++) {
            bool both = cost[a][b] != kUnreached && cost[b][a] != kUnreached;
            ASSERT_EQ(part[a] == part[b], both) << a << " and " << b;
            (both ? together : apart)++;
        }
    EXPECT_GT(together, 0);
    EXPECT_GT(apart, 0) << "the pit is of the level's part";

    int a = L.nodeNear(0, 0, 24), to = g->nodes[a].links[0].to;
    float far[3] = {5000, 5000, 24};
    int alone = kNoNode;
    struct change_t {
        const char *what;
        std::function<void()> change;
        bool ways; /* where a way may lead changed */
    } changes[] = {
        {"a node added", [&] { alone = navAddNode(g, far, 0); }, true},
        {"a link added", [&] { navLink(g, alone, a, LINK_SEEN); }, true},
        {"a link's kind changed", [&] { navLink(g, alone, a, LINK_JUMP); }, false},
        {"a link failed once", [&] { navLinkFailed(g, a, to); }, false},
        {"twice", [&] { navLinkFailed(g, a, to); }, false},
        {"given up", [&] { navLinkFailed(g, a, to); }, true},
        {"failed once more", [&] { navLinkFailed(g, a, to); }, false},
        {"worked: still given up", [&] { navLinkWorked(g, a, to); }, false},
        {"worked: taken again", [&] { navLinkWorked(g, a, to); }, true},
        {"cleared", [&] { navClear(g, "rtest", "1234"); }, true},
    };
    for (const change_t &c : changes) {
        uint64_t before = g->ways;
        c.change();
        EXPECT_EQ(g->ways != before, c.ways) << c.what;
    }
}

/* where ways lead from a node, known without a search: where navCosts
 * reaches, from every node of the learned level with a pit off room A
 * whose way out is given up, taken again, and given up once more, a way
 * added into the pit from the hall, a node added far off and ways to it
 * and back, a way within room A; and on another graph between */
TEST(RangerWays, WaysLeadWhereTheSearchReaches)
{
    Learned L, other;
    navgraph_t *g = L.g;
    float pitAt[3] = {0, 0, -900}, farAt[3] = {5000, 5000, 24};
    int pit = navAddNode(g, pitAt, 0), roomA = L.nodeNear(0, 0, 24), hall = L.nodeNear(950, 100, -72), far = kNoNode;
    navLink(g, roomA, pit, LINK_DROP);
    navLink(g, pit, roomA, LINK_JUMP);
    auto giveUp = [&] {
        for (int k = 0; k < kLinkDisabledFails; k++)
            navLinkFailed(g, pit, roomA);
    };
    struct step_t {
        const char *what;
        std::function<void()> change;
    } steps[] = {
        {"a way out of the pit", [] {}},
        {"given up", giveUp},
        {"taken again", [&] { navLinkWorked(g, pit, roomA); }},
        {"given up once more", [&] { navLinkFailed(g, pit, roomA); }},
        {"a way in from the hall", [&] { navLink(g, hall, pit, LINK_DROP); }},
        {"a node nothing links", [&] { far = navAddNode(g, farAt, 0); }},
        {"a way there from room A", [&] { navLink(g, roomA, far, LINK_SEEN); }},
        {"and back", [&] { navLink(g, far, roomA, LINK_SEEN); }},
        {"a way within room A", [&] { navLink(g, roomA, L.nodeNear(200, 400, 24), LINK_SEEN); }},
    };
    std::vector<uint32_t> cost(kMaxNodes);
    for (const step_t &s : steps) {
        /* another graph between: what is known of one is no answer for the other */
        navWaysFrom(other.g, 0);
        navCosts(other.g, 0, cost.data());
        for (int n = 0; n < other.g->numnodes; n++)
            ASSERT_EQ(navWayTo(n), cost[n] != kUnreached) << s.what << ": on the other graph, to " << n;
        /* what is known of this graph before the change, then the change */
        navWaysFrom(g, 0);
        s.change();
        int oneWay = 0;
        for (int a = 0; a < g->numnodes; a++) {
            navWaysFrom(g, a);
            navCosts(g, a, cost.data());
            for (int n = 0; n < g->numnodes; n++) {
                ASSERT_EQ(navWayTo(n), cost[n] != kUnreached) << s.what << ": from " << a << " to " << n;
                oneWay += cost[n] == kUnreached;
            }
        }
        EXPECT_EQ(oneWay > 0, g->nodes[pit].links[0].fails >= kLinkDisabledFails) << s.what;
    }
}

/* the goal choice searches only as far as it needs: with ranger_searchcheck
 * 1 each choice is made again from the costs to every node, and every one
 * comes out the same (the goal, the cost, the way, a spot with no way
 * known), four bots on a graph learned in a game before; and searches
 * stopped short of their end. Items all in the bots' room, and one more in
 * the other room, where no way leads (which a search to the end would show) */
struct SearchCase {
    const char *name;
    const char *other; /* an item in the other room */
};

class RangerSearch : public RangerModule, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(RangerSearch, TheGoalChoiceIsThatOfTheSearchOfAll)
{
    const SearchCase &c = GetParam();
    writeFile("sorvex/sorvex.ini", "ranger_searchcheck\nranger_stats\n");
    if (!start(PROXIED_FILE, {"+set", "ranger_searchcheck", "1", "+set", "ranger_stats", "1"}))
        GTEST_SKIP() << "ranger not built";
    std::string ents = "{ \"classname\" \"worldspawn\" }\n";
    const int spawns[][2] = {{0, 0}, {512, 512}, {512, 0}, {0, 512}};
    for (auto &p : spawns)
        ents += "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"" + std::to_string(p[0]) + " " +
                std::to_string(p[1]) + " 24\" }\n";
    const char *items[] = {"item_health", "weapon_shotgun", "ammo_shells", "item_health", "weapon_rocketlauncher",
                           "ammo_rockets"};
    for (int i = 0; i < 6; i++)
        ents += std::string("{ \"classname\" \"") + items[i] + "\" \"origin\" \"" + std::to_string(40 + 100 * i) + " " +
                std::to_string(i % 2 ? 500 : 60) + " 16\" }\n";
    ents += c.other;
    /* the graph learned first, then the bots choose on it */
    level(ents);
    bot("Rng1");
    frames(600);
    bot("Rng2", "skill=0\n");
    bot("Rng3", "skill=5\n");
    bot("Rng4");
    frames(1200);
    std::string stats = readFile("sorvex/bots/ranger/stats-lvl.txt");
    unsigned long long choices = 0, stopped = 0, closed = 0, nodes = 0, checked = 0, differ = 0;
    const char *at = strstr(stats.c_str(), "goal_search ");
    ASSERT_NE(at, nullptr) << stats;
    ASSERT_EQ(sscanf(at, "goal_search choices %llu stopped %llu closed %llu of %llu checked %llu differ %llu", &choices,
                     &stopped, &closed, &nodes, &checked, &differ),
              6)
        << stats;
    EXPECT_GT(checked, 100u) << stats;
    EXPECT_EQ(checked, choices);
    EXPECT_EQ(differ, 0u) << "choices that the search of all made otherwise\n" << stats;
    EXPECT_GT(stopped, 0u) << stats;
}

INSTANTIATE_TEST_SUITE_P(Levels, RangerSearch,
                         ::testing::Values(SearchCase{"ItemsInTheBotsRoom", ""},
                                           SearchCase{"AnItemWhereNoWayLeads",
                                                      "{ \"classname\" \"ammo_shells\" \"origin\" \"2300 300 16\" }\n"}),
                         [](const ::testing::TestParamInfo<SearchCase> &i) { return std::string(i.param.name); });
