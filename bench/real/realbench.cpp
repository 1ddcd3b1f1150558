/*
 * realbench.cpp -- what the proxy costs a real dedicated server per frame.
 *
 * The x86-64 Yamagi server of ../shared/q2 (or $SORVEX_Q2DIR) on the map
 * sxtest, deathmatch 1, maxclients 72, in five scenarios:
 *
 *   bare    the real game as the game directory's library, no proxy;
 *   proxy0  our install (serfmod loading the real game), no bots;
 *   bots8, bots32, bots64  the install with that many pawnmod bots
 *           (sv @add * N).
 *
 * Timed (the default): one Google Benchmark per scenario and round, the
 * rounds interleaved (bare, proxy0, bots8, bots32, bots64, then again).
 * Each lays out a fresh base directory with the tests' harness
 * (tests/real/harness.*), starts the server, adds the bots, waits until
 * every one has entered the game (the console's lines and sx_count), lets
 * a few seconds pass and then reads the CPU time of the server's own
 * process over a window of game time: the kernel's CPU clock of that
 * process id (user and system time of all its threads, in nanoseconds);
 * utime + stime from /proc/<pid>/stat, in clock ticks, over the same window
 * as a cross-check.  The engine runs a frame every 100 ms of real time, so
 * a window of K seconds holds 10 K frames (checked: the server must spend
 * well under a frame's time per frame).  The manual time of a benchmark is
 * the server's CPU time per frame; the summary gives each scenario's
 * median over the rounds.
 *
 * --callgrind: the game alone on one server, the proxy on another that
 * goes from no bots to 8, 32 and 64 (each measured once all are in), both
 * under valgrind --tool=callgrind.  A window is the span between two
 * dumps, made by the console line "serverinfo" (--dump-before on the
 * engine's SV_Serverinfo_f); callgrind_control's instrumentation switch
 * would do it too, but its vgdb hangs on these servers (it waits for a
 * pipe the server, asleep in its poll, never opens).  Frames: the calls of
 * the game's G_RunFrame in the window's dump (under valgrind the server may
 * fall behind real time).  Instructions per frame: the dump's total, less
 * the inclusive cost of the one run of SV_Serverinfo_f the window holds
 * (the dump command's printing of the server info, about 1,900
 * instructions a frame with the game alone and more with the proxy's
 * longer server info: the measurement's own work), over them.  Shares: the inclusive costs of the game's ClientThink and
 * G_RunFrame (in the real game's library), the proxy's deliverEvents, the
 * engine's PF_inPVS and PF_inPHS and pawnmod's BotMessage, as
 * callgrind_annotate --inclusive=yes gives them, over the window's total.
 *
 * --versus: a bot against a bot of 3ZB2 (a deathmatch game with bots of
 * its own inside, ../shared/q2/3zb2) on ztn2dm2, whose route file 3ZB2 has:
 * five servers side by side, the proxy in front of the real game with no
 * bots, with N pawnmod bots and with N ranger bots (sv @add of a profile
 * of that module), and 3ZB2 alone (its library as the game directory's,
 * its configuration and route file beside it) with none and with N of its
 * own (sv spb N).  A bot's cost is (the server with N bots - the same
 * server with none) / N a frame.  Timed, the five are read over the same
 * windows (SORVEX_REALBENCH_ROUNDS of SORVEX_REALBENCH_WINDOW seconds, 5
 * of 10 here) and each figure is the median over them; with --callgrind,
 * all five under callgrind, one window each, with the parts' shares (the
 * engine's Pmove among them: the bots' movement).  N:
 * SORVEX_REALBENCH_VERSUS_BOTS (32); the map: SORVEX_REALBENCH_VERSUS_MAP.
 *
 * Environment: SORVEX_REALBENCH_ROUNDS (3), SORVEX_REALBENCH_WINDOW (seconds
 * of game time per timed window, 6), SORVEX_REALBENCH_SETTLE (seconds
 * between the last bot's entry and a window, 2),
 * SORVEX_REALBENCH_CG_WINDOW (seconds of real time per callgrind window,
 * 5), SORVEX_REALBENCH_KEEP=<dir> (copy the callgrind dumps there),
 * SORVEX_REALBENCH_MAP=<name> (play a map of ../shared/q2/maps-real, by
 * its name, instead of sxtest), SORVEX_REALBENCH_OFFSET (the first of the
 * twenty port offsets the servers take, 60), SORVEX_REAL_PORT (first
 * loopback port, 33000 here), SORVEX_REALBENCH_SET="name value ..." (more
 * console variables set on every server's command line, e.g. sx_slowcpu 1),
 * SORVEX_REALBENCH_VALGRIND (more options of callgrind, e.g.
 * --cache-sim=yes; the figures read are the instructions, Ir, still).
 */
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

