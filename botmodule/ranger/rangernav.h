/*
 * rangernav.h -- ranger's navigation graph: nodes where a player can stand,
 * links between them learned from the level's collision (probing outward from
 * seeds a few traces at a time) and from what players were seen to do, path
 * search, and the graph's file form.
 *
 * The graph knows the level only through a navworld_t: a box trace and a
 * point-contents query.  The module hands it the engine's own; the unit
 * tests hand it a level made of boxes.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ranger {

/* player box and movement limits of the game's own player movement */
constexpr float kPlayerMins[3] = {-16, -16, -24};
constexpr float kPlayerMaxs[3] = {16, 16, 32};
constexpr float kPlayerDuckedTop = 4; /* a crouching player's box reaches this high */
constexpr float kStepHeight = 18;  /* what walking climbs */
constexpr float kJumpHeight = 44;  /* a standing jump's rise (270 up at gravity 800: 45.5) */
/* the most a player climbs from the ground: a jump onto a step (45.5 + 18,
 * a little less to be sure) */
constexpr float kJumpReach = 60;
/* deepest ledge worth dropping from: the game hurts a fall of this by 33
 * (navFallDamage), and a level's upper floors are often left only so */
constexpr float kMaxDrop = 600;
constexpr float kProbeStep = 48;   /* spacing of probed nodes */
constexpr float kMergeRadius = 30; /* a probe landing this near a node joins it */
constexpr float kLiftLip = 8;      /* what of its height a lift does not rise (the game's plats) */
constexpr float kMaxClimb = 640;   /* highest ladder looked up */
constexpr float kClimbStep = 16;   /* a ladder is followed up this much at a time */
/* a running jump (LINK_LEAP): the game's running speed and jump; the
 * flight is traced kLeapStepTime at a time, a probe of one at most
 * kLeapTraces traces; a bot jumps where the floor kLeapAhead ahead of it
 * ends (a frame's run) */
constexpr float kLeapSpeed = 300;
constexpr float kLeapRise = 270;
constexpr float kLeapStepTime = 0.15f;
constexpr int kLeapTraces = 11;
constexpr float kLeapAhead = 32;

/* contents bits of the game */
constexpr int kContentsSolid = 1;
constexpr int kContentsWindow = 2;
constexpr int kContentsLava = 8;
constexpr int kContentsSlime = 16;
constexpr int kContentsWater = 32;
constexpr int kContentsPlayerClip = 0x10000;
constexpr int kContentsLadder = 0x20000000;
constexpr int kContentsMonster = 0x2000000;
constexpr int kMaskPlayerSolid = kContentsSolid | kContentsWindow | kContentsPlayerClip | kContentsMonster;
constexpr int kMaskLiquid = kContentsLava | kContentsSlime | kContentsWater;

/* what a trace of the world reports */
struct navtrace_t {
    float fraction;
    float endpos[3];
    float normalz;   /* z of the surface normal hit */
    int startsolid;
    int allsolid;
    int mover;       /* hit a brush entity (door, lift, wall model): its number, else 0 */
    int contents;    /* the contents of what it hit */
    int body;        /* it met a player or another box entity, not the level */
};

/* the level as the graph sees it */
struct navworld_t {
    /* the player box swept from start to end, against the world and brush entities */
    navtrace_t (*trace)(const float *start, const float *end, void *ctx);
    int (*contents)(const float *point, void *ctx);
    /* a brush entity's box; false when unknown */
    bool (*moverBox)(int mover, float *mins, float *maxs, void *ctx);
    void *ctx;
    /* how far a lift (a brush entity) carries a player up, as the level
     * says (a plat's height); below 0, or null, when it does not: its box's
     * height less the lip */
    float (*moverRise)(int mover, void *ctx) = nullptr;
    /* the box of a crouching player (its top at kPlayerDuckedTop) swept
     * from start to end; null where the level has no crouching */
    navtrace_t (*traceLow)(const float *start, const float *end, void *ctx) = nullptr;
};

