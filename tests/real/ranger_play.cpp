/*
 * ranger_play.cpp -- games of the ranger bot module on a real server
 * (Yamagi, x86-64) on one of its test levels (RANGER_MAP: rangera, the
 * default, or rangerb; tests/real/maps/<level>_gen.py writes it, the map
 * compiler of ../shared/q2/tools compiles it here), and the
 * figures of how it plays: the share of the level's item spots each bot
 * stood on, the time bots were stuck (no progress for 2 s or more), frags
 * from the game's obituaries, and how soon a bot gets to its first item on a
 * first and on a second visit of the level (the graph saved in between).
 *
 * Not part of the ctest tier: every game lasts RANGER_SECONDS of game time
 * (default 60); tests/real/ranger_play.sh runs them for the README's figures.
 * A game without humans replays the same way; RANGER_SEED (the module's
 * ranger_seed) plays another course of it; RANGER_EXT=0 plays the module
 * as on a proxy without the sorvex.bot services (ranger_ext 0).
 * The figures are printed, not asserted: what is asserted is that the
 * module plays at all (it learned a graph, it wrote it, bots took items).
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "witness/witness_report.h"

using namespace real;
namespace fs = std::filesystem;

namespace {

double seconds()
{
    const char *s = getenv("RANGER_SECONDS");
    double v = s ? atof(s) : 60;
    return v > 5 ? v : 60;
}

std::string readAll(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

/* the test level these games are played on */
std::string level()
{
    const char *s = getenv("RANGER_MAP");
    return s && *s ? s : "rangera";
}

/* the test level, compiled into a temporary folder; its .bsp or "" */
std::string compileLevel(std::string *why)
{
    std::string tool = q2dir() + "/tools/q2tool";
    if (q2dir().empty() || !fs::exists(tool)) {
        *why = "no map compiler (../shared/q2/tools/q2tool)";
        return "";
    }
    std::string dir = (fs::temp_directory_path() / ("ranger_map_" + std::to_string(getpid()))).string();
    fs::create_directories(dir);
    std::string map = level(), gen = SORVEX_SOURCE_DIR "/tests/real/maps/" + map + "_gen.py";
    if (!fs::exists(gen)) {
        *why = "no test level " + map + " (" + gen + ")";
        return "";
    }
    std::string cmd = "cd '" + dir + "' && python3 '" + gen + "' " + map + ".map && '" + tool + "' -bsp -vis " + map +
                      ".map >compile.log 2>&1";
    if (system(cmd.c_str()) != 0 || !fs::exists(dir + "/" + map + ".bsp")) {
        *why = "the test level did not compile: " + readAll(dir + "/compile.log");
        return "";
    }
    return dir + "/" + map + ".bsp";
}

std::string profile(const std::string &name, const std::string &module, int skill)
{
    return "[userinfo]\nname=" + name + "\nskin=male/grunt\nhand=0\nfov=90\n[botinfo]\nmodule=" + module +
           "\nskill=" + std::to_string(skill) + "\nping=50\nchat=1\n";
}

struct botline_t {
    int visited = 0, spots = 0;
    double firstItem = -1, stuck = 0, alive = 0;
    int skill = 0;
};

/* the module's stats file: "bot <name> skill <s> visited <v>/<n> first_item <t> stuck <t> alive <t> ..." */
std::map<std::string, botline_t> readStats(const std::string &text, int *nodes)
{
    std::map<std::string, botline_t> out;
    std::istringstream in(text);
    std::string line;
    std::regex head("^map \\S+ nodes (\\d+)");
    std::regex bot("^bot (\\S+) skill (\\d+) visited (\\d+)/(\\d+) first_item (\\S+) stuck (\\S+) alive (\\S+)");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, head) && nodes)
            *nodes = atoi(m[1].str().c_str());
        if (std::regex_search(line, m, bot)) {
            botline_t b;
            b.skill = atoi(m[2].str().c_str());
            b.visited = atoi(m[3].str().c_str());
            b.spots = atoi(m[4].str().c_str());
            b.firstItem = atof(m[5].str().c_str());
            b.stuck = atof(m[6].str().c_str());
            b.alive = atof(m[7].str().c_str());
            out[m[1].str()] = b;
        }
    }
    return out;
}

/* frags and deaths from the obituaries: "<victim> <how> <killer>[<suffix>]" */
void countFrags(const std::string &console, const std::vector<std::string> &names, std::map<std::string, int> *frags,
                std::map<std::string, int> *deaths)
{
    std::istringstream in(console);
    std::string line;
    while (std::getline(in, line)) {
        for (const std::string &v : names) {
            if (line.compare(0, v.size() + 1, v + " ") != 0)
                continue;
            if (line.find("entered the game") != std::string::npos || line.find("disconnected") != std::string::npos)
                break;
            std::string rest = line.substr(v.size());
            bool byOther = false;
            for (const std::string &k : names) {
                if (k == v)
                    continue;
                size_t at = rest.find(" " + k);
                if (at != std::string::npos) {
                    size_t end = at + 1 + k.size();
                    if (end == rest.size() || rest[end] == '\'' || rest[end] == ' ' || rest[end] == '\r') {
                        (*frags)[k]++;
                        (*deaths)[v]++;
                        byOther = true;
                        break;
                    }
                }
            }
            /* a death of its own (lava, a fall, its own rocket) */
            if (!byOther && (rest.find(" died") != std::string::npos || rest.find(" suicide") != std::string::npos ||
                             rest.find(" blew ") != std::string::npos || rest.find(" tripped") != std::string::npos ||
                             rest.find(" cratered") != std::string::npos || rest.find(" sank") != std::string::npos ||
                             rest.find(" melted") != std::string::npos || rest.find(" killed") != std::string::npos))
                (*deaths)[v]++;
            break;
        }
    }
}

class RangerPlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!findEngine("yamagi", &engine_, &skip_))
            return;
        bsp_ = compileLevel(&skip_);
    }

    /* a server on the test level with these profiles written, the bots added */
    std::unique_ptr<Server> serve(int offset, const std::vector<std::pair<std::string, std::string>> &profiles,
                                  const std::string &navFile = "", const std::vector<std::string> &wrapper = {})
    {
        auto s = std::make_unique<Server>(engine_, loopbackPort(300 + offset));
        if (!wrapper.empty())
            s->setWrapper(wrapper);
        std::string why;
        if (!s->layOut(&why)) {
            ADD_FAILURE() << why;
            return nullptr;
        }
        s->copyFile(bsp_, s->data() + "/baseq2/maps/" + level() + ".bsp", false);
        s->addFile("sorvex/sorvex.ini", "hostname\nranger_learn\nranger_stats\nranger_seed\n");
        std::string add = "sv @add";
        for (auto &p : profiles) {
            s->addFile("sorvex/bots/" + p.first + ".bot", p.second);
            add += " " + p.first;
        }
        if (!navFile.empty())
            s->addFile("sorvex/bots/ranger/" + level() + ".nav", navFile);
        const char *learn = getenv("RANGER_LEARN");
        std::vector<std::string> args = {"+set", "deathmatch", "1", "+set", "maxclients", "72", "+set", "ranger_stats",
                                         "1", "+set", "ranger_learn", learn ? learn : "48", "+set", "timelimit", "0",
                                         "+set", "fraglimit", "0", "+set", "sx_enumerate", "0"};
        /* another course of the same game */
        const char *seed = getenv("RANGER_SEED");
        if (seed && *seed)
            args.insert(args.end(), {"+set", "ranger_seed", seed});
        /* 0: the module as on a proxy without the sorvex.bot services */
        const char *ext = getenv("RANGER_EXT");
        if (ext && *ext)
            args.insert(args.end(), {"+set", "ranger_ext", ext});
        if (!s->start(args, &why)) {
            ADD_FAILURE() << why << "\n" << s->console();
            return nullptr;
        }
        size_t m = s->mark();
        s->send("gamemap " + level());
        if (!s->waitFor(level() + "|ranger .*level", 15, m))
            sleepFor(3);
        sleepFor(1);
        if (!profiles.empty())
            s->send(add);
        return s;
    }

    /* the graph file one bot wrote after 75 s on the level, or "" */
    std::string learnedGraph(int offset)
    {
        auto s = serve(offset, {{"rng1", profile("Rng1", "ranger", 3)}});
        if (!s)
            return "";
        sleepFor(75);
        std::string status;
        s->quit(20, &status);
        return readAll(s->base() + "/sorvex/bots/ranger/" + level() + ".nav");
    }

    std::string statsOf(Server &s)
    {
        return readAll(s.base() + "/sorvex/bots/ranger/stats-" + level() + ".txt");
    }

    Engine engine_;
    std::string skip_, bsp_;
};

#define NEED_ENGINE()                                                                                                 \
    if (bsp_.empty())                                                                                                 \
    GTEST_SKIP() << skip_

double share(const std::map<std::string, botline_t> &st, bool visits)
{
    double a = 0, b = 0;
    for (auto &e : st) {
        a += visits ? e.second.visited : e.second.stuck;
        b += visits ? e.second.spots : e.second.alive;
    }
    return b > 0 ? a / b : 0;
}

/* six bots, three of skill 0 and three of skill 5, on a level they never saw;
 * then a second visit with the graph the first one saved */
TEST_F(RangerPlay, ExploresLearnsAndKeepsTheLevel)
{
    NEED_ENGINE();
    std::vector<std::pair<std::string, std::string>> profiles;
    std::vector<std::string> names;
    for (int i = 1; i <= 3; i++) {
        profiles.push_back({"zero" + std::to_string(i), profile("Zero" + std::to_string(i), "ranger", 0)});
        profiles.push_back({"five" + std::to_string(i), profile("Five" + std::to_string(i), "ranger", 5)});
        names.push_back("Zero" + std::to_string(i));
        names.push_back("Five" + std::to_string(i));
    }
    std::string nav;
    std::map<std::string, botline_t> first;
    {
        auto s = serve(0, profiles);
        ASSERT_NE(s, nullptr);
        sleepFor(seconds());
        std::string text = statsOf(*s);
        int nodes = 0;
        first = readStats(text, &nodes);
        std::map<std::string, int> frags, deaths;
        countFrags(s->console(), names, &frags, &deaths);
        std::string status;
        s->quit(20, &status);
        nav = readAll(s->base() + "/sorvex/bots/ranger/" + level() + ".nav");
        printf("first visit, %.0f s: nodes %d, graph file %zu bytes\n%s", seconds(), nodes, nav.size(), text.c_str());
        int zero = 0, five = 0;
        for (auto &n : names)
            (n[0] == 'Z' ? zero : five) += frags[n];
        printf("FIGURE %s visits %.3f stuck %.4f frags skill0 %d skill5 %d\n", level().c_str(), share(first, true),
               share(first, false), zero, five);
        EXPECT_GT(nodes, 50) << "no graph learned";
        EXPECT_FALSE(nav.empty()) << "the graph was not saved";
        EXPECT_GT(share(first, true), 0) << "no bot stood on any item spot";
    }
    /* the second visit starts from the saved graph */
    auto s = serve(1, profiles, nav);
    ASSERT_NE(s, nullptr);
    sleepFor(seconds() < 40 ? seconds() : 40);
    std::map<std::string, botline_t> second = readStats(statsOf(*s), nullptr);
    double t1 = 0, t2 = 0;
    int n1 = 0, n2 = 0;
    for (auto &e : first)
        if (e.second.firstItem >= 0) {
            t1 += e.second.firstItem;
            n1++;
        }
    for (auto &e : second)
        if (e.second.firstItem >= 0) {
            t2 += e.second.firstItem;
            n2++;
        }
    printf("FIGURE %s first_item first_visit %.2f (%d bots) second_visit %.2f (%d bots)\n", level().c_str(),
           n1 ? t1 / n1 : -1, n1, n2 ? t2 / n2 : -1, n2);
    std::string status;
    s->quit(20, &status);
}