namespace {

/* the game the server runs: the real game (alone or behind the proxy), or
 * 3ZB2, a whole game with bots of its own inside (alone, no proxy) */
enum GameKind { kRealGame, kZb };

struct Scenario {
    const char *name;
    const char *title;
    bool proxy;
    int bots;
    /* the bot module the proxy's bots run: nullptr for the default
     * (pawnmod), else a module of the install (ranger) */
    const char *module = nullptr;
    int game = kRealGame;
};

const Scenario kScenarios[] = {
    {"bare", "game alone", false, 0},  {"proxy0", "no bots", true, 0},  {"bots8", "8 bots", true, 8},
    {"bots32", "32 bots", true, 32}, {"bots64", "64 bots", true, 64},
};
const int kNumScenarios = int(sizeof kScenarios / sizeof kScenarios[0]);

/* Yamagi's server frame: 100 ms of game time */
const double kFrameSeconds = 0.1;

double envDouble(const char *name, double fallback)
{
    const char *v = getenv(name);
    return v && atof(v) > 0 ? atof(v) : fallback;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/* what a command printed (standard output), and whether it ran to exit 0 */
bool runCommand(const std::string &command, std::string *out)
{
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return false;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    return pclose(p) == 0;
}

/* a reason in one line: the first line and the lines that say what failed
 * (an install's log is long) */
std::string brief(const std::string &why)
{
    std::istringstream in(why);
    std::string line, out;
    for (int n = 0; std::getline(in, line); n++) {
        if (n == 0 || line.find("rror") != std::string::npos)
            out += (out.empty() ? "" : " / ") + line;
    }
    return out;
}

/* ---- the server's own process ---- */

std::string exeOf(pid_t pid)
{
    std::error_code ec;
    fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? "" : target.string();
}

/* The engine's process, from the process the harness started: the harness
 * forks and execs the engine itself (with the server user's ids set in the
 * child), so that is normally the one; when a wrapper stands between, the
 * engine is followed down its children, by process id. */
pid_t engineProcess(pid_t started, const std::string &engineExe)
{
    std::string wanted = fs::path(engineExe).filename().string();
    pid_t pid = started;
    for (int depth = 0; depth < 4 && pid > 0; depth++) {
        if (fs::path(exeOf(pid)).filename().string() == wanted)
            return pid;
        std::istringstream children(readText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
        pid_t child = -1;
        children >> child;
        pid = child;
    }
    return -1;
}

/* the CPU time of a whole process: the kernel's clock (ns) and /proc ticks */
struct CpuSample {
    double wall = 0;
    double cpu = 0;
    long long ticks = 0;
};

bool sampleCpu(pid_t pid, CpuSample *s)
{
    clockid_t clock;
    timespec ts;
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return false;
    s->wall = now();
    s->cpu = double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    /* fields 14 and 15 of /proc/<pid>/stat, after the command in parentheses */
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream in(stat.substr(close + 1));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; i++) {
        if (i == 14)
            utime = atoll(field.c_str());
        if (i == 15)
            stime = atoll(field.c_str());
    }
    s->ticks = utime + stime;
    return true;
}

/* ---- one server of a scenario ---- */

class Run {
public:
    /* map: a map of maps-real by its name, nullptr for $SORVEX_REALBENCH_MAP
     * (sxtest when that is not set either) */
    explicit Run(const Scenario &sc, const char *map = nullptr) : sc_(sc)
    {
        const char *m = map ? map : getenv("SORVEX_REALBENCH_MAP");
        map_ = m ? m : "";
    }
    ~Run()
    {
        if (server_ && server_->running()) {
            std::string status;
            server_->quit(30, &status);
        }
    }

    /* lays out the base, starts the server (under the wrapper when given)
     * and waits until it answers on its console with the level up */
    bool up(int portOffset, const std::vector<std::string> &wrapper, std::string *why)
    {
        if (!real::findEngine("yamagi", &engine_, why))
            return false;
        server_ = std::make_unique<real::Server>(engine_, real::loopbackPort(portOffset));
        if (!server_->layOut(why))
            return false;
        const char *map = map_.empty() ? nullptr : map_.c_str();
        if (map && !server_->copyFile(real::q2dir() + "/maps-real/" + map + ".bsp",
                                      server_->data() + "/baseq2/maps/" + map + ".bsp", false)) {
            *why = std::string("no map ") + map + " in maps-real";
            return false;
        }
        std::vector<std::string> args = {"+set", "deathmatch", "1", "+set", "maxclients", "72"};
        /* more console variables for every server, as "name value ..." */
        if (const char *more = getenv("SORVEX_REALBENCH_SET")) {
            std::istringstream words(more);
            std::string name, value;
            while (words >> name >> value)
                args.insert(args.end(), {"+set", name, value});
        }
        if ((sc_.game == kZb && !layOutZb(why)) || !addProfile(why))
            return false;
        if (!sc_.proxy) {
            /* the real game (or 3ZB2) under each name the install gave the
             * proxy */
            std::string lib = sc_.game == kZb ? real::q2dir() + "/3zb2/game.so" : engine_.gameLib;
            for (const char *name : {"game.so", "gamex86_64.so"}) {
                if (fs::exists(server_->base() + "/sorvex/" + name) &&
                    !server_->copyFile(lib, std::string("sorvex/") + name, true)) {
                    *why = "cannot put the game in place of the proxy";
                    return false;
                }
            }
            /* the proxy runs the launcher on its third frame; without it the
             * engine runs it from the command line, and the harness waits for
             * its line as it does with the proxy */
            args.insert(args.end(), {"+exec", "bots/launcher.cfg"});
        }
        if (!wrapper.empty()) {
            std::string dir = server_->base() + "/callgrind";
            if (!server_->addFile("callgrind/.keep", "")) {
                *why = "cannot make " + dir;
                return false;
            }
            std::vector<std::string> w = wrapper;
            w.push_back("--callgrind-out-file=" + dir + "/out");
            server_->setWrapper(w);
        }
        if (!server_->start(args, why))
            return false;
        /* console lines run after the +map of the command line */
        if (!server_->alive(wrapper.empty() ? 10 : 60)) {
            *why = "the server does not answer on its console (" + server_->status() + ")";
            return false;
        }
        if (server_->count("^Sorvex v") > 0 ? !sc_.proxy : sc_.proxy) {
            *why = std::string("the server ") + (sc_.proxy ? "did not load" : "loaded") + " the proxy";
            return false;
        }
        if (map) {
            size_t m = server_->mark();
            server_->send(std::string("gamemap ") + map);
            if (!server_->waitFor("maps/" + std::string(map) + "\\.bsp|" + map, wrapper.empty() ? 15 : 90, m) ||
                !server_->alive(wrapper.empty() ? 10 : 60)) {
                *why = std::string("the server did not go to ") + map;
                return false;
            }
        }
        pid_ = wrapper.empty() ? engineProcess(server_->pid(), engine_.exe) : server_->pid();
        if (pid_ <= 0) {
            *why = "cannot find the engine's process below process " + std::to_string(server_->pid());
            return false;
        }
        return true;
    }

    /* adds bots up to total and waits until all have entered the game */
    bool addBots(int total, std::string *why)
    {
        requestBots(total);
        return waitBots(total, 1, why);
    }

    /* asks for bots up to total: the proxy's (of the scenario's module) or
     * 3ZB2's own */
    void requestBots(int total)
    {
        asked_ = total;
        mark_ = server_->mark();
        if (total <= bots_)
            return;
        std::string n = std::to_string(total - bots_);
        if (sc_.game == kZb)
            server_->send("sv spb " + n);
        else if (sc_.module)
            server_->send("sv @add cost * " + n);
        else
            server_->send("sv @add * " + n);
    }

    /* waits until the bots asked for have entered the game (slow: how many
     * times slower than real time the server runs, under callgrind) */
    bool waitBots(int total, double slow, std::string *why)
    {
        if (total <= bots_)
            return true;
        const std::string entered = " entered the game$";
        int want = total - bots_;
        /* the proxy brings a new bot in every ten frames, 3ZB2 about one
         * every two or three seconds */
        double deadline = now() + slow * (30 + (sc_.game == kZb ? 4.0 : 2.0) * want);
        while (server_->count(entered, mark_) < want && now() < deadline && server_->running())
            real::sleepFor(0.2);
        int in = server_->count(entered, mark_);
        if (in != want) {
            *why = std::to_string(in) + " of " + std::to_string(want) + " bots entered the game";
            return false;
        }
        if (sc_.proxy) {
            std::string count = server_->cvar("sx_count");
            if (count != std::to_string(total)) {
                *why = "sx_count is " + count + " with " + std::to_string(total) + " bots in";
                return false;
            }
        }
        bots_ = total;
        return true;
    }

    bool alive() { return server_->alive(60); }
    pid_t pid() const { return pid_; }
    real::Server &server() { return *server_; }
    const real::Engine &engine() const { return engine_; }
    int bots() const { return bots_; }

private:
    /* 3ZB2 in the game directory, as an operator runs it: its library goes
     * in the proxy's place (up), its configuration and the map's route file
     * beside it, where it looks for them from the server's working
     * directory; for the proxy's bots of another module, their profile */
    bool layOutZb(std::string *why)
    {
        std::string zb = real::q2dir() + "/3zb2";
        if (!fs::exists(zb + "/game.so")) {
            *why = "no 3ZB2 in " + zb;
            return false;
        }
        if (!server_->copyFile(zb + "/3ZBConfig.cfg", "sorvex/3ZBConfig.cfg", false)) {
            *why = "cannot copy 3ZB2's configuration";
            return false;
        }
        std::string route = zb + "/chdtm/" + (map_.empty() ? "sxtest" : map_) + ".chn";
        if (fs::exists(route) && !server_->copyFile(route, "sorvex/chdtm/" + fs::path(route).filename().string(), false)) {
            *why = "cannot copy the route file " + route;
            return false;
        }
        return true;
    }

    /* the profile the scenario's bots of another module are added with */
    bool addProfile(std::string *why)
    {
        if (!sc_.module)
            return true;
        if (!server_->addFile("sorvex/bots/cost.bot", std::string("[userinfo]\nname=Cost\nskin=male/grunt\nhand=0\n"
                                                                  "fov=90\n[botinfo]\nmodule=") +
                                                          sc_.module + "\nskill=3\nping=50\n")) {
            *why = "cannot write the bots' profile";
            return false;
        }
        return true;
    }

    Scenario sc_;
    std::string map_;
    real::Engine engine_;
    std::unique_ptr<real::Server> server_;
    pid_t pid_ = -1;
    int bots_ = 0, asked_ = 0;
    size_t mark_ = 0;
};

/* ---- timed ---- */

struct Measurement {
    double frames = 0;
    double cpuSeconds = 0;
    double tickSeconds = 0;
    double wall = 0;
};

/* the port offset of the n-th server: twenty of them from
 * SORVEX_REALBENCH_OFFSET on */
int portOffset(int n)
{
    return int(envDouble("SORVEX_REALBENCH_OFFSET", 60)) + n % 20;
}

std::vector<Measurement> results[kNumScenarios];
std::string failures[kNumScenarios];
int serial;

void BM_Real(benchmark::State &state, int index)
{
    const Scenario &sc = kScenarios[index];
    const double window = envDouble("SORVEX_REALBENCH_WINDOW", 6);
    const double settle = envDouble("SORVEX_REALBENCH_SETTLE", 2);
    std::string why;
    Run run(sc);
    if (!run.up(portOffset(serial++), {}, &why) || !run.addBots(sc.bots, &why)) {
        failures[index] = brief(why);
        state.SkipWithError(failures[index].c_str());
        return;
    }
    real::sleepFor(settle);
    Measurement m;
    for (auto _ : state) {
        CpuSample a, b;
        if (!sampleCpu(run.pid(), &a)) {
            state.SkipWithError("cannot read the server's CPU time");
            break;
        }
        real::sleepFor(window);
        if (!sampleCpu(run.pid(), &b) || !run.server().running()) {
            state.SkipWithError("the server ended during the window");
            break;
        }
        m.wall = b.wall - a.wall;
        m.frames = m.wall / kFrameSeconds;
        m.cpuSeconds = b.cpu - a.cpu;
        m.tickSeconds = double(b.ticks - a.ticks) / double(sysconf(_SC_CLK_TCK));
        state.SetIterationTime(m.cpuSeconds / m.frames);
    }
    if (m.frames == 0)
        return;
    if (!run.alive()) {
        failures[index] = "the server stopped answering after the window";
        state.SkipWithError(failures[index].c_str());
        return;
    }
    results[index].push_back(m);
    state.counters["frames"] = m.frames;
    state.counters["bots"] = run.bots();
    state.counters["cpu_us_frame"] = m.cpuSeconds / m.frames * 1e6;
    state.counters["ticks_us_frame"] = m.tickSeconds / m.frames * 1e6;
    state.counters["cpu_share"] = m.cpuSeconds / m.wall;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string fixed(double v, int decimals)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

/* a figure with thousands separators */
std::string grouped(double v, int decimals = 0)
{
    std::string s = fixed(v, decimals);
    size_t dot = s.find('.');
    size_t end = dot == std::string::npos ? s.size() : dot;
    for (int i = int(end) - 3; i > (s[0] == '-' ? 1 : 0); i -= 3)
        s.insert(size_t(i), ",");
    return s;
}

std::string header(const char *first)
{
    std::string h = std::string("| ") + first + " |", rule = "|---|";
    for (const Scenario &sc : kScenarios) {
        h += std::string(" ") + sc.title + " |";
        rule += "---:|";
    }
    return h + "\n" + rule + "\n";
}

void printTimedSummary()
{
    double bare = 0;
    std::vector<double> med(kNumScenarios);
    for (int i = 0; i < kNumScenarios; i++) {
        std::vector<double> us;
        for (const Measurement &m : results[i])
            us.push_back(m.cpuSeconds / m.frames * 1e6);
        med[i] = median(us);
    }
    bare = med[0];
    printf("\nWhole-server CPU per frame, Yamagi q2ded x86-64, sxtest, deathmatch 1, maxclients 72\n"
           "(median over the rounds; the server's own process, user + system time)\n\n");
    std::string table = header("per frame");
    std::string line = "| server CPU (µs), median |", range = "| lowest – highest (µs) |", ratio = "| × game alone |",
                ticks = "| from /proc stat ticks (µs) |", rounds = "| rounds × frames |";
    for (int i = 0; i < kNumScenarios; i++) {
        std::vector<double> us, tk;
        double frames = 0;
        for (const Measurement &m : results[i]) {
            us.push_back(m.cpuSeconds / m.frames * 1e6);
            tk.push_back(m.tickSeconds / m.frames * 1e6);
            frames = m.frames;
        }
        if (us.empty()) {
            for (std::string *s : {&line, &range, &ratio, &ticks, &rounds})
                *s += " – |";
            continue;
        }
        line += " " + grouped(med[i], med[i] < 100 ? 1 : 0) + " |";
        range += " " + grouped(*std::min_element(us.begin(), us.end()), 0) + " – " +
                 grouped(*std::max_element(us.begin(), us.end()), 0) + " |";
        ratio += " " + (bare > 0 ? fixed(med[i] / bare, med[i] / bare < 10 ? 2 : 1) : std::string("–")) + " |";
        ticks += " " + grouped(median(tk), 0) + " |";
        rounds += " " + std::to_string(us.size()) + " × " + fixed(frames, 0) + " |";
    }
    printf("%s%s\n%s\n%s\n%s\n%s\n", table.c_str(), line.c_str(), ratio.c_str(), range.c_str(), ticks.c_str(),
           rounds.c_str());
    for (int i = 0; i < kNumScenarios; i++) {
        if (!failures[i].empty())
            printf("%s: %s\n", kScenarios[i].name, failures[i].c_str());
    }
}

/* ---- callgrind ---- */

/* a console line that makes callgrind dump (--dump-before=kDumpFunction):
 * each window holds one run of it */
const char kDumpCommand[] = "serverinfo";
const char kDumpFunction[] = "SV_Serverinfo_f";

/* the parts, by function and the library they are in */
struct Part {
    const char *title;
    const char *function; /* the start of callgrind_annotate's demangled name */
    const char *where;    /* game (the real game), engine, proxy, module */
};

const Part kParts[] = {
    {"game's ClientThink", "ClientThink", "game"},
    {"game's frame (G_RunFrame)", "G_RunFrame", "game"},
    {"delivery (deliverEvents)", "deliverEvents(", "proxy"},
    {"engine's visibility tests (PF_inPVS)", "PF_inPVS", "engine"},
    {"engine's visibility tests (PF_inPHS)", "PF_inPHS", "engine"},
    {"module (BotMessage)", "BotMessage(", "module"},
    {"module's frame call (frameCall)", "frameCall(", "module"},
    {"engine's player movement (Pmove)", "Pmove", "engine"},
};
const int kNumParts = int(sizeof kParts / sizeof kParts[0]);

struct Profile {
    bool ok = false;
    double frames = 0;
    double total = 0;       /* less the dump command's */
    double dumpCommand = 0; /* the inclusive cost of the dump command's one run */
    double part[kNumParts] = {};
    long long calls[kNumParts] = {};
    /* the engine's visibility tests, and those of them deliverEvents made */
    long long tests = 0, deliveryTests = 0;
    std::string why;
};

Profile profiles[kNumScenarios];

/* an object of a dump or of callgrind_annotate's rows: the file names the
 * parts are looked for in end the path (the base directory is the run's own) */
bool objectIs(const std::string &object, const std::string &suffix)
{
    return object.size() >= suffix.size() && object.compare(object.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/* a function's name without the anonymous namespace a module may keep its
 * entries in */
std::string plainName(const std::string &fn)
{
    static const std::string anon = "(anonymous namespace)::";
    return fn.compare(0, anon.size(), anon) == 0 ? fn.substr(anon.size()) : fn;
}

/* calls of a function in a dump written with --compress-strings=no */
long long callsOf(const std::string &dump, const std::string &function, const std::string &object,
                  const std::string &caller = "")
{
    std::istringstream in(dump);
    std::string line, cfn, cob, ob, fn;
    long long calls = 0;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "ob=") == 0) {
            ob = line.substr(3);
            cob.clear();
        } else if (line.compare(0, 3, "fl=") == 0 || line.compare(0, 3, "fn=") == 0) {
            if (line[1] == 'n')
                fn = line.substr(3);
            cob.clear();
        } else if (line.compare(0, 4, "cob=") == 0) {
            cob = line.substr(4);
        } else if (line.compare(0, 4, "cfn=") == 0) {
            cfn = plainName(line.substr(4));
        } else if (line.compare(0, 6, "calls=") == 0) {
            std::string callee = cob.empty() ? ob : cob;
            if (cfn.compare(0, function.size(), function) == 0 &&
                (cfn.size() == function.size() || cfn[function.size()] == '(') && objectIs(callee, object) &&
                fn.compare(0, caller.size(), caller) == 0)
                calls += atoll(line.c_str() + 6);
            /* a cob= names the object of one call only */
            cob.clear();
        }
    }
    return calls;
}

/* the inclusive costs of one dump, and its frames */
bool readProfile(const std::string &file, const std::map<std::string, std::string> &objects, Profile *p)
{
    std::string out;
    if (!runCommand("callgrind_annotate --inclusive=yes --threshold=100 --show=Ir '" + file + "' 2>&1", &out)) {
        p->why = "callgrind_annotate failed: " + out.substr(0, 200);
        return false;
    }
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("([0-9,]+) +(\\([^)]*\\) +)?PROGRAM TOTALS"))) {
        p->why = "no PROGRAM TOTALS in callgrind_annotate's output";
        return false;
    }
    auto number = [](std::string s) {
        s.erase(std::remove(s.begin(), s.end(), ','), s.end());
        return atof(s.c_str());
    };
    p->total = number(m[1]);
    /* "  12,345 (12.34%)  file:function [object]" */
    std::regex row("^ *([0-9,]+) +\\( *[0-9.]+%\\) +[^:]*:(.*) \\[(.*)\\] *$");
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, m, row))
            continue;
        std::string fn = plainName(m[2]), ob = m[3];
        for (int i = 0; i < kNumParts; i++) {
            std::string want = kParts[i].function;
            bool nameMatches = fn.compare(0, want.size(), want) == 0 &&
                               (want.back() == '(' || fn.size() == want.size() || fn[want.size()] == '(');
            auto where = objects.find(kParts[i].where);
            if (nameMatches && where != objects.end() && objectIs(ob, where->second))
                p->part[i] += number(m[1]);
        }
        if (fn == kDumpFunction && objectIs(ob, objects.at("engine")))
            p->dumpCommand += number(m[1]);
    }
    /* the dump command's own work (one run of it in every window, printing
     * the server info) is the measurement's, not the server's */
    p->total -= p->dumpCommand;
    std::string dump = readText(file);
    p->frames = double(callsOf(dump, "G_RunFrame", objects.at("game")));
    for (int i = 0; i < kNumParts; i++) {
        auto where = objects.find(kParts[i].where);
        if (where != objects.end())
            p->calls[i] = callsOf(dump, kParts[i].function[strlen(kParts[i].function) - 1] == '('
                                            ? std::string(kParts[i].function, strlen(kParts[i].function) - 1)
                                            : kParts[i].function,
                                  where->second);
    }
    for (const char *test : {"PF_inPVS", "PF_inPHS"}) {
        p->tests += callsOf(dump, test, objects.at("engine"));
        /* from delivery itself or the visibility helpers it calls */
        for (const char *caller : {"deliverEvents(", "visBetween(", "engineTest("})
            p->deliveryTests += callsOf(dump, test, objects.at("engine"), caller);
    }
    if (p->frames < 1) {
        p->why = "no call of G_RunFrame in the window";
        return false;
    }
    p->ok = true;
    return true;
}

