/*
 * sorvex_bench.cpp -- what the proxy costs a server per frame.
 *
 * Every scenario runs the stand-in engine with q2dm and eight scripted
 * players who move, turn and fire and now and then talk; the game alone,
 * through serfmod without bots, and through serfmod with 8, 32 and 64
 * pawnmod bots.  Each scenario:
 *
 *   1. lays out a fresh base directory, starts the server (maxclients 72
 *      unless the scenario says otherwise), lets the players join, adds the
 *      bots and runs until the level wait is over and every bot is in the
 *      game, plus a few frames;
 *   2. times FRAMES frames (10,000 by default) with nothing wrapped: each
 *      iteration is the players' commands of that frame and eng_frame;
 *      engine allocations and memory after 1,000 and after FRAMES frames
 *      are read here.  Alongside runs a companion: the game alone on its
 *      own server in a child process, which runs the same frames block by
 *      block in turn with this one, so that both see the same load on the
 *      machine; the ratio to the game alone is the median of the blocks'
 *      ratios;
 *   3. wraps the game's and the proxy's entries, the proxy's visibility and
 *      allocation services and the bots' BotMessage, and runs PROBE_FRAMES
 *      more frames (1,000 by default) for the layer times (the median over
 *      blocks of 100 frames) and the counts.
 *
 * record_write times the proxy's typed writes with every engine service
 * of the proxy replaced by a counting trap.  A summary with the figures
 * side by side, as ratios to the game alone where the game alone has
 * them, and the targets follows the benchmark table.
 *
 * Environment: SORVEX_BENCH_FRAMES, SORVEX_BENCH_PROBE_FRAMES,
 * SORVEX_BENCH_COMPANION=0 (no companion, e.g. under valgrind),
 * SORVEX_BENCH_CPU=<n> (pin the program to CPU n),
 * SORVEX_BENCH_TRACE=<dir> (write every timed frame's nanoseconds to
 * <dir>/<scenario>.txt).
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine.h"
#include "probes.h"
#include "bots.h"
#include "capture.h"
#include "clients.h"
#include "cvars.h"
#include "edicts.h"
#include "info.h"
#include "proxy.h"
#include "tables.h"

/* Under valgrind --tool=callgrind --instr-atstart=no only the timed frames
 * of each scenario are profiled; elsewhere these are no-ops. */
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define PROFILE_START() CALLGRIND_START_INSTRUMENTATION
#define PROFILE_STOP(name)               \
    do {                                 \
        CALLGRIND_STOP_INSTRUMENTATION;  \
        CALLGRIND_DUMP_STATS_AT(name);   \
    } while (0)
#else
#define PROFILE_START() ((void)0)
#define PROFILE_STOP(name) ((void)(name))
#endif

/* ---- settings ---- */

static int envInt(const char *name, int def) {
    const char *v = getenv(name);
    if (!v || !v[0])
        return def;
    int n = atoi(v);
    return n > 0 ? n : def;
}

static int measuredFrames(void) { return envInt("SORVEX_BENCH_FRAMES", 10000); }
static int probeFrames(void) { return envInt("SORVEX_BENCH_PROBE_FRAMES", 1000); }
static bool companionWanted(void) {
    const char *v = getenv("SORVEX_BENCH_COMPANION");
    return !v || strcmp(v, "0") != 0;
}

static const int kHumans = 8;
static const int kYaw = 1; /* index of the yaw in usercmd_t angles */
static const int kEarlyCheckpoint = 1000; /* memory is compared with this frame */
static const int kWindow = 64;            /* frames averaged for the block count */
static const int kBlock = 100;            /* frames per block run in turn with the companion */
/* The players' script repeats every 600 frames: the timed frames of every
 * scenario start on such a boundary, so that a block of the companion and
 * the same block of a scenario run the same script. */
static const int kScriptPeriod = 600;

enum Mode {
    DIRECT,   /* the engine loads q2dm itself */
    INPROC,   /* the engine calls the proxy linked into this program */
    FILEPROXY /* the engine loads serfmod.so from the base directory */
};

struct Scenario {
    const char *name;
    Mode mode;
    int maxclients;
    int bots;
};

static const Scenario scenarios[] = {
    {"direct", DIRECT, 72, 0},
    {"proxy_0bots", INPROC, 72, 0},
    {"proxy_8bots", INPROC, 72, 8},
    {"proxy_32bots", INPROC, 72, 32},
    {"proxy_64bots", INPROC, 72, 64},
    /* cross-checks: a small server, and the proxy as the shared library */
    {"direct_mc8", DIRECT, 8, 0},
    {"proxy_0bots_mc8", INPROC, 8, 0},
    {"serfmod_file_0bots", FILEPROXY, 72, 0},
};

