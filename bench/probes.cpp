/*
 * probes.cpp -- base directory, layer timers, service counters, traps and
 * memory readings of the benchmark (see probes.h).
 */
#include "probes.h"

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "engine.h"
#include "bots.h"
#include "capture.h"
#include "clients.h"
#include "cvars.h"
#include "edicts.h"
#include "proxy.h"
#include "tables.h"

namespace fs = std::filesystem;

/* ---- heap allocation counter ----
 *
 * The program's own malloc, calloc and realloc count every call and hand
 * it to the C library.  They are exported so that the engine, the game
 * and the bot modules (loaded with dlopen) use them too. */
extern "C" {
// The C library's own entry points behind malloc, calloc and realloc. The replacements must call
// these, since calling the plain names would recurse. free needs no replacement, because the
// blocks still come from the library's heap.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
}

// Counts calls, failed ones included, and nothing is taken off when a block is freed, so the cost
// of a stretch of code is the difference of two readings.
static long heap_allocs;

extern "C" __attribute__((visibility("default"))) void *malloc(size_t n) {
    heap_allocs++;
    return __libc_malloc(n);
}

extern "C" __attribute__((visibility("default"))) void *calloc(size_t n, size_t m) {
    heap_allocs++;
    return __libc_calloc(n, m);
}

extern "C" __attribute__((visibility("default"))) void *realloc(void *p, size_t n) {
    heap_allocs++;
    return __libc_realloc(p, n);
}

long heapAllocCount(void) {
    return heap_allocs;
}

// The second field of statm is the resident size in pages: 2,500 pages of 4,096 bytes give 10,000
// KiB. Opening the file allocates, so a call raises heap_allocs; read that counter first when both
// are wanted. Failure gives -1.
long rssKiB(void) {
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    long size = 0, resident = 0;
    int got = fscanf(f, "%ld %ld", &size, &resident);
    fclose(f);
    if (got != 2)
        return -1;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long long heapInUseBytes(void) {
    struct mallinfo2 mi = mallinfo2();
    // Blocks that malloc serves by mmap are missing from uordblks and stand in hblkhd; without the
    // second term large allocations would not show.
    return (long long)mi.uordblks + (long long)mi.hblkhd;
}

/* ---- base directory ---- */

static bool copyTo(const char *from, const std::string &to, std::string &why) {
    // The error_code overloads report filesystem errors without throwing. A failure to make the
    // directories needs no check of its own, as the copy then fails and supplies the message.
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) || ec) {
        why = std::string("cannot copy ") + from + " to " + to + ": " + ec.message();
        return false;
    }
    return true;
}

std::string makeBaseDir(std::string &why) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/sorvex-bench-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir) {
        why = "cannot make a base directory under /tmp";
        return "";
    }
    std::string base = dir;
    // The chain stops at the first copy that fails, so `why` keeps that one's message. The partly
    // filled tree is then removed, and the caller sees an empty string.
    if (!copyTo(GAME_FILE, base + "/baseq2/game.so", why) || !copyTo(GAME_FILE, base + "/baseq2/serfmod.so", why) ||
        !copyTo(SERFMOD_FILE, base + "/sorvex/game.so", why) ||
        !copyTo(PAWNMOD_FILE, base + "/baseq2/bots/default/pawnmod.so", why)) {
        removeBaseDir(base);
        return "";
    }
    return base;
}

void removeBaseDir(const std::string &base) {
    if (base.empty())
        return;
    std::error_code ec;
    fs::remove_all(base, ec);
}

/* ---- clock ---- */

uint64_t ticks(void) {
    // Time stamp counter ticks, not nanoseconds. The read does not serialise the processor, so
    // neighbouring instructions may slip across it, which shows in very short intervals.
    return __rdtsc();
}

int64_t nowNs(void) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* ---- layer timers and counters ---- */

LayerTimes layer;
Counts counts;

// The structures are zeroed in place, so top_sink and top_calls, which point into layer, stay
// valid and the installed wrappers go on counting from zero.
void resetProbeData(void) {
    memset(&layer, 0, sizeof layer);
    memset(&counts, 0, sizeof counts);
}