/* the server's dumps so far, oldest first */
std::vector<std::string> dumpFiles(const std::string &dir)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().compare(0, 4, "out.") == 0)
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end(), [](const std::string &a, const std::string &b) {
        return atoi(a.c_str() + a.rfind('.') + 1) < atoi(b.c_str() + b.rfind('.') + 1);
    });
    return files;
}

/* the dump it made once complete (its totals line written) */

std::string dumpNow(Run &run, double seconds)
{
    std::string dir = run.server().base() + "/callgrind";
    size_t before = dumpFiles(dir).size();
    run.server().send(kDumpCommand);
    double deadline = now() + seconds;
    while (now() < deadline && run.server().running()) {
        std::vector<std::string> files = dumpFiles(dir);
        if (files.size() > before && readText(files.back()).find("\ntotals:") != std::string::npos)
            return files.back();
        real::sleepFor(0.2);
    }
    return "";
}

/* the server under callgrind, a dump at each run of the dump command */
std::vector<std::string> callgrindCommand()
{
    std::vector<std::string> command = {"valgrind", "--tool=callgrind", "--vgdb=no",
                                        std::string("--dump-before=") + kDumpFunction, "--compress-strings=no",
                                        "--compress-pos=no"};
    /* more of callgrind's options (--cache-sim=yes), each a word */
    if (const char *more = getenv("SORVEX_REALBENCH_VALGRIND")) {
        std::istringstream words(more);
        std::string word;
        while (words >> word)
            command.push_back(word);
    }
    return command;
}

