/*
 * witness_test.cpp -- real-engine scenarios (scenario numbers: see real_fixture.h).
 *
 * The witness (tests/real/witness/) between the proxy and the real game:
 * what it reports of two scripted humans on a room of our own agrees with
 * what the game itself knows of them (the score it keeps, the item it says
 * a player has or lacks).
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "real_fixture.h"
#include "witness/witness_report.h"

using namespace real;

namespace {

class Witness : public RealFixture {};

/* the witness installed as the proxy module of the chain, and its room */
void installWitness(Server &s, const std::string &bsp)
{
    s.copyFile(SORVEX_BINARY_DIR "/tests/real/witness/game.so", "proxy/witness/game.so", true);
    s.copyFile(bsp, s.data() + "/baseq2/maps/witnessa.bsp", false);
}

/* Walker enters on the room's one spawn point; Second enters on it too and
 * telefrags him, walks north into the wall and pushes against it, stands,
 * and kills himself twice.  Walker comes back, finds he lacks the shotgun,
 * walks east over it and has it. */
TEST_P(Witness, AgreesWithTheGameOnAScriptedRoom)
{
    std::string why;
    std::string bsp = compileTestMap(SORVEX_SOURCE_DIR "/tests/real/maps/witness_gen.py", "witnessa", &why);
    if (bsp.empty())
        GTEST_SKIP() << why;
    std::vector<std::string> args = {"+set", "deathmatch", "1", "+set", "maxclients", "4", "+set", "proxy", "witness"};
    SERVE(100, args, [&](Server &sv) { installWitness(sv, bsp); });
    ASSERT_TRUE(s->waitFor("witness: game .* ok", 10)) << "the proxy did not load the witness";
    ASSERT_TRUE(s->command("gamemap witnessa", "witness: level sxtest ended", 10));
    sleepFor(2);

    Client &walker = client("Walker");
    ASSERT_TRUE(walker.start({"wait 8", "move 0 0 0 0 0 0 1", "wait 0.3", "move 0 0 0 0 0 0 0", "wait 1",
                              "cmd use shotgun", "wait 1", "move 0 0 0 400 0 0 0", "wait 2.5", "move 0 0 0 0 0 0 0",
                              "wait 1", "cmd use shotgun", "wait 30"},
                             {}, 60));
    ASSERT_TRUE(walker.waitLog("connected", 15));
    sleepFor(1.5);
    Client &second = client("Second");
    std::vector<std::string> kill = {"cmd kill", "wait 2", "move 0 90 0 0 0 0 1", "wait 0.3", "move 0 90 0 0 0 0 0",
                                     "wait 6"}; /* the game takes no kill within 5 s of a spawn */
    std::vector<std::string> script = {"wait 1", "move 0 90 0 400 0 0 0", "wait 9", "move 0 90 0 0 0 0 0", "wait 5"};
    script.insert(script.end(), kill.begin(), kill.end());
    script.insert(script.end(), kill.begin(), kill.end());
    script.push_back("wait 20");
    ASSERT_TRUE(second.start(script, {}, 60));
    ASSERT_TRUE(second.waitLog("connected", 15));
    sleepFor(33);

    size_t at = s->mark();
    ASSERT_TRUE(s->command("sv witness", "witness: end", 10));
    witness::level_t r = witness::lastReport(s->console(), at);
    ASSERT_EQ(r.map, "witnessa");
    EXPECT_EQ(r.spots, 1) << "the shotgun is the room's one item";
    ASSERT_EQ(r.players.count("Walker"), 1u);
    ASSERT_EQ(r.players.count("Second"), 1u);
    const witness::player_t &w = r.players["Walker"], &sec = r.players["Second"];

    /* frags: the obituaries against the score the game keeps (a kill
     * scores one, a death of one's own takes one) */
    for (auto &p : r.players) {
        EXPECT_EQ(p.second.kills - p.second.selfDeaths, p.second.score) << p.first;
        EXPECT_LE(p.second.stuck + p.second.waiting, p.second.alive + 0.05) << p.first;
    }
    EXPECT_EQ(sec.kills, 1);
    EXPECT_EQ(sec.telefrags, 1) << "Second came in on Walker's spawn point";
    EXPECT_EQ(sec.deaths, 2);
    EXPECT_EQ(sec.selfDeaths, 2);
    EXPECT_EQ(w.deaths, 1);
    EXPECT_EQ(w.kills, 0);
    EXPECT_EQ(sec.respawns, 3);
    EXPECT_EQ(w.respawns, 2);
    EXPECT_EQ(sec.think, 1);

    /* the item: the game said Walker lacked it, then that he had it */
    EXPECT_EQ(walker.count("Out of item: [Ss]hotgun"), 1) << walker.log();
    EXPECT_EQ(w.spots, 1) << "Walker walked over the shotgun";
    EXPECT_EQ(sec.spots, 0) << "Second never came near it";

    /* still time: pushing against the wall is stuck, standing is waiting */
    EXPECT_GE(sec.stuck, 5.0);
    EXPECT_LE(sec.stuck, 8.0);
    EXPECT_GE(sec.waiting, 3.5);
    EXPECT_LT(w.stuck, 1.5) << "Walker pushed the east wall for under a second";
    EXPECT_GE(w.waiting, 15.0);
}

/* ranger's bots with a skill that is no number ("nan" passed every clamp
 * and turned each bot's aim, then its view and its moves, into no number
 * at its first fight: it stood still for the rest of the game) play in the
 * witness's room, where they see each other at once; the witness sees them
 * move */
TEST_P(Witness, RangerBotsWithASkillThatIsNoNumberStillPlay)
{
    std::string why;
    std::string bsp = compileTestMap(SORVEX_SOURCE_DIR "/tests/real/maps/witness_gen.py", "witnessa", &why);
    if (bsp.empty())
        GTEST_SKIP() << why;
    std::vector<std::string> args = {"+set", "deathmatch", "1", "+set", "maxclients", "4", "+set", "proxy", "witness",
                                     "+set", "sx_enumerate", "0"};
    SERVE(101, args, [&](Server &sv) {
        installWitness(sv, bsp);
        for (const char *name : {"Nan1", "Nan2"})
            sv.addFile(std::string("sorvex/bots/") + name + ".bot",
                       std::string("[userinfo]\nname=") + name +
                           "\nskin=male/grunt\n[botinfo]\nmodule=ranger\nskill=nan\nping=50\n");
    });
    ASSERT_TRUE(s->command("gamemap witnessa", "witness: level sxtest ended", 10));
    sleepFor(1);
    s->send("sv @add Nan1 Nan2");
    ASSERT_TRUE(s->waitFor("Nan2 entered the game", 15));
    sleepFor(40);
    size_t at = s->mark();
    ASSERT_TRUE(s->command("sv witness", "witness: end", 10));
    witness::level_t r = witness::lastReport(s->console(), at);
    ASSERT_EQ(r.players.size(), 2u) << s->consoleFrom(at);
    int fought = 0;
    for (auto &p : r.players) {
        fought += p.second.deaths;
        EXPECT_GT(p.second.alive, 20) << p.first;
        EXPECT_LE(p.second.stuck + p.second.waiting, p.second.alive + 0.05) << p.first << ": still time counted twice";
        EXPECT_LT((p.second.stuck + p.second.waiting) / p.second.alive, 0.3) << p.first << " stood still";
    }
    EXPECT_GT(fought, 0) << "the bots never fought: the scenario shows nothing";
}

INSTANTIATE_TEST_SUITE_P(Engines, Witness, ::testing::Values("yamagi", "q2pro"), engineName);

}  // namespace
