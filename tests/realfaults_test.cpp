/*
 * realfaults_test.cpp -- what real servers do to the proxy and what a real
 * server operator met on the first day: loading a saved game, a proxy
 * chain falling back to the engine's proxy, a level that fails to load
 * with bots in the game, a dedicated server without a debug graph, humans
 * who leave before they enter the game (during a connect or a level
 * change, with no ClientDisconnect), be and guide before entering, and a
 * command whose replies would overflow a client.
 */
#include "admin_fixture.h"

#include <cstdlib>
#include <string>

#ifdef SORVEX_HAVE_CORE
#include "bots.h"
#include "cvars.h"
#include "proxy.h"
#include "tables.h"
#endif

class RealSequenceTest : public AdminTest {
  protected:
    /* a client that connects but has not entered the game */
    int connectOnly(const std::string &name)
    {
        std::string info = "\\name\\" + name + "\\skin\\male/grunt\\hand\\0";
        int c = eng_connect(info.c_str());
        if (c >= 0)
            eng_hold(c, 1);
        return c;
    }
};

/* The real game's ReadGame frees every TAG_GAME block: the proxy's tables
 * must not be among them, and the server goes on with bots after it. */
TEST_F(RealSequenceTest, LoadingASavedGameLeavesTheProxysMemoryAlone)
{
    /* a listen server writes the game at every level change */
    startServer({"+set", "maxclients", "4", "+set", "sx_password", "secret"});
    sv("@add");
    ASSERT_TRUE(settle(1));
    eng_execute("gamemap q2dm2");
    frames(60);
    ASSERT_TRUE(fileExists("sorvex/save/current/game.ssv"));

    int before = eng_tagBlocks(TAG_SORVEX);
    eng_execute("load q2dm2");
    ASSERT_TRUE(eng_running()) << eng_lastError();
    EXPECT_GT(eng_tagBlocks(TAG_SORVEX), 0) << "the proxy's tables survive the game's ReadGame";
    EXPECT_LE(eng_tagBlocks(TAG_SORVEX), before);

    /* the bot comes back as after a level change, after the longer wait of
     * a loaded game, with its name; and the server goes on serving bots */
    frames(100);
    EXPECT_EQ(botCount(), 0);
    ASSERT_TRUE(waitBots(1)) << console();
    EXPECT_NE(console().find("bots back with the loaded game: 1\n"), std::string::npos) << console();
    EXPECT_NE(console().find("bot001 entered the game\n"), std::string::npos) << console();
    sv("@add");
    EXPECT_TRUE(settle(2)) << console();
    /* a new game that is no load brings nobody back */
    eng_execute("map q2dm1");
    frames(200);
    EXPECT_EQ(botCount(), 0);
}

/* A chained proxy whose own chain ends falls back to the game directory's
 * module: the engine's proxy, which is still setting up. */
TEST_F(RealSequenceTest, ChainedProxyDoesNotLoadTheEnginesProxyAgain)
{
    ASSERT_TRUE(copyFile(serfmodFile(), base() + "/proxy/first/" GAME_LIBRARY));
    startServer({"+set", "proxy", "first", "+set", "dedicated", "1", "+set", "maxclients", "4"});
    ASSERT_TRUE(eng_running()) << eng_lastError();
    EXPECT_EQ(countOf(console(), "Sorvex v0.02"), 2) << console();
    EXPECT_NE(console().find("...loading game module \"" + base() + "/sorvex/" GAME_LIBRARY "\": failed\n"),
              std::string::npos)
        << console();
    EXPECT_NE(console().find("...loading default game module \"" + base() + "/baseq2/" GAME_LIBRARY "\": ok\n"),
              std::string::npos)
        << console();
    sv("@add");
    EXPECT_TRUE(settle(1)) << console();
}

/* gamemap to a level that does not exist: the engine's error shuts the game
 * down, the bots leave, and what the game sends for them must not make the
 * engine fail again on the missing map (that would end the process). */