/* four of ours against four of the default module */
TEST_F(RangerPlay, AgainstPawnmodBots)
{
    NEED_ENGINE();
    std::vector<std::pair<std::string, std::string>> profiles;
    std::vector<std::string> names;
    for (int i = 1; i <= 4; i++) {
        profiles.push_back({"rng" + std::to_string(i), profile("Rng" + std::to_string(i), "ranger", 3)});
        profiles.push_back({"pwn" + std::to_string(i), profile("Pawn" + std::to_string(i), "default", 0)});
        names.push_back("Rng" + std::to_string(i));
        names.push_back("Pawn" + std::to_string(i));
    }
    auto s = serve(2, profiles);
    ASSERT_NE(s, nullptr);
    sleepFor(seconds());
    std::map<std::string, int> frags, deaths;
    countFrags(s->console(), names, &frags, &deaths);
    int ours = 0, theirs = 0;
    for (auto &n : names)
        (n[0] == 'R' ? ours : theirs) += frags[n];
    printf("FIGURE %s vs_pawnmod ranger %d pawnmod %d\n", level().c_str(), ours, theirs);
    std::string status;
    s->quit(20, &status);
}

/* two of ours against two humans: one standing still, one strafing */
TEST_F(RangerPlay, AgainstScriptedHumans)
{
    NEED_ENGINE();
    std::vector<std::pair<std::string, std::string>> profiles = {{"rng1", profile("Rng1", "ranger", 3)},
                                                                 {"rng2", profile("Rng2", "ranger", 3)}};
    auto s = serve(3, profiles);
    ASSERT_NE(s, nullptr);
    double t = seconds();
    Client still(s->port(), "Still"), strafer(s->port(), "Strafer");
    std::vector<std::string> stand = {"wait " + std::to_string((int)t)};
    std::vector<std::string> strafe;
    for (int i = 0; i < (int)t; i++) {
        /* across and back, a second each way, and fire back now and then */
        strafe.push_back("move 0 " + std::to_string((i * 37) % 360) + " 0 0 " + (i % 2 ? "400" : "-400") + " 0 " +
                         (i % 3 == 0 ? "1" : "0"));
        strafe.push_back("wait 1");
    }
    ASSERT_TRUE(still.start(stand, {}, t + 20));
    sleepFor(0.6);
    ASSERT_TRUE(strafer.start(strafe, {}, t + 20));
    sleepFor(t);
    std::vector<std::string> names = {"Rng1", "Rng2", "Still", "Strafer"};
    std::map<std::string, int> frags, deaths;
    countFrags(s->console(), names, &frags, &deaths);
    printf("FIGURE %s vs_humans ranger %d humans %d (Still died %d, Strafer died %d)\n", level().c_str(),
           frags["Rng1"] + frags["Rng2"], frags["Still"] + frags["Strafer"], deaths["Still"], deaths["Strafer"]);
    std::string status;
    s->quit(20, &status);
}

/* the engine process running in this working directory: its pid, or -1 */
int serverPid(const std::string &cwd)
{
    std::error_code ec;
    for (auto &d : fs::directory_iterator("/proc", ec)) {
        std::string name = d.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code e1, e2;
        fs::path exe = fs::read_symlink(d.path() / "exe", e1), dir = fs::read_symlink(d.path() / "cwd", e2);
        if (!e1 && !e2 && exe.filename() == "q2ded" && fs::equivalent(dir, cwd, e1))
            return atoi(name.c_str());
    }
    return -1;
}

/* CPU nanoseconds a whole process has used (all its threads, user and
 * system), from the kernel's clock of that process; -1 when it is gone */
