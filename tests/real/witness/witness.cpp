/*
 * witness.cpp -- a game module that sits in the chain between the proxy and
 * the real game and only watches: every call passes through both ways
 * unchanged.  It measures how each player plays, whoever drives him (a bot
 * module of ours, another game's own bots, a human), from what the game
 * itself holds and says:
 *
 *   - item spots: the level's items (weapon_, ammo_, item_ in the entity
 *     string, less those the game leaves out of a deathmatch), placed where
 *     the game settled them; a spot is visited when the player's box reaches
 *     the item's (within 40 units across, on its floor);
 *   - stuck time: alive time in which the player made no net progress over
 *     3 s (every place of the window within 32 units across of its first,
 *     and less than 32 up or down from it at the end); such time is
 *     "waiting" when the player asked for no movement in the window (as far
 *     as the game's ClientThink shows), "stuck" otherwise;
 *   - frags and deaths from the game's obituaries (its medium prints),
 *     checked against the game's own score (STAT_FRAGS);
 *   - the level's entities in use (its peak), for floods of bodies.
 *
 * Loaded as a proxy module: <basedir>/proxy/witness/game.so, with the
 * server's "proxy" set to "witness".  It loads the game of witness_game
 * (default baseq2) under the usual library names.  "sv witness" prints the
 * figures so far; every level's end and the game's shutdown print them
 * too, as console lines beginning "witness:".
 *
 * Built for the real-engine tests only; not part of the install.
 */
#include <dlfcn.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quake2.h"

