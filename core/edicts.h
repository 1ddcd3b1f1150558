/*
 * edicts.h -- edicts and their numbers: every conversion between an edict
 * and its number in the game's entity array (the client slot of an edict
 * is the client table's: bots/bots.h).
 *
 * Edict n lies at edicts + n * edict_size of the game's table; client slot
 * c (0 .. maxclients - 1) is the client of edict c + 1.  Before the game's
 * table is there (no game_export, no edicts, no edict size) every form
 * answers "none": -1 or null.
 *
 * Two kinds of each conversion:
 * - fast, for the hot paths, on pointers the engine or the game hands over
 *   as one of the game's edicts: the number is the offset over the edict
 *   size, not checked further;
 * - checked (valid...), on pointers from anyone (bot modules above all):
 *   -1 unless the pointer lies on an edict boundary below max_edicts.
 */
#ifndef SORVEX_EDICTS_H
#define SORVEX_EDICTS_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#include "quake2.h"
#include "clients.h"
#include "tables.h"

static_assert(MAX_CLIENTS < MAX_EDICTS, "a client's edict number is below MAX_EDICTS");

/* the game's entity array is there */
inline bool haveEdicts(void)
{
    return game_export && game_export->edicts && game_export->edict_size > 0;
}

/* ---- fast: the number of one of the game's edicts and back ---- */

/* (e - edicts) / edict_size; -1 for null */
inline int edictNum(const edict_t *e)
{
    if (!e || !haveEdicts())
        return -1;
    const char *base = reinterpret_cast<const char *>(game_export->edicts);
    const char *p = reinterpret_cast<const char *>(e);
    return (int)((p - base) / game_export->edict_size);
}

/* edict n, n not checked */
inline edict_t *edictOf(int n)
{
    if (!haveEdicts())
        return nullptr;
    char *base = reinterpret_cast<char *>(game_export->edicts);
    return reinterpret_cast<edict_t *>(base + (ptrdiff_t)n * game_export->edict_size);
}

/* ---- checked ---- */

/* the number of a pointer into the game's entity array, on an edict
 * boundary and below max_edicts (when the game gives one); -1 for anything
 * else */
inline int validEdictNum(const edict_t *e)
{
    if (!e || !haveEdicts())
        return -1;
    uintptr_t base = (uintptr_t)game_export->edicts;
    uintptr_t p = (uintptr_t)e;
    if (p < base)
        return -1;
    uintptr_t off = p - base;
    uintptr_t size = (uintptr_t)game_export->edict_size;
    if (off % size != 0)
        return -1;
    uintptr_t n = off / size;
    if (game_export->max_edicts > 0 && n >= (uintptr_t)game_export->max_edicts)
        return -1;
    if (n > (uintptr_t)INT_MAX)
        return -1;
    return (int)n;
}

/* the record of an edict in the proxy's tables of MAX_EDICTS entries
 * (entlinks): its checked number, -1 also from MAX_EDICTS on */
inline int linkIndex(const edict_t *e)
{
    int n = validEdictNum(e);
    return n < MAX_EDICTS ? n : -1;
}

/* the edict of client slot c; null unless 0 <= c < maxclients */
inline edict_t *clientEdict(int c)
{
    if (c < 0 || c >= maxClients())
        return nullptr;
    return edictOf(c + 1);
}

#endif