long long processCpuNs(int pid)
{
    clockid_t clock;
    timespec t;
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return -1;
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

long long wallNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double envNumber(const char *name, double fallback)
{
    const char *s = getenv(name);
    return s && atof(s) > 0 ? atof(s) : fallback;
}

/* nanoseconds a task has run on a CPU (the first field of schedstat), or -1 */
long long runNs(int pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/schedstat", pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    long long ns = -1;
    if (fscanf(f, "%lld", &ns) != 1)
        ns = -1;
    fclose(f);
    return ns;
}

/* the server's frames seen from outside: its main thread's CPU time read
 * every millisecond for some seconds; a frame is a burst of CPU once every
 * 100 ms, so the most CPU the server used in any 30 ms span is its worst
 * frame (with whatever else it did in those 30 ms: packets read between
 * frames, its idle loop); also the same for each 100 ms slice, sorted */
struct frameclock_t {
    double worstUs = 0, p99Us = 0, medianUs = 0, idleUsPerMs = 0;
    int slices = 0, samples = 0;
};

frameclock_t sampleFrames(int pid, double seconds)
{
    std::vector<std::pair<long long, long long>> s; /* wall ns, cpu ns */
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    long long start = t.tv_sec * 1000000000LL + t.tv_nsec;
    for (long long next = start; next < start + (long long)(seconds * 1e9); next += 1000000) {
        timespec at = {(time_t)(next / 1000000000LL), (long)(next % 1000000000LL)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        long long c = runNs(pid);
        clock_gettime(CLOCK_MONOTONIC, &t);
        if (c >= 0)
            s.push_back({t.tv_sec * 1000000000LL + t.tv_nsec, c});
    }
    frameclock_t r;
    r.samples = (int)s.size();
    if (s.size() < 100)
        return r;
    const long long span = 30000000;
    std::vector<double> windowUs(s.size(), 0);
    size_t j = 0;
    for (size_t i = 0; i < s.size(); i++) {
        while (j + 1 < s.size() && s[j + 1].first - s[i].first <= span)
            j++;
        windowUs[i] = (s[j].second - s[i].second) / 1e3;
        r.worstUs = std::max(r.worstUs, windowUs[i]);
    }
    /* the quietest millisecond steps: the idle loop between frames */
    std::vector<double> steps;
    for (size_t i = 1; i < s.size(); i++)
        steps.push_back((s[i].second - s[i - 1].second) / 1e3 / ((s[i].first - s[i - 1].first) / 1e6));
    std::sort(steps.begin(), steps.end());
    r.idleUsPerMs = steps[steps.size() / 4];
    std::vector<double> slices;
    for (size_t a = 0; a < s.size();) {
        size_t b = a;
        double m = 0;
        while (b < s.size() && s[b].first - s[a].first < 100000000)
            m = std::max(m, windowUs[b++]);
        if (b < s.size())
            slices.push_back(m);
        a = b;
    }
    std::sort(slices.begin(), slices.end());
    r.slices = (int)slices.size();
    if (!slices.empty()) {
        r.medianUs = slices[slices.size() / 2];
        r.p99Us = slices[std::min(slices.size() - 1, slices.size() * 99 / 100)];
    }
    return r;
}

/* whole-server CPU per frame with n bots of ranger against n of pawnmod,
 * once the bots are in and the level was learned (the graph of a first run
 * handed over). The two servers run side by side and are measured over the
 * same windows (RANGER_COST_ROUNDS of RANGER_COST_WINDOW seconds, default 7
 * of 15), each from the kernel's CPU clock of its process in nanoseconds:
 * load from elsewhere on the machine falls on both, and the median of the
 * rounds' differences is the figure. Then the worst frame of each, from its
 * main thread's run time read every millisecond (sampleFrames). */
TEST_F(RangerPlay, CostPerFrame)
{
    NEED_ENGINE();
    /* a graph of the level first, as a server that ran before would have */
    std::string nav = learnedGraph(10);
    ASSERT_FALSE(nav.empty()) << "no graph learned";
    const char *env = getenv("RANGER_COST_BOTS");
    std::vector<int> counts = {8, 32, 64};
    if (env)
        counts = {atoi(env)};
    int rounds = (int)envNumber("RANGER_COST_ROUNDS", 7);
    double window = envNumber("RANGER_COST_WINDOW", 15);
    const char *modules[2] = {"ranger", "default"};
    for (int n : counts) {
        std::unique_ptr<Server> s[2];
        int pid[2];
        for (int k = 0; k < 2; k++) {
            s[k] = serve(11 + k, {{"prof", profile("Cost", modules[k], 3)}}, nav);
            ASSERT_NE(s[k], nullptr);
            /* the profile's one bot is in; the rest */
            s[k]->send("sv @add prof * " + std::to_string(n - 1));
        }
        for (int k = 0; k < 2; k++) {
            for (int i = 0; i < 120 && s[k]->cvar("sx_count") != std::to_string(n); i++)
                sleepFor(1);
            pid[k] = serverPid(s[k]->cwd());
            ASSERT_GT(pid[k], 0);
        }
        sleepFor(10);
        std::vector<double> us[2], perBot;
        for (int r = 0; r < rounds; r++) {
            long long w0 = wallNs(), c0[2] = {processCpuNs(pid[0]), processCpuNs(pid[1])};
            sleepFor(window);
            long long w1 = wallNs(), c1[2] = {processCpuNs(pid[0]), processCpuNs(pid[1])};
            double frames = (w1 - w0) / 1e8; /* a frame every 100 ms */
            for (int k = 0; k < 2; k++)
                us[k].push_back((c1[k] - c0[k]) / 1e3 / frames);
            perBot.push_back((us[0].back() - us[1].back()) / n);
        }
        frameclock_t fc[2];
        std::thread other([&] { fc[1] = sampleFrames(pid[1], 20); });
        fc[0] = sampleFrames(pid[0], 20);
        other.join();
        std::smatch m;
        std::string stats = statsOf(*s[0]), mod;
        if (std::regex_search(stats, m, std::regex("module_us_per_frame mean (\\S+) max (\\S+)")))
            mod = " module mean " + m[1].str() + " us max " + m[2].str() + " us";
        auto lo = std::minmax_element(perBot.begin(), perBot.end());
        printf("FIGURE cost %s bots %d server_us_per_frame ranger %.0f pawnmod %.0f per_bot_us %.1f (rounds %d of "
               "%.0f s, per-bot range %.1f..%.1f)%s bots_in %s %s\n",
               level().c_str(), n, median(us[0]), median(us[1]), median(perBot), rounds, window, *lo.first,
               *lo.second, mod.c_str(), s[0]->cvar("sx_count").c_str(), s[1]->cvar("sx_count").c_str());
        for (int k = 0; k < 2; k++)
            printf("FIGURE frames %s %s bots %d worst_30ms_us %.0f p99_us %.0f median_us %.0f idle_us_per_ms %.1f "
                   "slices %d samples %d\n",
                   level().c_str(), modules[k], n, fc[k].worstUs, fc[k].p99Us, fc[k].medianUs, fc[k].idleUsPerMs,
                   fc[k].slices, fc[k].samples);
        for (int k = 0; k < 2; k++) {
            std::string status;
            s[k]->quit(20, &status);
        }
    }
}

}  // namespace

namespace {

/* where the time of n ranger bots goes: the server under callgrind, dumped
 * once the bots are in and 40 s later (RANGER_PROFILE_DIR: where the
 * dumps go, the second is the 40 s window; RANGER_COST_BOTS: how many, 32) */
TEST_F(RangerPlay, Profile)
{
    NEED_ENGINE();
    const char *dir = getenv("RANGER_PROFILE_DIR");
    if (!dir)
        GTEST_SKIP() << "RANGER_PROFILE_DIR not set";
    /* a graph of the level first, as a server that ran before would have */
    std::string nav = learnedGraph(20);
    ASSERT_FALSE(nav.empty()) << "no graph learned";
    const char *env = getenv("RANGER_COST_BOTS");
    int n = env ? atoi(env) : 32;
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);
    std::string out = std::string(dir) + "/callgrind.out";
    /* a dump at each "serverinfo" line: the second one holds the window */
    auto s = serve(21, {{"prof", profile("Cost", "ranger", 3)}}, nav,
                   {"valgrind", "--tool=callgrind", "--dump-before=SV_Serverinfo_f", "--callgrind-out-file=" + out});
    ASSERT_NE(s, nullptr);
    s->send("sv @add prof * " + std::to_string(n - 1));
    for (int i = 0; i < 600 && s->cvar("sx_count") != std::to_string(n); i++)
        sleepFor(1);
    sleepFor(10);
    s->send("serverinfo");
    sleepFor(40);
    s->send("serverinfo");
    sleepFor(5);
    std::string status;
    s->quit(120, &status);
    printf("profile of %d bots in %s\n", n, out.c_str());
}

}  // namespace

