/*
 * sorvex_bot.h -- the Sorvex bot module interface, version 1.
 *
 * A bot module is a shared library with one export, GetBotAPI.  The proxy
 * calls it with a table of 24 services and receives a bot_export_t with the
 * module's callbacks and data sizes.  From then on the proxy drives the
 * module through BotMessage with the SXM_ messages below.
 *
 * Every field and argument is a machine word (int, float or pointer) apart
 * from botmove_t and the trace_t result of api_trace.  On 32-bit targets
 * the records have the byte sizes checked at the end of this file; on
 * 64-bit targets the natural layout of the same declarations is the
 * contract.  All calls happen on the server thread.
 *
 * Plain C, so that bot modules can be written in C or C++.
 */
#ifndef SORVEX_BOT_H
#define SORVEX_BOT_H

#include <stdint.h>
#include "quake2.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BOT_API_VERSION 1

/* messages: the first argument of BotMessage */
enum {
    SXM_THINK = 0,        /* data: frame number (unsigned) */
    SXM_CONNECT = 1,      /* data: 0 */
    SXM_DISCONNECT = 2,   /* data: 0 */
    SXM_READMODULE = 3,   /* data: path of the module directory */
    SXM_WRITEMODULE = 4,  /* data: path of the module directory */
    SXM_READBOT = 5,      /* data: path of the bot's save file */
    SXM_WRITEBOT = 6,     /* data: path of the bot's save file */
    SXM_BEGIN = 7,        /* data: entity string of the level */
    SXM_PACKET = 8,       /* data: packet_t * */
    SXM_BPRINTF = 9,      /* data: printevent_t * */
    SXM_CPRINTF = 10,     /* data: printevent_t * */
    SXM_CENTERPRINTF = 11,/* data: printevent_t * (level -1) */
    SXM_SOUND = 12,       /* data: soundevent_t * (origin 0,0,0) */
    SXM_POSITIONEDSOUND = 13, /* data: soundevent_t * */
    SXM_USERINFO = 14,    /* data: 0 */
    SXM_BOTINFO = 15,     /* data: 0 */
    SXM_MODULEINFO = 16,  /* data: 0 */
    SXM_TEAMINFO = 17,    /* data: 0 */
    SXM_LINK = 18,        /* data: edict_t * */
    SXM_UNLINK = 19,      /* data: edict_t * */
    SXM_MOVETYPE = 20,    /* data: the new pm_type */
    SXM_STATUSBAR = 21    /* data: 0 */
};

/* info types of api_info_get and api_info_set */
enum {
    INFO_USER = 1,
    INFO_BOT = 2,
    INFO_MODULE = 4,
    INFO_TEAM = 8,
    INFO_SERVER = 16
};

/* targets of api_mprintf besides a client number */
#define MPRINT_SAY 512
#define MPRINT_SAY_TEAM 1024
#define MPRINT_SELF 2048

/* Shared data of all connected bots of one module: the proxy fills these
 * five words, the module may ask for more with modulesize. */
typedef struct module_s {
    int moduleindex;
    edict_t *edicts;
    int edict_size;
    int num_edicts; /* refreshed before every call into the module */
    int max_edicts;
} module_t;

/* Data of one bot: the proxy fills these two words, the module may ask for
 * more with botsize. */
typedef struct bot_s {
    int botnum;
    edict_t *ent; /* null until the game accepted the bot */
} bot_t;

/* A movement handed to api_ClientThink; angles are absolute. */
typedef struct {
    byte buttons;
    byte unused;
    short angles[3];
    short forwardmove;
    short sidemove;
    short upmove;
} botmove_t;

#define PACKET_DATA_SIZE 2048

/* argument of SXM_PACKET: the message in capture format */
typedef struct {
    int reliable;
    byte data[PACKET_DATA_SIZE];
} packet_t;

/* the record of a multicast as the proxy queues it */
typedef struct {
    float origin[3];
    int to; /* 0 all, 1 PHS, 2 PVS */
    packet_t packet;
} packetevent_t;

