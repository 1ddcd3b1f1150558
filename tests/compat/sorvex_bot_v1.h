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
