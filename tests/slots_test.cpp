/*
 * slots_test.cpp -- the client slots the engine holds, on the stand-in
 * engine (which, as Yamagi does, never tells the game of a client that
 * leaves before he entered): a human who signs on slowly never plays a
 * bot's body, and what bots are told of a level's name.  (The bodies a
 * saved level brings back are the real game's: tests/real/levels_test.cpp.)
 */
#include "admin_fixture.h"

#include <string>
#include <vector>

class SlotsTest : public AdminTest {
  protected:
    /* a client that connects and holds in the sign-on */
    int connectOnly(const std::string &name)
    {
        std::string info = "\\name\\" + name + "\\skin\\male/grunt\\hand\\0";
        int c = eng_connect(info.c_str());
        if (c >= 0)
            eng_hold(c, 1);
        return c;
    }
    /* the game's entity of client slot c is in use (a body in the game) */
    bool bodyInUse(int c) { return eng_edict(c + 1)->inuse != 0; }
    /* the value of "mapname" in the server info settings for bots */
    std::string botsMapname()
    {
        std::string text = ask("@sset");
        size_t at = text.find("\nmapname");
        if (at == std::string::npos)
            return "";
        size_t start = text.find_first_not_of(' ', at + 8);
        size_t end = text.find('\n', at + 1);
        return start == std::string::npos || start >= end ? "" : text.substr(start, end - start);
    }
};

/* A human who signs on for longer than the engine's timeout: the proxy
 * takes him for gone (the engine never says), but puts a bot into his slot
 * only when no other is free; while that bot plays there, what he sends
 * does not act for it; when he enters after all, the bot leaves his slot
 * and he plays as himself; when he leaves, the slot is the bots' again. */
TEST_F(SlotsTest, SlowSignOnNeverPlaysABotsBody)
{
    startDedicated("secret", {"+set", "maxclients", "3", "+set", "timeout", "5"});
    int first = join("First");
    int slow = connectOnly("Slow");
    ASSERT_EQ(first, 0);
    ASSERT_EQ(slow, 1);
    /* the first leaves: slot 0 free, slot 1 signing on, slot 2 free */
    eng_disconnect(first);
    frames(80); /* the engine's 5 seconds and two more */
    ASSERT_NE(console().find("client 1 left without entering the game\n"), std::string::npos) << console();

    sv("@add * 2");
    ASSERT_TRUE(settle(2)) << console();
    EXPECT_TRUE(bodyInUse(2));
    EXPECT_TRUE(bodyInUse(0)) << "a bot took the slot of a human who may still sign on before a free one";
    EXPECT_FALSE(bodyInUse(1));
    sv("@add");
    ASSERT_TRUE(settle(3)) << "the last free slot is his: " << console();
    ASSERT_TRUE(bodyInUse(1));

    /* he is still there: his userinfo and his commands are his, not the bot's */
    takeConsole();
    eng_userinfo(slow, "\\name\\Slowcoach\\skin\\male/grunt\\hand\\0");
    say(slow, "hello there");
    frames(2);
    std::string seen = takeConsole();
    EXPECT_EQ(seen.find("changed name"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("hello there"), std::string::npos) << seen;

    eng_hold(slow, 0);
    eng_begin(slow);
    frames(2);
    seen = takeConsole();
    EXPECT_EQ(countOf(seen, " disconnected\n"), 1) << "the bot in his slot did not leave it: " << seen;
    EXPECT_NE(seen.find("Slowcoach entered the game\n"), std::string::npos) << seen;
    EXPECT_EQ(countOf(seen, "entered the game\n"), 1) << seen;
    EXPECT_EQ(botCount(), 2);
    EXPECT_EQ(eng_clientState(slow), ENG_CS_SPAWNED);

    /* he leaves: no bot record of his sign-on is left, and his slot takes a bot */
    eng_disconnect(slow);
    frames(2);
    EXPECT_EQ(botCount(), 2);
    sv("@add");
    EXPECT_TRUE(settle(3)) << console();
    sv("@clear");
    frames(2);
    EXPECT_EQ(botCount(), 0);
    for (int c = 0; c < 3; c++)
        EXPECT_FALSE(bodyInUse(c)) << "slot " << c;
}

/* A human in bot mode who signs on to a new level for longer than the
 * engine's timeout: his bot plays on as an ordinary bot; when he enters
 * after all, the bot leaves his slot and he plays his own body as
 * himself, with his own userinfo. */
TEST_F(SlotsTest, SlowSignOnInBotModeTakesHisSlotBackAsHimself)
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
    frames(120);
    ASSERT_NE(console().find("Bob disconnected\n"), std::string::npos) << console();
    ASSERT_EQ(botCount(), 1);
    ASSERT_TRUE(bodyInUse(c)) << "the bot plays on as an ordinary bot";

    clearConsole();
    eng_hold(c, 0);
    eng_begin(c);
    frames(2);
    std::string seen = console();
    EXPECT_EQ(countOf(seen, " disconnected\n"), 1) << "the bot in his slot did not leave it: " << seen;
    EXPECT_NE(seen.find("Bob entered the game\n"), std::string::npos) << seen;
    EXPECT_EQ(countOf(seen, "entered the game\n"), 1) << seen;
    EXPECT_EQ(botCount(), 0);
    EXPECT_EQ(eng_clientState(c), ENG_CS_SPAWNED);
}

/* A level name the info rules refuse (64 characters or more; the real
 * engines' tests give one with a backslash, which the stand-in refuses
 * itself): the bots are never told the previous level's name, and get no
 * level they cannot name; on the next level they come back and hear its
 * name. */
TEST_F(SlotsTest, LevelNameTheServerInfoRefusesIsNeverTheOldOne)
{
    const std::string name = "q2dm" + std::string(70, 'x');
    startDedicated();
    sv("@add");
    ASSERT_TRUE(settle(1));
    ASSERT_EQ(botsMapname(), "q2dm1");

    clearConsole();
    eng_execute(("gamemap " + name).c_str());
    frames(80);
    EXPECT_NE(console().find("SpawnEntities: the server info can't hold the level name \"" + name +
                             "\": no bots on this level\n"),
              std::string::npos)
        << console();
    EXPECT_EQ(console().find("entered the game"), std::string::npos) << console();
    EXPECT_EQ(botsMapname(), "") << "the bots are told a name that is not the level's";

    clearConsole();
    eng_execute("gamemap q2dm2");
    frames(80);
    EXPECT_NE(console().find("bot001 entered the game\n"), std::string::npos) << console();
    EXPECT_EQ(botsMapname(), "q2dm2");
    EXPECT_EQ(botCount(), 1);
}

/* The feature bits the game asks the engine for: what an earlier load of
 * the proxy left in g_features is not the new game's own (it would make
 * the proxy pass on departures the game never asked for); the proxy asks
 * for every departure besides. */
TEST_F(SlotsTest, FeatureBitsOfAnEarlierLoadAreNotTheGames)
{
    startDedicated("secret", {"+set", "g_features", "12"});
    EXPECT_EQ(eng_cvarString("g_features"), std::string("8"));
    eng_execute("map q2dm2");
    frames(2);
    EXPECT_EQ(eng_cvarString("g_features"), std::string("8"));
}
