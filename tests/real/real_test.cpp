/*
 * real_test.cpp -- scenarios on real Quake II dedicated servers (Yamagi
 * and q2pro, x86-64), each catching what the stand-in engine cannot: the
 * engines' own order of calls (savegames, level changes, clients that drop
 * while signing on), their fatal error paths and the services a dedicated
 * server leaves unset.  Plus a short smoke that also runs on Yamagi i386
 * and Yamagi Windows under Wine (SORVEX_REAL_BUILD names the 32-bit build).
 *
 * Every server has its own loopback port, every wait a deadline, and
 * every process is ended by the object that started it.
 */
#include <cstdio>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "harness.h"
#include "real_fixture.h"

using namespace real;

namespace {

/* the scenarios run on Yamagi and q2pro x86-64, the smoke on every engine */
class RealEngine : public RealFixture {};
class Smoke : public RealFixture {};

/* bots in, a human hands his body to a bot and takes it back, a level
 * change, quit: the path every installation takes */
TEST_P(Smoke, BotsBeGamemapQuit)
{
    SERVE(0, kDeathmatch);
    ASSERT_TRUE(s->command("sv @add hunter viper", "Viper002 entered the game", 10));
    EXPECT_EQ(s->cvar("sx_count"), "2");

    Client &c = client("Tester");
    ASSERT_TRUE(c.start({"wait 1", "cmd be", "wait 2", "cmd be", "wait 2", "cmd bots", "wait 12"}));
    EXPECT_TRUE(s->waitFor("Tester entered the game as a bot", 15)) << "cmd be did not hand the body to a bot";
    size_t back = s->mark();
    EXPECT_TRUE(s->waitFor("Tester entered the game$", 8, back)) << "cmd be again did not give the body back";
    EXPECT_TRUE(c.waitLog("print .*Hunter001", 15)) << "cmd bots does not list the bots";

    size_t m = s->mark();
    s->send("gamemap sxtest");
    EXPECT_TRUE(s->waitFor("Tester entered the game", 15, m))
        << "the player did not come back after gamemap";
    EXPECT_TRUE(s->alive());
    EXPECT_EQ(s->cvar("sx_count"), "2") << "bots lost across gamemap";

    std::string status;
    EXPECT_TRUE(s->quit(15, &status)) << "quit did not end the server";
    EXPECT_EQ(status, "exit 0");
    EXPECT_EQ(s->count("Hunter001 disconnected"), 1);
    EXPECT_EQ(s->count("=== Shutdown \\(Sorvex\\) ==="), 1);
}

/* savegames need a game that is no deathmatch: coop.  "load" starts a new
 * game and then calls ReadGame, which frees every block under TAG_GAME */
TEST_P(RealEngine, LoadingASavedGameKeepsTheServerAndTheBots)
{
    std::vector<std::string> args = {"+set", "deathmatch", "0", "+set", "coop", "1", "+set", "maxclients", "4"};
    if (q2pro())
        args.insert(args.end(), {"+set", "sys_allow_unsafe_savegames", "1"});
    SERVE(1, args);
    ASSERT_TRUE(s->command("sv @add hunter viper", "Viper002 entered the game", 10));
    ASSERT_TRUE(s->command("save x", "Game saved|Saving game", 10));
    ASSERT_TRUE(s->alive());

    size_t m = s->mark();
    s->send("load x");
    /* a loaded game holds bots back 14 seconds, then they enter a second apart */
    s->waitFor("Viper002 entered the game", 25, m);
    ASSERT_TRUE(s->alive()) << "the server did not survive 'load x'";
    EXPECT_EQ(s->count("Hunter001 entered the game", m), 1) << "the bots did not come back after the load";
    EXPECT_EQ(s->count("Viper002 entered the game", m), 1);
    EXPECT_EQ(s->cvar("sx_count"), "2");
    /* and the game goes on: a level change after the load */
    m = s->mark();
    s->send("gamemap sxtest");
    s->waitFor("Viper002 entered the game", 15, m);
    EXPECT_TRUE(s->alive()) << "the server did not survive a gamemap after the load";
    EXPECT_EQ(s->cvar("sx_count"), "2");
}

/* the README's install with "+set proxy first" and a copy of serfmod as the
 * chained module: its own next module is the game directory's, which is
 * serfmod again; it must still reach the real game */
TEST_P(RealEngine, ProxyChainOfTwoSerfmodsRunsTheGame)
{
    std::vector<std::string> args = kDeathmatch;
    args.insert(args.end(), {"+set", "proxy", "first"});
    SERVE(2, args, [](Server &srv) {
        srv.copyFile(srv.builtLibrary("serfmod"), "proxy/first/" + srv.engine().libName, true);
        srv.addFile("proxy/.owned", "");
    });
    EXPECT_TRUE(s->alive());
    EXPECT_TRUE(s->command("sv @add hunter", "Hunter001 entered the game", 10)) << "no bot through the chain";
    EXPECT_TRUE(s->alive());
    EXPECT_EQ(s->cvar("sx_count"), "1");
}

/* a level change to a map that does not exist is an ERR_DROP: the engine
 * shuts the game down and goes on; a bot must not make it a second error */
TEST_P(RealEngine, GamemapToAMissingMapWithABotKeepsTheServer)
{
    SERVE(3, kDeathmatch);
    /* without bots the engine survives it: the baseline of the scenario
     * (Yamagi shuts the game down, q2pro refuses the missing map at once) */
    s->send("gamemap nosuchmap");
    sleepFor(1.5);
    ASSERT_TRUE(s->alive()) << "the engine does not survive a missing map even without bots";
    size_t m = s->mark();
    s->send(q2pro() ? "map sxtest force" : "map sxtest"); /* q2pro checks the map first: it never left */
    ASSERT_TRUE(s->waitFor("Sorvex launcher\\.cfg executed|execing bots/launcher|Execing bots/launcher", 15, m));

    ASSERT_TRUE(s->command("sv @add hunter", "Hunter001 entered the game", 10));
    m = s->mark();
    s->send("gamemap nosuchmap");
    sleepFor(1.5);
    EXPECT_TRUE(s->alive()) << "the server died on 'gamemap nosuchmap' with a bot in";
    EXPECT_EQ(s->count("recursive error", m), 0);
}

/* Yamagi's dedicated server never sets DebugGraph: a bot module calling
 * api_DebugGraph (tests/modules/tm_graph.cpp) must not crash it */
TEST_P(RealEngine, DebugGraphOnADedicatedServerIsHarmless)
{
    std::vector<std::string> args = kDeathmatch;
    args.insert(args.end(), {"+set", "sx_debug", "2"}); /* the module's own console lines */
    SERVE(4, args, [](Server &srv) {
        srv.copyFile(srv.builtLibrary("tm_graph"), "baseq2/bots/graph/pawnmod.so", true);
        srv.addFile("sorvex/bots/graph.bot", "[userinfo]\nname=Graph\nskin=male/grunt\n[botinfo]\nmodule=graph\n");
    });
    ASSERT_TRUE(s->command("sv @add graph", "Graph001 entered the game", 10));
    EXPECT_TRUE(s->waitFor("tm_graph: calling DebugGraph", 10)) << "the test module never thought";
    EXPECT_TRUE(s->waitFor("tm_graph: DebugGraph returned", 5));
    EXPECT_TRUE(s->alive()) << "api_DebugGraph crashed the server";
}

/* the bot admin whose client vanishes while signing on after a level change
 * never gets a ClientDisconnect (the engine calls it only for clients that
 * entered): the next player in his slot must not inherit the role */
TEST_P(RealEngine, AdminRoleDoesNotPassToTheNextPlayerOfASlot)
{
    SERVE(5, {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+set", "sx_password", "sesame", "+set",
              "timeout", "3"});
    Client &admin = client("Boss");
    ASSERT_TRUE(admin.start({"cmd sorvex sesame", "wait 20"}, {"--vanish-at-precache", "2"}));
    ASSERT_TRUE(s->waitFor("Boss is bot admin", 10));
    ASSERT_NO_FATAL_FAILURE(vanishInALevelChange(admin, "Boss"));

    Client &next = client("Next");
    ASSERT_TRUE(next.start({"wait 1", "cmd @add hunter", "wait 2", "cmd sorvex sesame", "wait 1",
                            "cmd @add viper", "wait 3", "disconnect"}));
    size_t n = s->mark();
    EXPECT_TRUE(s->waitFor("Next is bot admin", 15, n)) << "Next never got in or claimed the role";
    EXPECT_TRUE(s->waitFor("Viper00[0-9] entered the game", 8, n)) << "the admin's @add did nothing";
    EXPECT_EQ(s->count("Hunter00[0-9] entered the game", n), 0)
        << "Next ran an admin command before claiming the role: he inherited it from Boss";
    EXPECT_TRUE(s->alive());
}

/* a slot whose human dropped before entering is free again for bots */
TEST_P(RealEngine, SlotOfAPlayerWhoDroppedSigningOnIsFreeForBots)
{
    SERVE(6, {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+set", "timeout", "3"});
    Client &c = client("Ghost");
    ASSERT_TRUE(c.start({"wait 20"}, {"--vanish-at-precache", "1"}));
    ASSERT_TRUE(c.waitLog("vanished", 10));
    ASSERT_TRUE(s->waitFor(dropped("Ghost"), 12)) << "the server never dropped Ghost";
    sleepFor(2.5);

    size_t m = s->mark();
    s->send("sv @fill 2");
    s->waitFor("entered the game.*\n?", 5, m);
    sleepFor(2);
    EXPECT_EQ(s->count("entered the game", m), 2) << "@fill 2 on an empty 2-slot server";
    std::string stat = quakestat(s->port());
    EXPECT_EQ(serverRule(stat, "sx_count"), "2") << "quakestat:\n" << stat;
    EXPECT_TRUE(s->alive());
}

/* "be" and "guide" before the player entered the game are refused: the
 * game enters him once, as himself */
TEST_P(RealEngine, BeAndGuideBeforeEnteringAreRefused)
{
    std::vector<std::string> args = {"+set", "deathmatch", "1", "+set", "maxclients", "4", "+set", "sx_debug", "1"};
    if (q2pro())  /* q2pro drops game commands of clients not in the game unless told */
        args.insert(args.end(), {"+set", "sv_allow_unconnected_cmds", "1"});
    SERVE(7, args);
    Client &be = client("Early");
    ASSERT_TRUE(be.start({"wait 3"}, {"--before-begin", "be"}));
    ASSERT_TRUE(be.waitLog("before-begin be", 10));
    sleepFor(0.7);
    Client &guide = client("Guider");
    ASSERT_TRUE(guide.start({"wait 3"}, {"--before-begin", "guide"}));
    ASSERT_TRUE(guide.waitLog("connected$", 10));
    ASSERT_TRUE(be.waitLog("connected$", 5));
    sleepFor(1.5);
    EXPECT_EQ(s->count("Early entered the game"), 1) << "'be' before entering";
    EXPECT_EQ(s->count("Guider entered the game"), 1) << "'guide' before entering";
    EXPECT_EQ(s->cvar("sx_count"), "0");
    EXPECT_TRUE(s->alive());
}

/* a human in bot mode whose client vanishes during a level change: his
 * slot ends as a disconnect would, no bot left counted or frozen in it */
TEST_P(RealEngine, PlayerInBotModeDroppingDuringALevelChangeLeavesNoGhost)
{
    SERVE(8, {"+set", "deathmatch", "1", "+set", "maxclients", "4", "+set", "timeout", "3"});
    Client &c = client("Rider");
    ASSERT_TRUE(c.start({"wait 1", "cmd be", "wait 20"}, {"--vanish-at-precache", "2"}));
    ASSERT_TRUE(s->waitFor("Rider entered the game as a bot", 15));
    size_t gone = s->mark();
    ASSERT_NO_FATAL_FAILURE(vanishInALevelChange(c, "Rider"));
    /* his slot ends as his disconnect would end it: his bot plays on as an
     * ordinary bot, and enters the next level as the bots do */
    ASSERT_TRUE(s->waitFor("Rider disconnected", 10, gone)) << "the proxy never learnt Rider was gone";
    size_t next = s->mark();
    s->send("gamemap sxtest");
    EXPECT_TRUE(s->waitFor("bot001 entered the game", 10, next)) << "Rider's bot never entered the next level";
    EXPECT_EQ(s->cvar("sx_count"), "1");
    std::string stat = quakestat(s->port());
    EXPECT_EQ(serverRule(stat, "sx_count"), "1") << "quakestat:\n" << stat;

    size_t m = s->mark();
    s->send("sv @clear");
    sleepFor(1);
    /* the bot goes, and no body of Rider's comes back */
    EXPECT_EQ(s->count("bot001 disconnected", m), 1);
    EXPECT_EQ(s->count("entered the game", m), 0) << "@clear put a body without a player in the game";
    /* every slot is a bot's again */
    ASSERT_TRUE(s->alive());
    m = s->mark();
    s->send("sv @fill 4");
    sleepFor(5.5); /* the bots enter a second apart */
    EXPECT_EQ(s->count("entered the game", m), 4) << "@fill 4 on an empty 4-slot server";
    EXPECT_EQ(s->cvar("sx_count"), "4");
}

/* an admin command whose reply is long (many names) must not overflow the
 * admin's reliable message and drop him */
TEST_P(RealEngine, AdminCommandWithManyArgumentsKeepsTheAdmin)
{
    SERVE(9, {"+set", "deathmatch", "1", "+set", "maxclients", "4", "+set", "sx_password", "sesame"});
    std::string names;
    for (int i = 1; i <= 80; i++)
        names += " Nobody" + std::to_string(i);
    Client &admin = client("Boss");
    ASSERT_TRUE(admin.start({"cmd sorvex sesame", "wait 1", "cmd @remove" + names, "wait 2", "cmd @add hunter",
                             "wait 3", "disconnect"}));
    ASSERT_TRUE(s->waitFor("Boss is bot admin", 10));
    EXPECT_TRUE(s->waitFor("Hunter001 entered the game", 15)) << "the admin was gone before his next command";
    admin.wait(10);
    EXPECT_EQ(s->count("overflowed"), 0);
    EXPECT_EQ(admin.count("disconnected script"), 1) << "the admin did not stay to the end of his script";
    EXPECT_TRUE(s->alive());
}

/* what delivery's visibility memo reported at a level's end (sx_checkvis 1) */
struct MemoReport {
    unsigned answers = 0, engine = 0, checked = 0, differed = 1, forgotten = 0;
};

/* the report of the level a gamemap ends */
::testing::AssertionResult memoReportOfLevel(Server *s, const std::string &next, MemoReport *r)
{
    size_t m = s->mark();
    s->send("gamemap " + next);
    if (!s->waitFor("visibility memo: [0-9]+ answers", 10, m))
        return ::testing::AssertionFailure() << "no visibility memo report at the level's end";
    std::string text = s->consoleFrom(m);
    size_t at = text.find("visibility memo: ");
    if (sscanf(text.c_str() + at,
               "visibility memo: %u answers, %u engine tests, %u checked, %u differed, forgotten %u times",
               &r->answers, &r->engine, &r->checked, &r->differed, &r->forgotten) != 5)
        return ::testing::AssertionFailure() << text.substr(at, 160);
    return ::testing::AssertionSuccess();
}

/* Delivery asks the engine's PHS test once for each pair of places that
 * edicts' link data pin down; checked against the engine's own answer for
 * every pair on a map with two rooms and a door between them. */
TEST_P(RealEngine, VisibilityMemoAnswersAsTheEngineDoes)
{
    SERVE(14, {"+set", "deathmatch", "1", "+set", "maxclients", "16", "+set", "sx_checkvis", "1"});
    ASSERT_TRUE(s->command("sv @add * 12", "bot012 entered the game", 30));
    sleepFor(4);
    MemoReport r;
    ASSERT_TRUE(memoReportOfLevel(s, "sxtest", &r));
    EXPECT_GT(r.checked, 1000u) << "the memo answered too little to tell";
    EXPECT_EQ(r.differed, 0u) << r.checked << " answers checked";
    EXPECT_LT(r.engine, r.answers / 4) << "the engine was asked about most pairs";
    EXPECT_TRUE(s->alive());
}

/* The memo's answers outlast a frame but not a change of the areas'
 * connections, every answer checked against the engine's own, bots on both
 * sides of a door: on a map whose door opens and closes an area portal
 * every few seconds (a timer uses it), then on the same map with the door
 * shut for good when map_noareas joins every area. */
TEST_P(RealEngine, VisibilityMemoFollowsAreaPortals)
{
    std::string why, gen = SORVEX_SOURCE_DIR "/tests/real/sxportal_gen.py";
    std::string portal = compileTestMap(gen, "sxportal", &why), closed = compileTestMap(gen, "sxclosed", &why);
    if (portal.empty() || closed.empty())
        GTEST_SKIP() << why;
    SERVE(15, {"+set", "deathmatch", "1", "+set", "maxclients", "16", "+set", "sx_checkvis", "1"},
          [&](Server &sv) {
              ASSERT_TRUE(sv.copyFile(portal, sv.data() + "/baseq2/maps/sxportal.bsp", false));
              ASSERT_TRUE(sv.copyFile(closed, sv.data() + "/baseq2/maps/sxclosed.bsp", false));
          });
    MemoReport r;
    ASSERT_TRUE(memoReportOfLevel(s, "sxportal", &r));
    ASSERT_TRUE(s->command("sv @add * 12", "bot012 entered the game", 30));
    sleepFor(10);
    ASSERT_TRUE(memoReportOfLevel(s, "sxclosed", &r));
    EXPECT_GE(r.forgotten, 4u) << "the door's portal did not change the areas";
    EXPECT_GT(r.checked, 1000u) << "the memo answered too little to tell";
    EXPECT_EQ(r.differed, 0u) << r.checked << " answers checked with the door opening and closing";
    EXPECT_LT(r.engine, r.answers / 4) << "the engine was asked about most pairs";

    sleepFor(14); /* the bots come back one a second */
    s->send("set map_noareas 1");
    sleepFor(5);
    ASSERT_TRUE(memoReportOfLevel(s, "sxclosed", &r));
    EXPECT_GT(r.checked, 1000u) << "the memo answered too little to tell";
    EXPECT_EQ(r.differed, 0u) << r.checked << " answers checked across the change of map_noareas";
    EXPECT_TRUE(s->alive());
}

/* ---- the start forms of an operator's install ---- */

/* a path as a regular expression that matches it alone */
std::string literal(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c))
            out += '\\';
        out += c;
    }
    return out;
}