namespace {

std::vector<std::string> words(const char *env, const std::string &fallback)
{
    const char *s = getenv(env);
    std::istringstream in(s && *s ? s : fallback);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

/* ranger on the real maps of ../shared/q2/maps-real (RANGER_REAL_MAPS, default
 * all of them), RANGER_SEEDS courses each (default "1 2 3"), all games at
 * once: six bots (three of skill 0, three of skill 5) on a level they never
 * saw, for RANGER_SECONDS, measured by the witness between the proxy and the
 * game (tests/real/witness/) and by nothing of ranger's own. One FIGURE line
 * a game: the mean share of item spots a bot reached in its first five
 * minutes, the share of alive time stuck, frags, telefrags, the peak of
 * edicts in use */
TEST(RangerRealMaps, WitnessFigures)
{
    Engine engine;
    std::string skip;
    if (!findEngine("yamagi", &engine, &skip))
        GTEST_SKIP() << skip;
    std::string dir = q2dir() + "/maps-real";
    std::vector<std::string> maps;
    for (auto &e : fs::directory_iterator(dir))
        if (e.path().extension() == ".bsp")
            maps.push_back(e.path().stem().string());
    std::sort(maps.begin(), maps.end());
    maps = words("RANGER_REAL_MAPS", [&] {
        std::string all;
        for (auto &m : maps)
            all += m + " ";
        return all;
    }());
    std::vector<std::string> seeds = words("RANGER_SEEDS", "1 2 3");
    const char *countEnv = getenv("RANGER_BOTS");
    int bots = countEnv && atoi(countEnv) > 0 ? atoi(countEnv) : 6;
    const char *module = getenv("RANGER_MODULE");
    struct game_t {
        std::string map, seed;
        std::unique_ptr<Server> server;
    };
    std::vector<game_t> games;
    int slot = 0;
    for (auto &m : maps)
        for (auto &seed : seeds) {
            game_t g{m, seed, std::make_unique<Server>(engine, loopbackPort(300 + slot++))};
            std::string why;
            ASSERT_TRUE(g.server->layOut(&why)) << why;
            Server &s = *g.server;
            s.copyFile(dir + "/" + m + ".bsp", s.data() + "/baseq2/maps/" + m + ".bsp", false);
            s.copyFile(SORVEX_BINARY_DIR "/tests/real/witness/game.so", "proxy/witness/game.so", true);
            s.addFile("sorvex/sorvex.ini", "hostname\nranger_learn\nranger_stats\nranger_seed\n");
            std::string add = "sv @add";
            for (int i = 1; i <= bots; i++) {
                std::string name = (i % 2 ? "Zero" : "Five") + std::to_string(i);
                std::string file = "b" + std::to_string(i);
                s.addFile("sorvex/bots/" + file + ".bot",
                          profile(name, module && *module ? module : "ranger", i % 2 ? 0 : 5));
                add += " " + file;
            }
            std::vector<std::string> args = {"+set", "deathmatch", "1", "+set", "maxclients",
                                             std::to_string(bots + 4), "+set", "timelimit", "0", "+set", "fraglimit",
                                             "0", "+set", "sx_enumerate", "0", "+set", "proxy", "witness", "+set",
                                             "ranger_seed", seed, "+set", "ranger_stats", "1"};
            ASSERT_TRUE(s.start(args, &why)) << why << s.console();
            size_t mark = s.mark();
            s.send("gamemap " + m);
            EXPECT_TRUE(s.waitFor("witness: level sxtest ended", 20, mark)) << s.console();
            sleepFor(1);
            s.send(add);
            games.push_back(std::move(g));
        }
    sleepFor(seconds() + 2 + bots);
    for (auto &g : games) {
        Server &s = *g.server;
        size_t at = s.mark();
        EXPECT_TRUE(s.command("sv witness", "witness: end", 15)) << g.map;
        witness::level_t r = witness::lastReport(s.console(), at);
        double share = 0, stuck = 0, alive = 0, waiting = 0;
        int n = 0, kills = 0, deaths = 0, tele = 0, self = 0;
        for (auto &p : r.players) {
            share += p.second.ofSpots ? (double)p.second.spotsEarly / p.second.ofSpots : 0;
            stuck += p.second.stuck;
            waiting += p.second.waiting;
            alive += p.second.alive;
            kills += p.second.kills;
            deaths += p.second.deaths;
            self += p.second.selfDeaths;
            tele += p.second.telefrags;
            n++;
        }
        /* ranger's own count beside the witness's */
        std::map<std::string, botline_t> own =
            readStats(readAll(s.base() + "/sorvex/bots/ranger/stats-" + g.map + ".txt"), nullptr);
        printf("FIGURE real %s seed %s bots %d spots %d visits5min %.3f stuck %.4f waiting %.4f kills %d deaths %d "
               "selfdeaths %d telefrags %d peak_edicts %d in_use %d running %d ranger_own_stuck %.4f\n",
               g.map.c_str(), g.seed.c_str(), n, r.spots, n ? share / n : 0, alive > 0 ? stuck / alive : 0,
               alive > 0 ? waiting / alive : 0, kills, deaths, self, tele, r.peak, r.inUse, s.running() ? 1 : 0,
               ::share(own, false));
        std::string text = s.consoleFrom(at);
        printf("%s", text.c_str());
        EXPECT_GT(n, 0) << g.map << " seed " << g.seed << ": nobody seen\n" << s.console().substr(0, 4000);
    }
    for (auto &g : games) {
        std::string status;
        g.server->quit(20, &status);
    }
}

/* 64 ranger bots on a small real map (RANGER_FLOOD_MAP, default 2box4) for
 * RANGER_FLOOD_SECONDS (default 600) with the game's default maxentities:
 * the level never drops ("G_Spawn: no free edicts"), and the witness's
 * peak of edicts in use, telefrags and kills are printed */
TEST(RangerRealMaps, SixtyFourBotsNeverFloodASmallLevel)
{
    Engine engine;
    std::string skip;
    if (!findEngine("yamagi", &engine, &skip))
        GTEST_SKIP() << skip;
    const char *mapEnv = getenv("RANGER_FLOOD_MAP");
    std::string map = mapEnv && *mapEnv ? mapEnv : "2box4";
    double length = envNumber("RANGER_FLOOD_SECONDS", 600);
    const char *module = getenv("RANGER_MODULE");
    Server s(engine, loopbackPort(330));
    std::string why;
    ASSERT_TRUE(s.layOut(&why)) << why;
    s.copyFile(q2dir() + "/maps-real/" + map + ".bsp", s.data() + "/baseq2/maps/" + map + ".bsp", false);
    s.copyFile(SORVEX_BINARY_DIR "/tests/real/witness/game.so", "proxy/witness/game.so", true);
    s.addFile("sorvex/sorvex.ini", "hostname\nranger_learn\nranger_stats\nranger_seed\n");
    s.addFile("sorvex/bots/crowd.bot", profile("Crowd", module && *module ? module : "ranger", 3));
    ASSERT_TRUE(s.start({"+set", "deathmatch", "1", "+set", "maxclients", "72", "+set", "timelimit", "0", "+set",
                         "fraglimit", "0", "+set", "proxy", "witness"},
                        &why))
        << why;
    size_t mark = s.mark();
    s.send("gamemap " + map);
    ASSERT_TRUE(s.waitFor("witness: level sxtest ended", 20, mark));
    sleepFor(1);
    s.send("sv @add crowd * 64");
    size_t from = s.mark();
    double waited = 0;
    int worst = 0;
    for (; waited < length + 10 && s.running(); waited += 30) {
        sleepFor(30);
        size_t at = s.mark();
        if (!s.command("sv witness", "witness: end", 15))
            break;
        witness::level_t r = witness::lastReport(s.console(), at);
        worst = std::max(worst, r.peak);
        int tele = 0, kills = 0;
        for (auto &p : r.players) {
            tele += p.second.telefrags;
            kills += p.second.kills;
        }
        printf("FIGURE flood %s at %.0f s players %zu peak_edicts %d in_use %d max %d kills %d telefrags %d\n",
               map.c_str(), waited + 30, r.players.size(), r.peak, r.inUse, r.max, kills, tele);
        fflush(stdout);
    }
    std::string text = s.consoleFrom(from);
    EXPECT_TRUE(s.running()) << "the server ended";
    EXPECT_EQ(countLines(text, "no free edicts"), 0) << "the level dropped";
    EXPECT_EQ(countLines(text, "witness: level .* ended"), 0) << "the level started again";
    printf("FIGURE flood %s done after %.0f s: worst peak of edicts %d\n", map.c_str(), waited, worst);
    std::string status;
    s.quit(20, &status);
}

/* the kills of a game between two sides, from its obituaries
 * ("<victim> <how> <killer><rest>", or no killer for a death of one's own)
 * read as the witness reads them: the victim is the longest player name the
 * line starts with, the killer the first other name after a space. A kill
 * counts for a side only when the victim is of the other side: that is what
 * a match between the two would count */
struct sides_t {
    int kills[2] = {0, 0};    /* of the other side's players */
    int deaths[2] = {0, 0};   /* at the other side's hands */
    int sameSide[2] = {0, 0}; /* of one's own side */
    int own[2] = {0, 0};      /* deaths of nobody's doing (lava, a fall, one's own rocket) */
    std::map<std::string, int> byKiller;
};

/* the name stands in the text at `at`; the witness writes a name's spaces
 * as underscores */
bool nameIn(const std::string &text, size_t at, const std::string &name)
{
    if (at + name.size() > text.size())
        return false;
    for (size_t i = 0; i < name.size(); i++)
        if (text[at + i] != name[i] && !(name[i] == '_' && text[at + i] == ' '))
            return false;
    return true;
}

/* the longest of the names the text starts with, followed by what ends a name */
const std::string *nameAt(const std::string &text, size_t at, const std::vector<std::string> &names)
{
    const std::string *best = nullptr;
    for (const std::string &n : names) {
        if (n.empty() || (best && best->size() >= n.size()) || !nameIn(text, at, n))
            continue;
        size_t end = at + n.size();
        if (end == text.size() || strchr(" '.\r\n", text[end]))
            best = &n;
    }
    return best;
}

sides_t scoreSides(const std::string &console, const std::vector<std::string> &names, const std::string &sideOne)
{
    sides_t r;
    std::istringstream in(console);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 9, "witness: ") == 0)
            continue;
        const std::string *victim = nameAt(line, 0, names);
        if (!victim || line.find(" entered the game") != std::string::npos ||
            line.find(" disconnected") != std::string::npos)
            continue;
        const std::string *killer = nullptr;
        for (size_t q = victim->size() + 1; q < line.size() && !killer; q++)
            if (line[q - 1] == ' ') {
                const std::string *k = nameAt(line, q, names);
                if (k && *k != *victim)
                    killer = k;
            }
        /* what the witness counts as a death: the victim's name and a way of dying */
        if (!killer && line.find(' ', victim->size()) != victim->size())
            continue;
        int v = victim->compare(0, sideOne.size(), sideOne) == 0 ? 1 : 0;
        if (!killer) {
            r.own[v]++;
            continue;
        }
        int k = killer->compare(0, sideOne.size(), sideOne) == 0 ? 1 : 0;
        r.byKiller[*killer]++;
        if (k == v) {
            r.sameSide[k]++;
        } else {
            r.kills[k]++;
            r.deaths[v]++;
        }
    }
    return r;
}

