/*
 * g_local.h -- q2dm, the small deathmatch game module of the stand-in server.
 *
 * q2dm implements the game side of the Quake II game module interface so
 * that the stand-in engine, and serfmod between the two, can be run and
 * demonstrated with a game that behaves like a real one: it writes network
 * messages, prints, plays sounds, links entities, sets configstrings and
 * reads the command words, calling only the 44 services it is handed.
 *
 * Everything is deterministic: the same script gives the same messages.
 */
#ifndef Q2DM_G_LOCAL_H
#define Q2DM_G_LOCAL_H

#include "quake2.h"

/* ---- protocol values the game uses beyond quake2.h ---- */

constexpr int TE_BLOOD = 1;   /* temp entity: a hit on a player */
constexpr int TE_BLASTER = 2; /* temp entity: a hit on anything else */
constexpr int TE_SHOTGUN = 4; /* temp entity: pellets on a wall */
constexpr int TE_ROCKET_EXPLOSION = 7;
constexpr int MZ_ROCKET = 8;
constexpr int EF_ROTATE = 0x1;
constexpr int EF_ROCKET = 0x10;

constexpr int CONTENTS_WINDOW = 2;
constexpr int CONTENTS_PLAYERCLIP = 0x10000;
constexpr int CONTENTS_MONSTER = 0x2000000;
constexpr int MASK_PLAYERSOLID = CONTENTS_SOLID | CONTENTS_PLAYERCLIP | CONTENTS_WINDOW | CONTENTS_MONSTER;
constexpr int MASK_BLASTER = (int)MASK_SHOT;

constexpr float DEG2RAD = 3.14159265358979323846f / 180;

constexpr int PITCH = 0;
constexpr int YAW = 1;
constexpr int ROLL = 2;

/* ---- game rules ---- */

constexpr int GAME_MAX_ENTITIES = 1024;
constexpr int PLAYER_HEALTH = 100;
constexpr float PLAYER_VIEWHEIGHT = 22;
constexpr int FIRE_INTERVAL_FRAMES = 5;   /* one shot at most every 5 frames */
constexpr int BLASTER_DAMAGE = 50;
constexpr float BLASTER_RANGE = 8192;
constexpr int RESPAWN_FRAMES = 10;        /* a dead player comes back after 1 second */
constexpr int HEALTH_ITEM_AMOUNT = 25;    /* default "count" of item_health */
constexpr int HEALTH_ITEM_MAX = 200;      /* item_health never raises health above this */
constexpr int ITEM_RESPAWN_FRAMES = 300;  /* 30 seconds */
constexpr int DOOR_TOGGLE_FRAMES = 50;
constexpr float DOOR_LIFT = 80;
constexpr int INTERMISSION_FRAMES = 50;   /* then the level is started again */
constexpr int SCOREBOARD_REFRESH = 32;    /* a shown scoreboard is resent every 32 frames */
constexpr int LAYOUT_SIZE = 1024;

/* ---- the game's own records ---- */

enum entkind_t {
    KIND_FREE,
    KIND_WORLD,
    KIND_PLAYER,
    KIND_SPAWN, /* info_player_deathmatch */
    KIND_START, /* info_player_start, used when a map has no deathmatch spots */
    KIND_HEALTH,
    KIND_DOOR,
    /* only on a level that holds them (level.full) */
    KIND_ITEM,   /* a weapon or an ammo box: count is its item */
    KIND_ROCKET
};

/* ---- the full rules ----
 *
 * A level that holds a weapon, an ammo box or a touch-opened door (a
 * func_door with "wait") is played by fuller rules: weapons and ammo,
 * pickups shown on the status numbers, telefrags when every spawn point
 * is taken, the inventory.  Other levels play as they always have. */

enum itemnum_t { ITEM_NONE, ITEM_BLASTER, ITEM_SHOTGUN, ITEM_ROCKETLAUNCHER, ITEM_SHELLS, ITEM_ROCKETS, ITEM_HEALTH,
                 ITEM_COUNT };

/* how a player died, for the obituary */
enum meansofdeath_t { MOD_BLASTER, MOD_SHOTGUN, MOD_ROCKET, MOD_R_SPLASH, MOD_TELEFRAG, MOD_SUICIDE };

constexpr int STAT_AMMO_ICON = 2;
constexpr int STAT_AMMO = 3;
constexpr int STAT_PICKUP_ICON = 7;
constexpr int STAT_PICKUP_STRING = 8;
constexpr int PICKUP_SHOW_FRAMES = 30;    /* a pickup stays on the status numbers 3 seconds */
constexpr int SHOTGUN_DAMAGE = 48;        /* twelve pellets of 4, all on one line */
constexpr int SHOTGUN_INTERVAL = 10;
constexpr int ROCKET_INTERVAL = 8;
constexpr int ROCKET_DAMAGE = 100;
constexpr int ROCKET_SPLASH = 120;        /* the splash's damage and its radius */
constexpr float ROCKET_SPEED = 650;
constexpr int ROCKET_LIFE_FRAMES = 123;   /* 8000 units */
constexpr float DOOR_TRIGGER_MARGIN = 16; /* a player this near a touch door opens it */

/* A client: the engine's prefix first, then what the game keeps.  The
 * persistent part survives level changes; the rest is set up again when
 * the client enters a level. */