/* where the engine-facing table's time goes: outer (proxied) or game */
static uint64_t *top_sink = &layer.outer;
static long *top_calls = &layer.outerCalls;

/* the engine-facing table and the originals of its entries */
static game_export_t *top_table;
static game_export_t top_saved;
/* the originals of game_export_saved */
static game_export_t inner_saved;
static bool inner_wrapped;

// Times are inclusive. If an engine call lasts 1,000 ticks and the proxy spends 700 of them in the
// game's entry, outer grows by 1,000 and game by 700; the layer's own share is the difference.
// `call` is pasted as a statement, so it may assign a result.
#define TIMED(sink, calls, call) \
    do {                         \
        uint64_t t0_ = ticks();  \
        call;                    \
        (sink) += ticks() - t0_; \
        (calls)++;               \
    } while (0)

/* the entries the engine calls */
static void top_RunFrame(void) { TIMED(*top_sink, *top_calls, top_saved.RunFrame()); }
static void top_ClientThink(edict_t *e, usercmd_t *c) { TIMED(*top_sink, *top_calls, top_saved.ClientThink(e, c)); }
static void top_ClientCommand(edict_t *e) { TIMED(*top_sink, *top_calls, top_saved.ClientCommand(e)); }
static void top_ServerCommand(void) { TIMED(*top_sink, *top_calls, top_saved.ServerCommand()); }
static void top_ClientBegin(edict_t *e) { TIMED(*top_sink, *top_calls, top_saved.ClientBegin(e)); }
static void top_ClientUserinfoChanged(edict_t *e, char *u) {
    TIMED(*top_sink, *top_calls, top_saved.ClientUserinfoChanged(e, u));
}
static qboolean top_ClientConnect(edict_t *e, char *u) {
    qboolean r;
    TIMED(*top_sink, *top_calls, r = top_saved.ClientConnect(e, u));
    return r;
}
static void top_ClientDisconnect(edict_t *e) { TIMED(*top_sink, *top_calls, top_saved.ClientDisconnect(e)); }

/* the game's own entries as the proxy calls them */
static void in_RunFrame(void) { TIMED(layer.game, layer.gameCalls, inner_saved.RunFrame()); }
static void in_ClientThink(edict_t *e, usercmd_t *c) {
    TIMED(layer.game, layer.gameCalls, inner_saved.ClientThink(e, c));
}
static void in_ClientCommand(edict_t *e) { TIMED(layer.game, layer.gameCalls, inner_saved.ClientCommand(e)); }
static void in_ServerCommand(void) { TIMED(layer.game, layer.gameCalls, inner_saved.ServerCommand()); }
static void in_ClientBegin(edict_t *e) { TIMED(layer.game, layer.gameCalls, inner_saved.ClientBegin(e)); }
static void in_ClientUserinfoChanged(edict_t *e, char *u) {
    TIMED(layer.game, layer.gameCalls, inner_saved.ClientUserinfoChanged(e, u));
}
static qboolean in_ClientConnect(edict_t *e, char *u) {
    qboolean r;
    TIMED(layer.game, layer.gameCalls, r = inner_saved.ClientConnect(e, u));
    return r;
}
static void in_ClientDisconnect(edict_t *e) { TIMED(layer.game, layer.gameCalls, inner_saved.ClientDisconnect(e)); }

// The table is copied before any entry changes, because the wrappers call through that copy.
// `saved` must be top_saved when top is true and inner_saved otherwise. Wrapping a table again
// before unwrapping it would save the wrappers themselves, and each would then call itself without
// end.
static void wrapTable(game_export_t *t, game_export_t *saved, bool top) {
    *saved = *t;
    t->RunFrame = top ? top_RunFrame : in_RunFrame;
    t->ClientThink = top ? top_ClientThink : in_ClientThink;
    t->ClientCommand = top ? top_ClientCommand : in_ClientCommand;
    t->ServerCommand = top ? top_ServerCommand : in_ServerCommand;
    t->ClientBegin = top ? top_ClientBegin : in_ClientBegin;
    t->ClientUserinfoChanged = top ? top_ClientUserinfoChanged : in_ClientUserinfoChanged;
    t->ClientConnect = top ? top_ClientConnect : in_ClientConnect;
    t->ClientDisconnect = top ? top_ClientDisconnect : in_ClientDisconnect;
}