/* ---- what each scenario found, for the summary ---- */

struct Result {
    bool done = false;
    double frame_us = 0;
    double probe_frame_us = 0; /* frame time with every probe in */
    double outer_us = 0, game_us = 0, module_us = 0, proxy_us = 0, engine_us = 0;
    double proxy_raw_us = 0; /* before the probes' own cost is taken off */
    double msg[32] = {};     /* BotMessage calls per frame by kind */
    double queued = 0, delivered = 0, thinks = 0, vis = 0;
    double allocs = 0, proxy_allocs = 0, proxy_kb = 0;
    double copies = 0, copy_kb = 0, qcommands = 0; /* of the proxy's allocations */
    double tags_1k = 0, tags_end = 0;
    long tags_1k_max = 0, tags_end_max = 0;
    long long heap_1k = 0, heap_end = 0;
    long rss_1k = 0, rss_end = 0;
    long faults = 0;
    int frames = 0;
    /* against the companion: median, lowest and highest block ratio */
    int blocks = 0;
    double x_median = 0, x_low = 0, x_high = 0, companion_us = 0;
};
static std::map<std::string, Result> results;
static double record_allocs = 0, record_heap = 0, record_calls = 0;
static bool record_done = false;

/* ---- the server ---- */

struct Server {
    std::string base;
    std::string error;
    int frame = 0; /* frames run since the map started */
};

static void clearRecords(int maxclients) {
    eng_clearCalls();
    eng_clearConsole();
    for (int c = 0; c < maxclients && c < MAX_CLIENTS; c++)
        eng_clearReceived(c);
}

/* The players' movement for frame f: forward at full speed with a yaw that
 * sweeps at its own rate per player, strafing now and then, the attack
 * button held (the game fires at most every fifth frame).  Player 7 heads
 * for the health item. */
static void setMoves(int f) {
    for (int c = 0; c < kHumans; c++) {
        usercmd_t cmd;
        memset(&cmd, 0, sizeof cmd);
        cmd.msec = 100;
        cmd.buttons = BUTTON_ATTACK;
        cmd.forwardmove = (short)((f / 40 + c) % 5 == 0 ? -200 : 300);
        cmd.sidemove = (short)((f / 30 + c) % 3 == 0 ? 150 : 0);
        float yaw = (float)((c * 45 + f * (3 + c)) % 360);
        if (c == 7) {
            edict_t *e = eng_edict(c + 1);
            if (e) {
                float dx = 256 - e->s.origin[0], dy = 256 - e->s.origin[1];
                yaw = atan2f(dy, dx) * (180.0f / 3.14159265f);
                cmd.sidemove = 0;
                cmd.forwardmove = 300;
            }
        }
        cmd.angles[kYaw] = (short)ANGLE2SHORT(yaw);
        cmd.lightlevel = 100;
        eng_move(c, &cmd);
    }
}

/* The players' commands of frame f: each says something every 40 frames,
 * at its own offset; one toggles the scoreboard every 100 frames, one asks
 * for the player list every 150. */
static void issueCommands(int f) {
    for (int c = 0; c < kHumans; c++) {
        if (f % 40 == c * 5) {
            char line[96];
            snprintf(line, sizeof line, "say player %d at frame %d", c, f);
            eng_clientCommand(c, line);
        }
    }
    if (f % 100 == 17)
        eng_clientCommand(0, "score");
    if (f % 150 == 71)
        eng_clientCommand(1, "players");
}

static void runFrame(Server &s, int maxclients) {
    setMoves(s.frame);
    issueCommands(s.frame);
    eng_frame();
    clearRecords(maxclients);
    s.frame++;
}

/* all requested bots connected and in the game */
static int liveBots(void) {
    if (!botslots)
        return 0;
    int n = 0, mc = maxClients();
    for (int b = 1; b <= mc; b++)
        if (botLive(b))
            n++;
    return n;
}

