/*
 * probes.h -- what the benchmark measures from the outside: the test
 * server's base directory, timers wrapped around the entries of the game
 * and of the proxy, counters wrapped around engine services and bot
 * callbacks, and the process's memory.
 *
 * Nothing here changes the proxy, the engine or the game: every probe is a
 * function pointer swapped in a table after the game is loaded and swapped
 * back before it is shut down.
 */
#ifndef SORVEX_BENCH_PROBES_H
#define SORVEX_BENCH_PROBES_H

#include <cstdint>
#include <string>

#include "quake2.h"

/* ---- base directory ---- */

/* A fresh base directory under /tmp laid out as a server's (the same layout
 * as the test fixture: q2dm as baseq2/game.so and baseq2/serfmod.so, the
 * proxy as sorvex/game.so, pawnmod as baseq2/bots/default/pawnmod.so).
 * Returns "" and sets why on failure. */
std::string makeBaseDir(std::string &why);
void removeBaseDir(const std::string &base);

/* ---- clock ---- */

/* time stamp counter; converted with the rate measured over each
 * instrumented stretch */
uint64_t ticks(void);
/* steady clock in nanoseconds */
int64_t nowNs(void);

/* ---- layer timers ----
 *
 * Instrumented frames attribute time by layer:
 *   outer:  inside the entries the engine calls (the proxy's RunFrame,
 *           ClientThink, ClientCommand when the proxy is loaded)
 *   game:   inside the game's own entries (game_export_saved when the proxy
 *           is loaded, the engine's table when the game runs alone); this
 *           includes the replaced services the game calls while it runs
 *   module: inside the bot modules' BotMessage
 * The proxy's own share is outer - game - module.  Everything is tick
 * counts; calls are counted too. */
struct LayerTimes {
    uint64_t outer, game, module;
    long outerCalls, gameCalls, moduleCalls;
};
extern LayerTimes layer;

/* counts gathered while probes are in */
struct Counts {
    long vis;                 /* engine inPVS + inPHS calls */
    long proxyAllocs;         /* TagMalloc calls made by the proxy */
    long long proxyAllocBytes;/* bytes the proxy asked for */
    long qevents;             /* of those, event records (sizeof(qevent_t)) */
    long eventCopies;         /* private copies of event data */
    long long eventCopyBytes;
    long qcommands;           /* command/movement records (sizeof(qcommand_t)) */
    long proxyFrees;
    long messages[32];        /* BotMessage calls by kind */
};
extern Counts counts;

void resetProbeData(void);

/* What a probe itself costs, in ticks, measured around an empty function:
 * wrapExtra is what a timed wrapper adds to the interval around it beyond
 * the interval it records, interior what the recorded interval holds
 * beyond the call itself, countExtra what a counting wrapper adds. */
struct ProbeCost {
    double wrapExtra, interior, countExtra;
};
ProbeCost calibrateProbes(void);

/* Wrap the entries of the engine-facing table (outer when proxied, else the
 * game's own) and, when proxied, game_export_saved (game), the proxy's
 * engine_import inPVS/inPHS/TagMalloc/TagFree, and every live bot's
 * BotMessage.  unwrap puts every original back. */
void installProbes(bool proxied);
void removeProbes(void);

/* ---- traps ----
 *
 * Replace every one of the proxy's 44 engine services with a function that
 * only counts its calls; restore puts the real table back. */
void trapEngineImport(void);
void restoreEngineImport(void);
extern long trap_calls;

/* ---- memory ---- */

/* heap allocations of the process (malloc, calloc, realloc) since start */
long heapAllocCount(void);
/* resident set size in KiB */
long rssKiB(void);
/* bytes in use on the heap (mallinfo2: arena + mmapped blocks) */
long long heapInUseBytes(void);

#endif