// Only the eight functions go back. Copying the whole structure would also roll back its data,
// such as num_edicts, which changes during play.
static void unwrapTable(game_export_t *t, const game_export_t *saved) {
    t->RunFrame = saved->RunFrame;
    t->ClientThink = saved->ClientThink;
    t->ClientCommand = saved->ClientCommand;
    t->ServerCommand = saved->ServerCommand;
    t->ClientBegin = saved->ClientBegin;
    t->ClientUserinfoChanged = saved->ClientUserinfoChanged;
    t->ClientConnect = saved->ClientConnect;
    t->ClientDisconnect = saved->ClientDisconnect;
}

/* ---- the proxy's engine services ---- */

static game_import_t import_saved;
static bool import_wrapped;

static qboolean cnt_inPVS(vec3_t a, vec3_t b) {
    counts.vis++;
    return import_saved.inPVS(a, b);
}

static qboolean cnt_inPHS(vec3_t a, vec3_t b) {
    counts.vis++;
    return import_saved.inPHS(a, b);
}

// The allocator is given no type, so the kind is told by size alone. Types of equal size share a
// counter, and the first match in this order gets the block. Blocks of other sizes appear only in
// the totals.
static void *cnt_TagMalloc(int size, int tag) {
    counts.proxyAllocs++;
    counts.proxyAllocBytes += size;
    if (size == (int)sizeof(qevent_t)) {
        counts.qevents++;
    } else if (size == (int)sizeof(qcommand_t)) {
        counts.qcommands++;
    } else if (size == (int)sizeof(packetevent_t) || size == (int)sizeof(packet_t) ||
               size == (int)sizeof(printevent_t) || size == (int)sizeof(soundevent_t)) {
        counts.eventCopies++;
        counts.eventCopyBytes += size;
    }
    return import_saved.TagMalloc(size, tag);
}

static void cnt_TagFree(void *p) {
    counts.proxyFrees++;
    import_saved.TagFree(p);
}

/* ---- bot callbacks ---- */

/* distinct export records of the live bots (one per loaded module) */
struct WrappedExport {
    bot_export_t *ex;
    void (*message)(int, intptr_t);
};
static WrappedExport wrapped_exports[MAX_CLIENTS];
static int num_wrapped_exports;

// The message carries no sign of its module, so the original function is found through the export
// record of current_bot. If that record is not listed, the first one listed serves; with none
// listed the message is counted and goes nowhere.
static void cnt_BotMessage(int kind, intptr_t data) {
    bot_export_t *ex = (botslots && current_bot >= 1) ? botslots[current_bot].export_ : nullptr;
    void (*orig)(int, intptr_t) = nullptr;
    for (int i = 0; i < num_wrapped_exports; i++)
        if (wrapped_exports[i].ex == ex)
            orig = wrapped_exports[i].message;
    if (!orig && num_wrapped_exports > 0)
        orig = wrapped_exports[0].message; /* one module: the usual case */
    // The range test guards the array; a kind outside 0 to 31 goes uncounted but is still
    // delivered.
    if (kind >= 0 && kind < 32)
        counts.messages[kind]++;
    if (orig)
        TIMED(layer.module, layer.moduleCalls, orig(kind, data));
}