/* kinds of links */
enum LinkKind : uint8_t {
    LINK_WALK = 0,  /* walk (steps included) */
    LINK_DROP,      /* walk off a ledge */
    LINK_JUMP,      /* jump up or across a gap */
    LINK_SWIM,      /* in water */
    LINK_DOOR,      /* through a brush entity that opens when touched */
    LINK_RIDE,      /* stand still: a lift carries the player up */
    LINK_SEEN,      /* a player was seen going this way */
    LINK_TELEPORT,  /* onto a teleporter's pad: it sends the player to its destination */
    LINK_PUSH,      /* onto a jump pad: it throws the player there */
    LINK_LADDER,    /* up a ladder: facing it, moving forward and up */
    LINK_LEAP,      /* a running jump across a gap: jump where the floor ahead ends */
    LINK_KINDS
};

/* node flags */
enum : uint16_t {
    NODE_SPAWN = 1,    /* a deathmatch spawn point */
    NODE_ITEM = 2,     /* an item spawn point */
    NODE_WATER = 4,    /* under water */
    NODE_MOVER = 8,    /* stands on a brush entity (a lift or door) */
    NODE_LEARNED = 16, /* added from a player's movement */
    NODE_DUCK = 32,    /* only a crouching player fits here (a crawl under a low ceiling) */
};

constexpr int kMaxNodes = 4096;
constexpr int kMaxLinks = 12;
constexpr int kNoNode = -1;
constexpr int kLinkDisabledFails = 3; /* failures after which a link is left out of paths */

struct navlink_t {
    int16_t to;
    uint8_t kind;
    uint8_t fails;
    uint16_t successes;
    uint16_t cost; /* units of distance, plus the kind's penalty */
};

struct navnode_t {
    float o[3]; /* a standing player's origin */
    uint16_t flags;
    uint8_t nlinks;
    uint8_t probed; /* directions probed so far (kProbeDirs: done) */
    navlink_t links[kMaxLinks];
};

/* eight around, a leap each of those ways, and up and down in water (or up a lift) */
constexpr int kProbeDirs = 18;

/* the grid that finds nodes near a point */
constexpr int kGridBuckets = 4096;
constexpr float kGridCell = 64;

struct navgraph_t {
    char map[64];
    char checksum[32];
    int numnodes;
    navnode_t nodes[kMaxNodes];
    int16_t bucket[kGridBuckets];
    int16_t nextInBucket[kMaxNodes];
    /* nodes waiting to be probed, in order */
    int16_t queue[kMaxNodes];
    int qhead, qtail;
    int traces;   /* traces spent learning, in all */
    int dirty;    /* changed since it was last saved */
    /* changed where a way may lead (a link given up or taken again, the
     * graph cleared, a node or a link added where what navWaysFrom keeps
     * does not take it in): a count of all graphs' changes, never the same
     * for two states of a graph */
    uint64_t ways;
};

void navClear(navgraph_t *g, const char *map, const char *checksum);

/* a node at this origin (no merging); its number or kNoNode when full */
int navAddNode(navgraph_t *g, const float *o, uint16_t flags);
/* the link from a to b (added or updated); false when a has no room */
bool navLink(navgraph_t *g, int a, int b, LinkKind kind);
navlink_t *navFindLink(navgraph_t *g, int a, int b);

/* what the game's falling damage takes of a player who drops this far (0
 * for a fall of up to some 190 units) */
float navFallDamage(float drop);

/* the nearest node within radius (horizontal) and height (vertical); kNoNode */
int navNearest(const navgraph_t *g, const float *p, float radius, float height);

/* a seed: where a player put at p stands (dropped to the floor), or
 * crouches; where no player's box fits at p (a thing in a corner), the
 * nearest such place kSeedAside or 1.75 times that from it across; its node
 * (merged with a near one) or kNoNode when nobody can stand there */
constexpr float kSeedAside = 16;
int navSeed(navgraph_t *g, const navworld_t *w, const float *p, uint16_t flags);

