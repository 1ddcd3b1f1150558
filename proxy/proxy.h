/*
 * proxy.h -- proxy core: module entry and chain, lifecycle and frame loop,
 * client hooks, engine call interposition.
 */
#ifndef SORVEX_PROXY_H
#define SORVEX_PROXY_H

#include "quake2.h"
#include "sorvex_bot.h"
#include "sys.h"

/* ---- module entry and proxy chain ---- */

/* load: the next module's library, set up by GetGameAPI, gone at Shutdown */
extern sys_library_t game_library;

extern "C" game_export_t *GetGameAPI(game_import_t *import);
void loadGameModule(const char *kind, const char *name);

/* The reset routine of every file that defines module-wide state, in one
 * list: GetGameAPI calls it first, so that each load starts from the zero
 * state (as does a harness that drives the proxy without GetGameAPI). */
void resetModuleState(void);
/* the module entry's own state */
void resetEntryState(void);

/* ---- lifecycle and frame loop ---- */

void Init(void);
void Shutdown(void);
void SpawnEntities(char *mapname, char *entities, char *spawnpoint);
void ReadLevel(char *filename);
void RunFrame(void);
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
/* The engine tells the game of every client it drops, also of those that
 * never entered the game (it reads the game's g_features, which asks for
 * that, or it has done so). */
int engineTellsDepartures(void);
/* the next module asked for those departures itself */
int gameWantsAllDisconnects(void);
/* the engine told of a client that never entered */
void noteDepartureOfUnbegun(void);

/* ---- engine call interposition ---- */

void proxy_configstring(int index, const char *value);
int proxy_modelindex(const char *name);
int proxy_soundindex(const char *name);
int proxy_imageindex(const char *name);
void proxy_setmodel(edict_t *ent, const char *name);
void proxy_SetAreaPortalState(int portalnum, qboolean open);

#endif