static void wrapBots(void) {
    num_wrapped_exports = 0;
    if (!botslots)
        return;
    int mc = maxClients();
    for (int b = 1; b <= mc; b++) {
        bot_export_t *ex = botslots[b].export_;
        if (!botLive(b) || !ex || !ex->BotMessage)
            continue;
        // Bots of one module share an export record: eight such bots make one entry. Wrapping the
        // record a second time would store cnt_BotMessage as its own original and loop. Records
        // that first appear after this pass stay untimed.
        bool seen = false;
        for (int i = 0; i < num_wrapped_exports; i++)
            seen = seen || wrapped_exports[i].ex == ex;
        if (seen || num_wrapped_exports >= MAX_CLIENTS)
            continue;
        wrapped_exports[num_wrapped_exports++] = {ex, ex->BotMessage};
        ex->BotMessage = cnt_BotMessage;
    }
}

// This writes through the export records, so it must run while their modules are still loaded. A
// record whose BotMessage has been changed by someone else since is left alone.
static void unwrapBots(void) {
    for (int i = 0; i < num_wrapped_exports; i++)
        if (wrapped_exports[i].ex->BotMessage == cnt_BotMessage)
            wrapped_exports[i].ex->BotMessage = wrapped_exports[i].message;
    num_wrapped_exports = 0;
}

/* ---- calibration ---- */

static void emptyEntry(void) {}
// Being volatile, the pointer is read anew for each call, so the compiler can neither inline the
// empty function nor drop the calibration loops. timed_ptr and counted_ptr rely on the same.
static void (*volatile empty_ptr)(void) = emptyEntry;
static uint64_t cal_sink;
static long cal_calls, cal_count;
static void timedEmpty(void) { TIMED(cal_sink, cal_calls, empty_ptr()); }
static void countedEmpty(void) {
    cal_count++;
    empty_ptr();
}
static void (*volatile timed_ptr)(void) = timedEmpty;
static void (*volatile counted_ptr)(void) = countedEmpty;

// Measures what the probes themselves cost, in ticks per call. Interruptions only add time, so the
// lowest of five rounds is kept. With 2 ticks for an empty call, 50 for a timed one and 22
// recorded in its sink, wrapExtra is 28, the part outside the measured interval, and interior is
// 20, the part inside it.
ProbeCost calibrateProbes(void) {
    const int n = 200000;
    double best_e = 1e30, best_w = 1e30, best_i = 1e30, best_c = 1e30;
    for (int round = 0; round < 5; round++) {
        uint64_t t = ticks();
        for (int i = 0; i < n; i++)
            empty_ptr();
        best_e = std::min(best_e, (double)(ticks() - t) / n);
        cal_sink = 0;
        t = ticks();
        for (int i = 0; i < n; i++)
            timed_ptr();
        double w = (double)(ticks() - t) / n;
        // best_i comes from the same round as best_w and is not minimised on its own, so that
        // their difference describes one set of calls.
        if (w < best_w) {
            best_w = w;
            best_i = (double)cal_sink / n;
        }
        t = ticks();
        for (int i = 0; i < n; i++)
            counted_ptr();
        best_c = std::min(best_c, (double)(ticks() - t) / n);
    }
    ProbeCost pc;
    // Noise can make a difference slightly negative; a cost below zero would add time when
    // subtracted from a reading.
    pc.wrapExtra = std::max(0.0, best_w - best_i);
    pc.interior = std::max(0.0, best_i - best_e);
    pc.countExtra = std::max(0.0, best_c - best_e);
    return pc;
}

/* ---- install ---- */

void installProbes(bool proxied) {
    resetProbeData();
    top_table = eng_game();
    if (!top_table)
        return;
    // Without the proxy the engine calls the game's table directly, so the same top wrappers
    // charge their time to the game layer, and the inner table, engine services and bots are left
    // untouched.
    top_sink = proxied ? &layer.outer : &layer.game;
    top_calls = proxied ? &layer.outerCalls : &layer.gameCalls;
    wrapTable(top_table, &top_saved, true);
    if (!proxied)
        return;
    wrapTable(&game_export_saved, &inner_saved, false);
    inner_wrapped = true;
    // Must be saved before the four entries are replaced, since the counting versions call the
    // originals through this copy.
    import_saved = engine_import;
    engine_import.inPVS = cnt_inPVS;
    engine_import.inPHS = cnt_inPHS;
    engine_import.TagMalloc = cnt_TagMalloc;
    engine_import.TagFree = cnt_TagFree;
    import_wrapped = true;
    wrapBots();
}