/* the save files of bots of the module "saver" in a directory */
std::vector<std::string> saverSaves(const std::string &dir)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (std::regex_match(name, std::regex("saver[0-9]{3}\\.bsv")))
            found.push_back(name);
    }
    return found;
}

/* a bot module that writes its save (tests/real/rt_saver.cpp) and a profile
 * that runs it, beside the install's own module and profiles */
void addSaver(Server &srv, const std::string &profileTree)
{
    ASSERT_TRUE(srv.copyFile(srv.builtLibrary("rt_saver"), "baseq2/bots/saver/pawnmod.so", true));
    ASSERT_TRUE(srv.addFile(profileTree + "/sorvex/bots/saver.bot",
                            "[userinfo]\nname=Saver\nskin=male/grunt\n[botinfo]\nmodule=saver\n"));
}

struct FormCase {
    const char *engine;
    StartForm form;
    const char *name;
    int scenario; /* the port in the engine's block */
};

const FormCase kForms[] = {
    {"yamagi", StartForm::Plain, "yamagi_readme", 10},
    {"yamagi", StartForm::Datadir, "yamagi_datadir", 11},
    {"yamagi", StartForm::BasedirCvar, "yamagi_basedir", 12},
    {"q2pro", StartForm::Plain, "q2pro_installed", 10},
    {"q2pro", StartForm::Libdir, "q2pro_libdir", 11},
    {"q2pro", StartForm::LibdirSplit, "q2pro_libdir_split", 12},
};