/* argument of SXM_BPRINTF, SXM_CPRINTF, SXM_CENTERPRINTF */
typedef struct {
    int level; /* -1 for a centre print */
    char text[1024];
} printevent_t;

/* argument of SXM_SOUND and SXM_POSITIONEDSOUND */
typedef struct {
    float origin[3];
    edict_t *ent;
    int channel;
    int soundindex;
    float volume;
    float attenuation;
    float timeofs;
} soundevent_t;

/* The 24 services, in their fixed order; all act for the bot being served. */
typedef struct {
    void (*api_dprintf)(const char *fmt, ...);
    int (*api_mprintf)(int target, const char *fmt, ...);
    void (*api_error)(const char *fmt, ...);
    const char *(*api_configstring)(int index);
    trace_t (*api_trace)(vec3_t start, vec3_t mins, vec3_t maxs, vec3_t end, edict_t *passent, int contentmask);
    int (*api_pointcontents)(vec3_t point);
    int (*api_inPVS)(vec3_t p1, vec3_t p2);
    int (*api_inPHS)(vec3_t p1, vec3_t p2);
    int (*api_entvalue)(int entnum);
    int (*api_AreasConnected)(int area1, int area2);
    int (*api_islinked)(edict_t *ent);
    int (*api_BoxEdicts)(vec3_t mins, vec3_t maxs, edict_t **list, int maxcount, int areatype);
    int (*api_lightlevel)(edict_t *ent);
    void *(*api_TagMalloc)(int size);
    void (*api_TagFree)(void *block);
    const char *(*api_info_get)(int type, const char *key, float *value);
    void (*api_info_set)(int type, const char *key, const char *value);
    int (*api_argc)(void);
    const char *(*api_argv)(int n);
    const char *(*api_args)(void);
    void (*api_ClientThink)(botmove_t *move);
    void (*api_ClientCommand)(const char *command);
    int (*api_samemodule)(edict_t *ent);
    void (*api_DebugGraph)(float value, int color);
} bot_import_t;

/* What GetBotAPI returns; owned by the module, valid until it is unloaded. */
typedef struct {
    int apiversion;          /* BOT_API_VERSION */
    const char *version;     /* free text shown by @version, may be null */
    module_t *moduledata;    /* filled by the proxy */
    int modulesize;          /* at least sizeof(module_t) */
    bot_t *botdata;          /* filled by the proxy before every call */
    int botsize;             /* at least sizeof(bot_t) */
    void (*ModuleInit)(void);
    void (*ModuleShutdown)(void);
    void (*BotInit)(void);
    void (*BotShutdown)(void);
    void (*BotMessage)(int kind, intptr_t data);
    void (*BotCommand)(edict_t *ent);
} bot_export_t;

typedef bot_export_t *(*GetBotAPI_t)(bot_import_t *import);

/* the smallest module and bot data blocks the proxy accepts */
#define BOT_MIN_MODULESIZE ((int)sizeof(module_t))
#define BOT_MIN_BOTSIZE ((int)sizeof(bot_t))

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(botmove_t) == 14, "botmove_t");
static_assert(offsetof(botmove_t, angles) == 2, "botmove_t");
static_assert(offsetof(botmove_t, forwardmove) == 8, "botmove_t");
static_assert(sizeof(packet_t) == 2052, "packet_t");
static_assert(offsetof(packetevent_t, packet) == 16, "packetevent_t");
static_assert(sizeof(packetevent_t) == 2068, "packetevent_t");
static_assert(sizeof(printevent_t) == 1028, "printevent_t");
static_assert(sizeof(bot_import_t) == 24 * sizeof(void *), "bot_import_t has 24 services");
#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(soundevent_t) == 36, "soundevent_t");
static_assert(offsetof(soundevent_t, ent) == 12, "soundevent_t");
static_assert(offsetof(soundevent_t, timeofs) == 32, "soundevent_t");
static_assert(sizeof(module_t) == 20, "module_t proxy part");
static_assert(sizeof(bot_t) == 8, "bot_t proxy part");
static_assert(sizeof(bot_export_t) == 48, "bot_export_t");
#elif defined(__x86_64__) || defined(_M_X64)
static_assert(sizeof(soundevent_t) == 48, "soundevent_t");
static_assert(sizeof(module_t) == 32, "module_t proxy part");
static_assert(sizeof(bot_t) == 16, "bot_t proxy part");
#endif
#endif /* __cplusplus */