static bool startServer(Server &s, const Scenario &sc) {
    s.base = makeBaseDir(s.error);
    if (s.base.empty())
        return false;
    std::string mc = std::to_string(sc.maxclients);
    std::vector<std::string> args = {"+set", "basedir", s.base, "+set", "maxclients", mc, "+set", "dedicated", "1",
                                     "+set", "deathmatch", "1"};
    if (sc.mode != DIRECT)
        args.insert(args.end(), {"+set", "game", "sorvex"});
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    eng_setGameAPI(sc.mode == INPROC ? GetGameAPI : nullptr);
    eng_init((int)argv.size(), argv.data());
    /* one room around the arena: walls stop players and shots */
    const float mins[3] = {-384, -384, -64}, maxs[3] = {896, 896, 320};
    eng_addRoom(mins, maxs);
    eng_execute("map q2dm1");
    if (!eng_running()) {
        s.error = std::string("the server did not start: ") + eng_lastError();
        return false;
    }
    s.frame = 0;
    for (int c = 0; c < kHumans; c++) {
        char info[128];
        snprintf(info, sizeof info, "\\name\\player%d\\skin\\male/grunt\\hand\\%d", c, c % 3);
        if (eng_join(info) != c) {
            s.error = "player " + std::to_string(c) + " could not join";
            return false;
        }
    }
    if (sc.bots > 0) {
        char line[64];
        snprintf(line, sizeof line, "sv @add * %d", sc.bots);
        eng_execute(line);
    }
    /* the level wait, then one bot every ten frames */
    int limit = 40 + 12 * sc.bots + 100;
    while (s.frame < limit && eng_running()) {
        runFrame(s, sc.maxclients);
        if (sc.bots > 0 && liveBots() == sc.bots && s.frame >= 40 + 10 * sc.bots)
            break;
    }
    if (sc.bots > 0 && liveBots() != sc.bots) {
        s.error = "only " + std::to_string(liveBots()) + " of " + std::to_string(sc.bots) + " bots entered";
        return false;
    }
    int settle = s.frame + 60;
    settle += (kScriptPeriod - settle % kScriptPeriod) % kScriptPeriod;
    while (s.frame < settle && eng_running())
        runFrame(s, sc.maxclients);
    if (!eng_running()) {
        s.error = std::string("the game stopped: ") + eng_lastError();
        return false;
    }
    return true;
}

static void stopServer(Server &s) {
    eng_quit();
    eng_setGameAPI(nullptr);
    removeBaseDir(s.base);
    s.base.clear();
}

/* ---- the companion: the game alone in a child process ----
 *
 * The child starts its own server (the scenario "direct"), says when it is
 * ready, then runs as many frames as it is asked for each time and answers
 * with the nanoseconds they took; zero frames ends it. */
struct Companion {
    pid_t pid = -1;
    int to = -1, from = -1;
};

static bool writeAll(int fd, const void *p, size_t n) {
    const char *c = (const char *)p;
    while (n > 0) {
        ssize_t w = write(fd, c, n);
        if (w <= 0)
            return false;
        c += w;
        n -= (size_t)w;
    }
    return true;
}

static bool readAll(int fd, void *p, size_t n) {
    char *c = (char *)p;
    while (n > 0) {
        ssize_t r = read(fd, c, n);
        if (r <= 0)
            return false;
        c += r;
        n -= (size_t)r;
    }
    return true;
}

[[noreturn]] static void companionMain(int in, int out) {
    Server s;
    double ready = startServer(s, scenarios[0]) ? 1 : -1;
    writeAll(out, &ready, sizeof ready);
    int n = 0;
    while (ready > 0 && readAll(in, &n, sizeof n) && n > 0) {
        double ns = 0;
        for (int i = 0; i < n; i++) {
            setMoves(s.frame);
            int64_t t0 = nowNs();
            issueCommands(s.frame);
            eng_frame();
            ns += (double)(nowNs() - t0);
            clearRecords(scenarios[0].maxclients);
            s.frame++;
        }
        if (!eng_running())
            ns = -1;
        if (!writeAll(out, &ns, sizeof ns))
            break;
    }
    stopServer(s);
    _exit(0);
}

static bool startCompanion(Companion &c) {
    int down[2], up[2];
    if (pipe(down) != 0)
        return false;
    if (pipe(up) != 0) {
        close(down[0]);
        close(down[1]);
        return false;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(down[0]);
        close(down[1]);
        close(up[0]);
        close(up[1]);
        return false;
    }
    if (pid == 0) {
        close(down[1]);
        close(up[0]);
        companionMain(down[0], up[1]);
    }
    close(down[0]);
    close(up[1]);
    c.pid = pid;
    c.to = down[1];
    c.from = up[0];
    return true;
}

/* wait for the companion's server; false when it did not start */
static bool companionReady(Companion &c) {
    double ready = 0;
    return c.pid > 0 && readAll(c.from, &ready, sizeof ready) && ready > 0;
}

