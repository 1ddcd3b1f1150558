/*
 * quake2.h -- the Quake II game module interface, version 3.
 *
 * Written for Sorvex from the published game module interface: the tables
 * the engine and a game library exchange through GetGameAPI, the parts of
 * the entity and client records that both sides share, and the protocol
 * constants a game module uses.  Only the shared prefixes of edict_t and
 * gclient_t are declared; a game appends its own fields after them.
 *
 * The header is plain C so that bot modules written in C can use it too.
 */
#ifndef SORVEX_QUAKE2_H
#define SORVEX_QUAKE2_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An engine refuses a game library whose game_export_t.apiversion differs from the version it
   expects. */
#define GAME_API_VERSION 3

typedef unsigned char byte;
typedef int qboolean; /* the engine and the game pass an int-sized boolean */
typedef float vec_t;
typedef vec_t vec3_t[3];

struct edict_s;
struct gclient_s;
typedef struct edict_s edict_t;
typedef struct gclient_s gclient_t;

/* limits */
#define MAX_QPATH 64
#define MAX_INFO_STRING 512
#define MAX_EDICTS 1024
#define MAX_CLIENTS 256
#define MAX_MODELS 256
#define MAX_SOUNDS 256
#define MAX_IMAGES 256
#define MAX_LIGHTSTYLES 256
#define MAX_ITEMS 256
#define MAX_GENERAL (MAX_CLIENTS * 2)
#define MAX_STATS 32
#define MAX_ENT_CLUSTERS 16

/* print levels */
#define PRINT_LOW 0
#define PRINT_MEDIUM 1
#define PRINT_HIGH 2
#define PRINT_CHAT 3

/* console variable flags */
#define CVAR_ARCHIVE 1
#define CVAR_USERINFO 2
#define CVAR_SERVERINFO 4
#define CVAR_NOSET 8
#define CVAR_LATCH 16

/* g_features: an engine calls ClientDisconnect for every client that
 * leaves, also those that never entered the game */
#define GMF_WANT_ALL_DISCONNECTS 8

/* memory tags */
#define TAG_GAME 765
/* Blocks with this tag go together in one FreeTags call at level start, as in spawnLevel; whatever
   must outlive the level belongs under TAG_GAME. */
#define TAG_LEVEL 766

/* sound channels and attenuation */
#define CHAN_AUTO 0
#define CHAN_WEAPON 1
#define CHAN_VOICE 2
#define CHAN_ITEM 3
#define CHAN_BODY 4
/* This and CHAN_RELIABLE are bits added to a channel number of 0 to 7: CHAN_VOICE |
   CHAN_NO_PHS_ADD is 2 + 8 = 10. */
#define CHAN_NO_PHS_ADD 8
#define CHAN_RELIABLE 16
#define ATTN_NONE 0
#define ATTN_NORM 1
#define ATTN_IDLE 2
#define ATTN_STATIC 3

/* contents */
#define CONTENTS_SOLID 1
#define MASK_SHOT (CONTENTS_SOLID | 0x02000000 | 0x80000000u)

/* player movement */
typedef enum {
    PM_NORMAL,
    PM_SPECTATOR,
    PM_DEAD,
    PM_GIB,
    PM_FREEZE
} pmtype_t;

#define PMF_DUCKED 1
#define PMF_JUMP_HELD 2
#define PMF_ON_GROUND 4
#define PMF_TIME_WATERJUMP 8
#define PMF_TIME_LAND 16
#define PMF_TIME_TELEPORT 32
#define PMF_NO_PREDICTION 64

#define BUTTON_ATTACK 1
#define BUTTON_USE 2
#define BUTTON_ANY 128

#define STAT_HEALTH_ICON 0
#define STAT_HEALTH 1
#define STAT_FRAGS 14
#define STAT_LAYOUTS 13

/* A full turn maps to 65536 steps and the mask wraps the result: 90 gives 16384, -90 gives 49152
   and 360 gives 0. */
#define ANGLE2SHORT(x) ((int)((x) * 65536 / 360) & 65535)
#define SHORT2ANGLE(x) ((x) * (360.0 / 65536))

