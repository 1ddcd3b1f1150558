/*
 * tables.h -- the engine's and the game's tables, as every part of the
 * proxy reaches them.
 *
 * load: set up by GetGameAPI (proxy/entry.cpp), which alone writes them;
 * game_export goes at Shutdown.
 */
#ifndef SORVEX_TABLES_H
#define SORVEX_TABLES_H

#include "quake2.h"

/* The engine tag of every block the proxy allocates: its tables, queues,
 * events, profiles and the bots' memory.  Games release every TAG_GAME
 * block in their ReadGame (loading a saved game) and Shutdown, and every
 * TAG_LEVEL block at each level; the proxy's memory must outlive both, so
 * it has a tag of its own and the proxy frees every block itself. */
#define TAG_SORVEX 5358

extern game_import_t engine_import;     /* the engine's table as received */
extern game_import_t game_import;       /* the table handed to the next module */
extern game_export_t *game_export;      /* the next module's table, patched */
extern game_export_t game_export_saved; /* its entries as the next module returned them */

/* the tables' own state */
void resetGameTablesState(void);

#endif