/* a copy of a window's dump in $SORVEX_REALBENCH_KEEP, when set */
void keepDump(const std::string &file, const char *scenario)
{
    if (const char *keep = getenv("SORVEX_REALBENCH_KEEP")) {
        std::error_code ec;
        fs::create_directories(keep, ec);
        fs::copy_file(file, std::string(keep) + "/" + fs::path(file).filename().string() + "." + scenario,
                      fs::copy_options::overwrite_existing, ec);
    }
}

/* the libraries of a server's parts by their place in its base directory
 * (a game without the proxy stands in the proxy's place) */
std::map<std::string, std::string> objectsOf(const Scenario &sc, const Run &run)
{
    std::map<std::string, std::string> objects = {
        {"game", sc.proxy ? "/baseq2/game.so" : "/sorvex/game.so"},
        {"engine", "/" + fs::path(run.engine().exe).filename().string()},
    };
    if (sc.proxy) {
        objects["proxy"] = "/sorvex/game.so";
        objects["module"] = std::string("/baseq2/bots/") + (sc.module ? sc.module : "default") + "/pawnmod.so";
    }
    return objects;
}

/* a window between two dumps; the second holds it */
bool profileWindow(Run &run, const char *scenario, const std::map<std::string, std::string> &objects, double window,
                   Profile *p)
{
    if (dumpNow(run, 120).empty()) {
        p->why = "callgrind wrote no dump at the window's start";
        return false;
    }
    real::sleepFor(window);
    std::string file = dumpNow(run, 120);
    if (file.empty()) {
        p->why = "callgrind wrote no dump at the window's end";
        return false;
    }
    keepDump(file, scenario);
    return readProfile(file, objects, p);
}

