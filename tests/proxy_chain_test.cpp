/*
 * proxy_chain_test.cpp -- the module entry: the proxy chain, the choice of
 * the next module and the loader's fallbacks, the patched export table,
 * and a whole session that must look the same to the engine with and
 * without the proxy in between.
 *
 * The chain cases run the static proxy of the test program as the first
 * module (its own file name is unknown, so it loads modules named
 * serfmod.so) and real copies of the built serfmod.so as the proxies of
 * the chain under <base>/proxy/<name>/serfmod.so.
 */
#include "fixture.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cvars.h"
#include "proxy.h"
#include "tables.h"

namespace {

std::string replaceAll(std::string s, const std::string &from, const std::string &to)
{
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

int countOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

/* every fragment appears, in this order */
::testing::AssertionResult inOrder(const std::string &text, const std::vector<std::string> &fragments)
{
    size_t at = 0;
    for (const std::string &f : fragments) {
        size_t p = text.find(f, at);
        if (p == std::string::npos)
            return ::testing::AssertionFailure() << "missing (in order): \"" << f << "\"\nconsole:\n" << text;
        at = p + f.size();
    }
    return ::testing::AssertionSuccess();
}

const char BANNER[] = "\nSorvex v0.02 ALPHA\n\n";

class ChainTest : public ServerTest {
  protected:
    /* the static proxy as the engine's game module, without `game` set
     * unless args set it */
    void startInProcess(std::vector<std::string> args)
    {
        std::vector<std::string> all = {"+set", "basedir", base()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<const char *> argv;
        for (const std::string &a : all)
            argv.push_back(a.c_str());
        eng_setGameAPI(GetGameAPI);
        eng_init((int)argv.size(), argv.data());
        eng_execute("map q2dm1");
        eng_frame();
    }
    void installProxy(const std::string &name)
    {
        ASSERT_FALSE(serfmodFile().empty());
        ASSERT_TRUE(copyFile(serfmodFile(), base() + "/proxy/" + name + "/serfmod" LIB_SUFFIX));
    }
    std::string expand(const std::string &s) { return replaceAll(s, "{base}", base()); }
};

std::string proxyLine(const std::string &name, bool ok)
{
    return "...loading proxy module \"{base}/proxy/" + name + "/serfmod" LIB_SUFFIX "\": " + (ok ? "ok\n" : "failed\n");
}
std::string gameLine(const std::string &dir, bool ok)
{
    return "...loading game module \"{base}/" + dir + "/serfmod" LIB_SUFFIX "\": " + (ok ? "ok\n" : "failed\n");
}
const std::string DEFAULT_OK = "...loading default game module \"{base}/baseq2/serfmod" LIB_SUFFIX "\": ok\n";

struct ChainCase {
    const char *label;
    std::string proxy;
    std::string game;
    std::vector<std::string> proxies;  /* real serfmod copies under proxy/ */
    std::vector<std::string> gamedirs; /* game module copies as <dir>/serfmod.so */
    std::vector<std::string> expected; /* console fragments, in order */
    std::vector<std::string> absent;
    int banners;  /* modules of ours that ran GetGameAPI */
    int loops;    /* loop warnings */
};

const std::string LONG_NAME(200, 'p');
const std::string LONG_REST = "first:" + std::string(130, 'r');

const std::vector<ChainCase> chainCases = {
    {"nothing set: the default game module", "", "", {}, {}, {DEFAULT_OK}, {"failed", "proxy module"}, 1, 0},
    {"game set: its directory's module", "", "ctf", {}, {"ctf"}, {gameLine("ctf", true)}, {"default game module"}, 1,
     0},
    {"game module missing: the default follows", "", "ctf", {}, {}, {gameLine("ctf", false), DEFAULT_OK}, {}, 1, 0},
    {"one proxy: it loads the game", "first", "", {"first"}, {}, {proxyLine("first", true), BANNER, DEFAULT_OK}, {},
     2, 0},
    {"two proxies, in chain order", "first:second", "", {"first", "second"}, {},
     {proxyLine("first", true), proxyLine("second", true), DEFAULT_OK}, {}, 3, 0},
    {"missing proxy: the game of `game`", "first", "ctf", {}, {"ctf"},
     {proxyLine("first", false), gameLine("ctf", true)}, {"default game module"}, 1, 0},
    {"a loop ends the chain after the first", "first:second:first", "", {"first", "second"}, {},
     {"Warning: found a loop in proxy chain!\n", proxyLine("first", true), DEFAULT_OK}, {"proxy/second"}, 2, 1},
    {"a longer name is no repetition", "first:xfirst", "", {"first", "xfirst"}, {},
     {proxyLine("first", true), proxyLine("xfirst", true), DEFAULT_OK}, {}, 3, 0},
    {"'..' makes the module load the game", "first:..:third", "", {"first", "third"}, {},
     {proxyLine("first", true), DEFAULT_OK}, {"proxy/third"}, 2, 0},
    {"an empty first element loads the game", ":first", "", {"first"}, {}, {DEFAULT_OK}, {"proxy module"}, 1, 0},
    {"an element with '/' loads the default", "a/b", "ctf", {}, {"ctf"}, {DEFAULT_OK},
     {"proxy module", "loading game module"}, 1, 0},
    {"an element with '\\' loads the default", "a\\b", "", {}, {}, {DEFAULT_OK}, {"proxy module"}, 1, 0},
    {"an over-long path is refused", LONG_NAME, "", {}, {},
     {"loadGameModule: path too long - \"{base}/proxy/ppp", DEFAULT_OK}, {"proxy module"}, 1, 0},
    {"an over-long rest of the chain is refused", LONG_REST, "", {"first"}, {},
     {"rest of the chain too long", DEFAULT_OK}, {"proxy module"}, 1, 0},
};

TEST_F(ChainTest, ChainAndFallbacks)
{
    for (const ChainCase &k : chainCases) {
        SCOPED_TRACE(k.label);
        for (const std::string &p : k.proxies)
            installProxy(p);
        for (const std::string &d : k.gamedirs)
            ASSERT_TRUE(copyFile(gameFile(), base() + "/" + d + "/serfmod" LIB_SUFFIX));

        std::vector<std::string> args;
        if (!k.proxy.empty())
            args.insert(args.end(), {"+set", "proxy", k.proxy});
        if (!k.game.empty())
            args.insert(args.end(), {"+set", "game", k.game});
        startInProcess(args);

        std::string con = console();
        std::vector<std::string> expected;
        for (const std::string &f : k.expected)
            expected.push_back(expand(f));
        EXPECT_TRUE(inOrder(con, expected));
        for (const std::string &a : k.absent)
            EXPECT_EQ(con.find(expand(a)), std::string::npos) << "unexpected \"" << a << "\" in:\n" << con;
        EXPECT_EQ(countOf(con, BANNER), k.banners) << con;
        EXPECT_EQ(countOf(con, "found a loop"), k.loops) << con;

        /* the chain is consumed once it has returned, and the game runs */
        EXPECT_STREQ(eng_cvarString("nextproxy"), "");
        ASSERT_TRUE(eng_running()) << eng_lastError();
        int c = join("alice");
        EXPECT_GE(c, 0);
        eng_frames(3);
        EXPECT_NE(console().find("alice entered the game"), std::string::npos);

        eng_quit();
        EXPECT_EQ(console().find("blocks still held"), std::string::npos) << console();
        EXPECT_TRUE(eng_faults().empty());
        std::error_code ec;
        std::filesystem::remove_all(base() + "/proxy", ec);
        ASSERT_FALSE(ec) << ec.message();
        std::filesystem::remove_all(base() + "/ctf", ec);
        ASSERT_FALSE(ec) << ec.message();
    }
}

/* A module that ignores nextproxy (a game named as a proxy) leaves the end
 * marker behind; the proxy clears it itself. */
TEST_F(ChainTest, EndMarkerClearedWhenTheNextModuleIgnoresIt)
{
    ASSERT_TRUE(copyFile(gameFile(), base() + "/proxy/first/serfmod" LIB_SUFFIX));
    startInProcess({"+set", "proxy", "first"});
    EXPECT_TRUE(inOrder(console(), {expand(proxyLine("first", true))}));
    EXPECT_STREQ(eng_cvarString("nextproxy"), "");
    EXPECT_TRUE(eng_running());
}

/* Installed the way operators do it (<basedir>/sorvex/game.so with game
 * sorvex), the proxy's first candidate is its own file: it must not load
 * itself, and goes on to the default game module. */
TEST_F(ChainTest, ProxyDoesNotLoadItself)
{
    startServer({}, PROXIED_FILE);
    EXPECT_TRUE(inOrder(console(), {expand("...loading game module \"{base}/sorvex/" GAME_LIBRARY "\": failed\n"),
                                    expand("...loading default game module \"{base}/baseq2/" GAME_LIBRARY "\": ok\n")}));
    EXPECT_EQ(countOf(console(), BANNER), 1);
    ASSERT_TRUE(eng_running()) << eng_lastError();
    EXPECT_GE(join("alice"), 0);
}

/* The same file reached through another name (a hard link as a proxy of
 * the chain) is the same library, and just as much a failed candidate. */
TEST_F(ChainTest, ProxyDoesNotLoadItselfThroughALink)
{
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::create_directories(base() + "/proxy/self", ec)) << ec.message();
    ASSERT_EQ(link((base() + "/sorvex/" GAME_LIBRARY).c_str(), (base() + "/proxy/self/" GAME_LIBRARY).c_str()), 0);
    startServer({"+set", "proxy", "self"}, PROXIED_FILE);
    EXPECT_TRUE(inOrder(console(), {expand("...loading proxy module \"{base}/proxy/self/" GAME_LIBRARY "\": failed\n"),
                                    expand("...loading game module \"{base}/sorvex/" GAME_LIBRARY "\": failed\n"),
                                    expand("...loading default game module \"{base}/baseq2/" GAME_LIBRARY "\": ok\n")}));
    EXPECT_EQ(countOf(console(), BANNER), 1);
    EXPECT_TRUE(eng_running()) << eng_lastError();
}

TEST_F(ChainTest, NoGameModuleIsFatal)
{
    ASSERT_EQ(unlink((base() + "/baseq2/serfmod" LIB_SUFFIX).c_str()), 0);
    startInProcess({"+set", "game", "ctf"});
    EXPECT_TRUE(inOrder(console(), {expand(gameLine("ctf", false)),
                                    expand("...loading default game module \"{base}/baseq2/serfmod" LIB_SUFFIX "\": failed\n")}));
    EXPECT_STREQ(eng_lastError(), "game module not found");
    EXPECT_FALSE(eng_running());
}

TEST_F(ChainTest, ModuleWithoutGameAPIIsFatal)
{
    ASSERT_FALSE(pawnmodFile().empty());
    ASSERT_TRUE(copyFile(pawnmodFile(), base() + "/baseq2/serfmod" LIB_SUFFIX));
    startInProcess({});
    EXPECT_TRUE(inOrder(console(), {expand(DEFAULT_OK)}));
    EXPECT_STREQ(eng_lastError(), "can't get game API");
    EXPECT_FALSE(eng_running());
}

/* The engine gets the game's own table, with the proxy's twelve entries in
 * it and everything else the game's. */
TEST_F(ChainTest, EngineGetsTheGamesOwnTablePatched)
{
    startServer({}, PROXIED_INPROCESS);
    ASSERT_TRUE(eng_running());
    game_export_t *ge = eng_game();
    ASSERT_EQ(ge, game_export);
    EXPECT_EQ(ge->Init, &Init);
    EXPECT_EQ(ge->Shutdown, &Shutdown);
    EXPECT_EQ(ge->SpawnEntities, &SpawnEntities);
    EXPECT_EQ(ge->ReadLevel, &ReadLevel);
    EXPECT_EQ(ge->ClientConnect, &ClientConnect);
    EXPECT_EQ(ge->ClientBegin, &ClientBegin);
    EXPECT_EQ(ge->ClientUserinfoChanged, &ClientUserinfoChanged);
    EXPECT_EQ(ge->ClientDisconnect, &ClientDisconnect);
    EXPECT_EQ(ge->ClientCommand, &ClientCommand);
    EXPECT_EQ(ge->ClientThink, &ClientThink);
    EXPECT_EQ(ge->RunFrame, &RunFrame);
    EXPECT_EQ(ge->ServerCommand, &ServerCommand);
    EXPECT_EQ(ge->WriteGame, game_export_saved.WriteGame);
    EXPECT_EQ(ge->ReadGame, game_export_saved.ReadGame);
    EXPECT_EQ(ge->WriteLevel, game_export_saved.WriteLevel);
    EXPECT_NE(game_export_saved.RunFrame, &RunFrame);
    EXPECT_EQ(game_export_saved.apiversion, ge->apiversion);

    /* the game's own data members stay live for the engine */
    int before = ge->num_edicts;
    EXPECT_GE(join("alice"), 0);
    eng_frames(2);
    EXPECT_EQ(eng_game()->num_edicts, game_export->num_edicts);
    EXPECT_GE(game_export->num_edicts, before);
}

/* ---- the proxy is invisible to the engine and the clients ---- */

struct Recording {
    std::vector<std::string> calls;
    std::vector<std::vector<std::string>> received; /* per client, one line per message */
    std::string console;
};

std::string describe(const eng_msg_t &m)
{
    std::string s = std::to_string(m.kind) + "|" + std::to_string(m.level) + "|" + std::to_string(m.reliable) + "|" +
                    std::to_string(m.frame) + "|" + m.text;
    for (const std::string &w : m.writes)
        s += "|" + w;
    return s;
}

/* the console without what the proxy itself prints */
std::string withoutProxyLines(const std::string &con)
{
    static const char *const own[] = {"Sorvex v0.02 ALPHA", "...loading ", "==== Init (Sorvex) ====",
                                      "=== Shutdown (Sorvex) ===", "couldn't exec bots/launcher.cfg",
                                      "LoadLibrary ("};
    std::string out, line;
    size_t p = 0;
    while (p < con.size()) {
        size_t e = con.find('\n', p);
        line = con.substr(p, e == std::string::npos ? std::string::npos : e - p);
        p = e == std::string::npos ? con.size() : e + 1;
        bool skip = line.empty();
        for (const char *o : own)
            if (line.find(o) != std::string::npos)
                skip = true;
        if (!skip)
            out += line + "\n";
    }
    return out;
}

class TransparencyTest : public ServerTest {
  protected:
    Recording session(Mode mode)
    {
        writeFile("baseq2/maps/q2dm2.ent",
                  "// model *1 100 100 0 140 140 64\n"
                  "{ \"classname\" \"worldspawn\" }\n"
                  "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 0 24\" }\n"
                  "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"200 0 24\" }\n"
                  "{ \"classname\" \"func_door\" \"model\" \"*1\" }\n");
        startServer({"+set", "maxclients", "4", "+set", "timelimit", "0.2"}, mode);
        int a = join("alice");
        int b = join("bob", "\\skin\\female/athena");
        EXPECT_GE(a, 0);
        EXPECT_GE(b, 0);
        usercmd_t cmd{};
        cmd.msec = 100;
        cmd.forwardmove = 200;
        cmd.angles[1] = 4000;
        eng_move(a, &cmd);
        eng_frames(5);
        say(a, "say hello 100% there");
        say(b, "score");
        say(b, "inven");
        say(a, "centerme");
        say(a, "players");
        say(b, "bogus");
        eng_userinfo(b, "\\name\\robert\\skin\\male/grunt\\hand\\1");
        sv("whatever");
        eng_frames(30);
        say(b, "kill");
        eng_frames(100); /* past the time limit: the scoreboard */
        eng_execute("gamemap q2dm2");
        eng_frames(45);
        say(a, "say_team on the new map");
        eng_stop(a);
        eng_disconnect(b);
        eng_frames(5);
        eng_quit();

        Recording r;
        r.calls = eng_calls();
        for (int c = 0; c < 2; c++) {
            std::vector<std::string> lines;
            for (const eng_msg_t &m : eng_received(c))
                lines.push_back(describe(m));
            r.received.push_back(lines);
        }
        r.console = withoutProxyLines(eng_console());
        EXPECT_TRUE(eng_faults().empty());
        return r;
    }
};

TEST_F(TransparencyTest, SameSessionWithAndWithoutProxy)
{
    Recording direct = session(DIRECT);
    Recording proxied = session(PROXIED_FILE);

    ASSERT_FALSE(direct.calls.empty());
    EXPECT_NE(direct.console.find("Timelimit hit"), std::string::npos) << direct.console;
    EXPECT_EQ(proxied.calls, direct.calls);
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(direct.received[c].empty());
        EXPECT_EQ(proxied.received[c], direct.received[c]);
    }
    EXPECT_EQ(proxied.console, direct.console);
}

} // namespace
