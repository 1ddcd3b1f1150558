/*
 * levels_test.cpp -- real-engine scenarios (scenario numbers: see real_fixture.h)
 * about levels: the bots of a server back with a loaded game, in usable
 * slots, and what bots are told of a level's name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "real_fixture.h"

using namespace real;

namespace {

class Levels : public RealFixture {};

/* A coop game saved with three bots in four slots and loaded again: the
 * saved level brings back the bots' bodies as client entities in use; the
 * three bots come back (into those bodies' slots or others) and the fourth
 * slot still takes a bot. */
TEST_P(Levels, LoadedGameBringsEveryBotBackAndKeepsTheSlotsUsable)
{
    std::vector<std::string> args = {"+set", "deathmatch", "0", "+set", "coop", "1", "+set", "maxclients", "4"};
    if (q2pro())
        args.insert(args.end(), {"+set", "sys_allow_unsafe_savegames", "1"});
    SERVE(80, args);
    ASSERT_TRUE(s->command("sv @add hunter viper scout", "Scout00[0-9] entered the game", 10));
    sleepFor(1);
    ASSERT_EQ(s->cvar("sx_count"), "3");
    ASSERT_TRUE(s->command("save x", "Game saved|Saving game", 10));

    size_t m = s->mark();
    s->send("load x");
    /* a loaded game holds bots back 14 seconds, then they enter a second apart */
    EXPECT_TRUE(s->waitFor("bots back with the loaded game: 3", 10, m)) << "not every bot was carried";
    s->waitFor("Scout00[0-9] entered the game", 25, m);
    sleepFor(3);
    ASSERT_TRUE(s->alive()) << "the server did not survive 'load x'";
    EXPECT_EQ(s->count("entered the game", m), 3) << "the bots did not all come back after the load";
    EXPECT_EQ(s->cvar("sx_count"), "3");

    size_t add = s->mark();
    s->send("sv @add hunter");
    EXPECT_TRUE(s->waitFor("entered the game", 5, add)) << "the fourth slot took no bot";
    EXPECT_EQ(s->count("server is full", add), 0);
    sleepFor(0.5);
    EXPECT_EQ(s->cvar("sx_count"), "4");

    /* and every slot is usable again after the bots go */
    size_t clear = s->mark();
    s->send("sv @clear");
    sleepFor(1.5);
    EXPECT_EQ(s->count(" disconnected$", clear), 4);
    size_t fill = s->mark();
    s->send("sv @fill 4");
    sleepFor(5.5); /* the bots enter a second apart */
    EXPECT_EQ(s->count("entered the game", fill), 4) << "@fill 4 after the loaded game";
    EXPECT_EQ(s->count("server is full", fill), 0);
    EXPECT_EQ(s->cvar("sx_count"), "4");
}

/* the "mapname" the bots read (the server info settings for bots) */
std::string botsMapname(Server *s)
{
    size_t m = s->mark();
    s->send("sv @sset");
    if (!s->waitFor("Server info settings for bots", 5, m))
        return "?";
    sleepFor(0.3);
    std::string text = s->consoleFrom(m);
    size_t at = text.find("\nmapname");
    if (at == std::string::npos)
        return "";
    size_t start = text.find_first_not_of(' ', at + 8);
    size_t end = text.find_first_of("\r\n", at + 1);
    return start == std::string::npos || start >= end ? "" : text.substr(start, end - start);
}

/* A level change to a map whose name the info rules refuse (a backslash):
 * the bots are never told it is the previous level.  They get no level
 * they cannot name: the console says so, and they come back on the next. */
TEST_P(Levels, LevelNameTheServerInfoRefusesIsNeverTheOldOne)
{
    SERVE(81, kDeathmatch, [](Server &srv) {
        /* Yamagi opens the file of that name, q2pro takes the backslash
         * for a directory separator */
        ASSERT_TRUE(srv.copyFile(srv.data() + "/baseq2/maps/sxtest.bsp", srv.data() + "/baseq2/maps/sx\\odd.bsp",
                                 false));
        ASSERT_TRUE(srv.copyFile(srv.data() + "/baseq2/maps/sxtest.bsp", srv.data() + "/baseq2/maps/sx/odd.bsp",
                                 false));
    });
    ASSERT_TRUE(s->command("sv @add hunter", "Hunter001 entered the game", 10));
    ASSERT_EQ(botsMapname(s), "sxtest");

    size_t m = s->mark();
    s->send("gamemap sx\\odd");
    sleepFor(2);
    ASSERT_TRUE(s->alive());
    /* both engines hand the game the name as typed */
    EXPECT_EQ(s->count("^SpawnServer: sx\\\\odd|No fixes found as 'maps/sx\\\\odd", m), 1);
    EXPECT_EQ(botsMapname(s), "") << "the bots are told a name that is not the level's";
    EXPECT_EQ(s->count("^SpawnEntities: the server info can't hold the level name \"sx\\\\odd\": no bots on this "
                       "level$",
                       m),
              1);
    sleepFor(5);
    EXPECT_EQ(s->count("Hunter001 entered the game", m), 0) << "a bot entered a level it cannot name";

    m = s->mark();
    s->send("gamemap sxtest");
    EXPECT_TRUE(s->waitFor("Hunter001 entered the game", 10, m)) << "the bot did not come back on the next level";
    EXPECT_EQ(botsMapname(s), "sxtest");
    EXPECT_EQ(s->cvar("sx_count"), "1");
}

INSTANTIATE_TEST_SUITE_P(Engines, Levels, ::testing::Values("yamagi", "q2pro"), engineName);

}  // namespace