/* configstring layout */
#define CS_NAME 0
#define CS_CDTRACK 1
#define CS_SKY 2
#define CS_SKYAXIS 3
#define CS_SKYROTATE 4
/* The layout text may run on through the slots up to CS_AIRACCEL: 29 - 5 = 24 slots of MAX_QPATH
   bytes. */
#define CS_STATUSBAR 5
#define CS_AIRACCEL 29
#define CS_MAXCLIENTS 30
#define CS_MAPCHECKSUM 31
#define CS_MODELS 32
/* Each range starts where the one before ends: sounds at 32 + 256 = 288, images at 544, lights at
   800, items at 1056, player skins at 1312, general strings at 1568. Changing one limit moves the
   ranges after it and breaks the agreement with the engine. */
#define CS_SOUNDS (CS_MODELS + MAX_MODELS)
#define CS_IMAGES (CS_SOUNDS + MAX_SOUNDS)
#define CS_LIGHTS (CS_IMAGES + MAX_IMAGES)
#define CS_ITEMS (CS_LIGHTS + MAX_LIGHTSTYLES)
#define CS_PLAYERSKINS (CS_ITEMS + MAX_ITEMS)
#define CS_GENERAL (CS_PLAYERSKINS + MAX_CLIENTS)
#define MAX_CONFIGSTRINGS (CS_GENERAL + MAX_GENERAL)

/* multicast kinds */
typedef enum {
    MULTICAST_ALL,
    MULTICAST_PHS,
    MULTICAST_PVS,
    /* The _R kinds go over the reliable channel, which repeats a message until the client has
       acknowledged it. */
    MULTICAST_ALL_R,
    MULTICAST_PHS_R,
    MULTICAST_PVS_R
} multicast_t;

/* server to client message numbers */
enum svc_ops_e {
    /* The values go over the wire as one byte, so the order is part of the protocol: svc_layout
       must stay 4, and a new entry in the middle would renumber all that follow. */
    svc_bad,
    svc_muzzleflash,
    svc_muzzleflash2,
    svc_temp_entity,
    svc_layout,
    svc_inventory,
    svc_nop,
    svc_disconnect,
    svc_reconnect,
    svc_sound,
    svc_print,
    svc_stufftext,
    svc_serverdata,
    svc_configstring,
    svc_spawnbaseline,
    svc_centerprint,
    svc_download,
    svc_playerinfo,
    svc_packetentities,
    svc_deltapacketentities,
    svc_frame
};

/* muzzle flashes */
#define MZ_BLASTER 0
#define MZ_MACHINEGUN 1
#define MZ_SHOTGUN 2
#define MZ_LOGIN 9
#define MZ_LOGOUT 10
#define MZ_RESPAWN 11

/* gi.linkentity files an entity by this value, so it has to be set before linking. */
typedef enum { SOLID_NOT, SOLID_TRIGGER, SOLID_BBOX, SOLID_BSP } solid_t;

/* area types for BoxEdicts */
#define AREA_SOLID 1
#define AREA_TRIGGERS 2

typedef struct cvar_s {
    char *name;
    char *string;
    char *latched_string;
    int flags;
    qboolean modified;
    float value;
    struct cvar_s *next;
    char *default_string;
} cvar_t;

typedef struct cplane_s {
    vec3_t normal;
    float dist;
    byte type;
    byte signbits;
    byte pad[2];
} cplane_t;

typedef struct csurface_s {
    char name[16];
    int flags;
    int value;
} csurface_t;

typedef struct {
    qboolean allsolid;
    qboolean startsolid;
    /* 1.0 means the whole path was free; 0.25 means the move stopped after a quarter of it, at
       endpos. */
    float fraction;
    vec3_t endpos;
    cplane_t plane;
    csurface_t *surface;
    int contents;
    struct edict_s *ent;
} trace_t;

typedef struct {
    pmtype_t pm_type;
    /* Fixed point with eight steps to the unit: 100.5 is stored as 804. Whole numbers let the
       client's prediction reproduce the server's result exactly. */
    short origin[3];
    short velocity[3];
    byte pm_flags;
    byte pm_time;
    short gravity;
    /* Added to the angles of each command, so that the game can turn the view although the client
       sends absolute angles. */
    short delta_angles[3];
} pmove_state_t;