/* learning: probe queued nodes until budget traces are spent; returns the
 * traces spent (0: nothing left to learn) */
int navLearn(navgraph_t *g, const navworld_t *w, int budget);
bool navLearning(const navgraph_t *g);
/* learning where a player is, out of the queue's turn: the nodes nearest p
 * (within kNearRadius across, kNearHeight up or down) not yet probed in
 * every direction, nearest first, until budget traces are spent; returns
 * the traces spent (0: all around p is probed) */
constexpr float kNearRadius = 384;
constexpr float kNearHeight = 128;
int navLearnNear(navgraph_t *g, const navworld_t *w, const float *p, int budget);

/* a player moved from node `from` to p (on the ground, or carried); adds a
 * node and a link when the graph did not know the way (asking the world
 * whether p is under water only then); returns the node now nearest the
 * player (kNoNode if none) */
int navObserve(navgraph_t *g, const navworld_t *w, int from, const float *p, bool onGround);

/* a traversal of link a->b went wrong / right */
void navLinkFailed(navgraph_t *g, int a, int b);
void navLinkWorked(navgraph_t *g, int a, int b);

/* ---- paths ---- */
constexpr int kMaxPath = 256;

/* shortest path from a to b; nodes (a first, b last) into path, their
 * number returned (0: no path) */
int navPath(const navgraph_t *g, int a, int b, int16_t *path, int maxpath);
/* path costs from a to every node (kUnreached where none), into dist */
constexpr uint32_t kUnreached = 0xffffffffu;
void navCosts(const navgraph_t *g, int a, uint32_t *dist);
/* after navCosts from a: the cheapest way it found from a to b, nodes (a
 * first, b last) into path, their number returned (0: b not reached); of a
 * way longer than maxpath its first maxpath nodes */
int navCostsPath(const navgraph_t *g, int b, int16_t *path, int maxpath);
/* the same search a step at a time, for a caller that needs only as far as
 * its nearest nodes: navCostsBegin from a, then each navCostsNext closes the
 * next node in the order navCosts closes them and returns it (kNoNode at the
 * end); a node closed has its final cost (navCostOf; kUnreached for one not
 * closed) and its way (navCostsPath), and every node not closed yet costs at
 * least navCostsFrontier (kUnreached at the end). Run to its end it is
 * navCosts, to the last tie. */
void navCostsBegin(const navgraph_t *g, int a);
int navCostsNext(void);
uint32_t navCostsFrontier(void);
uint32_t navCostOf(int n);
/* the graph's strongly connected parts: a way leads from any node of one
 * to any other of it (links given up left out); the part of each node into
 * comp, their number returned */
int navComponents(const navgraph_t *g, int16_t *comp);
/* where ways lead from node a, from the graph's parts and the links
 * between them (worked out again only when its `ways` changed): then
 * navWayTo(n) is true where a way leads from a to n, as navCosts would
 * find one */
void navWaysFrom(const navgraph_t *g, int a);
bool navWayTo(int n);

/* ---- the file form ---- */
/* bytes the graph takes in its file form */
size_t navFileSize(const navgraph_t *g);
/* writes it into buf (navFileSize bytes); returns the bytes written */
size_t navWrite(const navgraph_t *g, unsigned char *buf, size_t size);
/* reads a file form for this map and checksum; false (graph untouched)
 * when it is not one, or not of this level */
bool navRead(navgraph_t *g, const unsigned char *buf, size_t size, const char *map, const char *checksum);

/* the level's teleporters (misc_teleporter and the misc_teleporter_dest it
 * targets, from the entity string): a node on each pad and at each
 * destination, joined by a teleport link; the teleporters linked */
int navTeleporters(navgraph_t *g, const navworld_t *w, const char *ents);

/* a jump pad: a push trigger's box and the speed it gives whoever touches
 * it (each frame he is in it) */
