/*
 * slots_test.cpp -- real-engine scenarios (scenario numbers: see real_fixture.h)
 * about the client slots the engine holds: a human who signs on slowly
 * keeps his slot, and no bot is ever put where the engine still has a
 * client.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "real_fixture.h"

using namespace real;

namespace {

class Slots : public RealFixture {};

/* a 2-slot server whose silent clients last 3 seconds */
const std::vector<std::string> kTwoSlots = {"+set", "deathmatch", "1", "+set", "maxclients", "2", "+set", "timeout",
                                            "3"};

/* A human who talks all along while he signs on (a big download) is still
 * the engine's client long after the engine's timeout.  q2pro tells the
 * game of every client it drops: the bots fill the other slot only.
 * Yamagi tells nothing: after its timeout and two seconds the proxy takes
 * him for gone and the fill's last bot takes his slot, the only one left.
 * Either way he enters as himself (a bot in his slot leaves it first),
 * and when he leaves his slot is the bots' again, no bot record left over. */
TEST_P(Slots, HumanSigningOnSlowlyEntersAsHimself)
{
    SERVE(40, kTwoSlots);
    Client &slow = client("Slowcoach");
    ASSERT_TRUE(slow.start({"wait 2", "cmd score", "wait 2", "disconnect"}, {"--hold-begin", "11"}));
    ASSERT_TRUE(slow.waitLog("holding", 10));
    size_t m = s->mark();
    s->send("sv @fill 2");
    /* the engine's timeout and two more seconds pass while he signs on */
    sleepFor(8.5);
    ASSERT_EQ(slow.count(" begin$"), 0) << "the test's client began too early";
    const std::string bots = q2pro() ? "1" : "2";
    EXPECT_EQ(s->count("entered the game", m), q2pro() ? 1 : 2);
    EXPECT_EQ(s->cvar("sx_count"), bots);
    EXPECT_EQ(s->count("left without entering the game", m), q2pro() ? 0 : 1);

    size_t in = s->mark();
    ASSERT_TRUE(slow.waitLog(" begin$", 10));
    EXPECT_TRUE(s->waitFor("^Slowcoach entered the game$", 5, in)) << "the slow human did not enter as himself";
    EXPECT_TRUE(slow.waitLog("connected$", 5));
    sleepFor(0.5);
    EXPECT_EQ(s->count("entered the game", in), 1) << "a bot's body entered for him";
    EXPECT_EQ(s->count(" disconnected$", in), q2pro() ? 0 : 1) << "the bot in his slot did not leave it";
    EXPECT_EQ(s->cvar("sx_count"), "1");
    EXPECT_EQ(s->count(dropped("Slowcoach"), m), 0) << "the engine dropped the slow human";

    /* he leaves: his slot is the bots' again */
    ASSERT_TRUE(s->waitFor("^Slowcoach disconnected$", 10, in));
    size_t gone = s->mark();
    EXPECT_TRUE(s->waitFor("entered the game", 8, gone)) << "the fill did not take the slot he left";
    sleepFor(2);
    EXPECT_EQ(s->count("entered the game", gone), 1);
    EXPECT_EQ(s->cvar("sx_count"), "2");
    std::string stat = quakestat(s->port());
    EXPECT_EQ(serverRule(stat, "sx_count"), "2") << "quakestat:\n" << stat;
    size_t clear = s->mark();
    s->send("sv @clear");
    sleepFor(1.5);
    EXPECT_EQ(s->count(" disconnected$", clear), 2) << "a bot record was left behind";
    EXPECT_EQ(s->cvar("sx_count"), "0");
    EXPECT_TRUE(s->alive());
}

INSTANTIATE_TEST_SUITE_P(Engines, Slots, ::testing::Values("yamagi", "q2pro"), engineName);

}  // namespace