void runCallgrind()
{
    const double window = envDouble("SORVEX_REALBENCH_CG_WINDOW", 5);
    const double settle = envDouble("SORVEX_REALBENCH_SETTLE", 2);
    const std::vector<std::string> valgrind = callgrindCommand();
    /* the game alone, then one server with the proxy for every bot count */
    for (bool proxy : {false, true}) {
        Run run(kScenarios[proxy ? 1 : 0]);
        std::string why;
        if (!run.up(portOffset(proxy), valgrind, &why)) {
            for (int i = proxy ? 1 : 0; i < (proxy ? kNumScenarios : 1); i++)
                profiles[i].why = why;
            continue;
        }
        std::map<std::string, std::string> objects = objectsOf(kScenarios[proxy ? 1 : 0], run);
        for (int i = proxy ? 1 : 0; i < (proxy ? kNumScenarios : 1); i++) {
            Profile &p = profiles[i];
            if (!run.addBots(kScenarios[i].bots, &p.why))
                break;
            real::sleepFor(settle);
            fprintf(stderr, "callgrind: %s ...\n", kScenarios[i].name);
            if (!profileWindow(run, kScenarios[i].name, objects, window, &p))
                break;
        }
    }
}

/* a server's column of the parts' rows: share (calls per frame); the
 * proxy's and the module's parts only where there is a proxy */