/* a game between two sides on a real map, the witness in the chain */
struct sidegame_t {
    std::string map, seed, label;
    size_t from = 0; /* the console's mark when the bots came in */
    std::unique_ptr<Server> server;
};

/* lays the game out (prepare adds what it needs), starts it on the map and
 * brings the bots in (the server commands of `bring`, a second apart) */
bool startSideGame(sidegame_t &g, const Engine &engine, int port, const std::function<void(Server &)> &prepare,
                   const std::vector<std::string> &bring)
{
    g.server = std::make_unique<Server>(engine, port);
    Server &s = *g.server;
    std::string why;
    bool laidOut = s.layOut(&why);
    EXPECT_TRUE(laidOut) << why;
    if (!laidOut)
        return false;
    s.copyFile(q2dir() + "/maps-real/" + g.map + ".bsp", s.data() + "/baseq2/maps/" + g.map + ".bsp", false);
    s.copyFile(SORVEX_BINARY_DIR "/tests/real/witness/game.so", "proxy/witness/game.so", true);
    s.addFile("sorvex/sorvex.ini", "hostname\nranger_seed\n");
    prepare(s);
    if (!s.start({"+set", "deathmatch", "1", "+set", "maxclients", "16", "+set", "timelimit", "0", "+set",
                  "fraglimit", "0", "+set", "sx_enumerate", "0", "+set", "proxy", "witness", "+set", "ranger_seed",
                  g.seed},
                 &why)) {
        ADD_FAILURE() << why;
        return false;
    }
    size_t mark = s.mark();
    s.send("gamemap " + g.map);
    if (!s.waitFor("witness: level sxtest ended", 20, mark)) {
        ADD_FAILURE() << g.map << ": the level did not start\n" << s.console();
        return false;
    }
    sleepFor(2);
    g.from = s.mark();
    for (auto &line : bring) {
        s.send(line);
        sleepFor(1);
    }
    return true;
}