typedef struct usercmd_s {
    byte msec;
    byte buttons;
    short angles[3];
    short forwardmove, sidemove, upmove;
    byte impulse;
    byte lightlevel;
} usercmd_t;

#define MAXTOUCH 32
typedef struct {
    pmove_state_t s;
    usercmd_t cmd;
    qboolean snapinitial;
    int numtouch;
    struct edict_s *touchents[MAXTOUCH];
    vec3_t viewangles;
    float viewheight;
    vec3_t mins, maxs;
    struct edict_s *groundentity;
    int watertype;
    int waterlevel;
    /* Unlike gi.trace, this callback gets no entity to ignore and no content mask; the game's
       function has to supply both itself. */
    trace_t (*trace)(vec3_t start, vec3_t mins, vec3_t maxs, vec3_t end);
    int (*pointcontents)(vec3_t point);
} pmove_t;

typedef struct {
    pmove_state_t pmove;
    vec3_t viewangles;
    vec3_t viewoffset;
    vec3_t kick_angles;
    vec3_t gunangles;
    vec3_t gunoffset;
    int gunindex;
    int gunframe;
    float blend[4];
    float fov;
    int rdflags;
    short stats[MAX_STATS];
} player_state_t;

typedef struct entity_state_s {
    /* Must equal the entity's index in the edict array, which is why initEdict and freeEdict carry
       it over their memset. */
    int number;
    vec3_t origin;
    vec3_t angles;
    vec3_t old_origin;
    int modelindex;
    int modelindex2, modelindex3, modelindex4;
    int frame;
    int skinnum;
    unsigned int effects;
    int renderfx;
    int solid;
    int sound;
    int event;
} entity_state_t;

typedef struct link_s {
    struct link_s *prev, *next;
} link_t;

/* The part of a client record that the engine reads; a game appends more. */
struct gclient_s {
    /* Has to stay first, because the engine reads it at fixed offsets from the client pointer. */
    player_state_t ps;
    int ping;
};

/* The part of an entity that the engine reads; a game appends more. */
struct edict_s {
    entity_state_t s;
    struct gclient_s *client;
    qboolean inuse;
    /* Raised by the engine at each link; together with area.prev it tells freeEdict that the
       record may be linked. */
    int linkcount;
    link_t area;
    /* -1 says that the entity touches more than MAX_ENT_CLUSTERS clusters and the engine tests
       headnode instead. */
    int num_clusters;
    int clusternums[MAX_ENT_CLUSTERS];
    int headnode;
    int areanum, areanum2;
    int svflags;
    vec3_t mins, maxs;
    /* Filled in by gi.linkentity from origin, mins and maxs, so they are stale after a move until
       the entity is linked again. */
    vec3_t absmin, absmax, size;
    solid_t solid;
    int clipmask;
    edict_t *owner;
};

/* Keeps the entity out of what clients are sent; runHealth sets it while an item is taken. */
#define SVF_NOCLIENT 0x00000001
#define SVF_DEADMONSTER 0x00000002
#define SVF_MONSTER 0x00000004