void PrintTo(const FormCase &f, std::ostream *os)
{
    *os << f.name;
}

class StartForms : public ServerFixture, public ::testing::WithParamInterface<FormCase> {};

/* An operator's install (both library names side by side, the install's
 * own permissions) started in one of the engine's forms: the engine loads
 * the installed proxy, the proxy loads the real game once and finds the
 * profiles, the bot modules and sorvex.ini of the install, the launcher
 * runs, bots play, and a bot's save lands in the tree of the install. */
TEST_P(StartForms, OperatorInstallFindsItsFilesAndBotsPlay)
{
    const FormCase &f = GetParam();
    /* where the install's data lies: its own tree but for the split one */
    auto dataTree = [&f](Server &srv) { return f.form == StartForm::LibdirSplit ? srv.data() : srv.base(); };
    SERVE_WITH(serveOn(f.engine, f.form, f.scenario, kDeathmatch, [&](Server &srv) { addSaver(srv, dataTree(srv)); }));
    const std::string lib = s->engine().libName;
    const std::string tree = dataTree(*s);
    /* the proxy names its files by basedir: "." when Yamagi runs in the base directory */
    bool dot = f.form == StartForm::Plain && !s->engine().q2pro;
    const std::string named = dot ? "." : tree;
    const std::string gameTree = dot ? "." : s->base();

    if (s->engine().q2pro) { /* q2pro says which file it loaded */
        EXPECT_EQ(s->count("^Loaded game library from " + literal(s->base() + "/sorvex/" + lib) + "$"), 1)
            << "q2pro did not load the installed proxy";
    }
    EXPECT_EQ(s->count("^==== Init \\(Sorvex\\) ====$"), 1) << "the proxy did not start the game";
    EXPECT_EQ(s->count("^Sorvex v[0-9]"), 1) << "a second copy of the proxy was loaded as the next module";
    EXPECT_EQ(s->count("^\\.\\.\\.loading default game module \"" + literal(gameTree + "/baseq2/" + lib) + "\": ok$"), 1)
        << "the proxy did not load the real game of the install's tree";
    EXPECT_EQ(s->count("^reading \"" + literal(named + "/sorvex/sorvex.ini") + "\""), 1) << "sorvex.ini not read";
    /* the tree of the library stands in for a basedir that lacks the install */
    bool fallback = f.form == StartForm::Datadir || f.form == StartForm::Libdir || f.form == StartForm::LibdirSplit;
    std::string told = "^Sorvex: basedir \"" + literal(f.form == StartForm::Datadir ? "." : s->data()) +
                       "\" lacks some of its files: using \"" + literal(s->base()) + "\", the tree this library is in$";
    EXPECT_EQ(s->count(told), fallback ? 1 : 0);

    size_t m = s->mark();
    s->send("sv @add hunter saver");
    EXPECT_TRUE(s->waitFor("^Hunter001 entered the game$", 10, m)) << "no bot from the installed profile hunter.bot";
    EXPECT_TRUE(s->waitFor("^Saver001 entered the game$", 10, m)) << "no bot of the added module";
    EXPECT_EQ(s->cvar("sx_count"), "2");
    EXPECT_EQ(serverRule(quakestat(s->port()), "sx_count"), "2");
    EXPECT_TRUE(s->command("sv @remove Saver001", "^Saver001 disconnected$", 10));
    const std::string saves = tree + "/sorvex/save/bots";
    EXPECT_EQ(saverSaves(saves), std::vector<std::string>{"saver001.bsv"}) << "no save file in " << saves;
    EXPECT_EQ(s->count("can't write to"), 0);
    EXPECT_TRUE(s->alive());
}