TEST_F(RealSequenceTest, LevelThatFailsToLoadWithBotsLeavesTheServerUp)
{
    startDedicated();
    sv("@add * 2");
    ASSERT_TRUE(settle(2));
    eng_execute("gamemap nosuchmap");
    EXPECT_EQ(std::string(eng_lastError()), "Couldn't load maps/nosuchmap.bsp");
    EXPECT_FALSE(eng_running());
    EXPECT_NE(console().find("bot001 disconnected\n"), std::string::npos) << console();

    eng_execute("map q2dm1");
    frames(1);
    ASSERT_TRUE(eng_running()) << eng_lastError();
    sv("@add");
    EXPECT_TRUE(settle(1));
}

#ifdef SORVEX_HAVE_CORE
/* Yamagi's dedicated server leaves the debug graph unset. */
TEST_F(RealSequenceTest, DebugGraphIsNeverCalledOnADedicatedServer)
{
    for (int dedicated : {1, 0}) {
        SCOPED_TRACE(dedicated);
        startServer({"+set", "dedicated", dedicated ? "1" : "0", "+set", "sx_debug", "2"}, PROXIED_INPROCESS);
        ASSERT_EQ(engine_import.DebugGraph == nullptr, dedicated == 1);
        sv("@add");
        ASSERT_TRUE(settle(1));
        int before = eng_debugGraphs();
        selectBot(1);
        api_DebugGraph(1.0f, 2);
        selectBot(0);
        EXPECT_EQ(eng_debugGraphs() - before, dedicated ? 0 : 1);
        eng_quit();
    }
}

/* q2pro tells the game of every client that leaves when asked through
 * g_features; one that never entered the game is not the game's business. */
TEST_F(RealSequenceTest, DepartureOfAClientThatNeverEnteredReachesOnlyTheProxy)
{
    startDedicated("secret", {"+set", "maxclients", "2"}, PROXIED_INPROCESS);
    EXPECT_EQ((int)eng_cvar("g_features")->value & GMF_WANT_ALL_DISCONNECTS, GMF_WANT_ALL_DISCONNECTS);
    int c = connectOnly("Leaver");
    ASSERT_EQ(c, 0);
    clearConsole();
    eng_game()->ClientDisconnect(eng_edict(c + 1));
    EXPECT_EQ(console().find("Leaver disconnected"), std::string::npos) << "the game never had him";
    eng_timeout(c);
    sv("@add * 2");
    EXPECT_TRUE(settle(2));
}
#endif

/* A bot admin who leaves while signing on to a new level gets no
 * ClientDisconnect: the next player of his slot must not inherit the role. */
TEST_F(RealSequenceTest, BotAdminRoleEndsWithAnAdminWhoLeftBeforeEntering)
{
    startDedicated();
    int a = admin("Admin");
    ASSERT_EQ(a, 0);
    EXPECT_NE(ask(a, "@select").find("current bot is #0"), std::string::npos) << "he is bot admin";
    eng_hold(a, 1);
    eng_execute("gamemap q2dm2");
    frames(5);
    eng_timeout(a);
    int b = join("Next");
    ASSERT_EQ(b, 0) << "the next player takes the slot";
    frames(2);
    EXPECT_EQ(ask(b, "@select").find("current bot is"), std::string::npos);
    say(b, "@add");
    frames(60);
    EXPECT_EQ(botCount(), 0);
}

/* A human who times out before entering leaves his slot taken for the
 * proxy unless it learns he is gone: within the engine's timeout. */
TEST_F(RealSequenceTest, SlotOfAHumanWhoLeftWhileConnectingIsFreeAgain)
{
    startDedicated("secret", {"+set", "maxclients", "2", "+set", "timeout", "5"});
    int c = connectOnly("Leaver");
    ASSERT_GE(c, 0);
    frames(2);
    eng_timeout(c);
    frames(80); /* the engine's 5 seconds and a margin */
    EXPECT_NE(console().find("client 0 left without entering the game\n"), std::string::npos) << console();
    sv("@add * 2");
    EXPECT_TRUE(settle(2)) << "bots: " << botCount();
}