void addShares(const Profile &p, bool proxy, std::vector<std::string> *rows)
{
    for (int i = 0; i < kNumParts; i++) {
        bool present = std::string(kParts[i].where) == "game" || std::string(kParts[i].where) == "engine" || proxy;
        (*rows)[size_t(i)] += present ? " " + fixed(100 * p.part[i] / p.total, 1) + " % (" +
                                            grouped(double(p.calls[i]) / p.frames, 0) + ") |"
                                      : " – |";
    }
}

void printCallgrindSummary()
{
    printf("\nInstructions per frame under callgrind (whole server; frames: calls of the game's G_RunFrame)\n\n");
    std::string table = header("per frame");
    std::string frames = "| frames in the window |", total = "| instructions (thousands) |",
                ratio = "| × game alone |";
    std::vector<std::string> rows(kNumParts);
    for (int i = 0; i < kNumParts; i++)
        rows[i] = std::string("| ") + kParts[i].title + " |";
    const Profile &bare = profiles[0];
    for (int s = 0; s < kNumScenarios; s++) {
        const Profile &p = profiles[s];
        if (!p.ok) {
            frames += " – |";
            total += " – |";
            ratio += " – |";
            for (std::string &r : rows)
                r += " – |";
            continue;
        }
        double per = p.total / p.frames;
        frames += " " + fixed(p.frames, 0) + " |";
        total += " " + grouped(per / 1000, per < 100000 ? 1 : 0) + " |";
        ratio += " " + (bare.ok ? fixed(per / (bare.total / bare.frames), 2) : std::string("–")) + " |";
        addShares(p, kScenarios[s].proxy, &rows);
    }
    printf("%s%s\n%s\n%s\n", table.c_str(), frames.c_str(), total.c_str(), ratio.c_str());
    for (const std::string &r : rows)
        printf("%s\n", r.c_str());
    std::string fromDelivery = "| visibility tests made by deliverEvents |";
    for (int s = 0; s < kNumScenarios; s++) {
        const Profile &p = profiles[s];
        fromDelivery += p.ok && p.tests ? " " + fixed(100.0 * double(p.deliveryTests) / double(p.tests), 1) + " % |"
                                        : " – |";
    }
    printf("%s\n", fromDelivery.c_str());
    printf("\nInstructions: the window's total less the one run of the dump command \"%s\" it holds (%s,\n"
           "the engine printing the server info: the measurement's work, not the server's).\n",
           kDumpCommand, kDumpFunction);
    printf("\nShares: inclusive instructions over the window's total; in parentheses calls per frame.\n"
           "Delivery includes the BotMessage calls and the visibility tests it makes.\n");
    for (int i = 0; i < kNumScenarios; i++) {
        if (!profiles[i].ok && !profiles[i].why.empty())
            printf("%s: %s\n", kScenarios[i].name, brief(profiles[i].why).c_str());
    }
}