/* The 44 services the engine offers a game module, in their fixed order. */
typedef struct {
    /* Both sides find a service by its position, so a member that is moved, added or dropped
       shifts the pointers after it. */
    void (*bprintf)(int printlevel, const char *fmt, ...);
    void (*dprintf)(const char *fmt, ...);
    void (*cprintf)(edict_t *ent, int printlevel, const char *fmt, ...);
    void (*centerprintf)(edict_t *ent, const char *fmt, ...);
    void (*sound)(edict_t *ent, int channel, int soundindex, float volume, float attenuation, float timeofs);
    void (*positioned_sound)(vec3_t origin, edict_t *ent, int channel, int soundindex, float volume,
                             float attenuation, float timeofs);
    void (*configstring)(int num, const char *string);
    void (*error)(const char *fmt, ...);
    int (*modelindex)(const char *name);
    int (*soundindex)(const char *name);
    int (*imageindex)(const char *name);
    void (*setmodel)(edict_t *ent, const char *name);
    trace_t (*trace)(vec3_t start, vec3_t mins, vec3_t maxs, vec3_t end, edict_t *passent, int contentmask);
    int (*pointcontents)(vec3_t point);
    qboolean (*inPVS)(vec3_t p1, vec3_t p2);
    qboolean (*inPHS)(vec3_t p1, vec3_t p2);
    void (*SetAreaPortalState)(int portalnum, qboolean open);
    qboolean (*AreasConnected)(int area1, int area2);
    void (*linkentity)(edict_t *ent);
    void (*unlinkentity)(edict_t *ent);
    int (*BoxEdicts)(vec3_t mins, vec3_t maxs, edict_t **list, int maxcount, int areatype);
    void (*Pmove)(pmove_t *pmove);
    /* Sends what the Write functions have gathered in the engine's one message buffer and empties
       it; unicast does the same for one client. A message must therefore be written completely
       before another is begun. */
    void (*multicast)(vec3_t origin, multicast_t to);
    void (*unicast)(edict_t *ent, qboolean reliable);
    void (*WriteChar)(int c);
    void (*WriteByte)(int c);
    void (*WriteShort)(int c);
    void (*WriteLong)(int c);
    void (*WriteFloat)(float f);
    void (*WriteString)(const char *s);
    void (*WritePosition)(vec3_t pos);
    void (*WriteDir)(vec3_t pos);
    void (*WriteAngle)(float f);
    void *(*TagMalloc)(int size, int tag);
    void (*TagFree)(void *block);
    void (*FreeTags)(int tag);
    cvar_t *(*cvar)(const char *var_name, const char *value, int flags);
    cvar_t *(*cvar_set)(const char *var_name, const char *value);
    cvar_t *(*cvar_forceset)(const char *var_name, const char *value);
    /* argc, argv and args describe the command being handled, so they are meant for ClientCommand
       and ServerCommand; argv(0) is the command itself. */
    int (*argc)(void);
    char *(*argv)(int n);
    char *(*args)(void);
    void (*AddCommandString)(const char *text);
    void (*DebugGraph)(float value, int color);
} game_import_t;

/* The 20 members a game module returns to the engine. */
typedef struct {
    int apiversion;
    void (*Init)(void);
    void (*Shutdown)(void);
    void (*SpawnEntities)(char *mapname, char *entstring, char *spawnpoint);
    void (*WriteGame)(char *filename, qboolean autosave);
    void (*ReadGame)(char *filename);
    void (*WriteLevel)(char *filename);
    void (*ReadLevel)(char *filename);
    /* False turns the client away. */
    qboolean (*ClientConnect)(edict_t *ent, char *userinfo);
    void (*ClientBegin)(edict_t *ent);
    void (*ClientUserinfoChanged)(edict_t *ent, char *userinfo);
    void (*ClientDisconnect)(edict_t *ent);
    void (*ClientCommand)(edict_t *ent);
    void (*ClientThink)(edict_t *ent, usercmd_t *cmd);
    void (*RunFrame)(void);
    void (*ServerCommand)(void);
    /* The engine steps through the array by edict_size bytes, because the game's record is longer
       than edict_t. num_edicts is how far it looks, which spawnEdict raises. */
    struct edict_s *edicts;
    int edict_size;
    int num_edicts;
    int max_edicts;
} game_export_t;

typedef game_export_t *(*GetGameAPI_t)(game_import_t *import);

#ifdef __cplusplus
} /* extern "C" */

