/*
 * cvars.h -- the console variables the proxy registers and reads.
 */
#ifndef SORVEX_CVARS_H
#define SORVEX_CVARS_H

#include "quake2.h"

#define SORVEX_BANNER "\nSorvex v0.02 ALPHA\n"
#define SORVEX_VERSION "0.02 x86 Dec  4 1998 ALPHA"

/* load: one handle per variable the proxy registers (registerCvars) */
extern cvar_t *sx_version, *sx_debug, *sx_enumerate, *sx_count, *sx_slowcpu, *sx_typing_speed, *sx_password,
    *sx_allow_camera, *sx_allow_pause, *sx_checkvis;
extern cvar_t *deathmatch, *coop, *mapname, *maxclients, *basedir, *game, *timelimit, *fraglimit, *dmflags, *cheats,
    *dedicated, *proxy, *nextproxy, *engine_timeout;
/* load: registered on the third frame (registerGameCvars) */
extern cvar_t *gamename, *gamedate;

/* every handle above but gamename and gamedate, from the engine */
void registerCvars(void);
/* gamename and gamedate, which the game has set by its third frame */
void registerGameCvars(void);
/* the text of a variable, "" when it is not registered */
const char *cvarString(const cvar_t *var);
/* integer value of sx_debug; bit 1 warnings, bit 2 debug prints */
inline int debugBits(void)
{
    return sx_debug ? (int)sx_debug->value : 0;
}
/* the handles' own state */
void resetCvarState(void);

#endif