#endif

/*
 * Extensions: services beyond the 24 of version 1.
 *
 * Everything above this line is version 1 and stays as it is: a module
 * built against it keeps working on every proxy.  A module that wants more
 * asks for an extension table by name and version and gets null when the
 * proxy has no such table, so that it can fall back on version 1.
 *
 * How a module reaches the lookup: the table handed to GetBotAPI is, on a
 * proxy that has extensions, the start of a bot_import_ext_t, whose 25th
 * member is api_GetExtension.  A version-1 module copies only its 24
 * services and never sees the 25th.  A module cannot tell from the pointer
 * alone how long the table is, so it asks api_entvalue for the number
 * BOT_ENTVALUE_IMPORT_MEMBERS: version 1 defines api_entvalue as 0 for
 * every number outside 0..1023, and a proxy with extensions answers it
 * with the number of members of the table (25 or more).
 * botExtensionLookup below does both; call it inside GetBotAPI, while the
 * table is valid, and keep the function it returns.
 *
 * The tables a lookup returns belong to the proxy and stay valid while the
 * module is loaded.  Their services act for the current bot, as the
 * version-1 services do.
 */
#ifndef SORVEX_BOT_EXT_H
#define SORVEX_BOT_EXT_H

#ifdef __cplusplus
extern "C" {
#endif

/* api_entvalue of this number: the members of the table GetBotAPI got */
#define BOT_ENTVALUE_IMPORT_MEMBERS (-0x5358)
#define BOT_IMPORT_EXT_MEMBERS 25

/* the table of an extension by name and version, null when there is none */
typedef const void *(*bot_getextension_t)(const char *name, int version);

typedef struct {
    bot_import_t v1;                      /* the 24 services of version 1 */
    bot_getextension_t api_GetExtension;  /* member 25 */
} bot_import_ext_t;

/* the lookup of the table GetBotAPI got, null on a proxy without one */
static inline bot_getextension_t botExtensionLookup(const bot_import_t *import)
{
    if (!import || !import->api_entvalue)
        return 0;
    if (import->api_entvalue(BOT_ENTVALUE_IMPORT_MEMBERS) < BOT_IMPORT_EXT_MEMBERS)
        return 0;
    return ((const bot_import_ext_t *)import)->api_GetExtension;
}

/*
 * "sorvex.bot" version 1: what every playing bot needs and the proxy has
 * at hand.
 *
 * api_time: the level's clock in seconds, as the game's level.time
 *   counts it: api_frametime times the game frames run since the level
 *   started, so 0 at a new level's start (a level change starts it again)
 *   and the game's own level time whenever the module is called (during
 *   the bots' turns, that of the game's last frame).  A level read from a
 *   saved game goes on in the game from the time it had when it was saved,
 *   which the game keeps to itself: there the clock starts at 0 when the
 *   level is read, so it is short of the game's by that saved time and
 *   its differences are right.  For a clock that never goes back, the
 *   frame number of SXM_THINK counts the frames since the game was loaded.
 *   A double: a float of seconds no longer tells one frame from the next
 *   within days.
 * api_frametime: the seconds of one game frame (0.1).
 * api_setframe: the module's frame call.  From the next frame on, the
 *   proxy calls it once per frame with the frame number, right before the
 *   SXM_THINK of the module's first live bot in that frame, so before any
 *   of its bots' turns.  As in ModuleInit, the export record's botdata is
 *   null during it, the services act for that first bot, and what it
 *   takes with api_TagMalloc is the module's.  Null stops the calls.
 *   Frames in which no bot of the module is live have no call.  Set in
 *   GetBotAPI, it is the module's once the bot has connected.
 * api_worldtrace: a trace that only the world and brush entities (doors,
 *   platforms, SOLID_BSP) stop: players, monsters, bodies and other box
 *   entities never do.  contentmask as api_trace; its CONTENTS_MONSTER and
 *   CONTENTS_DEADMONSTER bits are ignored.  The current bot's own entity is
 *   passed over.
 * api_inventory: the bot's inventory as the game last sent it to the
 *   bot's client (svc_inventory, one count per item index), copied into
 *   counts[0..max-1]; returns the frames since the game sent it (0: this
 *   frame), or -1 when the game has sent none since the bot entered the
 *   level (counts are then zero).  The first call starts keeping it
 *   current: from then on the proxy asks the game for the bot's inventory,
 *   the way the bot's client would (the game's own "inven" command, twice,
 *   so the inventory panel stays as it was), whenever the bot enters the
 *   game and whenever a stat that follows its inventory changes (weapon,
 *   ammo, armour, picked-up or selected item, timer), and otherwise every
 *   30 frames (for what no stat shows, an item given), one request at a
 *   time.  Requests go through the bot's command queue with its ping
 *   delay, so the inventory is as current as a human of that ping would
 *   have it: what it holds is the game's answer to the last change, one
 *   ping after the change.  The game answers no request during an
 *   intermission, nor while the bot types.  The game's answers also reach
 *   the module as SXM_PACKET, as every svc_inventory does.
 * api_team: the team of a player as the game's team play compares teams
 *   (dmflags DF_SKINTEAMS 64 or DF_MODELTEAMS 128): from the player's
 *   userinfo "skin" model/skin, the model with DF_MODELTEAMS, else the
 *   skin; a skin without '/' is its own team.  Writes it (truncated to
 *   size - 1 characters) and returns 1; returns 0 with an empty text when
 *   neither flag is set or ent is not a connected player.
 * api_sameteam: 1 when ent is a connected player on the current bot's
 *   team by api_team (never with neither flag set, as the game's own
 *   test), else 0.
 */
#define SORVEX_BOT_EXT_NAME "sorvex.bot"
#define SORVEX_BOT_EXT_VERSION 1

typedef struct {
    int structsize; /* sizeof this record as the proxy has it */
    double (*api_time)(void);
    double (*api_frametime)(void);
    void (*api_setframe)(void (*frame)(unsigned int framenum));
    trace_t (*api_worldtrace)(vec3_t start, vec3_t mins, vec3_t maxs, vec3_t end, int contentmask);
    int (*api_inventory)(short *counts, int max);
    int (*api_team)(edict_t *ent, char *team, int size);
    int (*api_sameteam)(edict_t *ent);
} bot_ext_bot1_t;

#ifdef __cplusplus
} /* extern "C" */

static_assert(offsetof(bot_import_ext_t, api_GetExtension) == 24 * sizeof(void *),
              "the lookup follows the 24 services");
static_assert(sizeof(bot_import_ext_t) == BOT_IMPORT_EXT_MEMBERS * sizeof(void *), "bot_import_ext_t");
static_assert(offsetof(bot_ext_bot1_t, api_time) == sizeof(void *), "bot_ext_bot1_t");
static_assert(sizeof(bot_ext_bot1_t) == 8 * sizeof(void *), "bot_ext_bot1_t: a size and seven services");
#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(bot_import_ext_t) == 100, "bot_import_ext_t");
static_assert(sizeof(bot_ext_bot1_t) == 32, "bot_ext_bot1_t");
#endif
#endif /* __cplusplus */

#endif /* SORVEX_BOT_EXT_H */
