/*
 * ranger.cpp -- a Sorvex bot module that plays deathmatch.
 *
 * Built on the bot module interface alone.  What it knows of the other
 * players it has seen (in its view, the PVS and a clear trace) or heard
 * (sounds the game sends it); what it knows of the level it learned from the
 * game's collision, probing outward from the spawn points and items a few
 * traces each frame (rangernav.cpp), and from where players were seen to go.
 * The graph of a map is saved in the module directory as <map>.nav.
 *
 * Module-wide state (the graph, the item spots, the learning) lives in
 * static storage and is shared by all the bots of the module; what one bot
 * knows and wants lives in its bot data (rbot_t).
 *
 * botinfo keys: skill (0..5), chat (0: silent), team.
 * server keys (list them in sorvex.ini): ranger_learn (traces a frame spent
 * learning, default 48), ranger_stats (1: write stats-<map>.txt into the
 * module directory every ten seconds), ranger_seed (the random choices'
 * seed, read at each level's start), ranger_searchcheck (1: every goal
 * choice is made again from a search of all the graph's nodes, and the
 * stats count those that came out otherwise; for tests).
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "rangermind.h"
#include "rangernav.h"
#include "sorvex_kit.h"

#if defined(_WIN32)
#define RANGER_EXPORT __declspec(dllexport)
#else
#define RANGER_EXPORT __attribute__((visibility("default")))
#endif

using namespace ranger;

/* the parts of the game's records this module reads */
#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(module_t) == 20, "ranger module_t");
static_assert(sizeof(bot_t) == 8, "ranger bot_t");
static_assert(offsetof(edict_t, s.origin) == 4 && offsetof(edict_t, client) == 84, "edict_t");
static_assert(offsetof(edict_t, svflags) == 184 && offsetof(edict_t, solid) == 248, "edict_t");
#elif defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(module_t) == 32, "ranger module_t");
static_assert(sizeof(bot_t) == 16, "ranger bot_t");
static_assert(offsetof(edict_t, s.origin) == 4 && offsetof(edict_t, client) == 88, "edict_t");
static_assert(offsetof(edict_t, svflags) == 200 && offsetof(edict_t, solid) == 264, "edict_t");
#endif
static_assert(offsetof(gclient_t, ps.stats) == 120 && offsetof(gclient_t, ps.gunindex) == 88, "gclient_t");