// The flags, the emptied bot list and the null top_table let this run twice, or after an install
// that found no game, without writing anything back.
void removeProbes(void) {
    unwrapBots();
    if (import_wrapped) {
        engine_import.inPVS = import_saved.inPVS;
        engine_import.inPHS = import_saved.inPHS;
        engine_import.TagMalloc = import_saved.TagMalloc;
        engine_import.TagFree = import_saved.TagFree;
        import_wrapped = false;
    }
    if (inner_wrapped) {
        unwrapTable(&game_export_saved, &inner_saved);
        inner_wrapped = false;
    }
    // If the engine has meanwhile dropped or replaced its game, the remembered table may no longer
    // exist, so it is written only while it is still the current one.
    if (top_table && top_table == eng_game())
        unwrapTable(top_table, &top_saved);
    top_table = nullptr;
}

/* ---- traps ---- */

long trap_calls;
static game_import_t trap_saved;

template <typename F>
struct Trap;
// Builds a stub of exactly the service's signature, which counts the call and returns a zero
// value: null from TagMalloc, for instance. Services with the same signature share one stub, so
// trap_calls is a total and does not tell which was called.
template <typename R, typename... A>
struct Trap<R (*)(A...)> {
    static R fn(A...) {
        trap_calls++;
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
};
// The printf-like services end in an ellipsis and do not match the form above; without this one
// they would select the undefined primary template and fail to compile.
template <typename R, typename... A>
struct Trap<R (*)(A..., ...)> {
    static R fn(A..., ...) {
        trap_calls++;
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
};

// Replaces every engine service by a stub, so code run afterwards reaches no engine function and
// trap_calls shows whether it tried. Even error() returns to its caller here. A second call before
// restoreEngineImport() would save the stubs as the originals.
void trapEngineImport(void) {
    trap_saved = engine_import;
    game_import_t &t = engine_import;
#define TRAP(member) t.member = Trap<decltype(t.member)>::fn
    TRAP(bprintf);
    TRAP(dprintf);
    TRAP(cprintf);
    TRAP(centerprintf);
    TRAP(sound);
    TRAP(positioned_sound);
    TRAP(configstring);
    TRAP(error);
    TRAP(modelindex);
    TRAP(soundindex);
    TRAP(imageindex);
    TRAP(setmodel);
    TRAP(trace);
    TRAP(pointcontents);
    TRAP(inPVS);
    TRAP(inPHS);
    TRAP(SetAreaPortalState);
    TRAP(AreasConnected);
    TRAP(linkentity);
    TRAP(unlinkentity);
    TRAP(BoxEdicts);
    TRAP(Pmove);
    TRAP(multicast);
    TRAP(unicast);
    TRAP(WriteChar);
    TRAP(WriteByte);
    TRAP(WriteShort);
    TRAP(WriteLong);
    TRAP(WriteFloat);
    TRAP(WriteString);
    TRAP(WritePosition);
    TRAP(WriteDir);
    TRAP(WriteAngle);
    TRAP(TagMalloc);
    TRAP(TagFree);
    TRAP(FreeTags);
    TRAP(cvar);
    TRAP(cvar_set);
    TRAP(cvar_forceset);
    TRAP(argc);
    TRAP(argv);
    TRAP(args);
    TRAP(AddCommandString);
    TRAP(DebugGraph);
#undef TRAP
    // The list above has 44 entries, one per pointer in the structure. A service added to
    // game_import_t stops the build here until it gets its TRAP line and the number is raised with
    // it.
    static_assert(sizeof(game_import_t) == 44 * sizeof(void *), "every service is trapped");
}

// Puts back the whole table as it stood when trapped, counting wrappers included. With probes
// installed, restore first and call removeProbes() afterwards; the other order would bring the
// wrappers back.
void restoreEngineImport(void) {
    engine_import = trap_saved;
}
