/*
 * ext_test.cpp -- real-engine scenarios (scenario numbers: see real_fixture.h).
 *
 * The "sorvex.bot" extension table on the real game: a module that uses it
 * (tests/modules/tm_ext.cpp, standing still at its spawn point) beside a
 * module built against the saved version-1 header (tm_extv1), the default
 * module and ranger (which uses the table where the proxy has it), all in
 * one server on the test map, with skin teams on, on every engine (the
 * 32-bit ones with a 32-bit build of ours: scripts/test-real.sh i386 and
 * win32 run it there); and the module's clock against the game's timelimit
 * after a level change.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "real_fixture.h"

using namespace real;

namespace {

/* the lines of a module's log that begin with prefix (a Windows module
 * writes its lines' ends as CR LF) */
std::vector<std::string> linesOf(const std::string &path, const std::string &prefix)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    }
    return out;
}

/* the value of " key=" in a log line, up to the next blank */
std::string valueOf(const std::string &line, const std::string &key)
{
    size_t p = line.find(" " + key + "=");
    if (p == std::string::npos)
        return "";
    p += key.size() + 2;
    size_t e = line.find(' ', p);
    return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}
int numberOf(const std::string &line, const std::string &key)
{
    return atoi(valueOf(line, key).c_str());
}

std::string listed(const std::vector<std::string> &lines, size_t most = 40)
{
    std::string all;
    for (size_t i = 0; i < lines.size() && i < most; i++)
        all += lines[i] + "\n";
    return all;
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/* ranger's stats file (ranger_stats 1, every ten seconds of the level):
 * the nodes of the graph it learned and the traces that took, and each of
 * its bots' time alive, by name */
struct rangerStats_t {
    int nodes = -1, traces = -1;
    std::map<std::string, double> alive;
};
rangerStats_t rangerStats(const std::string &text)
{
    rangerStats_t st;
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    static const std::regex head("^map \\S+ nodes (\\d+) learning \\d+ traces (\\d+)");
    static const std::regex bot("^bot (\\S+) skill \\S+ visited \\S+ first_item \\S+ stuck \\S+ alive (\\S+)");
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, head)) {
            st.nodes = atoi(m[1].str().c_str());
            st.traces = atoi(m[2].str().c_str());
        } else if (std::regex_search(line, m, bot)) {
            st.alive[m[1].str()] = atof(m[2].str().c_str());
        }
    }
    return st;
}

/* the real game's item index of the blaster (its item list's order) */
constexpr int kBlasterItem = 7;
constexpr int kShotgunItem = 8;

} // namespace

class Extensions : public RealFixture {
protected:
    /* the machine word of the engine's process, the bot modules' own: the
     * test program is 64-bit, the i386 and Windows engines are not */
    int word() const { return GetParam() == "yamagi_i386" || GetParam() == "yamagi_win32" ? 4 : int(sizeof(void *)); }
    /* the file name of a bot module in its directory on this engine's platform */
    static std::string moduleFile(const Server &srv)
    {
        return "pawnmod" + std::filesystem::path(srv.builtLibrary("tm_ext")).extension().string();
    }
};

/* four modules in one server: the extension user that writes down what the
 * table answers (extA, extB), ranger playing with the table, the default
 * module and the one built against the saved version-1 header.  No friendly
 * fire: ranger, on the grunt team, fights the two others only, and a module
 * that never presses a button would stay dead once killed. */