/* ---- against 3ZB2 ---- */

/* Five servers side by side on one map (ztn2dm2, which has 3ZB2's route
 * file): the proxy in front of the real game with no bots, with N pawnmod
 * bots and with N ranger bots, 3ZB2 alone with none and with N of its own
 * (sv spb N).  A bot's cost is (the server with N bots - the same server
 * with none) / N, per frame. */
const int kNumVersus = 5;
Scenario versusScenarios[kNumVersus] = {
    {"vs_proxy0", "serfmod, no bots", true, 0},
    {"vs_pawnmod", "serfmod, pawnmod bots", true, 0},
    {"vs_ranger", "serfmod, ranger bots", true, 0, "ranger"},
    {"vs_3zb0", "3ZB2, no bots", false, 0, nullptr, kZb},
    {"vs_3zb", "3ZB2, its bots", false, 0, nullptr, kZb},
};
/* which server each one's bots are measured against */
const int kVersusBase[kNumVersus] = {-1, 0, 0, -1, 3};

int versusBots()
{
    return int(envDouble("SORVEX_REALBENCH_VERSUS_BOTS", 32));
}

const char *versusMap()
{
    const char *m = getenv("SORVEX_REALBENCH_VERSUS_MAP");
    return m && *m ? m : "ztn2dm2";
}

/* every server up with its bots in: false and why for the first that
 * failed (the others are left running, and measured as far as they are) */
bool versusUp(std::unique_ptr<Run> *runs, const std::vector<std::string> &wrapper, double slow, std::string *whyOf)
{
    bool all = true;
    for (int i = 0; i < kNumVersus; i++) {
        versusScenarios[i].bots = versusScenarios[i].name == std::string("vs_proxy0") ||
                                          versusScenarios[i].name == std::string("vs_3zb0")
                                      ? 0
                                      : versusBots();
        runs[i] = std::make_unique<Run>(versusScenarios[i], versusMap());
        if (!runs[i]->up(portOffset(i), wrapper, &whyOf[i])) {
            runs[i].reset();
            all = false;
        }
    }
    for (int i = 0; i < kNumVersus; i++)
        if (runs[i])
            runs[i]->requestBots(versusScenarios[i].bots);
    for (int i = 0; i < kNumVersus; i++) {
        if (runs[i] && !runs[i]->waitBots(versusScenarios[i].bots, slow, &whyOf[i])) {
            runs[i].reset();
            all = false;
        }
    }
    return all;
}

double ratioOrZero(double a, double b)
{
    return b > 0 ? a / b : 0;
}

/* whole-server CPU: the five servers measured over the same windows */
void runVersusTimed()
{
    const int rounds = int(envDouble("SORVEX_REALBENCH_ROUNDS", 5));
    const double window = envDouble("SORVEX_REALBENCH_WINDOW", 10);
    const double settle = envDouble("SORVEX_REALBENCH_SETTLE", 10);
    std::unique_ptr<Run> runs[kNumVersus];
    std::string why[kNumVersus];
    versusUp(runs, {}, 1, why);
    real::sleepFor(settle);
    std::vector<double> us[kNumVersus], perBot[kNumVersus];
    for (int r = 0; r < rounds; r++) {
        CpuSample a[kNumVersus], b[kNumVersus];
        bool ok[kNumVersus];
        for (int i = 0; i < kNumVersus; i++)
            ok[i] = runs[i] && sampleCpu(runs[i]->pid(), &a[i]);
        real::sleepFor(window);
        for (int i = 0; i < kNumVersus; i++) {
            ok[i] = ok[i] && sampleCpu(runs[i]->pid(), &b[i]) && runs[i]->server().running();
            if (ok[i])
                us[i].push_back((b[i].cpu - a[i].cpu) / ((b[i].wall - a[i].wall) / kFrameSeconds) * 1e6);
            else
                us[i].push_back(-1);
        }
        for (int i = 0; i < kNumVersus; i++) {
            int base = kVersusBase[i];
            if (base >= 0 && us[i].back() >= 0 && us[base].back() >= 0)
                perBot[i].push_back((us[i].back() - us[base].back()) / versusScenarios[i].bots);
        }
    }
    printf("\nWhole-server CPU per frame against 3ZB2, Yamagi q2ded x86-64, %s, deathmatch 1, maxclients 72,\n"
           "%d bots; the five servers side by side over the same %d windows of %.0f s (median)\n\n",
           versusMap(), versusBots(), rounds, window);
    printf("| server | CPU per frame (µs) | lowest – highest | a bot's cost (µs a frame) | lowest – highest |\n"
           "|---|---:|---:|---:|---:|\n");
    double cost[kNumVersus] = {};
    for (int i = 0; i < kNumVersus; i++) {
        std::vector<double> v;
        for (double x : us[i])
            if (x >= 0)
                v.push_back(x);
        if (v.empty()) {
            printf("| %s | – | – | – | – |\n", versusScenarios[i].title);
            continue;
        }
        std::string c = "–", range = "–";
        if (!perBot[i].empty()) {
            cost[i] = median(perBot[i]);
            c = fixed(cost[i], 1);
            range = fixed(*std::min_element(perBot[i].begin(), perBot[i].end()), 1) + " – " +
                    fixed(*std::max_element(perBot[i].begin(), perBot[i].end()), 1);
        }
        printf("| %s | %s | %s – %s | %s | %s |\n", versusScenarios[i].title, grouped(median(v), 0).c_str(),
               grouped(*std::min_element(v.begin(), v.end()), 0).c_str(),
               grouped(*std::max_element(v.begin(), v.end()), 0).c_str(), c.c_str(), range.c_str());
    }
    printf("\nA bot's cost over a 3ZB2 bot's (CPU): pawnmod %.2f, ranger %.2f\n", ratioOrZero(cost[1], cost[4]),
           ratioOrZero(cost[2], cost[4]));
    for (int i = 0; i < kNumVersus; i++)
        if (!why[i].empty())
            printf("%s: %s\n", versusScenarios[i].name, brief(why[i]).c_str());
}