std::string formName(const ::testing::TestParamInfo<FormCase> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Engines, StartForms, ::testing::ValuesIn(kForms), formName);

/* A root-owned install: the server user cannot write the save directory.
 * The bots play on, and the console says once where their saves are lost. */
TEST_P(RealEngine, UnwritableSaveDirectoryIsNamedOnce)
{
    SERVE(13, kDeathmatch, [](Server &srv) {
        addSaver(srv, srv.base());
        /* made last: adding a file hands the whole base to the server user */
        std::string save = srv.base() + "/sorvex/save";
        std::filesystem::create_directories(save);
        ASSERT_EQ(chmod(save.c_str(), geteuid() == 0 ? 0755 : 0555), 0);
        ASSERT_EQ(chown(save.c_str(), geteuid(), getegid()), 0);
    });
    const std::string saves = (q2pro() ? s->base() : std::string(".")) + "/sorvex/save/bots";
    size_t m = s->mark();
    s->send("sv @add saver saver");
    EXPECT_TRUE(s->waitFor("^Saver002 entered the game$", 10, m));
    EXPECT_TRUE(s->command("sv @clear", "^Saver002 disconnected$", 10));
    EXPECT_EQ(s->count("^botSavePath: can't write to \"" + literal(saves) + "\": bots lose what they save there$"), 1);
    EXPECT_TRUE(saverSaves(s->base() + "/sorvex/save/bots").empty());
    EXPECT_TRUE(s->alive());
}

INSTANTIATE_TEST_SUITE_P(Engines, RealEngine, ::testing::Values("yamagi", "q2pro"), engineName);
INSTANTIATE_TEST_SUITE_P(Engines, Smoke, ::testing::Values("yamagi", "q2pro", "yamagi_i386", "yamagi_win32"), engineName);

}  // namespace