TEST_P(Extensions, ExtensionUserPlaysBesideVersionOneModules)
{
    std::string extLog, v1Log;
    SERVE(140, {"+set", "deathmatch", "1", "+set", "maxclients", "8", "+set", "dmflags", "320", "+set",
                "sx_enumerate", "0", "+set", "cheats", "1", "+set", "ranger_stats", "1"},
          [&](Server &srv) {
              extLog = srv.base() + "/ext.log";
              v1Log = srv.base() + "/extv1.log";
              srv.addFile("ext.log", "");
              srv.addFile("extv1.log", "");
              setenv("TM_EXT_LOG", extLog.c_str(), 1);
              setenv("TM_EXTV1_LOG", v1Log.c_str(), 1);
              ASSERT_TRUE(srv.copyFile(srv.builtLibrary("tm_ext"), "baseq2/bots/ext/" + moduleFile(srv), true));
              ASSERT_TRUE(srv.copyFile(srv.builtLibrary("tm_extv1"), "baseq2/bots/extv1/" + moduleFile(srv), true));
              srv.addFile("sorvex/sorvex.ini", "hostname\nranger_stats\n");
              srv.addFile("sorvex/bots/extA.bot",
                          "[userinfo]\nname=extA\nskin=male/grunt\n[botinfo]\nmodule=ext\ntm_ext_give=30\n");
              srv.addFile("sorvex/bots/extB.bot",
                          "[userinfo]\nname=extB\nskin=female/grunt\n[botinfo]\nmodule=ext\nping=200\n");
              srv.addFile("sorvex/bots/old.bot", "[userinfo]\nname=old\nskin=male/major\n[botinfo]\nmodule=extv1\n");
              srv.addFile("sorvex/bots/pawn.bot",
                          "[userinfo]\nname=pawn\nskin=cyborg/ps9000\n[botinfo]\nmodule=default\n");
              srv.addFile("sorvex/bots/rover.bot",
                          "[userinfo]\nname=rover\nskin=male/grunt\n[botinfo]\nmodule=ranger\nskill=3\n");
          });
    unsetenv("TM_EXT_LOG");
    unsetenv("TM_EXTV1_LOG");
    for (const char *name : {"rover", "extA", "extB", "old", "pawn"})
        ASSERT_TRUE(s->command(std::string("sv @add ") + name, std::string(name) + " entered the game", 15)) << name;
    sleepFor(6);
    /* the default module's debug prints, until the game sent it a packet
     * (it fires every five seconds, and sees its own muzzle flash) */
    size_t debug = s->mark();
    s->send("sx_debug 2");
    EXPECT_TRUE(s->waitFor("^\\[debug\\]pawn: [0-9]+/SXM_PACKET/", 10, debug)) << "the default module was sent nothing";
    s->send("sx_debug 0");
    ASSERT_TRUE(s->alive());
    EXPECT_EQ(s->count("BotConnect:"), 0);

    /* ranger plays: it learned the level with the engine's traces and its
     * bot lived in it (the stats after its first ten seconds) */
    std::string statsFile = s->base() + "/sorvex/bots/ranger/stats-sxtest.txt";
    rangerStats_t ranger;
    for (int i = 0; i < 150; i++) {
        ranger = rangerStats(readAll(statsFile));
        if (ranger.alive.count("rover"))
            break;
        sleepFor(0.1);
    }
    EXPECT_TRUE(ranger.alive.count("rover")) << "ranger's bot never played: " << statsFile << ":\n"
                                             << readAll(statsFile);
    EXPECT_GT(ranger.nodes, 0) << readAll(statsFile);
    EXPECT_GT(ranger.traces, 0) << readAll(statsFile);
    if (ranger.alive.count("rover")) {
        EXPECT_GT(ranger.alive["rover"], 0) << readAll(statsFile);
    }

    /* the lookup and the table */
    std::vector<std::string> api = linesOf(extLog, "api ");
    ASSERT_EQ(api.size(), 2u) << listed(api);
    for (const std::string &l : api)
        EXPECT_EQ(l, "api lookup=1 table=1 size=" + std::to_string(8 * word()) + " v2=0 other=0");
    std::vector<std::string> bad = linesOf(extLog, "bad ");
    EXPECT_TRUE(bad.empty()) << listed(bad);

    /* the frame call came first in every frame a bot of the module thought */
    std::vector<std::string> thinks = linesOf(extLog, "think ");
    ASSERT_GT(thinks.size(), 100u);
    for (const std::string &l : thinks)
        ASSERT_EQ(valueOf(l, "call"), valueOf(l, "frame")) << l;
    EXPECT_GT(linesOf(extLog, "frame ").size(), 50u);

    /* the real game's inventory, without a command typed: the blaster; and
     * the shotgun extA was given at its 30th frame (no stat shows it) */
    std::map<int, std::string> lastInv;
    for (const std::string &l : linesOf(extLog, "inv "))
        lastInv[numberOf(l, "bot")] = l;
    ASSERT_EQ(lastInv.size(), 2u);
    for (auto &inv : lastInv) {
        EXPECT_GE(numberOf(inv.second, "age"), 0) << inv.second;
        std::string items = valueOf(inv.second, "items");
        EXPECT_NE(("," + items + ",").find("," + std::to_string(kBlasterItem) + ":1,"), std::string::npos)
            << inv.second;
    }
    bool given = false;
    for (const std::string &l : linesOf(extLog, "inv "))
        if (("," + valueOf(l, "items") + ",").find("," + std::to_string(kShotgunItem) + ":1,") != std::string::npos)
            given = true;
    EXPECT_TRUE(given) << listed(linesOf(extLog, "inv "));

    /* traces: players never stop the world trace; somebody was in sight */
    int passed = 0;
    for (const std::string &l : linesOf(extLog, "trace ")) {
        int full = numberOf(l, "full"), world = numberOf(l, "world");
        if (full == numberOf(l, "to")) {
            EXPECT_EQ(world, -1) << l;
            passed++;
        }
    }
    EXPECT_GT(passed, 0) << "no player was ever in sight: nothing shows the world trace passing one";

    /* skin teams: extA, extB and rover (grunt) together, old (major) and
     * pawn (ps9000) each apart; every one of them seen */
    std::map<std::string, int> sameOfTeam;
    for (const std::string &l : linesOf(extLog, "team ")) {
        EXPECT_EQ(valueOf(l, "on"), "1") << l;
        std::string team = valueOf(l, "team");
        int same = numberOf(l, "same");
        if (sameOfTeam.count(team)) {
            EXPECT_EQ(sameOfTeam[team], same) << l;
        }
        sameOfTeam[team] = same;
    }
    std::map<std::string, int> teams = {{"grunt", 1}, {"major", 0}, {"ps9000", 0}};
    EXPECT_EQ(sameOfTeam, teams) << listed(linesOf(extLog, "team "));

    /* the version-1 module: served every frame, only version-1 messages */
    std::vector<std::string> v1 = linesOf(v1Log, "v1");
    ASSERT_FALSE(v1.empty());
    EXPECT_EQ(v1[0], "v1api import=" + std::to_string(24 * word()));
    int v1thinks = 0;
    for (const std::string &l : v1) {
        if (l.compare(0, 8, "v1think ") == 0) {
            v1thinks++;
        } else if (l.compare(0, 3, "v1 ") == 0) {
            EXPECT_LE(numberOf(l, "kind"), 21) << l;
        }
    }
    EXPECT_GT(v1thinks, 50);
}