/* be and guide hand over a body in the game: not before the player is in it. */
TEST_F(RealSequenceTest, BeAndGuideWaitUntilThePlayerIsInTheGame)
{
    for (const char *command : {"be", "guide"}) {
        SCOPED_TRACE(command);
        startDedicated("secret", {"+set", "sx_debug", "1"});
        int c = connectOnly("Early");
        ASSERT_GE(c, 0);
        frames(45);
        EXPECT_EQ(ask(c, command), std::string(command) + ": you are not in the game\n");
        frames(30);
        EXPECT_EQ(botCount(), 0);
        eng_hold(c, 0);
        eng_begin(c);
        frames(30);
        EXPECT_EQ(countOf(console(), "entered the game"), 1) << console();
        EXPECT_EQ(botCount(), 0);
        eng_quit();
    }
}

/* A human in bot mode who leaves during a level change: his bot becomes an
 * ordinary bot and enters; removing bots never brings the departed human
 * back as a body in the game. */
TEST_F(RealSequenceTest, HumanInBotModeWhoLeavesDuringALevelChangeLeavesNoGhost)
{
    startDedicated("secret", {"+set", "timeout", "5"});
    int c = join("Bob");
    ASSERT_GE(c, 0);
    frames(45);
    say(c, "be");
    frames(2);
    ASSERT_EQ(botCount(), 1);

    eng_hold(c, 1);
    eng_execute("gamemap q2dm2");
    frames(3);
    eng_timeout(c);
    frames(120);
    EXPECT_NE(console().find("Bob disconnected\n"), std::string::npos) << console();
    ASSERT_EQ(botCount(), 1);
    edict_t *body = eng_edict(c + 1);
    EXPECT_TRUE(body && body->inuse) << "the bot plays on as an ordinary bot";

    clearConsole();
    sv("@clear");
    frames(10);
    EXPECT_EQ(botCount(), 0);
    EXPECT_EQ(console().find("Bob entered the game"), std::string::npos) << console();
    EXPECT_FALSE(eng_edict(c + 1)->inuse) << "no phantom body";
}

/* Removing the bot of a human who is still signing on hands him no body
 * now; he enters as himself when he comes. */
TEST_F(RealSequenceTest, RemovingTheBotOfASigningOnHumanLetsHimEnterAsHimself)
{
    startDedicated();
    int c = join("Bob");
    frames(45);
    say(c, "be");
    frames(2);
    ASSERT_EQ(botCount(), 1);
    eng_hold(c, 1);
    eng_execute("gamemap q2dm2");
    frames(50);
    clearConsole();
    sv("@clear");
    frames(5);
    EXPECT_EQ(botCount(), 0);
    EXPECT_EQ(console().find("Bob entered the game"), std::string::npos) << console();
    eng_hold(c, 0);
    eng_begin(c);
    frames(3);
    EXPECT_EQ(countOf(console(), "Bob entered the game"), 1) << console();
    EXPECT_EQ(eng_clientState(c), ENG_CS_SPAWNED);
    EXPECT_TRUE(eng_edict(c + 1)->inuse);
}

/* One reply per argument must not overflow the issuer's reliable buffer:
 * he stays and gets every reply over the next frames. */
TEST_F(RealSequenceTest, ManyRepliesToOneCommandDoNotDropTheIssuer)
{
    startDedicated();
    int a = admin("Admin");
    std::string line = "@remove";
    for (int i = 0; i < 70; i++) /* a command line holds 80 words */
        line += " nobody_by_this_name_" + std::to_string(i);
    take(a);
    say(a, line);
    std::string heard = take(a);
    for (int i = 0; i < 20; i++) {
        frames(1);
        heard += take(a);
    }
    EXPECT_EQ(eng_clientState(a), ENG_CS_SPAWNED) << console();
    EXPECT_EQ(console().find("overflowed"), std::string::npos) << console();
    EXPECT_EQ(countOf(heard, "no such bot - nobody_by_this_name_"), 70);
    EXPECT_NE(heard.find("no such bot - nobody_by_this_name_69\n"), std::string::npos);
}