namespace {

constexpr int kMaxSpots = 256;
constexpr int kMaxClientsSeen = 256;
constexpr float kFrameTime = 0.1f;
/* times of the game, from gameSeconds: a type that keeps a tenth of a
 * second after years of uptime */
using rtime_t = double;
constexpr int STAT_ARMOR_ = 5;
constexpr int DF_SKINTEAMS = 64;
constexpr int DF_MODELTEAMS = 128;
constexpr float kViewHeight = 22;

/* an item spot of the level */
struct spot_t {
    float o[3];
    int ent;                 /* its entity, 0 when not seen in the edicts */
    const iteminfo_t *info;
    int node;
    float respawn;           /* seconds, learned from what bots saw */
};

/* what a bot knows and wants */
struct rbot_t {
    bot_t bot;
    int level;               /* the level serial its memory is of */
    float skill;
    char badSkill[16];       /* the skill value last refused, said once */
    skillparams_t sp;
    int chat;
    char name[32];
    char team[32];
    rtime_t now;             /* seconds since the module was loaded */
    rtime_t beginTime;
    /* the way */
    int16_t path[kMaxPath];
    int pathLen, pathPos;
    int goalSpot;            /* item spot, -1 none */
    int goalNode;
    rtime_t goalChosen;
    float goalAvailable;     /* seconds until the goal's item was due when chosen */
    rtime_t nextGoal;
    int lastNode;
    stilltrail_t trail;      /* the last 3 s, for progress and the figures */
    rtime_t failedAt;        /* last time no progress failed the link */
    wedge_t wedge;           /* how long it asked to move and stayed in one place */
    bool wedged;
    rtime_t killedAt;        /* the last "kill" it typed, wedged */
    rtime_t solidCheckedAt;  /* when it last looked whether it stands in a wall */
    rtime_t unstickUntil;
    float unstickSide;
    rtime_t rideUntil;
    rtime_t liftWaitUntil;   /* waiting beside a lift that is up */
    rtime_t runUpUntil;      /* backing off a leap's ledge for a run-up */
    /* the link followed: where on the path, of which choice, and the height
     * the bot was at when it began it */
    int linkPos;
    rtime_t linkChosen;
    float linkZ;
    rtime_t finalUntil;
    /* the items */
    uint8_t present[kMaxSpots]; /* 0 unknown, 1 there, 2 gone */
    rtime_t goneAt[kMaxSpots];
    uint8_t visited[kMaxSpots];
    int itemScan;
    /* the fight */
    int enemy;               /* entity number, 0 none */
    rtime_t enemySince;
    rtime_t enemySeen;
    float enemyPos[3], enemyVel[3];
    int enemyWeapon;         /* the weapon he shows, W_COUNT not known */
    int clientScan;
    float heardPos[3];
    rtime_t heardAt;
    int heardEnt;
    float yaw, pitch;
    float errYaw, errPitch;
    rtime_t nextErr;
    float strafe;
    rtime_t nextStrafe;
    bool fightJump;          /* a jump with this change of strafe */
    rtime_t dodgeUntil;      /* out of a projectile's line until then */
    float dodgeDir[2];
    int weapon;
    rtime_t nextWeapon;
    needs_t needs;
    rtime_t nextInven;
    unsigned invenFrame; /* the frame of the inventory last read from the proxy's copy, + 1 */
    int lastHealth;
    /* talk */
    rtime_t sayAt;
    char sayText[96];
    int greeted;
    rtime_t lastSaid;
    /* figures */
    int visitedCount;
    float firstItem;
    float aliveTime;
    /* dying and coming back */
    rtime_t diedAt;          /* 0 while alive */
    rtime_t respawnAt;       /* when it presses fire */
    rtime_t spawnedAt;
    float spawnYaw;
    rtime_t underwaterSince; /* 0 while its head is out */
    int frags;
};

bot_import_t bi;
bot_export_t be;
/* the proxy's "sorvex.bot" services, null on a proxy without them */
const bot_ext_bot1_t *s_ext;

navgraph_t s_graph;
spot_t s_spots[kMaxSpots];
int s_numSpots;
int s_spotVisitors[kMaxSpots]; /* the module's bots that stood on each spot this level */
int s_level = 1;            /* serial of the level the spots are of */
char s_moduleDir[512];
unsigned s_lastFrame = ~0u;
unsigned s_scanFrame;
int s_needScan;
int s_levelPending = 1;     /* READMODULE came: the next BEGIN is of a level just started */
const iteminfo_t *s_modelItem[MAX_MODELS];
uint8_t s_modelKnown[MAX_MODELS];
int16_t s_playerNode[kMaxClientsSeen + 1]; /* last node each player was seen at */
char s_botTeam[kMaxClientsSeen + 1][32];
constexpr uint32_t kRngStart = 0x9e3779b9u;
uint32_t s_rng = kRngStart;
rtime_t s_statsAt;
/* time inside the module, per server frame (all its bots), for the stats */
double s_frameUs, s_sumUs, s_maxUs;
int s_timedFrames;
unsigned char s_filebuf[sizeof(navgraph_t::nodes) + 256];

struct botstat_t {
    int used;
    char name[32];
    float skill;
    int visited;
    float firstItem;
    float stuck;
    float alive;
    int frags;
};
botstat_t s_stats[kMaxClientsSeen + 1];

float frand(void)
{
    s_rng ^= s_rng << 13;
    s_rng ^= s_rng >> 17;
    s_rng ^= s_rng << 5;
    return (float)(s_rng & 0xffffff) / 16777216.0f;
}

/* src cut to fit dst */
void copyText(char *dst, size_t size, const char *src)
{
    size_t n = strlen(src);
    if (n >= size)
        n = size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

rbot_t *self(void)
{
    return (rbot_t *)be.botdata;
}

/* the kit's helpers on this module's own data and services */
edict_t *edictNum(int n)
{
    return sxk_edict(be.moduledata, n);
}

int numberOf(const edict_t *e)
{
    return sxk_edict_num(be.moduledata, e);
}

const char *configstring(int i)
{
    return sxk_configstring(&bi, i);
}

int serverInt(const char *key, int fallback)
{
    float v = 0;
    const char *s = bi.api_info_get(INFO_SERVER, key, &v);
    if (!s || !*s)
        return fallback;
    return atoi(s);
}

/* goal choices (paths searched) a frame, for all the module's bots: one who
 * has to wait keeps to the path it has, a frame or two longer */
constexpr int kChoicesAFrame = 3;
int s_choicesLeft = kChoicesAFrame;

/* the goal choices, those whose search stopped short of its end, the nodes
 * their searches closed (of the graph's nodes at the time), and with
 * ranger_searchcheck 1 the choices made again from a search of every node,
 * and those that came out otherwise */
struct searchcount_t {
    double choices, stopped, closed, nodes, checked, differ; /* whole numbers, of any uptime */
} s_searchCount;

/* players' eye-to-eye sight this frame, by pair: (stamp << 1) | seen */
uint32_t s_pairSeen[kMaxClientsSeen + 1][kMaxClientsSeen + 1];
uint32_t s_pairStamp = 1;

/* the server keys the bots read, looked up once a second for all of them
 * (and at each level's start) */
struct keys_t {
    unsigned frame = ~0u;
    int maxclients = 8, dmflags = 0, learn = 48, stats = 0, ext = 1, searchcheck = 0;
} s_keys;

const keys_t &keys(void)
{
    if (s_lastFrame == ~0u || s_keys.frame == ~0u || s_lastFrame < s_keys.frame || s_lastFrame - s_keys.frame >= 10) {
        s_keys.frame = s_lastFrame;
        int n = sxk_maxclients(&bi);
        s_keys.maxclients = n > kMaxClientsSeen ? kMaxClientsSeen : n;
        s_keys.dmflags = serverInt("dmflags", 0);
        s_keys.learn = serverInt("ranger_learn", 48);
        s_keys.stats = serverInt("ranger_stats", 0);
        s_keys.ext = serverInt("ranger_ext", 1);
        s_keys.searchcheck = serverInt("ranger_searchcheck", 0);
    }
    return s_keys;
}

int maxClients(void)
{
    return keys().maxclients;
}

/* the proxy's services beyond version 1 are there and not turned off
 * (ranger_ext 0: as on a proxy without them; the key as keys() last read it) */
bool useExt(void)
{
    return s_ext && s_ext->structsize >= (int)sizeof(bot_ext_bot1_t) && s_keys.ext != 0;
}

/* a trace that players and other box entities do not stop: the world and
 * its brush entities only (cheaper where the proxy has one) */
trace_t traceWorld(vec3_t a, vec3_t mins, vec3_t maxs, vec3_t b, edict_t *passent, int mask)
{
    if (useExt())
        return s_ext->api_worldtrace(a, mins, maxs, b, mask);
    return bi.api_trace(a, mins, maxs, b, passent, mask);
}

float dist2d(const float *a, const float *b)
{
    float dx = a[0] - b[0], dy = a[1] - b[1];
    return sqrtf(dx * dx + dy * dy);
}

float dist3(const float *a, const float *b)
{
    float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return sqrtf(dx * dx + dy * dy + dz * dz);
}

float angleMod(float a)
{
    while (a > 180)
        a -= 360;
    while (a < -180)
        a += 360;
    return a;
}

/* ---- the world as the graph sees it ---- */

vec3_t s_pmins = {-16, -16, -24}, s_pmaxs = {16, 16, 32}, s_zero = {0, 0, 0};
vec3_t s_pducked = {16, 16, kPlayerDuckedTop}; /* a crouching player's box top */

navtrace_t boxTrace(const float *start, const float *end, float *maxs)
{
    vec3_t a = {start[0], start[1], start[2]}, b = {end[0], end[1], end[2]};
    trace_t t = traceWorld(a, s_pmins, maxs, b, nullptr, kContentsSolid | kContentsWindow | kContentsPlayerClip);
    navtrace_t r;
    r.fraction = t.fraction;
    memcpy(r.endpos, t.endpos, sizeof r.endpos);
    r.normalz = t.plane.normal[2];
    r.startsolid = t.startsolid;
    r.allsolid = t.allsolid;
    r.mover = 0;
    r.contents = t.contents;
    r.body = 0;
    int n = numberOf(t.ent);
    if ((t.fraction < 1 || t.startsolid) && n > 0 && t.ent->solid == SOLID_BBOX)
        r.body = 1; /* a player (the engine's trace meets them) */
    if (t.fraction < 1 && n > 0) {
        edict_t *e = edictNum(n);
        if (e && e->s.modelindex > 0 && e->s.modelindex < MAX_MODELS && configstring(CS_MODELS + e->s.modelindex)[0] == '*')
            r.mover = n;
    }
    return r;
}

navtrace_t worldTrace(const float *start, const float *end, void *)
{
    return boxTrace(start, end, s_pmaxs);
}

navtrace_t worldTraceLow(const float *start, const float *end, void *)
{
    return boxTrace(start, end, s_pducked);
}

/* places that hurt: the level's hurt triggers, as boxes a player's origin
 * touches them from */
constexpr int kMaxHurts = 64;
float s_hurt[kMaxHurts][2][3];
int s_numHurts;

int worldContents(const float *p, void *)
{
    vec3_t a = {p[0], p[1], p[2]};
    int c = bi.api_pointcontents(a);
    for (int i = 0; i < s_numHurts; i++)
        if (p[0] > s_hurt[i][0][0] && p[0] < s_hurt[i][1][0] && p[1] > s_hurt[i][0][1] && p[1] < s_hurt[i][1][1] &&
            p[2] > s_hurt[i][0][2] && p[2] < s_hurt[i][1][2])
            return c | kContentsLava; /* as bad as lava: no node, no way through */
    return c;
}

bool worldMoverBox(int mover, float *mins, float *maxs, void *)
{
    edict_t *e = edictNum(mover);
    if (!e)
        return false;
    /* the brush's own bounds where it is now (the engine's absmin and absmax
     * are a unit larger on every side) */
    for (int i = 0; i < 3; i++) {
        mins[i] = e->s.origin[i] + e->mins[i];
        maxs[i] = e->s.origin[i] + e->maxs[i];
    }
    return true;
}

/* the level's plats, by inline model number, as the entity string sets
 * them: the height they go down by (0: their box's height less the lip) */
struct plat_t {
    bool plat;
    float height, lip;
};
plat_t s_plats[MAX_MODELS];

float worldMoverRise(int mover, void *)
{
    edict_t *e = edictNum(mover);
    if (!e || e->s.modelindex <= 0 || e->s.modelindex >= MAX_MODELS)
        return -1;
    const char *model = configstring(CS_MODELS + e->s.modelindex);
    int n = model[0] == '*' ? atoi(model + 1) : 0;
    if (n <= 0 || n >= MAX_MODELS || !s_plats[n].plat)
        return -1;
    return s_plats[n].height > 0 ? s_plats[n].height : e->maxs[2] - e->mins[2] - s_plats[n].lip;
}

const navworld_t s_world = {worldTrace, worldContents, worldMoverBox, nullptr, worldMoverRise, worldTraceLow};

/* ---- the graph's file ---- */

void graphPath(char *out, size_t size, const char *map)
{
    snprintf(out, size, "%s/%s.nav", s_moduleDir, map);
}

/* from takes the place of to (to may exist) */
bool replaceFile(const char *from, const char *to)
{
#if defined(_WIN32)
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return rename(from, to) == 0;
#endif
}

/* a line the operator sees: on the server's own output, and in the
 * console log with sx_debug 2 (bot modules have no other print that is
 * not a debug print) */
void tellOperator(const char *fmt, const char *arg)
{
    fprintf(stderr, fmt, arg);
    fflush(stderr);
    bi.api_dprintf(fmt, arg);
}

/* the graph into a file beside its own, which takes the old one's place only
 * when every byte is written: a failed write leaves the saved graph as it
 * was */
void saveGraph(void)
{
    if (!s_moduleDir[0] || !s_graph.map[0] || !s_graph.numnodes)
        return;
    char path[640], part[660];
    graphPath(path, sizeof path, s_graph.map);
    snprintf(part, sizeof part, "%s.part", path);
    size_t n = navWrite(&s_graph, s_filebuf, sizeof s_filebuf);
    if (!n)
        return;
    FILE *f = fopen(part, "wb");
    if (!f) {
        tellOperator("ranger: can't write %s: the graph is not saved\n", part);
        return;
    }
    bool ok = fwrite(s_filebuf, 1, n, f) == n;
    ok = fflush(f) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    if (ok && replaceFile(part, path)) {
        s_graph.dirty = 0;
        return;
    }
    remove(part);
    tellOperator("ranger: writing %s failed: the graph saved before is kept\n", path);
}

bool loadGraph(const char *map, const char *checksum)
{
    if (!s_moduleDir[0])
        return false;
    char path[640];
    graphPath(path, sizeof path, map);
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    size_t n = fread(s_filebuf, 1, sizeof s_filebuf, f);
    fclose(f);
    return navRead(&s_graph, s_filebuf, n, map, checksum);
}

/* ---- the level ---- */

bool isItemClass(const char *c)
{
    return strncmp(c, "weapon_", 7) == 0 || strncmp(c, "ammo_", 5) == 0 || strncmp(c, "item_", 5) == 0;
}

/* seeds of the graph: the level's spawn points and items */
void seedFromEntities(const char *ents)
{
    if (!ents)
        return;
    char key[64], value[256], cls[64];
    float o[3];
    bool haveOrigin = false;
    const char *p = ents;
    cls[0] = 0;
    while ((p = navToken(p, key, sizeof key)) != nullptr) {
        if (strcmp(key, "{") == 0) {
            cls[0] = 0;
            haveOrigin = false;
            continue;
        }
        if (strcmp(key, "}") == 0) {
            if (haveOrigin) {
                if (strncmp(cls, "info_player_", 12) == 0)
                    navSeed(&s_graph, &s_world, o, NODE_SPAWN);
                else if (isItemClass(cls))
                    navSeed(&s_graph, &s_world, o, NODE_ITEM);
            }
            continue;
        }
        p = navToken(p, value, sizeof value);
        if (!p)
            break;
        if (strcmp(key, "classname") == 0) {
            copyText(cls, sizeof cls, value);
        } else if (strcmp(key, "origin") == 0) {
            haveOrigin = sscanf(value, "%f %f %f", &o[0], &o[1], &o[2]) == 3;
            o[2] += 24; /* a player's origin where the thing stands */
        }
    }
}

const iteminfo_t *modelItem(int modelindex)
{
    if (modelindex <= 0 || modelindex >= MAX_MODELS)
        return nullptr;
    if (!s_modelKnown[modelindex]) {
        s_modelKnown[modelindex] = 1;
        s_modelItem[modelindex] = itemForModel(configstring(CS_MODELS + modelindex));
    }
    return s_modelItem[modelindex];
}

/* the level's items from the edicts (their positions after they settled) */
void scanItems(void)
{
    module_t *m = be.moduledata;
    int mc = maxClients();
    for (int i = mc + 1; m && i < m->num_edicts; i++) {
        edict_t *e = edictNum(i);
        if (!e || !e->inuse || e->solid == SOLID_BSP)
            continue;
        const iteminfo_t *info = modelItem(e->s.modelindex);
        if (!info)
            continue;
        int k;
        for (k = 0; k < s_numSpots; k++)
            if (dist3(s_spots[k].o, e->s.origin) < 16)
                break;
        if (k == s_numSpots) {
            /* dropped items come and go: only those in place from the start */
            if (s_scanFrame > 30 || s_numSpots >= kMaxSpots)
                continue;
            s_numSpots++;
            spot_t *s = &s_spots[k];
            memset(s, 0, sizeof *s);
            memcpy(s->o, e->s.origin, 12);
            s->info = info;
            s->respawn = info->respawn;
            float stand[3] = {e->s.origin[0], e->s.origin[1], e->s.origin[2] + 24};
            s->node = navNearest(&s_graph, stand, 64, 48);
            if (s->node == kNoNode)
                s->node = navSeed(&s_graph, &s_world, stand, NODE_ITEM);
        }
        s_spots[k].ent = i;
    }
}

/* the projectiles in flight this frame (rockets, grenades, bolts), with
 * their velocity from where they were the frame before */
struct shot_t {
    float o[3], vel[3];
    float radius;  /* how near it hurts: its splash, or a player's box */
    int owner;     /* the player who fired it, 0 not known */
};
constexpr int kMaxShots = 64;
shot_t s_shots[kMaxShots];
int s_numShots;
float s_shotWas[MAX_EDICTS][3];
unsigned s_shotFrame[MAX_EDICTS]; /* the frame it was last seen, + 1 */
float s_modelShot[MAX_MODELS];    /* a model's harm radius; 0 none, -1 not looked at yet */

float shotRadius(int modelindex)
{
    if (modelindex <= 0 || modelindex >= MAX_MODELS)
        return 0;
    if (s_modelShot[modelindex] < 0) {
        const char *m = configstring(CS_MODELS + modelindex);
        s_modelShot[modelindex] = strstr(m, "objects/rocket/")    ? 110
                                  : strstr(m, "objects/grenade")  ? 130
                                  : strstr(m, "objects/laser/")   ? 36
                                  : strstr(m, "sprites/s_bfg")    ? 220
                                                                  : 0;
    }
    return s_modelShot[modelindex];
}

void scanShots(unsigned frame)
{
    module_t *m = be.moduledata;
    s_numShots = 0;
    int mc = maxClients();
    for (int i = mc + 1; m && i < m->num_edicts && i < MAX_EDICTS; i++) {
        edict_t *e = edictNum(i);
        if (!e || !e->inuse || (e->svflags & SVF_NOCLIENT))
            continue;
        float radius = shotRadius(e->s.modelindex);
        if (radius <= 0)
            continue;
        if (s_shotFrame[i] == frame && s_numShots < kMaxShots) {
            shot_t *sh = &s_shots[s_numShots++];
            for (int k = 0; k < 3; k++) {
                sh->o[k] = e->s.origin[k];
                sh->vel[k] = (e->s.origin[k] - s_shotWas[i][k]) / kFrameTime;
            }
            sh->radius = radius;
            int owner = numberOf(e->owner);
            sh->owner = owner >= 1 && owner <= mc ? owner : 0;
        }
        memcpy(s_shotWas[i], e->s.origin, sizeof s_shotWas[i]);
        s_shotFrame[i] = frame + 1;
    }
}

/* the level's entities in use, counted every half second */
int s_inUse;

void countInUse(void)
{
    module_t *m = be.moduledata;
    int n = 0;
    for (int i = 0; m && i < m->num_edicts; i++) {
        edict_t *e = edictNum(i);
        n += e && e->inuse;
    }
    s_inUse = n;
}

/* the level is close to running out of entities (the game drops it when a
 * spawn finds none free): bodies and gibs must go before more come */
bool levelCrowded(void)
{
    module_t *m = be.moduledata;
    return m && m->max_edicts > 0 && s_inUse * 10 > m->max_edicts * 6;
}

/* the frame a bot last found an item spot it never stood on with no way
 * there known; learning goes faster for a while after it */
unsigned s_wayWanted = ~0u / 2;
constexpr unsigned kWayWantedFrames = 50;
/* backing off a leap's ledge, to run at it again at full speed */
constexpr float kRunUpTime = 0.3f;

/* once a server frame, before the first bot of the frame thinks */
void moduleFrame(unsigned frame)
{
    if (frame == s_lastFrame)
        return;
    s_lastFrame = frame;
    s_scanFrame++;
    if (s_scanFrame % 5 == 0)
        countInUse();
    scanShots(frame);
    if (s_scanFrame > 50) {
        s_sumUs += s_frameUs;
        s_timedFrames++;
        if (s_frameUs > s_maxUs)
            s_maxUs = s_frameUs;
    }
    s_frameUs = 0;
    s_choicesLeft = kChoicesAFrame;
    s_pairStamp = (s_pairStamp + 1) & 0x7fffffffu;
    if (!s_pairStamp)
        s_pairStamp = 1;
    if (s_needScan || s_scanFrame % 100 == 5) {
        s_needScan = 0;
        scanItems();
    }
    /* spots the graph did not reach yet */
    if (s_scanFrame % 20 == 0)
        for (int k = 0; k < s_numSpots; k++)
            if (s_spots[k].node == kNoNode) {
                float stand[3] = {s_spots[k].o[0], s_spots[k].o[1], s_spots[k].o[2] + 24};
                s_spots[k].node = navNearest(&s_graph, stand, 64, 48);
            }
    if (navLearning(&s_graph)) {
        int budget = keys().learn;
        /* a bot of the module found item spots it never stood on with no
         * way there known: the graph is learned twice as fast meanwhile */
        if (s_scanFrame - s_wayWanted < kWayWantedFrames)
            budget *= 2;
        if (budget > 0)
            navLearn(&s_graph, &s_world, budget);
    }
    if (keys().stats && gameSeconds(frame) >= s_statsAt && s_moduleDir[0]) {
        s_statsAt = gameSeconds(frame) + 10;
        char path[640];
        snprintf(path, sizeof path, "%s/stats-%s.txt", s_moduleDir, s_graph.map);
        FILE *f = fopen(path, "w");
        if (f) {
            fprintf(f, "map %s nodes %d learning %d traces %d spots %d\n", s_graph.map, s_graph.numnodes,
                    navLearning(&s_graph) ? 1 : 0, s_graph.traces, s_numSpots);
            fprintf(f, "module_us_per_frame mean %.1f max %.1f frames %d\n",
                    s_timedFrames ? s_sumUs / s_timedFrames : 0.0, s_maxUs, s_timedFrames);
            fprintf(f, "goal_search choices %.0f stopped %.0f closed %.0f of %.0f checked %.0f differ %.0f\n",
                    s_searchCount.choices, s_searchCount.stopped, s_searchCount.closed, s_searchCount.nodes,
                    s_searchCount.checked, s_searchCount.differ);
            for (int i = 0; i <= kMaxClientsSeen; i++)
                if (s_stats[i].used)
                    fprintf(f, "bot %s skill %.0f visited %d/%d first_item %.1f stuck %.1f alive %.1f frags %d\n",
                            s_stats[i].name, s_stats[i].skill, s_stats[i].visited, s_numSpots, s_stats[i].firstItem,
                            s_stats[i].stuck, s_stats[i].alive, s_stats[i].frags);
            for (int k = 0; k < s_numSpots; k++)
                fprintf(f, "spot %d %s at %.0f %.0f %.0f visitors %d\n", k, s_spots[k].info->name, s_spots[k].o[0],
                        s_spots[k].o[1], s_spots[k].o[2], s_spotVisitors[k]);
            fclose(f);
        }
    }
}

/* the edict of a brush model the game linked as a trigger, or null */
edict_t *triggerOf(const char *model)
{
    module_t *m = be.moduledata;
    for (int i = maxClients() + 1; m && model[0] == '*' && i < m->num_edicts; i++) {
        edict_t *e = edictNum(i);
        if (e && e->inuse && e->solid == SOLID_TRIGGER && e->s.modelindex > 0 && e->s.modelindex < MAX_MODELS &&
            strcmp(configstring(CS_MODELS + e->s.modelindex), model) == 0)
            return e;
    }
    return nullptr;
}

/* the game's push direction of a trigger's angles: up and down by the
 * special yaws -1 and -2, else the angles' forward */
void pushDirection(const float *angles, float *dir)
{
    if (angles[0] == 0 && angles[2] == 0 && (angles[1] == -1 || angles[1] == -2)) {
        dir[0] = dir[1] = 0;
        dir[2] = angles[1] == -1 ? 1 : -1;
        return;
    }
    float p = angles[0] * 0.01745329f, y = angles[1] * 0.01745329f;
    dir[0] = cosf(p) * cosf(y);
    dir[1] = cosf(p) * sinf(y);
    dir[2] = -sinf(p);
}

/* the level's hurt triggers (kept out of the graph) and jump pads (push
 * links to where they throw): brush entities of the entity string whose
 * model the game linked as a trigger */
void findTriggers(const char *ents)
{
    static navpad_t pads[64];
    int npads = 0;
    s_numHurts = 0;
    memset(s_plats, 0, sizeof s_plats);
    char key[64], value[256], cls[64] = "", model[16] = "";
    float angles[3] = {0, 0, 0}, speed = 0, height = 0, lip = 8;
    const char *p = ents;
    while (p && (p = navToken(p, key, sizeof key)) != nullptr) {
        if (strcmp(key, "{") == 0) {
            cls[0] = model[0] = 0;
            angles[0] = angles[1] = angles[2] = 0;
            speed = height = 0;
            lip = 8;
            continue;
        }
        if (strcmp(key, "}") == 0) {
            int mn = model[0] == '*' ? atoi(model + 1) : 0;
            if (strcmp(cls, "func_plat") == 0 && mn > 0 && mn < MAX_MODELS)
                s_plats[mn] = {true, height, lip};
            bool hurt = strcmp(cls, "trigger_hurt") == 0, push = strcmp(cls, "trigger_push") == 0;
            edict_t *e = hurt || push ? triggerOf(model) : nullptr;
            if (e && hurt && s_numHurts < kMaxHurts) {
                for (int k = 0; k < 3; k++) {
                    s_hurt[s_numHurts][0][k] = e->absmin[k] - kPlayerMaxs[k];
                    s_hurt[s_numHurts][1][k] = e->absmax[k] - kPlayerMins[k];
                }
                s_numHurts++;
            } else if (e && push && npads < 64) {
                navpad_t *pad = &pads[npads++];
                float dir[3];
                pushDirection(angles, dir);
                for (int k = 0; k < 3; k++) {
                    pad->mins[k] = e->absmin[k] + 1;
                    pad->maxs[k] = e->absmax[k] - 1;
                    pad->vel[k] = dir[k] * (speed > 0 ? speed : 1000) * 10;
                }
            }
            continue;
        }
        p = navToken(p, value, sizeof value);
        if (!p)
            break;
        if (strcmp(key, "classname") == 0)
            copyText(cls, sizeof cls, value);
        else if (strcmp(key, "model") == 0)
            copyText(model, sizeof model, value);
        else if (strcmp(key, "speed") == 0)
            speed = (float)atof(value);
        else if (strcmp(key, "height") == 0)
            height = (float)atof(value);
        else if (strcmp(key, "lip") == 0)
            lip = (float)atof(value);
        else if (strcmp(key, "angle") == 0)
            angles[1] = (float)atof(value);
        else if (strcmp(key, "angles") == 0 && sscanf(value, "%f %f %f", &angles[0], &angles[1], &angles[2]) != 3)
            angles[0] = angles[1] = angles[2] = 0;
    }
    navPads(&s_graph, &s_world, pads, npads);
}

/* what tells this level from another of its name: the entity string, the
 * sizes of its brush models, the world under and over its places */
void levelIdentity(const char *ents, char *out, size_t size)
{
    static float sizes[MAX_EDICTS][3];
    int n = 0;
    module_t *m = be.moduledata;
    for (int i = 1; m && i < m->num_edicts && n < MAX_EDICTS; i++) {
        edict_t *e = edictNum(i);
        if (!e || !e->inuse || e->solid != SOLID_BSP)
            continue;
        for (int k = 0; k < 3; k++)
            sizes[n][k] = e->maxs[k] - e->mins[k];
        n++;
    }
    navLevelIdentity(ents, &s_world, &sizes[0][0], n, out, size);
}

void newLevel(const char *ents)
{
    /* a copy: the text of api_info_get is the proxy's until its next call */
    char map[sizeof s_graph.map];
    const char *name = bi.api_info_get(INFO_SERVER, "mapname", nullptr);
    copyText(map, sizeof map, name ? name : "");
    /* the level itself, not only its name: another level installed under
     * the same name has a graph of its own */
    char sum[sizeof s_graph.checksum];
    levelIdentity(ents, sum, sizeof sum);
    if (strcmp(map, s_graph.map) != 0 || strcmp(sum, s_graph.checksum) != 0) {
        if (s_graph.dirty)
            saveGraph();
        if (!loadGraph(map, sum)) {
            navClear(&s_graph, map, sum);
            seedFromEntities(ents);
            navTeleporters(&s_graph, &s_world, ents);
        }
        memset(s_stats, 0, sizeof s_stats);
        s_statsAt = 0;
        s_sumUs = s_maxUs = 0;
        s_timedFrames = 0;
    }
    findTriggers(ents);
    s_keys.frame = ~0u;
    /* a game without humans replays the same way for a given ranger_seed */
    s_rng = kRngStart ^ ((uint32_t)serverInt("ranger_seed", 0) * 2654435761u);
    if (!s_rng)
        s_rng = kRngStart;
    /* the item spots and what the bots know of them start again with each level */
    s_numSpots = 0;
    memset(s_spotVisitors, 0, sizeof s_spotVisitors);
    s_scanFrame = 0;
    s_wayWanted = ~0u / 2;
    s_needScan = 1;
    memset(s_modelKnown, 0, sizeof s_modelKnown);
    for (float &r : s_modelShot)
        r = -1;
    memset(s_shotFrame, 0, sizeof s_shotFrame);
    s_numShots = 0;
    for (int i = 0; i <= kMaxClientsSeen; i++)
        s_playerNode[i] = kNoNode;
    s_level++;
}

/* ---- perception ---- */

bool isAlly(rbot_t *b, int num)
{
    int df = keys().dmflags;
    if (!(df & (DF_SKINTEAMS | DF_MODELTEAMS)))
        return false;
    edict_t *e = edictNum(num);
    if (e && bi.api_samemodule(e) && b->team[0] && strcmp(s_botTeam[num], b->team) == 0)
        return true;
    /* the game's own team test, where the proxy has it */
    if (useExt())
        return e && s_ext->api_sameteam(e) != 0;
    /* the game's teams: model (and skin) of the player skins */
    const char *a = strchr(configstring(CS_PLAYERSKINS + num - 1), '\\');
    const char *c = strchr(configstring(CS_PLAYERSKINS + numberOf(b->bot.ent) - 1), '\\');
    if (!a || !c)
        return false;
    a++;
    c++;
    if (df & DF_MODELTEAMS) {
        const char *sa = strchr(a, '/'), *sc = strchr(c, '/');
        size_t la = sa ? (size_t)(sa - a) : strlen(a), lc = sc ? (size_t)(sc - c) : strlen(c);
        return la == lc && strncmp(a, c, la) == 0;
    }
    /* by skin: the part after the model (all of it where no model is named) */
    const char *sa = strchr(a, '/'), *sc = strchr(c, '/');
    return strcmp(sa ? sa + 1 : a, sc ? sc + 1 : c) == 0;
}

/* a player alive as every game shows it, whoever drives him (a bot of
 * another game never runs ClientThink, so his pm_type stays what his first
 * death left): in use, drawn, solid, not a body (the game flags its dead
 * players as dead monsters until they come back), not a spectator */
bool alivePlayer(const edict_t *e)
{
    return e && e->inuse && e->client && e->s.modelindex && e->solid != SOLID_NOT &&
           !(e->svflags & (SVF_DEADMONSTER | SVF_NOCLIENT));
}

/* the eye can see the point: in the PVS and nothing opaque between (of
 * the world only, for a place: players do not hide an item); a trace that
 * ends on the player looked at (an engine that stops at every box) saw him */
bool canSee(const float *eye, const float *p, edict_t *passent, bool worldOnly = false, const edict_t *target = nullptr)
{
    vec3_t a = {eye[0], eye[1], eye[2]}, b = {p[0], p[1], p[2]};
    if (!bi.api_inPVS(a, b))
        return false;
    trace_t t = worldOnly ? traceWorld(a, s_zero, s_zero, b, passent, kContentsSolid)
                          : bi.api_trace(a, s_zero, s_zero, b, passent, kContentsSolid);
    return t.fraction >= 1 || (target && t.ent == target);
}

void eyeOf(const edict_t *e, float *eye)
{
    eye[0] = e->s.origin[0];
    eye[1] = e->s.origin[1];
    eye[2] = e->s.origin[2] + kViewHeight;
}

/* eye to eye between two players, asked once a frame for the pair: the
 * trace stops at solid only, so who looks at whom makes no difference
 * (the cache, s_pairSeen, is above) */

bool pairKnown(int a, int b)
{
    if (a < 1 || b < 1 || a > kMaxClientsSeen || b > kMaxClientsSeen)
        return false;
    return ((a < b ? s_pairSeen[a][b] : s_pairSeen[b][a]) >> 1) == s_pairStamp;
}

bool playersSee(int a, const float *eyeA, int b, const float *eyeB, edict_t *passent)
{
    if (a < 1 || b < 1 || a > kMaxClientsSeen || b > kMaxClientsSeen)
        return canSee(eyeA, eyeB, passent, false, edictNum(b));
    uint32_t &c = a < b ? s_pairSeen[a][b] : s_pairSeen[b][a];
    if ((c >> 1) == s_pairStamp)
        return (c & 1) != 0;
    bool seen = canSee(eyeA, eyeB, passent, false, edictNum(b));
    c = (s_pairStamp << 1) | (seen ? 1u : 0u);
    return seen;
}

/* a player seen: where he is going teaches the graph */
void watchPlayer(int num, const edict_t *e)
{
    if (num < 1 || num > kMaxClientsSeen)
        return;
    bool ground = (e->client->ps.pmove.pm_flags & PMF_ON_GROUND) != 0;
    s_playerNode[num] = (int16_t)navObserve(&s_graph, &s_world, s_playerNode[num], e->s.origin, ground);
}

void perceive(rbot_t *b, edict_t *me)
{
    float eye[3];
    eyeOf(me, eye);
    int mc = maxClients();
    int mynum = numberOf(me);

    /* the enemy in view: every frame; one seen the frame before is looked
     * for again every other frame, taken as still there in between */
    if (b->enemy) {
        edict_t *e = edictNum(b->enemy);
        float tp[3];
        if (alivePlayer(e)) {
            eyeOf(e, tp);
            bool held = b->now - b->enemySeen < 0.15f && ((s_scanFrame + (unsigned)mynum) & 1);
            if (held || playersSee(mynum, eye, b->enemy, tp, me)) {
                float dt = b->now - b->enemySeen;
                if (dt > 0.05f && dt < 0.5f)
                    for (int i = 0; i < 3; i++)
                        b->enemyVel[i] = b->enemyVel[i] * 0.5f + 0.5f * (e->s.origin[i] - b->enemyPos[i]) / dt;
                else
                    memset(b->enemyVel, 0, sizeof b->enemyVel);
                memcpy(b->enemyPos, e->s.origin, 12);
                b->enemySeen = b->now;
                watchPlayer(b->enemy, e);
            }
        } else {
            b->enemy = 0;
        }
        if (b->enemy && b->now - b->enemySeen > 2.5f)
            b->enemy = 0;
    }

    /* the players in front of us, close enough to be felt, or just heard:
     * the nearest one in sight is the enemy, the one we have while the other
     * is not much nearer. A few sight tests new this frame a bot (the answer
     * of a pair serves both); the turn to be first goes round */
    b->clientScan = b->clientScan % mc + 1;
    float cur = b->enemy && b->now - b->enemySeen < 0.3f ? dist3(b->enemyPos, me->s.origin) : 1e9f;
    int pick = 0, tests = 0;
    float pickLen = 0;
    for (int k = 0; k < mc; k++) {
        int n = (b->clientScan + k - 1) % mc + 1;
        if (n == mynum || n == b->enemy)
            continue;
        edict_t *e = edictNum(n);
        if (!alivePlayer(e))
            continue;
        float tp[3];
        eyeOf(e, tp);
        float d[3] = {tp[0] - eye[0], tp[1] - eye[1], tp[2] - eye[2]};
        float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        /* the first in turn is looked at whoever he is: where he goes
         * teaches the graph */
        bool nearer = len < cur * 0.8f && (!pick || len < pickLen);
        if (k > 0 && !nearer)
            continue;
        float yr = b->yaw * 0.01745329f;
        float facing = len > 1 ? (d[0] * cosf(yr) + d[1] * sinf(yr)) / len : 1;
        bool heard = n == b->heardEnt && b->now - b->heardAt < 1.0f;
        if (facing < 0.3f && len > 200 && !heard)
            continue; /* behind us, and not close enough to be felt */
        bool known = pairKnown(mynum, n);
        if (!known && tests >= 3)
            continue;
        tests += !known;
        if (!playersSee(mynum, eye, n, tp, me))
            continue;
        if (k == 0)
            watchPlayer(n, e);
        if (!nearer || isAlly(b, n))
            continue;
        pick = n;
        pickLen = len;
    }
    if (pick) {
        edict_t *e = edictNum(pick);
        if (pick != b->clientScan)
            watchPlayer(pick, e);
        b->enemy = pick;
        b->enemySince = b->now;
        b->enemySeen = b->now;
        memcpy(b->enemyPos, e->s.origin, 12);
        memset(b->enemyVel, 0, sizeof b->enemyVel);
    }
    if (b->enemy) {
        edict_t *e = edictNum(b->enemy);
        b->enemyWeapon = e ? shownWeapon(e->s.skinnum) : (int)W_COUNT;
    }

    /* the item spots in turn on even frames, the goal's on odd ones when
     * near: a trace a frame at most */
    bool even = (s_scanFrame & 1) == 0;
    int checks[2] = {-1, even ? -1 : b->goalSpot};
    if (s_numSpots && even) {
        b->itemScan = (b->itemScan + 1) % s_numSpots;
        checks[0] = b->itemScan;
    }
    for (int c = 0; c < 2; c++) {
        int k = checks[c];
        if (k < 0 || k >= s_numSpots || (c == 1 && k == checks[0]))
            continue;
        spot_t *s = &s_spots[k];
        /* an item further off than this is too small to tell there or gone */
        if (dist3(s->o, me->s.origin) > (c == 1 ? 700 : 1200))
            continue;
        float p[3] = {s->o[0], s->o[1], s->o[2] + 8};
        bool close_by = dist3(p, me->s.origin) < 56;
        if (!close_by && !canSee(eye, p, me, true))
            continue;
        edict_t *e = edictNum(s->ent);
        bool there = e && e->inuse && !(e->svflags & SVF_NOCLIENT) && e->solid == SOLID_TRIGGER &&
                     dist3(e->s.origin, s->o) < 16;
        if (there) {
            if (b->present[k] == 2) {
                float seen = b->now - b->goneAt[k];
                /* the respawn it has seen, for all of the module's bots */
                if (seen > 4 && seen < 400 && b->goneAt[k] > b->beginTime)
                    s->respawn = s->respawn * 0.5f + seen * 0.5f;
            }
            b->present[k] = 1;
        } else if (b->present[k] != 2) {
            b->present[k] = 2;
            b->goneAt[k] = b->now;
        }
    }
}

/* a projectile coming at the bot: out of its line, across it; one fired by
 * somebody it has no enemy in: it looks where it came from */
void dodgeShots(rbot_t *b, edict_t *me, int mynum)
{
    if (b->sp.dodge <= 0)
        return;
    for (int i = 0; i < s_numShots; i++) {
        const shot_t *sh = &s_shots[i];
        if (sh->owner == mynum)
            continue;
        float when, away[2];
        if (!projectileThreat(sh->o, sh->vel, me->s.origin, sh->radius, b->sp.dodge, &when, away))
            continue;
        b->dodgeDir[0] = away[0];
        b->dodgeDir[1] = away[1];
        b->dodgeUntil = b->now + 0.3;
        if (!b->enemy && sh->owner && b->heardAt < b->now - 1) {
            edict_t *e = edictNum(sh->owner);
            if (alivePlayer(e)) {
                memcpy(b->heardPos, e->s.origin, 12);
                b->heardAt = b->now;
                b->heardEnt = sh->owner;
            }
        }
        return;
    }
}

/* the nearest living player of the other side whose eye is in the
 * potentially visible set of ours, 0 none */
int suspectOf(rbot_t *b, edict_t *me)
{
    vec3_t eye = {me->s.origin[0], me->s.origin[1], me->s.origin[2] + kViewHeight};
    int mynum = numberOf(me), mc = maxClients(), best = 0;
    float bestLen = 1e9f;
    for (int n = 1; n <= mc; n++) {
        edict_t *e = edictNum(n);
        if (n == mynum || !alivePlayer(e))
            continue;
        float len = dist3(e->s.origin, me->s.origin);
        vec3_t them = {e->s.origin[0], e->s.origin[1], e->s.origin[2] + kViewHeight};
        if (len < bestLen && bi.api_inPVS(eye, them) && !isAlly(b, n)) {
            best = n;
            bestLen = len;
        }
    }
    return best;
}

/* where the game has teams: a player of the bot's side stands in the line
 * of its view (within 40 units of it) nearer than `range`, so that a shot
 * now would hit him or burst on him */
bool allyInLine(rbot_t *b, edict_t *me, const float *eye, float range)
{
    if (!(keys().dmflags & (DF_SKINTEAMS | DF_MODELTEAMS)))
        return false;
    float p = b->pitch * 0.01745329f, y = b->yaw * 0.01745329f;
    float f[3] = {cosf(p) * cosf(y), cosf(p) * sinf(y), -sinf(p)};
    int mynum = numberOf(me), mc = maxClients();
    for (int n = 1; n <= mc; n++) {
        edict_t *e = edictNum(n);
        if (n == mynum || n == b->enemy || !alivePlayer(e))
            continue;
        float d[3] = {e->s.origin[0] - eye[0], e->s.origin[1] - eye[1], e->s.origin[2] + 4 - eye[2]};
        float along = d[0] * f[0] + d[1] * f[1] + d[2] * f[2];
        if (along <= 0 || along > range + 32)
            continue;
        float off2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - along * along;
        if (off2 < 40 * 40 && isAlly(b, n))
            return true;
    }
    return false;
}

/* a step of 48 units that way from o has a floor under it, not far down
 * and not of lava, slime or a hurt trigger */
bool safeFooting(const float *o, float dx, float dy)
{
    float l = sqrtf(dx * dx + dy * dy);
    if (l < 0.01f)
        return true;
    vec3_t a = {o[0] + dx / l * 48, o[1] + dy / l * 48, o[2]};
    vec3_t down = {a[0], a[1], a[2] - 120};
    trace_t t = traceWorld(a, s_zero, s_zero, down, nullptr, kContentsSolid | kContentsLava | kContentsSlime);
    if (t.startsolid)
        return true; /* a wall: the move stops there */
    if (t.fraction >= 1 || (t.contents & (kContentsLava | kContentsSlime)))
        return false;
    float above[3] = {t.endpos[0], t.endpos[1], t.endpos[2] + 8};
    return !(worldContents(above, nullptr) & (kContentsLava | kContentsSlime));
}

/* ---- needs ---- */

/* weapons and ammo from the count of every item index */
void takeInventory(rbot_t *b, const short *counts, int n)
{
    memset(b->needs.weapons, 0, sizeof b->needs.weapons);
    memset(b->needs.ammo, 0, sizeof b->needs.ammo);
    b->needs.weapons[W_BLASTER] = true;
    for (int i = 0; i < n && i < MAX_ITEMS; i++) {
        int count = counts[i];
        if (count <= 0)
            continue;
        const char *name = configstring(CS_ITEMS + i);
        for (int w = 0; w < W_COUNT; w++)
            if (strcmp(name, kWeapons[w].name) == 0)
                b->needs.weapons[w] = true;
        for (int a = 0; a < A_COUNT; a++)
            if (strcmp(name, kAmmoNames[a]) == 0)
                b->needs.ammo[a] = count;
    }
}

/* an inventory the game sent the bot's client, in a packet */
void readInventory(rbot_t *b, const packet_t *p)
{
    sxk_message_t m;
    int pos = 0;
    while (sxk_packet_next(p, &pos, &m))
        if (m.svc == svc_inventory && m.status == SXK_OK)
            takeInventory(b, m.inventory, MAX_ITEMS);
}

/* the proxy's copy of the inventory, taken when the game sent a new one */
void proxyInventory(rbot_t *b, unsigned frame)
{
    short counts[MAX_ITEMS];
    int age = s_ext->api_inventory(counts, MAX_ITEMS);
    if (age < 0)
        return;
    unsigned sent = frame - (unsigned)age + 1;
    if (sent == b->invenFrame)
        return;
    b->invenFrame = sent;
    takeInventory(b, counts, MAX_ITEMS);
}

int currentWeapon(const edict_t *me)
{
    const char *m = configstring(CS_MODELS + me->client->ps.gunindex);
    for (int w = 0; w < W_COUNT; w++)
        if (strstr(m, kWeapons[w].viewModel))
            return w;
    return W_BLASTER;
}

/* ---- goals and the way ---- */

float availableIn(rbot_t *b, int k)
{
    if (b->present[k] != 2)
        return 0;
    float left = s_spots[k].respawn - (b->now - b->goneAt[k]);
    return left > 0 ? left : 0;
}

/* seconds an item spot stays the goal before it is weighed again, with no
 * enemy about (the goal ends sooner where its way ends or fails, or its
 * item is taken) */
constexpr float kSpotGoalFor = 5;

/* fewer nodes than this within reach of a bot: the graph is learned
 * around it first */
constexpr int kSmallReach = 64;

/* what the current goal's way is worth over another as cheap: a bot that
 * changes its mind at every choice goes back and forth between two */
constexpr float kGoalKeep = 0.7f;

/* item spot k as a goal whose way costs `way`; false: it is none now (the
 * bot has just been there) */
bool spotGoal(rbot_t *b, edict_t *me, int k, int keep, bool retreat, uint32_t way, goalcand_t *c)
{
    spot_t *s = &s_spots[k];
    float d = dist3(s->o, me->s.origin);
    if (d < 40 && keep == k)
        return false;
    c->cat = s->info->cat;
    c->which = s->info->which;
    c->amount = s->info->amount;
    float cost = (float)way;
    /* running away: away from the enemy */
    if (retreat && b->enemy && dist3(s->o, b->enemyPos) < d)
        cost *= 3;
    if (k == keep)
        cost *= kGoalKeep;
    c->cost = (uint32_t)cost;
    c->availableIn = availableIn(b, k);
    c->unvisited = !b->visited[k];
    c->enemy = false;
    return true;
}

void enemyGoal(uint32_t way, goalcand_t *c)
{
    memset(c, 0, sizeof *c);
    c->enemy = true;
    c->cost = way;
}

/* what a goal choice weighs: the item spots there is a way to and the enemy
 * (idx: the spot of each, -2 the enemy) */
struct weighed_t {
    goalcand_t cand[kMaxSpots + 1];
    int idx[kMaxSpots + 1];
    int n;
};

/* a spot never stood on has no way there known, by the costs of costOf */
template <class CostOf>
bool wayWanted(rbot_t *b, CostOf costOf)
{
    for (int k = 0; k < s_numSpots; k++)
        if (s_spots[k].node != kNoNode && !b->visited[k] && costOf(s_spots[k].node) == kUnreached)
            return true;
    return false;
}

/* after navWaysFrom: kUnreached where no way leads to n */
uint32_t wayTo(int n)
{
    return navWayTo(n) ? 0 : kUnreached;
}

/* the goals by the costs costOf gives their nodes (kUnreached: no way) */
template <class CostOf>
void weigh(rbot_t *b, edict_t *me, int keep, bool retreat, int enemyNode, CostOf costOf, weighed_t *w)
{
    w->n = 0;
    for (int k = 0; k < s_numSpots; k++) {
        if (s_spots[k].node == kNoNode)
            continue;
        uint32_t way = costOf(s_spots[k].node);
        if (way == kUnreached)
            continue;
        if (spotGoal(b, me, k, keep, retreat, way, &w->cand[w->n]))
            w->idx[w->n++] = k;
    }
    if (enemyNode != kNoNode && costOf(enemyNode) != kUnreached) {
        enemyGoal(costOf(enemyNode), &w->cand[w->n]);
        w->idx[w->n++] = -2;
    }
}

/* per item spot, for one goal choice: what it would score with no way to go
 * and there whenever it would arrive (no way to it makes it score more;
 * below 0: it is no goal), and its score once the search reached it (below
 * 0: not yet) */
float s_worthBound[kMaxSpots], s_reachedScore[kMaxSpots];

void boundsBegin(rbot_t *b, edict_t *me, int keep, bool retreat)
{
    goalcand_t c;
    for (int k = 0; k < s_numSpots; k++) {
        s_reachedScore[k] = -1;
        s_worthBound[k] = -1;
        if (s_spots[k].node != kNoNode && spotGoal(b, me, k, keep, retreat, 0, &c)) {
            c.availableIn = 0;
            s_worthBound[k] = goalScore(b->needs, c, 300);
        }
    }
}

/* the search has gone far enough for the choice: a goal it has not reached
 * yet that there is a way to (navWaysFrom), whose way costs the frontier at
 * least, would score less than the best it reached (at its full worth,
 * whenever it would be there) */
bool farEnough(rbot_t *b, edict_t *me, int keep, bool retreat, int enemyNode)
{
    float best = 0;
    goalcand_t c;
    for (int k = 0; k < s_numSpots; k++) {
        if (s_worthBound[k] <= best)
            continue; /* whatever it scores, not more than the best */
        if (s_reachedScore[k] < 0) {
            uint32_t way = navCostOf(s_spots[k].node);
            if (way == kUnreached)
                continue;
            spotGoal(b, me, k, keep, retreat, way, &c);
            s_reachedScore[k] = goalScore(b->needs, c, 300);
        }
        best = fmaxf(best, s_reachedScore[k]);
    }
    bool enemyReached = enemyNode != kNoNode && navCostOf(enemyNode) != kUnreached;
    if (enemyReached) {
        enemyGoal(navCostOf(enemyNode), &c);
        best = fmaxf(best, goalScore(b->needs, c, 300));
    }
    if (best <= 0)
        return false;
    uint32_t frontier = navCostsFrontier();
    for (int k = 0; k < s_numSpots; k++) {
        int node = s_spots[k].node;
        if (s_worthBound[k] < best || navCostOf(node) != kUnreached || wayTo(node) == kUnreached)
            continue;
        spotGoal(b, me, k, keep, retreat, frontier, &c);
        c.availableIn = 0;
        if (goalScore(b->needs, c, 300) >= best)
            return false;
    }
    if (enemyNode != kNoNode && !enemyReached && wayTo(enemyNode) != kUnreached) {
        enemyGoal(frontier, &c);
        if (goalScore(b->needs, c, 300) >= best)
            return false;
    }
    return true;
}

uint32_t s_checkCosts[kMaxNodes];

/* the choice made again from the costs to every node, as the bot would
 * make it without the bound; true: the same goal, the same way */
bool sameAsFull(rbot_t *b, edict_t *me, int start, int keep, bool retreat, int enemyNode, const weighed_t &w,
                int best, bool wanted)
{
    navCosts(&s_graph, start, s_checkCosts);
    static weighed_t full;
    weigh(b, me, keep, retreat, enemyNode, [](int n) { return s_checkCosts[n]; }, &full);
    int fbest = chooseGoal(b->needs, full.cand, full.n, 300);
    if ((best >= 0) != (fbest >= 0) || wanted != wayWanted(b, [](int n) { return s_checkCosts[n]; }))
        return false;
    if (best >= 0 && (w.idx[best] != full.idx[fbest] || w.cand[best].cost != full.cand[fbest].cost))
        return false;
    int16_t path[kMaxPath];
    int len = b->goalNode == kNoNode ? 0 : navCostsPath(&s_graph, b->goalNode, path, kMaxPath);
    return len == b->pathLen && memcmp(path, b->path, sizeof path[0] * (size_t)len) == 0;
}

void chooseNext(rbot_t *b, edict_t *me)
{
    static weighed_t w;
    int start = b->lastNode;
    if (start == kNoNode || dist3(s_graph.nodes[start].o, me->s.origin) > 120)
        start = navNearest(&s_graph, me->s.origin, 128, 64);
    int keep = b->goalSpot;
    b->pathLen = 0;
    b->pathPos = 0;
    b->goalSpot = -1;
    b->goalNode = kNoNode;
    b->goalChosen = b->now;
    b->nextGoal = b->now + 2.5f;
    b->finalUntil = 0;
    b->goalAvailable = 0;
    if (start == kNoNode)
        return;
    /* the ways from here: a spot is as far as its way, not as the straight
     * line (a spot over a wall or under a floor is near only where the way
     * there is). The search goes only as far as the choice needs: the goals
     * it has not reached could not be chosen (farEnough) */
    navCostsBegin(&s_graph, start);
    int closed = 0;
    while (closed < kSmallReach && navCostsNext() != kNoNode)
        closed++;
    /* the graph knows little around here yet (a level just begun, a place
     * nobody was): learning here first, beside the learning in turn */
    if (closed < kSmallReach && keys().learn > 0 && navLearnNear(&s_graph, &s_world, me->s.origin, keys().learn) > 0) {
        navCostsBegin(&s_graph, start);
        closed = 0;
    }
    navWaysFrom(&s_graph, start);
    bool retreat = b->enemy ? shouldRetreatFrom(b->needs, b->enemyWeapon) : shouldRetreat(b->needs, 0);
    /* the enemy last heard or seen */
    int enemyNode = kNoNode;
    if ((b->enemy || b->now - b->heardAt < 3) && !retreat) {
        float *p = b->enemy ? b->enemyPos : b->heardPos;
        enemyNode = navNearest(&s_graph, p, 200, 96);
    }
    bool stopped = false;
    boundsBegin(b, me, keep, retreat);
    for (int next = kSmallReach; !stopped && navCostsFrontier() != kUnreached; closed++) {
        if (closed >= next) {
            stopped = farEnough(b, me, keep, retreat, enemyNode);
            if (stopped)
                break;
            next = closed + kSmallReach / 2;
        }
        if (navCostsNext() == kNoNode)
            break;
    }
    s_searchCount.choices++;
    s_searchCount.stopped += stopped;
    s_searchCount.closed += closed;
    s_searchCount.nodes += s_graph.numnodes;
    weigh(b, me, keep, retreat, enemyNode, navCostOf, &w);
    bool wanted = wayWanted(b, wayTo);
    if (wanted)
        s_wayWanted = s_scanFrame;
    int best = chooseGoal(b->needs, w.cand, w.n, 300);
    int goalNode = kNoNode, spot = -1;
    if (best >= 0 && w.idx[best] >= 0) {
        spot = w.idx[best];
        goalNode = s_spots[spot].node;
    } else if (best >= 0) {
        goalNode = enemyNode;
    } else {
        /* nothing wanted: somewhere at random that there is a way to (of
         * all such, however few; the search went to its end) */
        int seen = 0;
        for (int i = 0; i < s_graph.numnodes; i++)
            if (navCostOf(i) != kUnreached && i != start && frand() * (float)++seen < 1)
                goalNode = i;
    }
    if (goalNode != kNoNode)
        b->pathLen = navCostsPath(&s_graph, goalNode, b->path, kMaxPath);
    if (b->pathLen > 0) {
        b->goalSpot = spot;
        b->goalNode = goalNode;
        b->pathPos = b->pathLen > 1 ? 1 : 0;
    } else {
        b->nextGoal = b->now + 0.5f; /* nowhere to go yet: again soon */
    }
    if (b->goalSpot >= 0 && !b->enemy)
        b->nextGoal = b->now + kSpotGoalFor;
    b->goalAvailable = b->goalSpot >= 0 ? availableIn(b, b->goalSpot) : 0;
    if (keys().searchcheck) {
        s_searchCount.checked++;
        if (!sameAsFull(b, me, start, keep, retreat, enemyNode, w, best, wanted))
            s_searchCount.differ++;
    }
}

/* a player at p, moved by dz, meets a brush entity (a lift, a door) */
bool brushAlong(const float *p, float dz, edict_t *me)
{
    vec3_t a = {p[0], p[1], p[2]};
    vec3_t b = {a[0], a[1], a[2] + dz};
    trace_t t = traceWorld(a, s_pmins, s_pmaxs, b, me, kContentsSolid | kContentsPlayerClip);
    if (t.fraction >= 1 || t.startsolid)
        return false;
    edict_t *e = t.ent;
    return e && numberOf(e) > maxClients() && e->solid == SOLID_BSP && e->s.modelindex > 0 &&
           e->s.modelindex < MAX_MODELS && configstring(CS_MODELS + e->s.modelindex)[0] == '*';
}

/* a brush entity (a lift up, a door) over a player standing at p, lower
 * than a lift's shaft is high */
bool liftOverhead(const float *p, edict_t *me)
{
    return brushAlong(p, 256, me);
}

/* the longest wait beside a lift that is up: the game's plats wait 3 s at
 * the top after the last touch, and come down in a second or two */
constexpr float kLiftWait = 8;

/* the direction to go (unit, world), and how */
struct steer_t {
    float dir[3];
    bool move;
    bool jump;
    bool swimUp, swimDown;
    bool climb;  /* up a ladder: the view along the way (the game's player
                    climbs what he faces) */
    bool exact;  /* thrown by a pad, on a ladder: the way as it is, no
                    strafing or sidestep (the flight was worked out so) */
    bool duck;   /* crouching: a crawl under a low ceiling */
    float pitch;
};

void followPath(rbot_t *b, edict_t *me, steer_t *st)
{
    const float *o = me->s.origin;
    st->move = false;
    if (b->pathPos >= b->pathLen) {
        /* the last steps: onto the item itself (where the way went all
         * the way: of a long one only its first part is taken) */
        if (b->goalSpot >= 0 && b->pathLen > 0 && b->path[b->pathLen - 1] == b->goalNode) {
            if (b->finalUntil == 0)
                b->finalUntil = b->now + 1.5f;
            const float *t = s_spots[b->goalSpot].o;
            if (dist2d(t, o) > 12 && b->now < b->finalUntil) {
                st->dir[0] = t[0] - o[0];
                st->dir[1] = t[1] - o[1];
                st->dir[2] = 0;
                st->move = true;
                st->duck = (s_graph.nodes[b->goalNode].flags & NODE_DUCK) != 0;
                return;
            }
        }
        b->nextGoal = 0;
        return;
    }
    /* already at the node after the next one (a teleporter sent us there,
     * or we were thrown past): on from there */
    if (b->pathPos + 1 < b->pathLen) {
        const float *after = s_graph.nodes[b->path[b->pathPos + 1]].o;
        if (dist2d(after, o) < 32 && fabsf(after[2] - o[2]) < 40) {
            b->lastNode = b->path[b->pathPos];
            b->pathPos++;
        }
    }
    int cur = b->path[b->pathPos];
    int prev = b->pathPos > 0 ? b->path[b->pathPos - 1] : kNoNode;
    const navnode_t *node = &s_graph.nodes[cur];
    const navlink_t *l = prev != kNoNode ? navFindLink(&s_graph, prev, cur) : nullptr;
    int kind = l ? (int)l->kind : (int)LINK_WALK;
    float h = dist2d(node->o, o);
    float dz = node->o[2] - o[2];
    bool last = b->pathPos == b->pathLen - 1;
    if (h < (last ? 20.0f : 32.0f) && fabsf(dz) < 40) {
        if (prev != kNoNode)
            navLinkWorked(&s_graph, prev, cur);
        b->lastNode = cur;
        b->pathPos++;
        b->rideUntil = 0;
        return;
    }
    st->dir[0] = node->o[0] - o[0];
    st->dir[1] = node->o[1] - o[1];
    st->dir[2] = 0;
    st->move = true;
    /* into a crawl, along it and out of it: crouching */
    st->duck = ((node->flags | (prev != kNoNode ? s_graph.nodes[prev].flags : 0)) & NODE_DUCK) != 0;
    bool ground = (me->client->ps.pmove.pm_flags & PMF_ON_GROUND) != 0;
    /* fallen: standing well below both ends of the link (a leap short of
     * its ledge, a slip off a ladder or a throw): it failed, whatever
     * progress the fall made */
    if (b->linkPos != b->pathPos || b->linkChosen != b->goalChosen) {
        b->linkPos = b->pathPos;
        b->linkChosen = b->goalChosen;
        b->linkZ = o[2];
    }
    if (ground && prev != kNoNode && navFellOff(b->linkZ, s_graph.nodes[prev].o[2], node->o[2], o[2])) {
        navLinkFailed(&s_graph, prev, cur);
        b->pathPos = b->pathLen;
        b->lastNode = kNoNode; /* the next way from where it is now */
        b->nextGoal = 0;
        st->move = false;
        return;
    }
    switch (kind) {
    case LINK_JUMP:
        if (ground && (dz > kStepHeight || h < 96))
            st->jump = true;
        break;
    case LINK_RIDE:
        /* a lift that is up stays up while somebody stands in its shaft:
         * out of it (all of the lift's breadth), and wait beside until it
         * is down */
        if (h < 128 && liftOverhead(o, me)) {
            float ax = o[0] - node->o[0], ay = o[1] - node->o[1];
            float al = sqrtf(ax * ax + ay * ay);
            if (al < 4) {
                float yr = b->yaw * 0.01745329f;
                ax = -cosf(yr);
                ay = -sinf(yr);
                al = 1;
            }
            st->dir[0] = ax / al;
            st->dir[1] = ay / al;
            b->rideUntil = 0;
            b->liftWaitUntil = b->now + kLiftWait;
            break;
        }
        if (b->now < b->liftWaitUntil && h >= 40) {
            /* beside the shaft: until nothing is over the lift's floor */
            if (prev != kNoNode && liftOverhead(s_graph.nodes[prev].o, me)) {
                st->move = false;
                break;
            }
            b->liftWaitUntil = 0;
        }
        /* stand on the lift until it has carried us up: still once on it
         * (anywhere on it: its node may be by a wall), onto it before */
        if (h < 40) {
            if (b->rideUntil == 0)
                b->rideUntil = b->now + 6;
            st->move = h > 12 && !brushAlong(o, -4, me);
            if (b->now > b->rideUntil)
                st->jump = true;
        }
        break;
    case LINK_PUSH:
        /* the pad throws: onto its middle, then in the air across to where
         * it comes down (toward the node, as the flight was worked out) */
        if (ground && prev != kNoNode && dist2d(s_graph.nodes[prev].o, o) < 48) {
            st->dir[0] = s_graph.nodes[prev].o[0] - o[0];
            st->dir[1] = s_graph.nodes[prev].o[1] - o[1];
        }
        st->exact = !ground;
        break;
    case LINK_LEAP:
        /* a running jump: straight at the landing, the jump where the
         * floor a frame's run ahead ends, at full speed that way (else
         * back from the ledge first, for a run-up); in the air on the
         * same way */
        if (ground && h > 0) {
            float ux = st->dir[0] / h, uy = st->dir[1] / h;
            float ahead[3] = {o[0] + ux * kLeapAhead, o[1] + uy * kLeapAhead, o[2]};
            float under[3] = {ahead[0], ahead[1], ahead[2] - (kStepHeight + 8)};
            bool ledge = worldTrace(ahead, under, nullptr).fraction >= 1;
            const short *v = me->client->ps.pmove.velocity; /* 1/8 units a second */
            float speed = (v[0] * ux + v[1] * uy) * 0.125f;
            if (ledge && speed < kLeapSpeed * 0.8f && b->now >= b->runUpUntil + 0.5)
                b->runUpUntil = b->now + kRunUpTime;
            if (b->now < b->runUpUntil) {
                st->dir[0] = -st->dir[0];
                st->dir[1] = -st->dir[1];
            } else {
                st->jump = ledge;
            }
        }
        st->exact = true;
        break;
    case LINK_LADDER:
        /* to its foot, then facing it, forward and up */
        if (h < 96 || !ground) {
            st->climb = st->exact = true;
            st->jump = true;
        }
        break;
    case LINK_SWIM:
        st->swimUp = dz > 16;
        st->swimDown = dz < -16;
        st->pitch = -atan2f(dz, h > 1 ? h : 1) * 57.29578f;
        break;
    default:
        if (dz > kStepHeight + 4 && h < 64 && ground)
            st->jump = true;
        break;
    }
}

/* standing still on a spawn point (a goal reached there, a wait): a step
 * off it, away from its centre */
void offTheSpawn(rbot_t *b, edict_t *me, steer_t *st)
{
    const float *o = me->s.origin;
    int n = navNearest(&s_graph, o, 40, 40);
    if (n == kNoNode || !(s_graph.nodes[n].flags & NODE_SPAWN))
        return;
    float d[3] = {o[0] - s_graph.nodes[n].o[0], o[1] - s_graph.nodes[n].o[1], 0};
    float len = sqrtf(d[0] * d[0] + d[1] * d[1]);
    if (len < 1) {
        float yr = b->yaw * 0.01745329f;
        d[0] = cosf(yr);
        d[1] = sinf(yr);
        len = 1;
    }
    st->dir[0] = d[0] / len;
    st->dir[1] = d[1] / len;
    st->move = true;
}

/* under water too long: up for air, whatever the way says */
void breathe(rbot_t *b, edict_t *me, steer_t *st)
{
    vec3_t eye = {me->s.origin[0], me->s.origin[1], me->s.origin[2] + kViewHeight};
    if (!(bi.api_pointcontents(eye) & kMaskLiquid)) {
        b->underwaterSince = 0;
        return;
    }
    if (b->underwaterSince == 0)
        b->underwaterSince = b->now;
    if (b->now - b->underwaterSince > 6) {
        st->swimUp = true;
        st->swimDown = false;
        st->pitch = -45;
        st->move = true;
        if (st->dir[0] == 0 && st->dir[1] == 0) {
            float yr = b->yaw * 0.01745329f;
            st->dir[0] = cosf(yr);
            st->dir[1] = sinf(yr);
        }
    }
}

/* another player alive within a player's reach of me: in a crowd it is
 * the others that hold a bot in place, and they move on (a kill there is
 * one more respawn onto somebody) */
bool playerBeside(const edict_t *me)
{
    int mc = maxClients();
    for (int i = 1; i <= mc; i++) {
        const edict_t *e = edictNum(i);
        if (e && e != me && alivePlayer(e) && dist3(e->s.origin, me->s.origin) < kWedgeRadius + 32)
            return true;
    }
    return false;
}

/* no net progress for a while: get loose, and tell the graph. Progress is
 * the way made across over the last frames, so a bot that bounces in place
 * or jitters at a wall makes none */
void checkStuck(rbot_t *b, edict_t *me, steer_t *st)
{
    const float *o = me->s.origin;
    /* wedged (in a wall it was spawned into, on a ledge no way leaves):
     * what a player does, a kill, when nothing else moved it for long */
    bool inWall = false;
    if (trailProgress(&b->trail, o, 8) < 16 && b->now - b->solidCheckedAt >= 1) {
        /* spawned into a wall (a spawn point of the level too near one):
         * nothing moves it; a kill as soon as the game takes one (5 s
         * after the spawn), asked once a second */
        b->solidCheckedAt = b->now;
        vec3_t a = {o[0], o[1], o[2]};
        /* crouching in a crawl is no wall: the box it has then */
        inWall = traceWorld(a, s_pmins, s_pmaxs, a, me, kContentsSolid | kContentsPlayerClip).startsolid != 0 &&
                 traceWorld(a, s_pmins, s_pducked, a, me, kContentsSolid | kContentsPlayerClip).startsolid != 0;
    }
    if ((inWall && b->now - b->killedAt >= 1) ||
        (b->wedged && b->now - b->killedAt > kWedgedFrames * kFrameTime && !b->enemy && !playerBeside(me))) {
        bi.api_ClientCommand("kill");
        b->killedAt = b->now;
    }
    bool waiting = !st->move || (b->rideUntil > 0 && b->now < b->rideUntil);
    if (waiting)
        return;
    if (trailRise(&b->trail, o, 8) > 16)
        return; /* going up (a ladder, a pad's throw) is progress */
    if (trailProgress(&b->trail, o, 8) < 16 && b->unstickUntil < b->now) {
        b->unstickUntil = b->now + 0.6f;
        b->unstickSide = frand() < 0.5f ? -1 : 1;
    }
    if (trailProgress(&b->trail, o, 22) < kStillRadius && b->now - b->failedAt > 2.2) {
        if (b->pathPos > 0 && b->pathPos < b->pathLen)
            navLinkFailed(&s_graph, b->path[b->pathPos - 1], b->path[b->pathPos]);
        b->nextGoal = 0;
        b->failedAt = b->now;
    }
}

/* ---- talk ---- */

void say(rbot_t *b, const char *text, float delay)
{
    if (!b->chat || b->now - b->lastSaid < 20 || b->sayAt > 0)
        return;
    copyText(b->sayText, sizeof b->sayText, text);
    b->sayAt = b->now + delay;
}

void heardPrint(rbot_t *b, const char *text)
{
    if (!b->name[0] || !text)
        return;
    size_t n = strlen(b->name);
    const char *mine = strstr(text, b->name);
    if (!mine)
        return;
    /* an obituary: "<victim> <how> <killer>..." */
    static const char *const wins[] = {"gg", "next", "too easy", "got you"};
    static const char *const losses[] = {"nice shot", "lucky", "ouch", "ok, again"};
    if (mine != text && (mine[n] == 0 || mine[n] == '\n' || mine[n] == '\'' || mine[n] == ' ')) {
        b->frags++;
        if (frand() < 0.3f)
            say(b, wins[(int)(frand() * 4) & 3], 0.5f + frand());
    } else if (mine == text && strstr(text, " by ") && frand() < 0.2f) {
        say(b, losses[(int)(frand() * 4) & 3], 1 + frand());
    }
}

/* ---- the bot's frame ---- */

void readSettings(rbot_t *b)
{
    float v = 0;
    const char *s = bi.api_info_get(INFO_BOT, "skill", &v);
    float skill = 2;
    if (s && *s && !parseSkill(s, &skill)) {
        /* a value that is no number would pass any clamp and freeze the bot */
        if (strcmp(b->badSkill, s) != 0)
            tellOperator("ranger: skill \"%s\" is not a number: 2 is used\n", s);
        copyText(b->badSkill, sizeof b->badSkill, s);
    } else {
        b->badSkill[0] = 0;
    }
    b->skill = skill;
    b->sp = skillParams(b->skill);
    s = bi.api_info_get(INFO_BOT, "chat", &v);
    b->chat = !(s && *s && atoi(s) == 0);
    s = bi.api_info_get(INFO_BOT, "team", &v);
    copyText(b->team, sizeof b->team, s ? s : "");
    s = bi.api_info_get(INFO_USER, "name", &v);
    copyText(b->name, sizeof b->name, s ? s : "");
}

void resetMemory(rbot_t *b)
{
    b->level = s_level;
    memset(b->present, 0, sizeof b->present);
    memset(b->visited, 0, sizeof b->visited);
    b->pathLen = b->pathPos = 0;
    b->goalSpot = -1;
    b->goalNode = kNoNode;
    b->lastNode = kNoNode;
    b->nextGoal = 0;
    b->enemy = 0;
    b->visitedCount = 0;
    b->firstItem = -1;
    b->beginTime = b->now;
}

void think(rbot_t *b, unsigned frame)
{
    moduleFrame(frame); /* done already where the proxy's frame call came */
    b->now = gameSeconds(frame);
    if (b->level != s_level)
        resetMemory(b);
    edict_t *me = b->bot.ent;
    if (!me || !me->client)
        return;
    int mynum = numberOf(me);
    if (mynum >= 1 && mynum <= kMaxClientsSeen)
        copyText(s_botTeam[mynum], sizeof s_botTeam[mynum], b->team);

    botmove_t move;
    memset(&move, 0, sizeof move);
    player_state_t *ps = &me->client->ps;

    if (b->sayAt > 0 && b->now >= b->sayAt) {
        bi.api_mprintf(MPRINT_SAY, "%s\n", b->sayText);
        b->sayAt = 0;
        b->lastSaid = b->now;
    }

    if (ps->pmove.pm_type != PM_NORMAL || (me->svflags & SVF_DEADMONSTER)) {
        /* dead: come back as a player does, a second or two later with one
         * press of fire (pressing at once and again and again floods the
         * level with bodies and telefrags whoever stands on the spawn) */
        if (b->diedAt == 0) {
            b->diedAt = b->now;
            b->respawnAt = b->now + 1.2 + frand() * 1.8;
        }
        /* a level short of entities: every respawn of a crowd telefrags
         * somebody into gibs; wait until they are gone */
        if (levelCrowded() && b->now + 0.5 > b->respawnAt)
            b->respawnAt = b->now + 0.5 + frand();
        move.buttons = b->now >= b->respawnAt && b->now < b->respawnAt + 0.25 ? BUTTON_ATTACK : 0;
        if (b->now >= b->respawnAt + 1.5)
            b->respawnAt = b->now + 0.5 + frand(); /* not taken: once more */
        move.angles[1] = (short)ANGLE2SHORT(b->yaw);
        b->enemy = 0;
        b->pathLen = b->pathPos = 0;
        b->nextGoal = 0;
        b->lastNode = kNoNode;
        trailRestart(&b->trail);
        b->wedge.frames = 0;
        b->wedged = false;
        bi.api_ClientThink(&move);
        return;
    }
    if (b->diedAt != 0 || b->spawnedAt == 0) {
        /* just come in: off the spawn point first */
        b->diedAt = 0;
        b->spawnedAt = b->now;
        b->spawnYaw = ps->viewangles[1];
        b->yaw = ps->viewangles[1];
    }
    b->aliveTime += kFrameTime;

    const float *o = me->s.origin;
    b->needs.health = ps->stats[STAT_HEALTH];
    b->needs.armor = ps->stats[STAT_ARMOR_];
    if (useExt()) {
        proxyInventory(b, frame);
    } else if (b->now >= b->nextInven) {
        /* the game sends the inventory on the first, hides it on the second */
        bi.api_ClientCommand("inven");
        bi.api_ClientCommand("inven");
        b->nextInven = b->now + 3;
    }

    perceive(b, me);

    /* where it is: the graph learns from its own steps too */
    bool ground = (ps->pmove.pm_flags & PMF_ON_GROUND) != 0;
    int at = navObserve(&s_graph, &s_world, b->lastNode, o, ground);
    if (at != kNoNode && dist3(s_graph.nodes[at].o, o) < 40)
        b->lastNode = at;

    /* spots it stood on */
    for (int k = 0; k < s_numSpots; k++)
        if (!b->visited[k] && dist2d(s_spots[k].o, o) < 40 && fabsf(s_spots[k].o[2] + 24 - o[2]) < 40) {
            b->visited[k] = 1;
            b->visitedCount++;
            s_spotVisitors[k]++;
            if (b->firstItem < 0)
                b->firstItem = b->now - b->beginTime;
        }

    if (b->lastHealth > 0 && b->needs.health < b->lastHealth && !b->enemy && b->heardAt < b->now - 1) {
        /* hit by somebody unseen: toward the nearest who could have done it
         * (another player of the other side in the potentially visible set),
         * else behind */
        b->heardAt = b->now;
        b->heardEnt = suspectOf(b, me);
        edict_t *e = b->heardEnt ? edictNum(b->heardEnt) : nullptr;
        if (e) {
            memcpy(b->heardPos, e->s.origin, 12);
        } else {
            float r = b->yaw * 0.01745329f + 3.14159f;
            b->heardPos[0] = o[0] + cosf(r) * 200;
            b->heardPos[1] = o[1] + sinf(r) * 200;
            b->heardPos[2] = o[2];
        }
    }
    b->lastHealth = b->needs.health;

    bool taken = b->goalSpot >= 0 && goalTaken(b->goalAvailable, availableIn(b, b->goalSpot));
    if ((b->now >= b->nextGoal || taken) && s_choicesLeft > 0) {
        s_choicesLeft--;
        chooseNext(b, me);
    }

    steer_t st;
    memset(&st, 0, sizeof st);
    followPath(b, me, &st);
    if (!st.move && b->now - b->spawnedAt < 1.0) {
        /* no way chosen yet: off the spawn point, the way it faces */
        float yr = b->spawnYaw * 0.01745329f;
        st.dir[0] = cosf(yr);
        st.dir[1] = sinf(yr);
        st.move = true;
    }
    if (!st.move)
        offTheSpawn(b, me, &st);
    breathe(b, me, &st);
    checkStuck(b, me, &st);

    /* what to look at */
    float wantYaw = b->yaw, wantPitch = 0;
    bool firing = false;
    float eye[3];
    eyeOf(me, eye);
    if (b->enemy && !st.climb) {
        float range = dist3(b->enemyPos, o);
        int inHand = currentWeapon(me);
        if (b->now >= b->nextWeapon) {
            b->nextWeapon = b->now + 0.5;
            int w = chooseWeapon(b->needs, range, inHand);
            if (w != inHand) {
                char cmd[64];
                snprintf(cmd, sizeof cmd, "use %s", kWeapons[w].name);
                bi.api_ClientCommand(cmd);
                b->nextWeapon = b->now + 1;
            }
            b->weapon = w;
        }
        int w = inHand;
        bool splash = kWeapons[w].speed > 0 && kWeapons[w].minRange > 0;
        /* the body; with a splash weapon the floor at his feet while he
         * stands on it (not while he is in the air, nor far above us) */
        bool standing = fabsf(b->enemyVel[2]) < 40 && b->enemyPos[2] - o[2] < 64;
        float target[3] = {b->enemyPos[0], b->enemyPos[1], b->enemyPos[2] + (splash ? (standing ? -22.0f : 0.0f) : 8.0f)};
        float vel[3] = {b->enemyVel[0] * b->sp.lead, b->enemyVel[1] * b->sp.lead, b->enemyVel[2] * 0.3f * b->sp.lead};
        float aim[3];
        leadTarget(eye, target, vel, kWeapons[w].speed, aim);
        if (b->now >= b->nextErr) {
            float spread = b->sp.aimError * (1 + sqrtf(vel[0] * vel[0] + vel[1] * vel[1]) / 400) *
                           aimSettle((float)(b->now - b->enemySince));
            b->errYaw = (frand() * 2 - 1) * spread;
            b->errPitch = (frand() * 2 - 1) * spread * 0.5f;
            b->nextErr = b->now + 0.4f + frand() * 0.4f;
        }
        float d[3] = {aim[0] - eye[0], aim[1] - eye[1], aim[2] - eye[2]};
        viewAngles(d, &wantPitch, &wantYaw);
        wantYaw += b->errYaw;
        wantPitch += b->errPitch;
        bool inView = b->now - b->enemySeen < 0.3f;
        firing = inView && b->now - b->enemySince >= b->sp.reaction &&
                 fabsf(angleMod(wantYaw - b->yaw)) < fireWithin(w, range);
        /* strafe while fighting */
        if (b->now >= b->nextStrafe) {
            b->strafe = frand() < 0.5f ? -1 : 1;
            b->nextStrafe = b->now + 0.3f + frand() * 0.6f;
            /* now and then a jump, the better the more often: a harder mark */
            b->fightJump = frand() < b->skill * 0.05f;
        }
    } else if (b->now - b->heardAt < 1.5f && !st.climb) {
        float d[3] = {b->heardPos[0] - o[0], b->heardPos[1] - o[1], 0};
        viewAngles(d, &wantPitch, &wantYaw);
    } else if (st.move) {
        viewAngles(st.dir, &wantPitch, &wantYaw);
        wantPitch = st.pitch;
    }
    float maxTurn = b->sp.turnRate * kFrameTime;
    float dy = angleMod(wantYaw - b->yaw);
    if (dy > maxTurn)
        dy = maxTurn;
    if (dy < -maxTurn)
        dy = -maxTurn;
    b->yaw = angleMod(b->yaw + dy);
    float dp = wantPitch - b->pitch;
    if (dp > maxTurn)
        dp = maxTurn;
    if (dp < -maxTurn)
        dp = -maxTurn;
    b->pitch += dp;

    /* the move, in the view's frame */
    float mx = 0, my = 0;
    if (st.move) {
        float len = sqrtf(st.dir[0] * st.dir[0] + st.dir[1] * st.dir[1]);
        if (len > 0.01f) {
            mx = st.dir[0] / len;
            my = st.dir[1] / len;
        }
    }
    const float pathX = mx, pathY = my;
    if (b->enemy && !st.exact) {
        /* across the line to the enemy */
        float ex = b->enemyPos[0] - o[0], ey = b->enemyPos[1] - o[1];
        float el = sqrtf(ex * ex + ey * ey);
        if (el > 1) {
            float px = -ey / el, py = ex / el;
            mx = mx * 0.6f + px * b->strafe * 0.8f;
            my = my * 0.6f + py * b->strafe * 0.8f;
            /* to the range our weapon wants against his, unless breaking off */
            if (!shouldRetreatFrom(b->needs, b->enemyWeapon)) {
                float want = fightRange(currentWeapon(me), b->enemyWeapon);
                float in = el > want * 1.3f ? 0.5f : el < want * 0.7f ? -0.5f : 0;
                mx += ex / el * in;
                my += ey / el * in;
            }
        }
    }
    dodgeShots(b, me, mynum);
    /* no dodge on a ladder or in a pad's flight: the way is exact there */
    if (b->dodgeUntil > b->now && !st.exact) {
        mx += b->dodgeDir[0] * 1.2f;
        my += b->dodgeDir[1] * 1.2f;
    }
    /* what the fight adds to the way must not lead off a ledge or into
     * what hurts: the way alone then, and the strafe the other way */
    if ((mx != pathX || my != pathY) && !safeFooting(o, mx, my)) {
        mx = pathX;
        my = pathY;
        b->strafe = -b->strafe;
    }
    if (b->enemy && b->fightJump && ground && !st.exact) {
        st.jump = true;
        b->fightJump = false;
    }
    if (b->unstickUntil > b->now && !st.exact) {
        float yr = b->yaw * 0.01745329f;
        mx += -sinf(yr) * b->unstickSide;
        my += cosf(yr) * b->unstickSide;
        if (ground && frand() < 0.3f)
            st.jump = true;
    }
    float yr = b->yaw * 0.01745329f;
    float fwd = mx * cosf(yr) + my * sinf(yr);
    float side = mx * sinf(yr) - my * cosf(yr);
    float mag = sqrtf(fwd * fwd + side * side);
    if (mag > 1) {
        fwd /= mag;
        side /= mag;
    }
    move.forwardmove = (short)(fwd * 400);
    move.sidemove = (short)(side * 400);
    if (st.duck && !st.swimUp)
        move.upmove = -400; /* no jump in a crawl */
    else if (st.jump || st.swimUp)
        move.upmove = 400;
    else if (st.swimDown)
        move.upmove = -400;
    move.angles[0] = (short)ANGLE2SHORT(b->pitch);
    move.angles[1] = (short)ANGLE2SHORT(b->yaw);
    /* never through one of its own side */
    if (firing && allyInLine(b, me, eye, dist3(b->enemyPos, o)))
        firing = false;
    if (firing)
        move.buttons = BUTTON_ATTACK;
    bi.api_ClientThink(&move);
    bool asked = move.forwardmove || move.sidemove || move.upmove;
    trailAdd(&b->trail, o, asked);
    b->wedged = wedgeAdd(&b->wedge, o, asked);

    if (mynum >= 0 && mynum <= kMaxClientsSeen) {
        botstat_t *s = &s_stats[mynum];
        s->used = 1;
        memcpy(s->name, b->name, sizeof s->name);
        s->skill = b->skill;
        s->visited = b->visitedCount;
        s->firstItem = b->firstItem;
        s->stuck = b->trail.stuck * kFrameTime;
        s->alive = b->aliveTime;
        s->frags = b->frags;
    }
}

void heardSound(rbot_t *b, int kind, const soundevent_t *s)
{
    if (!s || !b->bot.ent)
        return;
    int n = numberOf(s->ent);
    int mynum = numberOf(b->bot.ent);
    if (n < 1 || n > maxClients() || n == mynum)
        return;
    edict_t *e = edictNum(n);
    if (!alivePlayer(e) || isAlly(b, n))
        return;
    /* a player's sound: where it came from */
    vec3_t p;
    sxk_sound_origin(kind, s, p);
    float d = dist3(p, b->bot.ent->s.origin);
    if (d > 1200 * (s->attenuation > 0 ? 1 / s->attenuation : 1))
        return;
    memcpy(b->heardPos, p, 12);
    b->heardAt = b->now;
    b->heardEnt = n;
}

/* ---- the callbacks ---- */

void ModuleInit(void)
{
    navClear(&s_graph, "", "");
    s_numSpots = 0;
}

void ModuleShutdown(void)
{
    if (s_graph.dirty)
        saveGraph();
}

void BotInit(void)
{
    rbot_t *b = self();
    if (!b)
        return;
    bot_t keep = b->bot;
    memset(b, 0, sizeof *b);
    b->bot = keep;
    b->level = 0;
    b->goalSpot = -1;
    b->lastNode = kNoNode;
    b->firstItem = -1;
    readSettings(b);
}

void BotShutdown(void) {}

void BotCommand(edict_t *) {}

void BotMessage(int kind, intptr_t data)
{
    rbot_t *b = self();
    if (!b)
        return;
    switch (kind) {
    case SXM_THINK: {
        auto t0 = std::chrono::steady_clock::now();
        think(b, (unsigned)data);
        s_frameUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        break;
    }
    case SXM_READMODULE:
    case SXM_WRITEMODULE:
        if (data) {
            copyText(s_moduleDir, sizeof s_moduleDir, (const char *)data);
        }
        if (kind == SXM_WRITEMODULE && s_graph.dirty)
            saveGraph();
        /* the module's first bot of a level enters: a new level, or the first bot of this one */
        if (kind == SXM_READMODULE)
            s_levelPending = 1;
        break;
    case SXM_BEGIN: {
        readSettings(b);
        const char *map = bi.api_info_get(INFO_SERVER, "mapname", nullptr);
        if (s_levelPending || !map || strcmp(map, s_graph.map) != 0 || !s_graph.numnodes)
            newLevel((const char *)data);
        s_levelPending = 0;
        b->level = 0; /* its memory starts again */
        if (!b->greeted) {
            b->greeted = 1;
            static const char *const hello[] = {"hi all", "hello", "hey", "glhf"};
            say(b, hello[(int)(frand() * 4) & 3], 2 + frand() * 2);
        }
        break;
    }
    case SXM_PACKET: {
        const packet_t *p = (const packet_t *)data;
        if (p && !useExt())
            readInventory(b, p);
        break;
    }
    case SXM_BPRINTF: {
        const printevent_t *p = (const printevent_t *)data;
        if (p)
            heardPrint(b, p->text);
        break;
    }
    case SXM_SOUND:
    case SXM_POSITIONEDSOUND:
        heardSound(b, kind, (const soundevent_t *)data);
        break;
    case SXM_BOTINFO:
    case SXM_USERINFO:
        readSettings(b);
        break;
    default:
        break;
    }
}

/* the proxy's frame call: the module's work of the frame before its bots' turns */
void frameCall(unsigned frame)
{
    if (!useExt())
        return; /* its first bot of the frame does it */
    auto t0 = std::chrono::steady_clock::now();
    moduleFrame(frame);
    s_frameUs += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

extern "C" RANGER_EXPORT bot_export_t *GetBotAPI(bot_import_t *import)
{
    if (!import)
        return nullptr;
    bi = *import;
    bot_getextension_t lookup = botExtensionLookup(import);
    s_ext = lookup ? (const bot_ext_bot1_t *)lookup(SORVEX_BOT_EXT_NAME, SORVEX_BOT_EXT_VERSION) : nullptr;
    if (s_ext && s_ext->structsize >= (int)sizeof(bot_ext_bot1_t))
        s_ext->api_setframe(frameCall);
    be.apiversion = BOT_API_VERSION;
    be.version = "sx/ranger v0.1 deathmatch";
    be.modulesize = (int)sizeof(module_t);
    be.botsize = (int)sizeof(rbot_t);
    be.ModuleInit = ModuleInit;
    be.ModuleShutdown = ModuleShutdown;
    be.BotInit = BotInit;
    be.BotShutdown = BotShutdown;
    be.BotMessage = BotMessage;
    be.BotCommand = BotCommand;
    return &be;
}