struct gplayer_t {
    gclient_t base;

    /* persistent, from ClientConnect to ClientDisconnect */
    bool connected;
    char userinfo[MAX_INFO_STRING];
    char netname[16];
    char skin[MAX_QPATH];
    int hand;
    float cmd_angles[3]; /* angles of the last movement command */

    /* the current level */
    bool ingame;
    bool dead;
    int frags;
    int deaths;
    int enterframe;
    int weapon;                /* an item number */
    int inventory[ITEM_COUNT]; /* weapons held and ammo */
    int pickup_until;          /* frame the pickup leaves the status numbers */
    int next_fire_frame;
    int respawn_frame;
    bool showscores;
    bool showinventory;
};

/* An entity: the engine's prefix first, then what the game keeps. */
struct gent_t {
    edict_t e;
    int kind;
    const char *classname;
    int health;
    int count;
    int state;     /* item: 1 available; door: 1 open */
    int nextthink; /* frame of the next item respawn or door move */
    int freeframe;
    vec3_t pos1, pos2;
    float velocity[3];
    char *model; /* TAG_LEVEL */
    float wait;  /* touch door: seconds open, -1 for ever */
    bool touch_door;
    gent_t *owner_ent; /* a rocket's shooter */
};

struct game_locals_t {
    gent_t *ents;
    gplayer_t *clients;
    int maxclients;
    int maxentities;
    cvar_t *deathmatch;
    cvar_t *fraglimit;
    cvar_t *timelimit;
    cvar_t *maxclients_cvar;
    cvar_t *password;
    cvar_t *dmflags;
};

struct level_locals_t {
    int framenum;
    float time;
    char mapname[MAX_QPATH];
    char level_name[MAX_QPATH];
    char *entstring; /* copy of the entity string, TAG_LEVEL */
    int spawn_next;  /* the spawn point cycle */
    bool intermission;
    int intermission_frame;
    bool exit_issued;

    int snd_blaster, snd_pickup, snd_respawn, snd_door;
    int model_player, model_blaster, model_health;
    int pic_health;

    bool full; /* the fuller rules (see above) */
    int item_models[ITEM_COUNT], item_views[ITEM_COUNT], item_icons[ITEM_COUNT];
    int snd_shotgun, snd_rocket, snd_noammo, model_rocket;
};

extern game_import_t gi;
extern game_export_t globals;
extern game_locals_t game;
extern level_locals_t level;

/* ---- g_main.cpp ---- */
void startIntermission(const char *why);
const char *statusBar(void);

/* ---- g_spawn.cpp ---- */
/* frees the level, clears every edict and spawns the entity string; the
 * level time starts at framenum (0 for a new level) */
void spawnLevel(const char *mapname, const char *entities, int framenum);
gent_t *spawnEdict(void);
void freeEdict(gent_t *ent);
void runEntities(void);
int entNumber(const gent_t *ent);
gent_t *entOf(int n);
/* the game's record of an edict the engine or the proxy passed, or null
 * when the pointer is not one of our edicts */
gent_t *entFromEdict(edict_t *e);
char *copyLevelString(const char *s);

/* ---- g_client.cpp ---- */
qboolean ClientConnect(edict_t *ent, char *userinfo);
void ClientBegin(edict_t *ent);
void ClientUserinfoChanged(edict_t *ent, char *userinfo);
void ClientDisconnect(edict_t *ent);
void ClientThink(edict_t *ent, usercmd_t *cmd);
/* the client entity of edict e (1 to maxclients) or null */
gent_t *clientEntOf(edict_t *e);
gplayer_t *playerOf(gent_t *ent);
bool playerInGame(gent_t *ent);
void runPlayers(void);
void updatePlayerStats(gent_t *ent);
void moveToIntermission(gent_t *ent);
void killPlayer(gent_t *victim, gent_t *attacker, int mod);
/* damage from attacker (null: the world) by mod; kills at 0 health */
void damagePlayer(gent_t *victim, gent_t *attacker, int damage, int mod);
void angleVectors(const float *angles, float *forward, float *right);
void sendFlash(gent_t *ent, int flash);
void infoValue(const char *info, const char *key, char *out, int outsize);
void infoSetValue(char *info, const char *key, const char *value);

/* ---- g_items.cpp ---- */
/* the fuller rules for this level: item names and models precached once */
void useFullRules(void);
const char *itemName(int item);
const char *itemClassname(int item);
int itemByClassname(const char *classname);
/* what item ent gives player pl: false when he cannot take it now */
bool giveItem(gent_t *pl, int item, int amount);
void showPickup(gent_t *pl, int item);
/* the weapon the player holds fires (his next_fire_frame is past) */
void fireWeapon(gent_t *ent);
void fireBlaster(gent_t *ent);
void runRocket(gent_t *rocket);
/* "use <item name>" on a level with the fuller rules */
void useItem(gent_t *ent, const char *name);
/* a fresh player's weapons: the blaster only */
void resetInventory(gplayer_t *cl);

/* ---- g_cmds.cpp ---- */
void ClientCommand(edict_t *ent);
void buildScoreboard(char *buf, int size);
void sendScoreboard(gent_t *ent, qboolean reliable);

/* ---- small helpers ---- */
void copyString(char *dst, const char *src, int size);
void appendString(char *dst, int size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

#endif