/* Binary layout: these offsets are what real engines and games agree on. */
#if defined(__x86_64__) || defined(_M_X64)
static_assert(offsetof(edict_t, s.origin) == 4, "edict_t layout");
static_assert(offsetof(edict_t, s.modelindex) == 40, "edict_t layout");
/* entity_state_t takes 84 bytes, and 4 bytes of padding bring the 8-byte pointer to offset 88. */
static_assert(offsetof(edict_t, client) == 88, "edict_t layout");
static_assert(offsetof(edict_t, inuse) == 96, "edict_t layout");
static_assert(offsetof(edict_t, area) == 104, "edict_t layout");
static_assert(offsetof(edict_t, absmin) == 228, "edict_t layout");
static_assert(offsetof(edict_t, absmax) == 240, "edict_t layout");
static_assert(offsetof(edict_t, owner) == 272, "edict_t layout");
static_assert(sizeof(edict_t) == 280, "edict_t shared prefix");
static_assert(sizeof(trace_t) == 72, "trace_t");
/* 44 pointers of 8 bytes. */
static_assert(sizeof(game_import_t) == 352, "game_import_t");
/* apiversion with padding takes 8 bytes, 15 function pointers 120, edicts 8 and three ints 12; the
   sum of 148 is padded to 152. */
static_assert(sizeof(game_export_t) == 152, "game_export_t");
static_assert(sizeof(cvar_t) == 56, "cvar_t");
static_assert(offsetof(game_export_t, edicts) == 128, "game_export_t");
static_assert(offsetof(game_export_t, edict_size) == 136, "game_export_t");
static_assert(offsetof(game_export_t, num_edicts) == 140, "game_export_t");
static_assert(offsetof(game_export_t, max_edicts) == 144, "game_export_t");
#elif defined(__i386__) || defined(_M_IX86)
static_assert(offsetof(edict_t, s.origin) == 4, "edict_t layout");
static_assert(offsetof(edict_t, s.modelindex) == 40, "edict_t layout");
/* With 4-byte pointers no padding is needed after the 84 bytes of entity_state_t. */
static_assert(offsetof(edict_t, client) == 84, "edict_t layout");
static_assert(offsetof(edict_t, inuse) == 88, "edict_t layout");
static_assert(offsetof(edict_t, area) == 96, "edict_t layout");
static_assert(offsetof(edict_t, absmin) == 212, "edict_t layout");
static_assert(offsetof(edict_t, absmax) == 224, "edict_t layout");
static_assert(offsetof(edict_t, owner) == 256, "edict_t layout");
static_assert(sizeof(edict_t) == 260, "edict_t shared prefix");
static_assert(sizeof(trace_t) == 56, "trace_t");
static_assert(sizeof(game_import_t) == 176, "game_import_t");
/* 4 + 15 * 4 = 64 for the version and the functions, then one pointer and three ints make 80. */
static_assert(sizeof(game_export_t) == 80, "game_export_t");
static_assert(sizeof(cvar_t) == 32, "cvar_t");
static_assert(offsetof(game_export_t, edicts) == 64, "game_export_t");
static_assert(offsetof(game_export_t, edict_size) == 68, "game_export_t");
static_assert(offsetof(game_export_t, num_edicts) == 72, "game_export_t");
static_assert(offsetof(game_export_t, max_edicts) == 76, "game_export_t");
#else
#error "unsupported target: add its Quake II layout checks"
#endif
/* The structs checked from here on hold no pointers, so one set of numbers serves both targets. */
static_assert(sizeof(entity_state_t) == 84, "entity_state_t");
static_assert(sizeof(player_state_t) == 184, "player_state_t");
static_assert(sizeof(usercmd_t) == 16, "usercmd_t");
static_assert(offsetof(gclient_t, ps.pmove.pm_type) == 0, "gclient_t");
static_assert(offsetof(gclient_t, ps.pmove.pm_flags) == 16, "gclient_t");
/* pm_type takes 4 bytes, origin and velocity 6 each, which puts the flags at 16; flags, time and
   gravity take 4 more. */
static_assert(offsetof(gclient_t, ps.pmove.delta_angles) == 20, "gclient_t");
static_assert(offsetof(gclient_t, ps.viewangles) == 28, "gclient_t");
static_assert(offsetof(gclient_t, ps.stats) == 120, "gclient_t");
static_assert(offsetof(gclient_t, ping) == 184, "gclient_t");
/* CS_GENERAL starts at 1568, and MAX_GENERAL adds 2 * 256 = 512. */
static_assert(MAX_CONFIGSTRINGS == 2080, "configstrings");
static_assert(CS_PLAYERSKINS == 1312, "configstrings");
#endif /* __cplusplus */

#endif