/* the game's figures: kills of the other side (side one's players' names
 * begin with `one`), checked against the witness's count per killer */
void reportSides(sidegame_t &g, const std::string &one, const char *nameOne, const char *nameTwo, size_t players)
{
    Server &s = *g.server;
    size_t at = s.mark();
    ASSERT_TRUE(s.command("sv witness", "witness: end", 15)) << g.map;
    witness::level_t r = witness::lastReport(s.console(), at);
    std::vector<std::string> names;
    for (auto &p : r.players)
        names.push_back(p.first);
    std::string played = s.console().substr(g.from, at - g.from);
    sides_t sc = scoreSides(played, names, one);
    const char *keep = getenv("RANGER_CONSOLE_DIR");
    if (keep && *keep)
        std::ofstream(std::string(keep) + "/" + g.map + "-" + g.seed + ".log") << played;
    for (auto &p : r.players)
        EXPECT_EQ(sc.byKiller[p.first], p.second.kills) << g.map << ": kills of " << p.first;
    printf("FIGURE %s %s seed %s %s %d %s %d (%s died %d, %s died %d; among themselves %s %d %s %d; own deaths %s %d "
           "%s %d; players %zu)\n%s\n",
           g.label.c_str(), g.map.c_str(), g.seed.c_str(), nameOne, sc.kills[1], nameTwo, sc.kills[0], nameOne,
           sc.deaths[1], nameTwo, sc.deaths[0], nameOne, sc.sameSide[1], nameTwo, sc.sameSide[0], nameOne, sc.own[1],
           nameTwo, sc.own[0], r.players.size(), s.consoleFrom(at).c_str());
    EXPECT_EQ(r.players.size(), players) << g.map << "\n" << s.console().substr(0, 6000);
}

