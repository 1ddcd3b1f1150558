/*
 * sorvex.h -- everything the proxy's subsystems share.
 *
 * Module-wide state is in static storage: in the headers below, by the
 * section of the file that defines it, or static in that file.  Where it is
 * declared a note says how long it lives:
 *   load   from GetGameAPI until the engine unloads the library;
 *   game   from Init to Shutdown (the tables and the bots);
 *   level  from one level's start (SpawnEntities) to the next;
 *   frame, message, call: shorter, as said there.
 * Every file that defines state has one routine that zeroes all of it, the
 * file's own; resetModuleState calls them all, once at each load.
 */
#ifndef SORVEX_SORVEX_H
#define SORVEX_SORVEX_H

#include "quake2.h"
#include "sorvex_bot.h"
#include "sys.h"
#include "tables.h"
#include "cvars.h"
#include "clients.h"
#include "frame.h"
#include "paths.h"
#include "edicts.h"
#include "configstrings.h"
#include "args.h"
#include "reply.h"
#include "proxy.h"
#include "capture.h"
#include "bots.h"
#include "info.h"
#include "admin.h"

#endif