struct navpad_t {
    float mins[3], maxs[3];
    float vel[3];
};
/* where a player who steps on the pad in its middle comes down, flying as
 * the game's player movement flies (gravity 800) with no steering; false
 * when he comes down on the pad again (an updraft to bounce in, or a pad
 * that throws straight up: navPadSteered) or nowhere within 4 s */
bool navPadLanding(const navworld_t *w, const navpad_t *pad, float *landing);
/* a pad that throws straight up (beside a ledge, out of a pit): where a
 * player comes down who steers in the air one of kPadSteerWays ways, and
 * steering toward that place again brings him there; only places higher
 * than a jump from the pad's floor. Into landings (most of them), their
 * number returned (0 also for a pad that throws off itself) */
constexpr int kPadSteerWays = 16;
int navPadSteered(const navworld_t *w, const navpad_t *pad, float (*landings)[3], int most);
/* a player steering toward target in the air from the pad's middle comes
 * down there (within 40 across) */
bool navPadReaches(const navworld_t *w, const navpad_t *pad, const float *target);
/* a node on each pad and a push link to where it throws (for a pad that
 * throws straight up, to each place steering in the air reaches); the pads
 * linked */
int navPads(navgraph_t *g, const navworld_t *w, const navpad_t *pads, int npads);

/* ---- progress ---- */
/* a player's last 3 s: no net progress is being stuck (moving asked) or
 * waiting (none asked); the same measure the game's witness takes: every
 * place of the window within 32 units across of its first, and less than 32
 * up or down from it at its end. Bouncing in place makes none. */
constexpr int kStillWindow = 30; /* frames */
constexpr float kStillRadius = 32;

struct stilltrail_t {
    float pos[kStillWindow][3];
    uint8_t asked[kStillWindow];
    int len, at;        /* places held; where the next goes */
    int frames;         /* frames added, in all */
    int countedTo;      /* the last frame counted as still */
    int run;            /* inside a still run */
    int stuck, waiting; /* frames counted */
};

/* a death: the window starts again (the counts stay) */
void trailRestart(stilltrail_t *t);
/* the frame's place and whether it asked to move; true while the last 3 s
 * made no net progress. A still run counts from the start of its window,
 * each frame once. */
bool trailAdd(stilltrail_t *t, const float *o, bool asked);
/* how far across o is from the place n frames back (n below the window);
 * a large number while the trail is shorter */
float trailProgress(const stilltrail_t *t, const float *o, int n);
/* wedged: asking to move all the while and never more than kWedgeRadius
 * from one place (jumping, sidestepping, bouncing included) for
 * kWedgedFrames: a player gets out only by a kill (spawned into a wall, in
 * a pit no way leaves) */
constexpr int kWedgedFrames = 100;
constexpr float kWedgeRadius = 64;
struct wedge_t {
    float at[3];
    int frames;
};
/* the frame's place and whether it asked to move; true while wedged */
bool wedgeAdd(wedge_t *w, const float *o, bool asked);
/* how far up o is from the place n frames back; 0 while the trail is shorter */
float trailRise(const stilltrail_t *t, const float *o, int n);
/* fallen off a link: standing at z, kFallenBelow or more below both the
 * link's ends (fromZ, toZ) and below where the player began it (startZ);
 * a fall is progress, but not along the way (a leap short of its ledge, a
 * slip off a ladder or a throw) */
constexpr float kFallenBelow = 64;
bool navFellOff(float startZ, float fromZ, float toZ, float z);

/* ---- the level's identity ---- */
/* the next word of an entity string into out: a quoted "key" or "value",
 * or a brace; null at the end */
const char *navToken(const char *p, char *out, size_t size);

/* what tells one level from another of the same name, as 16 hex digits
 * (into out, at least 17 bytes): its entity string, the sizes of its brush
 * models (nsizes of them, three floats each) and the world's collision where
 * its spawn points and items stand (a trace down and one up from each; a
 * trace that ends on a brush entity, which moves, counts only as such) */
void navLevelIdentity(const char *ents, const navworld_t *w, const float *sizes, int nsizes, char *out, size_t size);

}  // namespace ranger