Profile versusProfiles[kNumVersus];

/* the five servers under callgrind, one window each */
void runVersusCallgrind()
{
    const double window = envDouble("SORVEX_REALBENCH_CG_WINDOW", 5);
    const double settle = envDouble("SORVEX_REALBENCH_SETTLE", 10);
    std::unique_ptr<Run> runs[kNumVersus];
    std::string why[kNumVersus];
    /* under callgrind the servers come up and bring their bots in slower */
    versusUp(runs, callgrindCommand(), 4, why);
    real::sleepFor(settle);
    std::string started[kNumVersus];
    for (int i = 0; i < kNumVersus; i++) {
        if (runs[i] && dumpNow(*runs[i], 120).empty())
            why[i] = "callgrind wrote no dump at the window's start";
    }
    real::sleepFor(window);
    for (int i = 0; i < kNumVersus; i++) {
        Profile &p = versusProfiles[i];
        p.why = why[i];
        if (!runs[i] || !why[i].empty())
            continue;
        std::string file = dumpNow(*runs[i], 120);
        if (file.empty()) {
            p.why = "callgrind wrote no dump at the window's end";
            continue;
        }
        keepDump(file, versusScenarios[i].name);
        readProfile(file, objectsOf(versusScenarios[i], *runs[i]), &p);
    }
    printf("\nInstructions per frame under callgrind against 3ZB2, %s, %d bots (whole server; frames: calls of\n"
           "the game's G_RunFrame; shares: inclusive instructions over the window's total, calls per frame in\n"
           "parentheses)\n\n",
           versusMap(), versusBots());
    std::string head = "| per frame |", rule = "|---|";
    for (const Scenario &sc : versusScenarios) {
        head += std::string(" ") + sc.title + " |";
        rule += "---:|";
    }
    std::string frames = "| frames in the window |", total = "| instructions (thousands) |",
                cost = "| a bot's cost (thousands a frame) |";
    std::vector<std::string> rows(kNumParts);
    for (int k = 0; k < kNumParts; k++)
        rows[k] = std::string("| ") + kParts[k].title + " |";
    double per[kNumVersus] = {}, botCost[kNumVersus] = {};
    for (int i = 0; i < kNumVersus; i++) {
        const Profile &p = versusProfiles[i];
        if (p.ok)
            per[i] = p.total / p.frames;
    }
    for (int i = 0; i < kNumVersus; i++) {
        const Profile &p = versusProfiles[i];
        int base = kVersusBase[i];
        if (!p.ok) {
            for (std::string *r : {&frames, &total, &cost})
                *r += " – |";
            for (std::string &r : rows)
                r += " – |";
            continue;
        }
        frames += " " + fixed(p.frames, 0) + " |";
        total += " " + grouped(per[i] / 1000, per[i] < 100000 ? 1 : 0) + " |";
        if (base >= 0 && per[base] > 0) {
            botCost[i] = (per[i] - per[base]) / versusScenarios[i].bots;
            cost += " " + grouped(botCost[i] / 1000, 1) + " |";
        } else {
            cost += " – |";
        }
        addShares(p, versusScenarios[i].proxy, &rows);
    }
    printf("%s\n%s\n%s\n%s\n%s\n", head.c_str(), rule.c_str(), frames.c_str(), total.c_str(), cost.c_str());
    for (const std::string &r : rows)
        printf("%s\n", r.c_str());
    printf("\nA bot's cost over a 3ZB2 bot's (instructions): pawnmod %.2f, ranger %.2f\n",
           ratioOrZero(botCost[1], botCost[4]), ratioOrZero(botCost[2], botCost[4]));
    for (int i = 0; i < kNumVersus; i++)
        if (!versusProfiles[i].ok && !versusProfiles[i].why.empty())
            printf("%s: %s\n", versusScenarios[i].name, brief(versusProfiles[i].why).c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    /* loopback ports of our own: other runs use 27910 and 31000 on */
    setenv("SORVEX_REAL_PORT", "33000", 0);
    bool callgrind = false, versus = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; i++) {
        if (i > 0 && !strcmp(argv[i], "--callgrind"))
            callgrind = true;
        else if (i > 0 && !strcmp(argv[i], "--versus"))
            versus = true;
        else
            args.push_back(argv[i]);
    }
    static char tabular[] = "--benchmark_counters_tabular=true";
    args.insert(args.begin() + 1, tabular);
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    std::string why;
    real::Engine engine;
    if (!real::findEngine("yamagi", &engine, &why)) {
        printf("sorvex_realbench: skipped: %s\n", why.c_str());
        return 0;
    }
    if (versus) {
        if (callgrind)
            runVersusCallgrind();
        else
            runVersusTimed();
        return 0;
    }
    if (callgrind) {
        runCallgrind();
        printCallgrindSummary();
        return 0;
    }
    const int rounds = int(envDouble("SORVEX_REALBENCH_ROUNDS", 3));
    for (int r = 0; r < rounds; r++) {
        for (int i = 0; i < kNumScenarios; i++) {
            std::string name = std::string("real/") + kScenarios[i].name + "/round:" + std::to_string(r + 1);
            benchmark::RegisterBenchmark(name.c_str(), BM_Real, i)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTimedSummary();
    return 0;
}