namespace {

constexpr int kMaxSpots = 512;
constexpr int kMaxPlayers = 256;
constexpr int kWindow = 30;           /* frames of the stuck window: 3 s */
constexpr float kStillRadius = 32;    /* net progress under this is none */
constexpr float kReach = 40;          /* across, player origin to item */
constexpr int kFirstMinutes = 3000;   /* frames: the first five minutes */
constexpr int kSettleFrame = 10;      /* items have dropped to their floors */
constexpr int SPAWNFLAG_NOT_DEATHMATCH = 0x800;

struct spot_t {
    char cls[40];
    float o[3];
    int settled;
};

struct player_t {
    int used;
    char name[32];
    int firstFrame;      /* level frame first seen alive */
    int alive;           /* frames alive */
    int stuck, waiting;  /* frames without net progress */
    int wasAlive;
    int respawns;
    /* the window: places and whether movement was asked */
    float ring[kWindow][3];
    unsigned char asked[kWindow];
    int ringLen, ringPos;
    int stillRun;        /* inside a run of still frames */
    int countedTo;       /* the last alive frame counted as still */
    int moveAsked;       /* movement asked since the last frame */
    int thinkSeen;       /* the game's ClientThink ran for him */
    unsigned char visited[kMaxSpots];
    int visits, visitsEarly;
    int kills, deaths, selfDeaths, telefrags;
    int score;
    float last[3];       /* where he was last seen */
    int runFrames;       /* the still run going on: its length */
    int longest;         /* the longest still run with movement asked */
    float longestAt[3];  /* and where it was */
};

game_import_t up;       /* toward the engine: what the module before us gave */
game_import_t down;     /* what the game gets */
game_export_t *ge;
game_export_t saved;
void *gameLib;
cvar_t *maxclients;
cvar_t *deathmatch;

spot_t s_spots[kMaxSpots];
int s_numSpots;
int s_levelFrame;
int s_peakEdicts;
char s_map[64];
char s_names[kMaxPlayers][32]; /* from the game's player configstrings */
player_t s_players[kMaxPlayers + 1];

/* src cut to fit dst */
void copyText(char *dst, size_t size, const char *src)
{
    size_t n = strlen(src);
    if (n >= size)
        n = size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

int clientCount(void)
{
    int n = maxclients ? (int)maxclients->value : 1;
    return n < 1 ? 1 : n > kMaxPlayers ? kMaxPlayers : n;
}

edict_t *edictNum(int n)
{
    if (!ge || !ge->edicts || n < 0 || n >= ge->num_edicts)
        return nullptr;
    return (edict_t *)((char *)ge->edicts + (size_t)n * (size_t)ge->edict_size);
}

/* ---- the level's item spots ---- */

const char *token(const char *p, char *out, size_t size)
{
    while (*p && (unsigned char)*p <= ' ')
        p++;
    if (!*p)
        return nullptr;
    size_t n = 0;
    bool quoted = *p == '"';
    if (quoted)
        p++;
    while (*p && (quoted ? *p != '"' : (unsigned char)*p > ' ')) {
        if (n + 1 < size)
            out[n++] = *p;
        p++;
    }
    if (quoted && *p)
        p++;
    out[n] = 0;
    return p;
}

void readSpots(const char *ents)
{
    s_numSpots = 0;
    if (!ents)
        return;
    char key[64], value[256], cls[40] = "";
    float o[3] = {0, 0, 0};
    int haveOrigin = 0, flags = 0;
    bool dm = deathmatch && deathmatch->value != 0;
    const char *p = ents;
    while ((p = token(p, key, sizeof key)) != nullptr) {
        if (strcmp(key, "{") == 0) {
            cls[0] = 0;
            haveOrigin = flags = 0;
            continue;
        }
        if (strcmp(key, "}") == 0) {
            bool item = strncmp(cls, "weapon_", 7) == 0 || strncmp(cls, "ammo_", 5) == 0 ||
                        strncmp(cls, "item_", 5) == 0;
            if (item && haveOrigin && !(dm && (flags & SPAWNFLAG_NOT_DEATHMATCH)) && s_numSpots < kMaxSpots) {
                spot_t *s = &s_spots[s_numSpots++];
                memcpy(s->cls, cls, sizeof s->cls);
                memcpy(s->o, o, sizeof o);
                s->settled = 0;
            }
            continue;
        }
        p = token(p, value, sizeof value);
        if (!p)
            break;
        if (strcmp(key, "classname") == 0)
            copyText(cls, sizeof cls, value);
        else if (strcmp(key, "origin") == 0)
            haveOrigin = sscanf(value, "%f %f %f", &o[0], &o[1], &o[2]) == 3;
        else if (strcmp(key, "spawnflags") == 0)
            flags = atoi(value);
    }
}

/* each spot where the game put its item (dropped to the floor); spots the
 * game did not spawn (dmflags, a team of items) are dropped */
void settleSpots(void)
{
    int kept = 0;
    for (int k = 0; k < s_numSpots; k++) {
        spot_t *s = &s_spots[k];
        float best = 1e9f;
        float at[3] = {0, 0, 0};
        for (int i = clientCount() + 1; ge && i < ge->num_edicts; i++) {
            edict_t *e = edictNum(i);
            if (!e || !e->inuse || e->client || e->solid != SOLID_TRIGGER || !e->s.modelindex)
                continue;
            float w = e->maxs[0] - e->mins[0];
            if (w < 20 || w > 40)
                continue; /* a trigger brush, not an item */
            float dx = e->s.origin[0] - s->o[0], dy = e->s.origin[1] - s->o[1];
            float dz = s->o[2] - e->s.origin[2];
            float d = sqrtf(dx * dx + dy * dy);
            if (d < 24 && dz > -24 && dz < 160 && d + fabsf(dz) * 0.01f < best) {
                best = d + fabsf(dz) * 0.01f;
                memcpy(at, e->s.origin, sizeof at);
            }
        }
        if (best < 1e9f) {
            memcpy(s->o, at, sizeof at);
            s->settled = 1;
            s_spots[kept++] = *s;
        }
    }
    s_numSpots = kept;
}

/* ---- the players ---- */

void startPlayer(int n, const char *name)
{
    player_t *p = &s_players[n];
    memset(p, 0, sizeof *p);
    p->used = 1;
    p->firstFrame = -1;
    copyText(p->name, sizeof p->name, name);
}

bool aliveNow(const edict_t *e)
{
    /* what the game shows of a live player, whoever drives him: drawn, a
     * solid box, not flagged a dead body (the game's player state is not
     * kept up for another game's own bots: no health from there) */
    return e && e->inuse && e->client && e->s.modelindex && e->solid == SOLID_BBOX &&
           !(e->svflags & (SVF_DEADMONSTER | SVF_NOCLIENT));
}

void samplePlayer(int n, edict_t *e)
{
    player_t *p = &s_players[n];
    p->score = e->client->ps.stats[STAT_FRAGS];
    bool alive = aliveNow(e);
    if (!alive) {
        p->wasAlive = 0;
        p->ringLen = p->ringPos = 0;
        p->stillRun = 0;
        p->moveAsked = 0;
        return;
    }
    if (!p->wasAlive)
        p->respawns++;
    p->wasAlive = 1;
    if (p->firstFrame < 0)
        p->firstFrame = s_levelFrame;
    p->alive++;
    const float *o = e->s.origin;
    memcpy(p->last, o, 12);
    memcpy(p->ring[p->ringPos], o, 12);
    p->asked[p->ringPos] = (unsigned char)(p->moveAsked || !p->thinkSeen);
    p->moveAsked = 0;
    p->ringPos = (p->ringPos + 1) % kWindow;
    if (p->ringLen < kWindow)
        p->ringLen++;

    for (int k = 0; k < s_numSpots; k++) {
        const float *s = s_spots[k].o;
        float dx = o[0] - s[0], dy = o[1] - s[1], dz = o[2] - s[2];
        if (!p->visited[k] && dx * dx + dy * dy < kReach * kReach && dz > -24 && dz < 56) {
            p->visited[k] = 1;
            p->visits++;
            if (s_levelFrame - p->firstFrame < kFirstMinutes)
                p->visitsEarly++;
        }
    }

    if (p->ringLen < kWindow) {
        p->stillRun = 0;
        return;
    }
    const float *first = p->ring[p->ringPos]; /* the oldest */
    bool still = fabsf(o[2] - first[2]) < kStillRadius;
    int asked = 0;
    for (int i = 0; i < kWindow && still; i++) {
        const float *q = p->ring[i];
        float dx = q[0] - first[0], dy = q[1] - first[1];
        if (dx * dx + dy * dy > kStillRadius * kStillRadius)
            still = false;
        asked += p->asked[i];
    }
    if (!still) {
        p->stillRun = 0;
        p->runFrames = 0;
        return;
    }
    p->runFrames = p->stillRun ? p->runFrames + 1 : kWindow;
    if (asked && p->runFrames > p->longest) {
        p->longest = p->runFrames;
        memcpy(p->longestAt, o, 12);
    }
    /* a run of still time counts from the start of its window, each frame
     * once (runs that break off and start again share frames), as stuck or
     * waiting by what was asked in that frame */
    for (int i = p->stillRun ? kWindow - 1 : 0; i < kWindow; i++) {
        int frame = p->alive - (kWindow - 1) + i; /* its alive frame */
        if (frame <= p->countedTo)
            continue;
        (p->asked[(p->ringPos + i) % kWindow] ? p->stuck : p->waiting)++;
    }
    p->countedTo = p->alive;
    p->stillRun = 1;
}

/* "<victim> <how> <killer><rest>" or "<victim> <how>." */
int nameAt(const char *text)
{
    int best = 0, len = 0;
    for (int n = 1; n <= kMaxPlayers; n++) {
        size_t l = strlen(s_players[n].name);
        if (s_players[n].used && l > (size_t)len && strncmp(text, s_players[n].name, l) == 0 &&
            (text[l] == ' ' || text[l] == '\'' || text[l] == '.' || text[l] == '\n' || text[l] == 0)) {
            best = n;
            len = (int)l;
        }
    }
    return best;
}

void readObituary(const char *text)
{
    int victim = nameAt(text);
    if (!victim)
        return;
    const char *rest = text + strlen(s_players[victim].name);
    int killer = 0;
    for (const char *q = rest; *q && !killer; q++)
        if (q[-1] == ' ') {
            int k = nameAt(q);
            if (k && k != victim)
                killer = k;
        }
    s_players[victim].deaths++;
    if (killer) {
        s_players[killer].kills++;
        if (strstr(rest, "personal space"))
            s_players[killer].telefrags++;
    } else {
        s_players[victim].selfDeaths++;
    }
}

/* ---- the figures ---- */

void report(const char *why)
{
    int inuse = 0;
    for (int i = 0; ge && i < ge->num_edicts; i++) {
        edict_t *e = edictNum(i);
        if (e && e->inuse)
            inuse++;
    }
    up.dprintf("witness: level %s %s frames %d spots %d edicts_in_use %d peak_edicts %d max_edicts %d\n", s_map, why,
               s_levelFrame, s_numSpots, inuse, s_peakEdicts, ge ? ge->max_edicts : 0);
    for (int n = 1; n <= kMaxPlayers; n++) {
        const player_t *p = &s_players[n];
        if (!p->used || p->firstFrame < 0)
            continue;
        /* one word a name, for the readers of these lines */
        char name[32];
        copyText(name, sizeof name, p->name);
        for (char *c = name; *c; c++)
            if ((unsigned char)*c <= ' ')
                *c = '_';
        up.dprintf("witness: player %s alive %.1f stuck %.1f waiting %.1f spots %d/%d spots5min %d/%d kills %d deaths "
                   "%d selfdeaths %d telefrags %d score %d respawns %d think %d at %.0f %.0f %.0f longest_stuck %.1f at %.0f "
                   "%.0f %.0f slot %d\n",
                   name, p->alive * 0.1, p->stuck * 0.1, p->waiting * 0.1, p->visits, s_numSpots, p->visitsEarly,
                   s_numSpots, p->kills, p->deaths, p->selfDeaths, p->telefrags, p->score, p->respawns, p->thinkSeen,
                   p->last[0], p->last[1], p->last[2], p->longest * 0.1, p->longestAt[0], p->longestAt[1],
                   p->longestAt[2], n);
    }
    for (int k = 0; k < s_numSpots; k++) {
        int visitors = 0;
        for (int n = 1; n <= kMaxPlayers; n++)
            visitors += s_players[n].used && s_players[n].visited[k];
        up.dprintf("witness: spot %d %s %.0f %.0f %.0f visitors %d\n", k, s_spots[k].cls, s_spots[k].o[0],
                   s_spots[k].o[1], s_spots[k].o[2], visitors);
    }
    up.dprintf("witness: end\n");
}

/* ---- the game's calls toward the engine ---- */

void wBprintf(int level, const char *fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (level == PRINT_MEDIUM)
        readObituary(text);
    up.bprintf(level, "%s", text);
}

void wConfigstring(int num, const char *string)
{
    if (num >= CS_PLAYERSKINS && num < CS_PLAYERSKINS + kMaxPlayers && string) {
        char *name = s_names[num - CS_PLAYERSKINS];
        copyText(name, 32, string);
        char *bs = strchr(name, '\\');
        if (bs)
            *bs = 0;
    }
    up.configstring(num, string);
}

/* ---- the engine's calls into the game ---- */

void wSpawnEntities(char *mapname, char *entstring, char *spawnpoint)
{
    if (s_levelFrame > 0)
        report("ended");
    memset(s_players, 0, sizeof s_players);
    s_levelFrame = 0;
    s_peakEdicts = 0;
    copyText(s_map, sizeof s_map, mapname ? mapname : "");
    readSpots(entstring);
    saved.SpawnEntities(mapname, entstring, spawnpoint);
}

void wClientThink(edict_t *ent, usercmd_t *cmd)
{
    int n = ge && ge->edict_size > 0 ? (int)(((char *)ent - (char *)ge->edicts) / ge->edict_size) : 0;
    if (n >= 1 && n <= kMaxPlayers && cmd) {
        s_players[n].thinkSeen = 1;
        if (cmd->forwardmove || cmd->sidemove || cmd->upmove)
            s_players[n].moveAsked = 1;
    }
    saved.ClientThink(ent, cmd);
}

void wRunFrame(void)
{
    saved.RunFrame();
    s_levelFrame++;
    if (s_levelFrame == kSettleFrame)
        settleSpots();
    if (ge && ge->num_edicts > s_peakEdicts)
        s_peakEdicts = ge->num_edicts;
    /* every entity with a client record is a player, in the engine's
     * client slots or not (another game's own bots may stand beyond them) */
    int last = ge ? ge->num_edicts - 1 : 0;
    if (last > kMaxPlayers)
        last = kMaxPlayers;
    for (int n = 1; n <= last; n++) {
        edict_t *e = edictNum(n);
        if (!e || !e->inuse || !e->client)
            continue;
        const char *name = s_names[n - 1];
        player_t *p = &s_players[n];
        if (!p->used)
            startPlayer(n, name); /* another game's own bot: no ClientBegin */
        else if (strcmp(p->name, name) != 0)
            copyText(p->name, sizeof p->name, name); /* renamed */
        if (s_levelFrame >= kSettleFrame)
            samplePlayer(n, e);
    }
}

void wClientBegin(edict_t *ent)
{
    int n = ge && ge->edict_size > 0 ? (int)(((char *)ent - (char *)ge->edicts) / ge->edict_size) : 0;
    /* somebody new in the slot: a record of his own, before the game puts
     * him in (he may telefrag somebody there) */
    if (n >= 1 && n <= kMaxPlayers && (!s_players[n].used || strcmp(s_players[n].name, s_names[n - 1]) != 0))
        startPlayer(n, s_names[n - 1]);
    saved.ClientBegin(ent);
}

void wServerCommand(void)
{
    const char *cmd = up.argv(1);
    if (cmd && strcmp(cmd, "witness") == 0) {
        report("so far");
        return;
    }
    saved.ServerCommand();
}

void wShutdown(void)
{
    if (s_levelFrame > 0)
        report("shutdown");
    s_levelFrame = 0;
    saved.Shutdown();
    if (gameLib)
        dlclose(gameLib);
    gameLib = nullptr;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) game_export_t *GetGameAPI(game_import_t *import)
{
    up = *import;
    down = *import;
    down.bprintf = wBprintf;
    down.configstring = wConfigstring;
    maxclients = up.cvar("maxclients", "4", CVAR_SERVERINFO | CVAR_LATCH);
    deathmatch = up.cvar("deathmatch", "0", CVAR_LATCH);
    cvar_t *basedir = up.cvar("basedir", ".", CVAR_NOSET);
    cvar_t *gamedir = up.cvar("witness_game", "baseq2", 0);
    /* the end of the chain: the game itself */
    up.cvar_forceset("nextproxy", "");
    static const char *const names[] = {"game.so", "gamex86_64.so", "gamei386.so"};
    char path[512];
    for (const char *name : names) {
        snprintf(path, sizeof path, "%s/%s/%s", basedir->string, gamedir->string, name);
        gameLib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (gameLib)
            break;
    }
    up.dprintf("witness: game %s %s\n", path, gameLib ? "ok" : "failed");
    GetGameAPI_t entry = gameLib ? (GetGameAPI_t)dlsym(gameLib, "GetGameAPI") : nullptr;
    if (!entry) {
        up.error("witness: no game in %s/%s", basedir->string, gamedir->string);
        return nullptr;
    }
    ge = entry(&down);
    if (!ge)
        return nullptr;
    saved = *ge;
    ge->Shutdown = wShutdown;
    ge->SpawnEntities = wSpawnEntities;
    ge->ClientBegin = wClientBegin;
    ge->ClientThink = wClientThink;
    ge->RunFrame = wRunFrame;
    ge->ServerCommand = wServerCommand;
    return ge;
}