/* nanoseconds the companion took for n frames; negative on failure */
static double companionFrames(Companion &c, int n) {
    double ns = -1;
    if (c.pid <= 0 || !writeAll(c.to, &n, sizeof n) || !readAll(c.from, &ns, sizeof ns))
        return -1;
    return ns;
}

static void stopCompanion(Companion &c) {
    if (c.pid <= 0)
        return;
    int zero = 0;
    writeAll(c.to, &zero, sizeof zero);
    close(c.to);
    close(c.from);
    int status = 0;
    waitpid(c.pid, &status, 0);
    c.pid = -1;
}

/* ---- the scenarios ---- */

/* For one scenario the program and its companion share one CPU (the one
 * the program runs on, unless SORVEX_BENCH_CPU pinned it already): they
 * take turns, and neither gains from a quieter or faster CPU. */
struct CpuPin {
    cpu_set_t saved;
    bool pinned = false;
    CpuPin() {
        int cpu = sched_getcpu();
        if (getenv("SORVEX_BENCH_CPU") || cpu < 0 || sched_getaffinity(0, sizeof saved, &saved) != 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~CpuPin() {
        if (pinned)
            sched_setaffinity(0, sizeof saved, &saved);
    }
};

static void BM_Server(benchmark::State &state, int index) {
    const Scenario &sc = scenarios[index];
    Result r;
    Server s;
    CpuPin pin;
    Companion comp;
    bool paired = companionWanted() && startCompanion(comp);
    bool started = startServer(s, sc);
    if (paired && !companionReady(comp)) {
        stopCompanion(comp);
        paired = false;
    }
    if (!started) {
        stopCompanion(comp);
        state.SkipWithError(s.error.c_str());
        stopServer(s);
        return;
    }
    std::vector<double> block_ratios;
    block_ratios.reserve((size_t)(state.max_iterations / kBlock + 1));
    double block_ns = 0, companion_ns = 0;

    const int frames = (int)state.max_iterations;
    const int early = frames >= 2 * kEarlyCheckpoint ? kEarlyCheckpoint : frames / 2;
    long allocs0 = eng_tagAllocs();
    double tagsum_1k = 0, tagsum_end = 0;
    int n1k = 0, nend = 0;
    int i = 0;
    double total_ns = 0;
    /* every page of the frame log is touched now, not while memory is read */
    std::vector<float> frame_ns((size_t)frames, 0.0f);
    PROFILE_START();
    for (auto _ : state) {
        setMoves(s.frame);
        int64_t t0 = nowNs();
        issueCommands(s.frame);
        eng_frame();
        int64_t t1 = nowNs();
        state.SetIterationTime((double)(t1 - t0) * 1e-9);
        total_ns += (double)(t1 - t0);
        frame_ns[(size_t)i] = (float)(t1 - t0);
        block_ns += (double)(t1 - t0);
        clearRecords(sc.maxclients);
        s.frame++;
        i++;
        if (paired && i % kBlock == 0) {
            double d = companionFrames(comp, kBlock);
            if (d > 0) {
                block_ratios.push_back(block_ns / d);
                companion_ns += d;
            } else {
                paired = false;
            }
            block_ns = 0;
        }
        if ((i > early - kWindow && i <= early) || i > frames - kWindow) {
            long t = eng_tagBlocks(TAG_GAME) + eng_tagBlocks(TAG_SORVEX);
            if (i <= early) {
                tagsum_1k += (double)t;
                n1k++;
                r.tags_1k_max = std::max(r.tags_1k_max, t);
            } else {
                tagsum_end += (double)t;
                nend++;
                r.tags_end_max = std::max(r.tags_end_max, t);
            }
        }
        if (i == early) {
            r.heap_1k = heapInUseBytes();
            r.rss_1k = rssKiB();
        }
        if (i == frames) {
            r.heap_end = heapInUseBytes();
            r.rss_end = rssKiB();
        }
    }
    PROFILE_STOP(sc.name);
    if (const char *dir = getenv("SORVEX_BENCH_TRACE")) {
        FILE *f = fopen((std::string(dir) + "/" + sc.name + ".txt").c_str(), "w");
        for (float v : frame_ns)
            if (f)
                fprintf(f, "%.0f\n", v);
        if (f)
            fclose(f);
    }
    stopCompanion(comp);
    r.frames = frames;
    r.frame_us = total_ns / frames * 1e-3;
    if (!block_ratios.empty()) {
        r.blocks = (int)block_ratios.size();
        r.companion_us = companion_ns / (r.blocks * kBlock) * 1e-3;
        std::sort(block_ratios.begin(), block_ratios.end());
        r.x_median = block_ratios[block_ratios.size() / 2];
        r.x_low = block_ratios.front();
        r.x_high = block_ratios.back();
    }
    r.allocs = (double)(eng_tagAllocs() - allocs0) / frames;
    r.tags_1k = n1k ? tagsum_1k / n1k : 0;
    r.tags_end = nend ? tagsum_end / nend : 0;

    /* the instrumented frames: the layer times are taken per block of
     * kBlock frames and the median block is reported, so that a burst of
     * load on the machine during one block does not move them */
    if (sc.mode != FILEPROXY && eng_running()) {
        int pf = probeFrames();
        ProbeCost pc = calibrateProbes();
        installProbes(sc.mode == INPROC);
        struct Split {
            double frame, outer, game, module, proxy, proxy_raw, engine;
        };
        std::vector<Split> splits;
        LayerTimes l0 = layer;
        Counts c0 = counts;
        uint64_t block_ticks = 0;
        int in_block = 0;
        /* one block's figures in ticks per frame */
        auto split = [&](const LayerTimes &l, const Counts &c, uint64_t ft, int n) {
            double outer = (double)(l.outer - l0.outer);
            double game = (double)(l.game - l0.game) - (double)(l.gameCalls - l0.gameCalls) * pc.interior;
            double module = (double)(l.module - l0.module) - (double)(l.moduleCalls - l0.moduleCalls) * pc.interior;
            double nested =
                (double)(l.gameCalls - l0.gameCalls + l.moduleCalls - l0.moduleCalls) * pc.wrapExtra +
                (double)(c.vis - c0.vis + c.proxyAllocs - c0.proxyAllocs + c.proxyFrees - c0.proxyFrees) *
                    pc.countExtra;
            double top_calls = (double)(sc.mode == INPROC ? l.outerCalls - l0.outerCalls : l.gameCalls - l0.gameCalls);
            Split sp;
            sp.frame = (double)ft / n;
            if (sc.mode == INPROC) {
                sp.outer = outer / n;
                sp.game = game / n;
                sp.module = module / n;
                sp.proxy_raw = (outer - (double)(l.game - l0.game) - (double)(l.module - l0.module)) / n;
                sp.proxy = (outer - game - module - nested) / n;
                sp.engine = ((double)ft - outer - top_calls * pc.wrapExtra) / n;
            } else {
                sp.outer = sp.game = game / n;
                sp.module = sp.proxy = sp.proxy_raw = 0;
                sp.engine = ((double)ft - (double)(l.game - l0.game) - top_calls * pc.wrapExtra) / n;
            }
            splits.push_back(sp);
        };
        uint64_t k0 = ticks();
        int64_t n0 = nowNs();
        for (int k = 0; k < pf && eng_running(); k++) {
            setMoves(s.frame);
            uint64_t a = ticks();
            issueCommands(s.frame);
            eng_frame();
            block_ticks += ticks() - a;
            clearRecords(sc.maxclients);
            s.frame++;
            if (++in_block == kBlock || k == pf - 1) {
                split(layer, counts, block_ticks, in_block);
                l0 = layer;
                c0 = counts;
                block_ticks = 0;
                in_block = 0;
            }
        }
        uint64_t k1 = ticks();
        int64_t n1 = nowNs();
        removeProbes();
        double us_per_tick = (k1 > k0) ? (double)(n1 - n0) / (double)(k1 - k0) * 1e-3 : 0;
        auto median = [&](double Split::*field) {
            std::vector<double> v;
            for (const Split &sp : splits)
                v.push_back(sp.*field);
            if (v.empty())
                return 0.0;
            std::sort(v.begin(), v.end());
            return v[v.size() / 2] * us_per_tick;
        };
        r.probe_frame_us = median(&Split::frame);
        r.outer_us = median(&Split::outer);
        r.game_us = median(&Split::game);
        r.module_us = median(&Split::module);
        r.proxy_us = median(&Split::proxy);
        r.proxy_raw_us = median(&Split::proxy_raw);
        r.engine_us = median(&Split::engine);
        long delivered = 0;
        for (int k = 0; k < 32; k++) {
            r.msg[k] = (double)counts.messages[k] / pf;
            if (k != SXM_THINK)
                delivered += counts.messages[k];
        }
        r.delivered = (double)delivered / pf;
        r.thinks = (double)counts.messages[SXM_THINK] / pf;
        r.queued = (double)counts.qevents / pf;
        r.vis = (double)counts.vis / pf;
        r.proxy_allocs = (double)counts.proxyAllocs / pf;
        r.proxy_kb = (double)counts.proxyAllocBytes / pf / 1024.0;
        r.copies = (double)counts.eventCopies / pf;
        r.copy_kb = (double)counts.eventCopyBytes / pf / 1024.0;
        r.qcommands = (double)counts.qcommands / pf;
    }
    r.faults = (long)eng_faults().size();
    if (!eng_running())
        state.SkipWithError((std::string("the game stopped: ") + eng_lastError()).c_str());

    /* counters: one line per scenario holds every figure */
    auto &ct = state.counters;
    ct["frame_us"] = r.frame_us;
    if (r.blocks) {
        ct["x_direct"] = r.x_median;
        ct["companion_us"] = r.companion_us;
    }
    if (sc.mode != FILEPROXY) {
        ct["probed_us"] = r.probe_frame_us;
        ct["game_us"] = r.game_us;
        ct["engine_us"] = r.engine_us;
        if (sc.mode == INPROC) {
            ct["proxy_us"] = r.proxy_us;
            ct["module_us"] = r.module_us;
            ct["ev_queued"] = r.queued;
            ct["ev_deliv"] = r.delivered;
            ct["vis_tests"] = r.vis;
            ct["proxy_allocs"] = r.proxy_allocs;
            ct["proxy_kB"] = r.proxy_kb;
        }
    }
    ct["allocs"] = r.allocs;
    ct["proxytag_1k"] = r.tags_1k;
    ct["proxytag_end"] = r.tags_end;
    ct["heap_kB_1k"] = (double)r.heap_1k / 1024.0;
    ct["heap_kB_end"] = (double)r.heap_end / 1024.0;
    ct["rss_kB_1k"] = (double)r.rss_1k;
    ct["rss_kB_end"] = (double)r.rss_end;
    ct["faults"] = (double)r.faults;
    r.done = !state.error_occurred();
    results[sc.name] = r;

    stopServer(s);
}

/* ---- recording a write ----
 *
 * The proxy's typed writes with a game running through the proxy (no
 * bots), every one of the proxy's 44 engine services replaced by a counting
 * trap while they run: a write may neither allocate (engine or heap) nor
 * call the engine.  The nine kinds in turn, the buffer reset after every
 * 64 writes as a send would. */
static void BM_RecordWrite(benchmark::State &state) {
    Server s;
    if (!startServer(s, scenarios[1])) {
        state.SkipWithError(s.error.c_str());
        stopServer(s);
        return;
    }
    vec3_t pos = {1.5f, -2.0f, 3.0f}, dir = {0.0f, 0.0f, 1.0f};
    long tag0 = eng_tagAllocs();
    long heap0 = heapAllocCount();
    trap_calls = 0;
    trapEngineImport();
    long writes = 0;
    for (auto _ : state) {
        switch (writes % 9) {
        case 0: proxy_WriteByte(svc_temp_entity); break;
        case 1: proxy_WriteChar(-3); break;
        case 2: proxy_WriteShort(-2); break;
        case 3: proxy_WriteLong(7); break;
        case 4: proxy_WriteFloat(1.5f); break;
        case 5: proxy_WriteString("player3 was blasted by player5"); break;
        case 6: proxy_WritePosition(pos); break;
        case 7: proxy_WriteDir(dir); break;
        default: proxy_WriteAngle(90.0f); break;
        }
        writes++;
        if (writes % 64 == 0)
            clearBuffer();
    }
    clearBuffer();
    long calls = trap_calls;
    restoreEngineImport();
    long heap = heapAllocCount() - heap0;
    long tag = eng_tagAllocs() - tag0;
    record_allocs = (double)tag / (double)writes;
    record_heap = (double)heap / (double)writes;
    record_calls = (double)calls / (double)writes;
    record_done = true;
    state.SetItemsProcessed(writes);
    state.counters["tag_allocs_per_write"] = record_allocs;
    state.counters["heap_allocs_per_write"] = record_heap;
    state.counters["engine_calls_per_write"] = record_calls;
    stopServer(s);
}

/* ---- summary ---- */

static std::string num(double v, int prec) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", prec, v);
    return buf;
}

static const char *kindName(int k) {
    static const char *const names[] = {"think",     "connect",  "disconnect", "readmodule", "writemodule",
                                        "readbot",   "writebot", "begin",      "packet",     "bprintf",
                                        "cprintf",   "centerpr", "sound",      "possound",   "userinfo",
                                        "botinfo",   "modinfo",  "teaminfo",   "link",       "unlink",
                                        "movetype",  "statusbar"};
    return k >= 0 && k < (int)(sizeof names / sizeof names[0]) ? names[k] : "?";
}

/* time per frame as a ratio to the game alone: the paired blocks' median
 * when the companion ran, else the ratio of the separate runs' means */
static double xFrame(const Result &r, const Result &d) {
    if (r.blocks)
        return r.x_median;
    return d.frame_us > 0 ? r.frame_us / d.frame_us : 0;
}

static void printSummary(void) {
    const Result *d = results.count("direct") && results["direct"].done ? &results["direct"] : nullptr;
    printf("\n==== Summary: ratios to the game alone (\"direct\": maxclients 72, 8 players) ====\n");
    if (!d) {
        printf("the scenario \"direct\" did not run: no ratios\n");
        return;
    }
    printf("direct: %.1f us per frame, of which %.1f us inside the game's entries; %.2f engine allocations and 0 "
           "visibility tests per frame\n\n",
           d->frame_us, d->game_us, d->allocs);
    printf("%-19s %9s %7s %9s %9s %7s %8s %8s %8s %8s %8s %9s %9s\n", "scenario", "frame_us", "x_frame", "proxy_us",
           "module_us", "game_us", "queued", "deliv", "vis", "allocs", "proxy_kB", "proxytag", "rss_KiB");
    printf("%-19s %9s %7s %9s %9s %7s %8s %8s %8s %8s %8s %9s %9s\n", "", "", "", "/frame", "/frame", "/frame", "/frame",
           "/frame", "/frame", "/frame", "/frame", "1k->end", "1k->end");
    for (const Scenario &sc : scenarios) {
        if (!results.count(sc.name) || !results[sc.name].done)
            continue;
        const Result &r = results[sc.name];
        bool in = sc.mode == INPROC, probed = sc.mode != FILEPROXY;
        std::string tags = num(r.tags_1k, 0) + "->" + num(r.tags_end, 0);
        std::string rss = (r.rss_end >= r.rss_1k ? "+" : "") + std::to_string(r.rss_end - r.rss_1k);
        printf("%-19s %9.1f %7.3f %9s %9s %7s %8s %8s %8s %8.2f %8s %9s %9s\n", sc.name, r.frame_us,
               xFrame(r, *d), in ? num(r.proxy_us, 1).c_str() : "-", in ? num(r.module_us, 1).c_str() : "-",
               probed ? num(r.game_us, 1).c_str() : "-",
               in ? num(r.queued, 1).c_str() : "-", in ? num(r.delivered, 1).c_str() : "-",
               in ? num(r.vis, 1).c_str() : "-", r.allocs, in ? num(r.proxy_kb, 1).c_str() : "-", tags.c_str(),
               rss.c_str());
    }
    printf("\nframe_us: the players' commands and eng_frame, nothing wrapped.  x_frame: the median over blocks of "
           "%d frames of\nthis block's time over the same block run in turn by the companion (the game alone in a "
           "child process).  proxy_us: inside the proxy's entries "
           "(RunFrame,\nClientThink, ClientCommand ...) less the time inside the game's own entries and inside the "
           "bots' BotMessage,\nless the probes' own cost (the median over blocks of %d probed frames, as game_us and module_us).  module_us: inside BotMessage, with the proxy services the "
           "module calls back (api_*).\nThe replaced services the game calls while it runs (recorded writes, sends, "
           "prints, sounds, links) and the\nengine services behind them count as game time: game_us.  queued: event "
           "records allocated; deliv: BotMessage\ncalls other than SXM_THINK; vis: engine inPVS + inPHS calls; allocs: "
           "engine TagMalloc calls; proxy_kB: bytes the\nproxy asked TagMalloc for.\n",
           kBlock, kBlock);

    printf("\npaired blocks (ratio to the companion: median, lowest, highest; the companion's frame time):\n");
    for (const Scenario &sc : scenarios) {
        if (!results.count(sc.name) || !results[sc.name].done || !results[sc.name].blocks)
            continue;
        const Result &r = results[sc.name];
        printf("  %-19s %3d blocks  %.3f  %.3f  %.3f  companion %.1f us\n", sc.name, r.blocks, r.x_median, r.x_low,
               r.x_high, r.companion_us);
    }

    printf("\nper frame, by kind:\n");
    for (const Scenario &sc : scenarios) {
        if (sc.mode != INPROC || !results.count(sc.name) || !results[sc.name].done)
            continue;
        const Result &r = results[sc.name];
        std::string line;
        for (int k = 0; k < 32; k++)
            if (r.msg[k] > 0)
                line += std::string(" ") + kindName(k) + " " + num(r.msg[k], 1);
        printf("  %-19s%s\n", sc.name, line.empty() ? " none" : line.c_str());
        printf("  %-19s the proxy's allocations: %.1f event records, %.1f event copies (%.1f KiB), %.1f command "
               "records, %.1f in all (%.1f KiB)\n",
               "", r.queued, r.copies, r.copy_kb, r.qcommands, r.proxy_allocs, r.proxy_kb);
        printf("  %-19s probes: frame %.1f us with them, %.1f us without; proxy_us %.1f before their cost is taken "
               "off\n",
               "", r.probe_frame_us, r.frame_us, r.proxy_raw_us);
    }

    for (const Scenario &sc : scenarios)
        if (results.count(sc.name) && results[sc.name].faults)
            printf("\n%s: the engine recorded %ld faults\n", sc.name, results[sc.name].faults);

    printf("\n==== Targets ====\n");
    if (results.count("proxy_0bots") && results["proxy_0bots"].done) {
        const Result &r = results["proxy_0bots"];
        double x = xFrame(r, *d);
        printf("no bots: %.3f x the game alone (%s): %s (at most 1.02)\n", x,
               r.blocks ? ("median of " + std::to_string(r.blocks) + " paired blocks").c_str() : "separate runs",
               x <= 1.02 ? "MET" : "MISSED");
    }
    if (results.count("proxy_64bots") && results["proxy_64bots"].done) {
        const Result &r = results["proxy_64bots"];
        printf("64 bots: the proxy's own work %.0f us per frame outside the game and the modules, %.0f us with the "
               "modules' callbacks: %s (under 1000 us)\n",
               r.proxy_us, r.proxy_us + r.module_us, r.proxy_us < 1000 ? "MET" : "MISSED");
    }
    if (record_done)
        printf("recording a write: %.3f engine allocations, %.3f heap allocations, %.3f engine calls per write: %s\n",
               record_allocs, record_heap, record_calls,
               record_allocs == 0 && record_heap == 0 && record_calls == 0 ? "MET" : "MISSED");
    bool all_same = true, any = false;
    for (const Scenario &sc : scenarios) {
        if (!results.count(sc.name) || !results[sc.name].done)
            continue;
        const Result &r = results[sc.name];
        any = true;
        bool same = r.tags_end == r.tags_1k && r.tags_end_max == r.tags_1k_max;
        printf("memory %-19s proxy tag blocks %.1f (max %ld) at frame %d, %.1f (max %ld) at frame %d; heap %lld -> "
               "%lld B; RSS %ld -> %ld KiB%s\n",
               sc.name, r.tags_1k, r.tags_1k_max, std::min(kEarlyCheckpoint, r.frames / 2), r.tags_end,
               r.tags_end_max, r.frames, r.heap_1k, r.heap_end, r.rss_1k, r.rss_end, same ? "" : "  <- blocks grew");
        all_same = all_same && same;
    }
    int frames = measuredFrames();
    if (any)
        printf("memory at frame %d equals memory at frame %d (blocks under the proxy tag): %s\n", frames,
               frames >= 2 * kEarlyCheckpoint ? kEarlyCheckpoint : frames / 2, all_same ? "MET" : "MISSED");
}

/* ---- main ---- */

int main(int argc, char **argv) {
    std::vector<char *> args(argv, argv + argc);
    static char tabular[] = "--benchmark_counters_tabular=true";
    bool has_tabular = false;
    for (int i = 1; i < argc; i++)
        has_tabular = has_tabular || !strncmp(argv[i], "--benchmark_counters_tabular", 28);
    if (!has_tabular)
        args.insert(args.begin() + 1, tabular);
    int n = (int)args.size();
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;

    if (const char *cpu = getenv("SORVEX_BENCH_CPU")) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(atoi(cpu), &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            fprintf(stderr, "SORVEX_BENCH_CPU: cannot pin to CPU %s\n", cpu);
    }

    const int frames = measuredFrames();
    for (int i = 0; i < (int)(sizeof scenarios / sizeof scenarios[0]); i++) {
        benchmark::RegisterBenchmark((std::string("frame/") + scenarios[i].name).c_str(), BM_Server, i)
            ->Iterations(frames)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("record_write", BM_RecordWrite)->Iterations(2000000)->Unit(benchmark::kNanosecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