/* the games started: RANGER_SECONDS of play, their figures, their end */
void playSideGames(std::vector<sidegame_t> &games, const std::string &one, const char *nameOne, const char *nameTwo)
{
    sleepFor(seconds() + 6);
    for (auto &g : games)
        reportSides(g, one, nameOne, nameTwo, 8);
    for (auto &g : games) {
        std::string status;
        g.server->quit(20, &status);
    }
}

/* four ranger bots (skill RANGER_SKILL, default 3) against four of 3ZB2's
 * own bots (../shared/q2/3zb2, a game module with bots inside, in front of
 * which the proxy runs) on each map of RANGER_3ZB2_MAPS (default ztn2dm2,
 * the map 3ZB2 has a route file of; a map without one is roamed by 3ZB2),
 * RANGER_SEEDS courses each (default "1"), all games at once, for
 * RANGER_SECONDS; RANGER_3ZB2_ROUTES=0 keeps the route files from 3ZB2.
 * Scored from the obituaries (3ZB2 keeps no score for its bots): kills of
 * the other side only */
TEST(RangerRealMaps, AgainstThreeZB2)
{
    Engine engine;
    std::string skip;
    if (!findEngine("yamagi", &engine, &skip))
        GTEST_SKIP() << skip;
    std::string zb = q2dir() + "/3zb2";
    if (!fs::exists(zb + "/game.so"))
        GTEST_SKIP() << "no 3ZB2 in " << zb;
    const char *routesEnv = getenv("RANGER_3ZB2_ROUTES");
    bool routes = !(routesEnv && atoi(routesEnv) == 0);
    int skill = (int)envNumber("RANGER_SKILL", 3);
    std::vector<sidegame_t> games;
    int slot = 0;
    for (auto &m : words("RANGER_3ZB2_MAPS", "ztn2dm2"))
        for (auto &seed : words("RANGER_SEEDS", "1")) {
            std::string chn = zb + "/chdtm/" + m + ".chn";
            bool route = routes && fs::exists(chn);
            games.emplace_back();
            sidegame_t &g = games.back();
            g.map = m;
            g.seed = seed;
            g.label = std::string("vs_3zb2 ") + (route ? "route" : "noroute") + " skill " + std::to_string(skill);
            std::string add = "sv @add";
            for (int i = 1; i <= 4; i++)
                add += " rng" + std::to_string(i);
            auto prepare = [&](Server &s) {
                s.copyFile(zb + "/game.so", "baseq2/" + engine.libName, true);
                s.copyFile(zb + "/3ZBConfig.cfg", "sorvex/3ZBConfig.cfg", false);
                if (route)
                    s.copyFile(chn, "sorvex/chdtm/" + m + ".chn", false);
                for (int i = 1; i <= 4; i++)
                    s.addFile("sorvex/bots/rng" + std::to_string(i) + ".bot",
                              profile("Rng" + std::to_string(i), "ranger", skill));
            };
            ASSERT_TRUE(startSideGame(g, engine, loopbackPort(340 + slot++), prepare, {"sv spb 4", add}));
        }
    playSideGames(games, "Rng", "ranger", "3zb2");
}

/* four bots against four on the real game, each side of a module and a
 * skill (RANGER_SIDES: "module skill module skill", default "ranger 5
 * ranger 0"; the module "default" is pawnmod), on each map of
 * RANGER_H2H_MAPS (default ztn2dm2), RANGER_SEEDS courses each, all games
 * at once, for RANGER_SECONDS; kills of the other side only, from the
 * obituaries */
TEST(RangerRealMaps, HeadToHead)
{
    Engine engine;
    std::string skip;
    if (!findEngine("yamagi", &engine, &skip))
        GTEST_SKIP() << skip;
    std::vector<std::string> sides = words("RANGER_SIDES", "ranger 5 ranger 0");
    ASSERT_EQ(sides.size(), 4u) << "RANGER_SIDES: module skill module skill";
    const std::string prefix[2] = {"One", "Two"};
    std::vector<sidegame_t> games;
    int slot = 0;
    for (auto &m : words("RANGER_H2H_MAPS", "ztn2dm2"))
        for (auto &seed : words("RANGER_SEEDS", "1")) {
            games.emplace_back();
            sidegame_t &g = games.back();
            g.map = m;
            g.seed = seed;
            g.label = "h2h " + sides[0] + "_" + sides[1] + "_vs_" + sides[2] + "_" + sides[3];
            std::string add = "sv @add";
            for (int k = 0; k < 2; k++)
                for (int i = 1; i <= 4; i++)
                    add += " " + prefix[k] + std::to_string(i);
            auto prepare = [&](Server &s) {
                for (int k = 0; k < 2; k++)
                    for (int i = 1; i <= 4; i++)
                        s.addFile("sorvex/bots/" + prefix[k] + std::to_string(i) + ".bot",
                                  profile(prefix[k] + std::to_string(i), sides[2 * k], atoi(sides[2 * k + 1].c_str())));
            };
            ASSERT_TRUE(startSideGame(g, engine, loopbackPort(370 + slot++), prepare, {add}));
        }
    playSideGames(games, "One", "one", "two");
}

}  // namespace