/* The clock is the level's own on the real game: after a level change the
 * game's timelimit (a quarter of a minute) ends the new level when
 * api_time says 15, the game's own level time, however long the server ran
 * before. */
TEST_P(Extensions, ClockIsTheLevelTimeOfTheRealGame)
{
    std::string extLog;
    SERVE(141, {"+set", "deathmatch", "1", "+set", "maxclients", "4", "+set", "sx_enumerate", "0"},
          [&](Server &srv) {
              extLog = srv.base() + "/ext.log";
              srv.addFile("ext.log", "");
              setenv("TM_EXT_LOG", extLog.c_str(), 1);
              ASSERT_TRUE(srv.copyFile(srv.builtLibrary("tm_ext"), "baseq2/bots/ext/" + moduleFile(srv), true));
              srv.addFile("sorvex/bots/extA.bot", "[userinfo]\nname=extA\nskin=male/grunt\n[botinfo]\nmodule=ext\n");
          });
    unsetenv("TM_EXT_LOG");
    ASSERT_TRUE(s->command("sv @add extA", "extA entered the game", 10));
    sleepFor(3);
    size_t mark = s->mark();
    s->send("timelimit 0.25");
    s->send("gamemap sxtest");
    ASSERT_TRUE(s->waitFor("Timelimit hit", 40, mark)) << s->consoleFrom(mark);
    sleepFor(1);
    ASSERT_TRUE(s->alive());

    std::vector<std::string> ends;
    for (const std::string &l : linesOf(extLog, "print "))
        if (l.find("text=Timelimit hit.") != std::string::npos)
            ends.push_back(l);
    ASSERT_EQ(ends.size(), 1u) << listed(linesOf(extLog, "print "));
    EXPECT_EQ(valueOf(ends[0], "time"), "15.000") << ends[0];
    /* the bot entered both levels, the second well before its end */
    std::vector<std::string> begins = linesOf(extLog, "time ");
    ASSERT_EQ(begins.size(), 2u) << listed(begins);
    EXPECT_LT(atof(valueOf(begins[1], "time").c_str()), 10.0) << begins[1];
    std::vector<std::string> bad = linesOf(extLog, "bad ");
    EXPECT_TRUE(bad.empty()) << listed(bad);
}

INSTANTIATE_TEST_SUITE_P(Engines, Extensions, ::testing::Values("yamagi", "q2pro", "yamagi_i386", "yamagi_win32"),
                         engineName);
