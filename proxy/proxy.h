/*
 * proxy.h -- proxy core: module entry and chain, lifecycle and frame loop,
 * client hooks, engine call interposition.
 */
#ifndef SORVEX_PROXY_H
#define SORVEX_PROXY_H

#include "quake2.h"
#include "sorvex_bot.h"
#include "sys.h"

/* The engine tag of every block the proxy allocates: its tables, queues,
 * events, profiles and the bots' memory.  Games release every TAG_GAME
 * block in their ReadGame (loading a saved game) and Shutdown, and every
 * TAG_LEVEL block at each level; the proxy's memory must outlive both, so
 * it has a tag of its own and the proxy frees every block itself. */
#define TAG_SORVEX 5358

/* ---- module entry and proxy chain ---- */

/* load: set up by GetGameAPI; game_export and game_library go at Shutdown */
extern game_import_t engine_import;    /* the engine's table as received */
extern game_import_t game_import;      /* the table handed to the next module */
extern game_export_t *game_export;     /* the next module's table, patched */
extern game_export_t game_export_saved;/* its entries as the next module returned them */
extern sys_library_t game_library;

/* load: console variable handles, one per variable the proxy registers */
extern cvar_t *sx_version, *sx_debug, *sx_enumerate, *sx_count, *sx_slowcpu, *sx_typing_speed, *sx_password,
    *sx_allow_camera, *sx_allow_pause, *sx_checkvis;
extern cvar_t *deathmatch, *coop, *mapname, *maxclients, *basedir, *game, *timelimit, *fraglimit, *dmflags, *cheats,
    *dedicated, *proxy, *nextproxy, *engine_timeout;

#define SORVEX_BANNER "\nSorvex v0.02 ALPHA\n"
#define SORVEX_VERSION "0.02 x86 Dec  4 1998 ALPHA"

extern "C" game_export_t *GetGameAPI(game_import_t *import);
void loadGameModule(const char *kind, const char *name);

/* edicts and their numbers: edicts.h */
/* integer value of maxclients */
int maxClientsOfCvar(void);
/* game: maxclients as Init sized the tables by it (-1 before Init); it
 * is latched, so it changes only with a new game */
extern int max_clients;
inline int maxClients(void)
{
    return max_clients >= 0 ? max_clients : maxClientsOfCvar();
}
/* the game directory: game, or "baseq2" when it is empty */
const char *gameDir(void);

/* Files are looked for under basedir first, then under the tree this
 * library sits in (the parent of its game directory), which an engine
 * started with its data elsewhere (Yamagi's -datadir, q2pro's libdir) has
 * apart from basedir: null when there is no other tree. */
const char *fallbackTree(void);
/* a file was found under the other tree: said once on the console */
void usingFallbackTree(void);
/* the tree whose game directory receives what the proxy writes: basedir,
 * unless only the other tree has the game directory */
const char *writeTree(void);

/* The reset routine of every file that defines module-wide state, in one
 * list: GetGameAPI calls it first, so that each load starts from the zero
 * state (as does a harness that drives the proxy without GetGameAPI). */
void resetModuleState(void);
/* the module entry's own state */
void resetEntryState(void);

/* ---- lifecycle and frame loop ---- */

extern unsigned int framenum;   /* load: frames run since the load */
extern int level_wait;          /* level: frames until the level serves bots; -1: it never does */
extern int intermission;        /* level: every human in the game sees the intermission */
extern char *bot_entstring;     /* level: the level's entity string (TAG_SORVEX) for SXM_BEGIN */
extern int connect_num;         /* game: bots allocated that wait for their connection */
extern int reenter_num;         /* level: connected bots still to enter the level */
extern int game_shutdown;       /* load: the game's Shutdown has begun */
extern cvar_t *gamename, *gamedate; /* load: registered on the third frame */

void Init(void);
void Shutdown(void);
void SpawnEntities(char *mapname, char *entities, char *spawnpoint);
void ReadLevel(char *filename);
void RunFrame(void);
void restoreBotStates(void);
void saveBotStates(void);
/* the lifecycle's own state, the carried bots' description included */
void resetLifecycleState(void);

/* ---- client hooks ---- */

qboolean ClientConnect(edict_t *ent, char *userinfo);
void ClientBegin(edict_t *ent);
void ClientUserinfoChanged(edict_t *ent, char *userinfo);
void ClientDisconnect(edict_t *ent);
void ClientThink(edict_t *ent, usercmd_t *cmd);
void ClientCommand(edict_t *ent);
void ServerCommand(void);
/* The human of client slot c is gone without the game hearing of it (he
 * left before entering the game): his slot ends as a disconnect would end
 * it, the bot admin role and a bot playing his body included. */
void humanGone(int c);
/* Once a second, on an engine that does not tell of every departure: a
 * human who has not entered the game for longer than the engine keeps a
 * silent client is taken for gone (his slot is the bots' last choice, and
 * his ClientBegin, should it come, gives it back to him). */
void checkSigningOn(void);
/* A level starts: every human signs on to it again. */
void humansSignOn(void);
/* The engine tells the game of every client it drops, also of those that
 * never entered the game (it reads the game's g_features, which asks for
 * that, or it has done so). */
int engineTellsDepartures(void);
/* the next module asked for those departures itself */
int gameWantsAllDisconnects(void);
/* the engine told of a client that never entered */
void noteDepartureOfUnbegun(void);

/* ---- engine call interposition ---- */

/* one command: the line fakeClientCommand hands the game, in place of the
 * engine's arguments while fake_active (cleared at each engine command) */
#define FAKE_MAX_ARGS 80
extern int fake_active;
extern int fake_argc;
extern char fake_argv[FAKE_MAX_ARGS][128];
extern char fake_args[1024];

/* level: the proxy's copy of the configstrings, prepared at each level's
 * start and kept by the game's calls */
#define CONFIGSTRING_SIZE 65
extern char configstrings[MAX_CONFIGSTRINGS][CONFIGSTRING_SIZE];

int proxy_argc(void);
char *proxy_argv(int n);
char *proxy_args(void);
void proxy_configstring(int index, const char *value);
int proxy_modelindex(const char *name);
int proxy_soundindex(const char *name);
int proxy_imageindex(const char *name);
void proxy_setmodel(edict_t *ent, const char *name);
void proxy_SetAreaPortalState(int portalnum, qboolean open);
/* level preparation of the configstring copy, before the game's SpawnEntities */
void prepareConfigstrings(const char *levelname, const char *entities);
/* the interposition's own state */
void resetInterposeState(void);
/* the game frames run since the level started or was read (lifecycle.cpp) */
unsigned int levelFrames(void);

#endif
