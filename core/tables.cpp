/*
 * tables.cpp -- the engine's and the game's tables.
 */
#include <string.h>

#include "tables.h"

// Defines the tables shared by the proxy and zeroes them together, so a null entry or game_export
// means not set up.
game_import_t engine_import;
game_import_t game_import;
game_export_t *game_export;
game_export_t game_export_saved;

void resetGameTablesState(void)
{
    memset(&engine_import, 0, sizeof engine_import);
    memset(&game_import, 0, sizeof game_import);
    game_export = nullptr;
    memset(&game_export_saved, 0, sizeof game_export_saved);
}
