/*
 * cvars.cpp -- the console variables the proxy registers.
 */
#include "cvars.h"
#include "tables.h"

// Binds every console variable through one table that pairs a handle with its name, default text
// and flags. registerCvars walks the table and stores what the engine returns, and resetCvarState
// walks it again to null the same handles, so a new row is covered by both. gamename and gamedate
// stand outside the table, because they are registered later by a call of their own.
cvar_t *sx_version, *sx_debug, *sx_enumerate, *sx_count, *sx_slowcpu, *sx_typing_speed, *sx_password,
    *sx_allow_camera, *sx_allow_pause, *sx_checkvis;
cvar_t *deathmatch, *coop, *mapname, *maxclients, *basedir, *game, *timelimit, *fraglimit, *dmflags, *cheats,
    *dedicated, *proxy, *nextproxy, *engine_timeout;
cvar_t *gamename, *gamedate;

struct cvardef_t {
    cvar_t **handle;
    const char *name;
    const char *value;
    int flags;
};

// A handle's name may differ from its variable's: engine_timeout is bound to "timeout".
static const cvardef_t cvardefs[] = {
    {&sx_version, "sx_version", SORVEX_VERSION, CVAR_NOSET},
    {&sx_debug, "sx_debug", "0", CVAR_ARCHIVE},
    {&sx_enumerate, "sx_enumerate", "1", CVAR_ARCHIVE | CVAR_LATCH},
    {&sx_count, "sx_count", "0", CVAR_SERVERINFO | CVAR_NOSET},
    {&sx_slowcpu, "sx_slowcpu", "0", CVAR_ARCHIVE},
    {&sx_typing_speed, "sx_typing_speed", "50", CVAR_ARCHIVE},
    {&sx_password, "sx_password", "", 0},
    {&sx_allow_camera, "sx_allow_camera", "1", CVAR_ARCHIVE},
    {&sx_allow_pause, "sx_allow_pause", "0", CVAR_ARCHIVE},
    {&sx_checkvis, "sx_checkvis", "0", 0},
    {&deathmatch, "deathmatch", "0", CVAR_LATCH},
    {&coop, "coop", "0", CVAR_LATCH},
    {&mapname, "mapname", "base1", CVAR_SERVERINFO | CVAR_NOSET},
    {&maxclients, "maxclients", "4", CVAR_SERVERINFO | CVAR_LATCH},
    {&basedir, "basedir", ".", CVAR_NOSET},
    {&game, "game", "", CVAR_SERVERINFO | CVAR_LATCH},
    {&timelimit, "timelimit", "0", CVAR_SERVERINFO},
    {&fraglimit, "fraglimit", "0", CVAR_SERVERINFO},
    {&dmflags, "dmflags", "0", CVAR_SERVERINFO},
    {&cheats, "cheats", "0", CVAR_SERVERINFO | CVAR_LATCH},
    {&dedicated, "dedicated", "0", CVAR_NOSET},
    {&proxy, "proxy", "", CVAR_SERVERINFO | CVAR_LATCH},
    {&nextproxy, "nextproxy", "", CVAR_NOSET},
    {&engine_timeout, "timeout", "125", 0},
};

void registerCvars(void)
{
    for (const cvardef_t &d : cvardefs)
        *d.handle = engine_import.cvar(d.name, d.value, d.flags);
}

void registerGameCvars(void)
{
    // The empty defaults do not wipe what the game has set: the engine's cvar call uses the
    // default only when it creates the variable and otherwise returns the existing one with its
    // value.
    gamename = engine_import.cvar("gamename", "", CVAR_SERVERINFO | CVAR_LATCH);
    gamedate = engine_import.cvar("gamedate", "", CVAR_SERVERINFO | CVAR_LATCH);
}

const char *cvarString(const cvar_t *var)
{
    // A handle is null before registration and after a reset, so callers can use the result as
    // text without a test.
    return (var && var->string) ? var->string : "";
}

void resetCvarState(void)
{
    for (const cvardef_t &d : cvardefs)
        *d.handle = nullptr;
    gamename = gamedate = nullptr;
}
