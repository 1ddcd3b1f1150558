/*
 * standin_world_test.cpp -- the stand-in engine's game as a world for bots:
 * weapons, ammo, the touch door, telefrags, obituaries, items that come
 * back, and the scenario expectations (eng_expect, q2stand's !expect).
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "engine.h"
#include "fixture.h"

namespace {

constexpr int STAT_AMMO_NUM = 3;

/* a level: worldspawn, then the given entity lines */
std::string levelOf(const std::vector<std::string> &ents, const std::string &models = "")
{
    std::string text = models + "{ \"classname\" \"worldspawn\" }\n";
    for (const std::string &e : ents)
        text += "{ " + e + " }\n";
    return text;
}

std::string spot(const char *origin, int angle)
{
    return "\"classname\" \"info_player_deathmatch\" \"origin\" \"" + std::string(origin) + "\" \"angle\" \"" +
           std::to_string(angle) + "\"";
}

std::string thing(const char *classname, const char *origin)
{
    return "\"classname\" \"" + std::string(classname) + "\" \"origin\" \"" + origin + "\"";
}

/* the built q2stand, beside the game's build directory; "" when not built
 * (or on Windows, where these tests do not run it) */
std::string q2standFile()
{
#ifdef _WIN32
    return "";
#else
    std::string game = gameFile();
    size_t slash = game.rfind("/game/");
    if (slash == std::string::npos)
        return "";
    std::string f = game.substr(0, slash) + "/engine/q2stand";
    return access(f.c_str(), X_OK) == 0 ? f : "";
#endif
}

/* runs a command line; its output in out, its exit status returned (-1:
 * it did not exit) */
int run(const std::string &cmd, std::string &out)
{
    out.clear();
#ifdef _WIN32
    (void)cmd;
    return -1;
#else
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

class StandinWorld : public ServerTest {
  protected:
    /* the game straight on the engine, four slots, on the level "w" */
    void play(const std::string &level, std::vector<std::string> extra = {})
    {
        writeFile("baseq2/maps/w.ent", level);
        std::vector<std::string> args = {"+set", "maxclients", "4", "+set", "dedicated", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        startServer(args, DIRECT);
        eng_execute("map w");
        frames(3);
        clearConsole();
    }
    /* client c holds fire (or not) facing yaw, standing still */
    void aim(int c, float yaw, bool fire)
    {
        usercmd_t cmd{};
        cmd.msec = 100;
        cmd.buttons = fire ? BUTTON_ATTACK : 0;
        cmd.angles[YAW_INDEX] = (short)ANGLE2SHORT(yaw);
        eng_move(c, &cmd);
    }
    void walk(int c, float forward, float yaw)
    {
        usercmd_t cmd{};
        cmd.msec = 100;
        cmd.forwardmove = (short)forward;
        cmd.angles[YAW_INDEX] = (short)ANGLE2SHORT(yaw);
        eng_move(c, &cmd);
    }
    /* one shot: fire for a frame, then wait */
    void shoot(int c, float yaw, int wait)
    {
        aim(c, yaw, true);
        frames(1);
        aim(c, yaw, false);
        frames(wait);
    }
    eng_player_t player(const std::string &name)
    {
        for (const eng_player_t &p : eng_players())
            if (p.name == name)
                return p;
        ADD_FAILURE() << "no player " << name << "\n" << eng_report();
        return eng_player_t{};
    }
    int stat(int c, int n) { return eng_edict(c + 1)->client->ps.stats[n]; }
    /* the edict of the first entity of this inline model */
    edict_t *brush(int model)
    {
        for (int n = 1; eng_edict(n); n++)
            if (eng_edict(n)->inuse && eng_edict(n)->s.modelindex == model + 1)
                return eng_edict(n);
        return nullptr;
    }
    static constexpr int YAW_INDEX = 1;
};

/* ---- weapons and obituaries ---- */

struct WeaponCase {
    const char *weapon;      /* lying on alice's spot, "" for none */
    int healthAfterOne;      /* bob's health after one hit, 0: dead */
    int hitsToKill;
    int interval;            /* frames to wait after a shot */
    const char *obituary;
};

/* each weapon hits bob as hard as it should and his death is worded the
 * way baseq2 words it; alice scores the frag */
TEST_F(StandinWorld, EachWeaponHitsAndItsKillIsWordedAsBaseq2)
{
    static const WeaponCase cases[] = {
        {"", 50, 2, 6, "bob was blasted by alice\n"},
        {"weapon_shotgun", 52, 3, 11, "bob was gunned down by alice\n"},
        {"weapon_rocketlauncher", 0, 1, 10, "bob ate alice's rocket\n"},
    };
    for (const WeaponCase &w : cases) {
        SCOPED_TRACE(w.weapon[0] ? w.weapon : "blaster");
        std::vector<std::string> ents = {spot("0 0 24", 0), spot("256 0 24", 180)};
        if (w.weapon[0])
            ents.push_back(thing(w.weapon, "0 0 24"));
        play(levelOf(ents));
        int alice = join("alice"), bob = join("bob");
        ASSERT_GE(bob, 0);
        frames(2);
        shoot(alice, 0, w.interval);
        EXPECT_EQ(player("bob").health, w.healthAfterOne) << console();
        for (int i = 1; i < w.hitsToKill; i++)
            shoot(alice, 0, w.interval);
        EXPECT_EQ(countOf(console(), w.obituary), 1) << console();
        EXPECT_EQ(player("bob").deaths, 1);
        EXPECT_EQ(player("alice").frags, 1);
        EXPECT_EQ(player("bob").frags, 0);
        eng_quit();
    }
}

/* the rocket's splash: bob beside the wall it hits "almost dodged" it, and
 * alice, who fired at the wall in front of her, takes half of hers and at
 * the third rocket blows herself up (a female skin: "herself") */
TEST_F(StandinWorld, RocketSplashHurtsNearbyAndTheShooterByHalf)
{
    play(levelOf({spot("0 0 24", 180), spot("-30 40 24", 0), thing("weapon_rocketlauncher", "0 0 24")}));
    const float lo[3] = {-64, -64, 0}, hi[3] = {600, 600, 256};
    eng_addRoom(lo, hi);
    int alice = join("alice", "\\skin\\female/athena");
    join("bob");
    frames(2);
    /* her movement commands turn her from where she entered: yaw 0 is her
     * spot's 180, to the wall */
    shoot(alice, 0, 9);
    int afterOne = player("alice").health;
    EXPECT_GT(afterOne, 50) << "half the splash";
    EXPECT_LT(afterOne, 100);
    EXPECT_GT(player("bob").health, 0);
    EXPECT_LT(player("bob").health, afterOne) << "the whole splash";
    shoot(alice, 0, 9);
    EXPECT_EQ(countOf(console(), "bob almost dodged alice's rocket\n"), 1) << console();
    EXPECT_EQ(player("alice").frags, 1);
    shoot(alice, 0, 9);
    EXPECT_EQ(countOf(console(), "alice blew herself up.\n"), 1) << console();
    EXPECT_EQ(player("alice").frags, 0) << "one off for her own death";
    EXPECT_EQ(player("alice").deaths, 1);
    EXPECT_EQ(player("bob").frags, 0);
}

/* ammo: a weapon brings its ammo, a box adds to it, each shot takes one;
 * with none left the player goes back to what still fires, and "use"
 * answers as baseq2 does */
TEST_F(StandinWorld, AmmoIsCountedAndRunsOut)
{
    play(levelOf({spot("0 0 24", 0), spot("400 400 24", 0), thing("weapon_rocketlauncher", "0 0 24"),
                  thing("ammo_rockets", "0 0 24"), thing("weapon_shotgun", "400 400 24")}));
    int alice = join("alice");
    frames(2);
    EXPECT_EQ(stat(alice, STAT_AMMO_NUM), 10) << "five from the launcher, five from the box";
    int launcher = eng_edict(alice + 1)->client->ps.gunindex;
    for (int i = 0; i < 3; i++)
        shoot(alice, 90, 8);
    EXPECT_EQ(stat(alice, STAT_AMMO_NUM), 7);
    for (int i = 0; i < 7; i++)
        shoot(alice, 90, 8);
    EXPECT_EQ(stat(alice, STAT_AMMO_NUM), 0);
    EXPECT_EQ(eng_edict(alice + 1)->client->ps.gunindex, launcher);
    shoot(alice, 90, 8); /* nothing left: the blaster */
    EXPECT_NE(eng_edict(alice + 1)->client->ps.gunindex, launcher);
    eng_clearReceived(alice);
    static const struct {
        const char *line, *answer;
    } uses[] = {
        {"use Rocket Launcher", "No Rockets for Rocket Launcher.\n"},
        {"use shotgun", "Out of item: Shotgun\n"},
        {"use Shells", "Item is not usable.\n"},
        {"use railgun", "unknown item: railgun\n"},
    };
    for (const auto &u : uses) {
        eng_clientCommand(alice, u.line);
        EXPECT_EQ(eng_printed(alice), u.answer) << u.line;
        eng_clearReceived(alice);
    }
    /* a name as long as a command line may be is told cut, in one print
     * that fits her stream */
    eng_clientCommand(alice, ("use " + std::string(1400, 'x')).c_str());
    frames(1);
    EXPECT_EQ(eng_printed(alice), "unknown item: " + std::string(64, 'x') + "\n");
    EXPECT_EQ(eng_clientState(alice), ENG_CS_SPAWNED);
}

/* ---- the door, telefrags, items ---- */

/* a func_door with "wait" opens when a player comes to it, lets him
 * through, stays open while he stands in it and closes `wait` seconds
 * after */
TEST_F(StandinWorld, TouchDoorOpensForAPlayerAndClosesAfterItsWait)
{
    play(levelOf({spot("0 0 24", 0), "\"classname\" \"func_door\" \"model\" \"*1\" \"wait\" \"2\""},
                 "// model *1 240 -16 0 272 16 96\n"));
    edict_t *door = brush(1);
    ASSERT_NE(door, nullptr);
    frames(60);
    EXPECT_EQ(door->s.origin[2], 0) << "nobody came: shut";
    int alice = join("alice");
    walk(alice, 300, 0);
    frames(8);
    EXPECT_EQ(door->s.origin[2], 80) << "open at her touch";
    frames(1);
    eng_stop(alice);
    EXPECT_GT(player("alice").origin[0], 250) << "she walks through";
    EXPECT_LT(player("alice").origin[0], 288) << "and stands in the doorway";
    frames(40);
    EXPECT_EQ(door->s.origin[2], 80) << "open while she stands in it";
    walk(alice, 300, 0);
    frames(4);
    eng_stop(alice);
    frames(14);
    EXPECT_EQ(door->s.origin[2], 80) << "not yet two seconds";
    frames(4);
    EXPECT_EQ(door->s.origin[2], 0) << "shut two seconds after she left";
}

/* a door with wait -1 opens once and stays open */
TEST_F(StandinWorld, TouchDoorWithWaitMinusOneStaysOpen)
{
    play(levelOf({spot("0 0 24", 0), "\"classname\" \"func_door\" \"model\" \"*1\" \"wait\" \"-1\""},
                 "// model *1 240 -16 0 272 16 96\n"));
    edict_t *door = brush(1);
    ASSERT_NE(door, nullptr);
    int alice = join("alice");
    walk(alice, 300, 0);
    frames(14);
    eng_stop(alice);
    EXPECT_GT(player("alice").origin[0], 300) << "through";
    frames(300);
    EXPECT_EQ(door->s.origin[2], 80);
}

/* a rocket whose shooter left before it landed kills without a killer:
 * "died.", a frag off */
TEST_F(StandinWorld, ARocketOfAShooterWhoLeftKillsWithoutAKiller)
{
    play(levelOf({spot("0 0 24", 0), spot("640 0 24", 180), thing("weapon_rocketlauncher", "0 0 24")}));
    int alice = join("alice");
    join("bob");
    frames(2);
    aim(alice, 0, true);
    frames(1);
    eng_disconnect(alice);
    frames(12);
    EXPECT_EQ(countOf(console(), "bob died.\n"), 1) << console();
    EXPECT_EQ(player("bob").frags, -1);
    EXPECT_EQ(player("bob").deaths, 1);
}

/* a player entering on a spot another stands on kills him, worded as
 * baseq2 does, on a level with the fuller rules; elsewhere, as ever,
 * players may stand in each other */
TEST_F(StandinWorld, EnteringOnAnotherTelefragsHimWhereTheLevelHasTheFullRules)
{
    static const struct {
        bool full;
        int aliceDeaths, bobFrags;
    } cases[] = {{true, 1, 1}, {false, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.full ? "full rules" : "old rules");
        std::vector<std::string> ents = {spot("0 0 24", 0)};
        if (c.full)
            ents.push_back(thing("ammo_shells", "300 300 24"));
        play(levelOf(ents));
        join("alice");
        frames(2);
        join("bob");
        frames(2);
        EXPECT_EQ(countOf(console(), "alice tried to invade bob's personal space\n"), c.aliceDeaths) << console();
        EXPECT_EQ(player("alice").deaths, c.aliceDeaths);
        EXPECT_EQ(player("bob").frags, c.bobFrags);
        eng_quit();
    }
}

/* a weapon taken is gone for 30 seconds and comes back with the respawn
 * sound; the pickups show on the status numbers and in the report */
TEST_F(StandinWorld, ItemsComeBackAndPickupsAreSeen)
{
    play(levelOf({spot("0 0 24", 0), thing("weapon_shotgun", "0 0 24"), thing("ammo_shells", "120 0 24")}));
    int alice = join("alice");
    frames(2);
    edict_t *gun = nullptr;
    for (int n = 1; eng_edict(n); n++)
        if (eng_edict(n)->inuse && eng_edict(n)->s.modelindex && eng_edict(n)->s.origin[0] == 0 &&
            !eng_edict(n)->client)
            gun = eng_edict(n);
    ASSERT_NE(gun, nullptr);
    EXPECT_TRUE(gun->svflags & SVF_NOCLIENT) << "taken";
    EXPECT_STREQ(eng_configstring(stat(alice, 8)), "Shotgun");
    walk(alice, 300, 0);
    frames(10);
    eng_stop(alice);
    frames(287);
    EXPECT_TRUE(gun->svflags & SVF_NOCLIENT) << "not yet back";
    eng_clearCalls();
    frames(10);
    EXPECT_FALSE(gun->svflags & SVF_NOCLIENT) << "back after 30 s";
    bool sound = false;
    for (const std::string &call : eng_calls())
        sound = sound || call.rfind("positioned_sound", 0) == 0;
    EXPECT_TRUE(sound) << "the respawn sound";
    EXPECT_EQ(player("alice").pickups, (std::vector<std::string>{"Shotgun", "Shells"}));
    EXPECT_EQ(stat(alice, STAT_AMMO_NUM), 20);
}

/* ---- scenario expectations ---- */

/* every kind of expectation, met and not met, and what is none */
TEST_F(StandinWorld, ExpectationsTellWhatThePlayersDid)
{
    play(levelOf({spot("0 0 24", 0), spot("256 0 24", 180), thing("weapon_shotgun", "0 0 24")}));
    int alice = join("alice");
    join("bob");
    frames(2);
    for (int i = 0; i < 3; i++)
        shoot(alice, 0, 11);
    say(alice, "say well met");
    static const struct {
        const char *line;
        int met;
        const char *why; /* a part of what is told */
    } cases[] = {
        {"at alice 0 0 24 1", 1, ""},
        {"at bob 0 0 24 100", 0, "bob is at 256 0 24, 256.0 away"},
        {"frags alice == 1", 1, ""},
        {"frags alice > 1", 0, "alice has frags 1"},
        {"deaths bob >= 1", 1, ""},
        {"deaths alice != 0", 0, "alice has deaths 0"},
        {"health alice == 100", 1, ""},
        {"picked alice shotgun", 1, ""},
        {"picked bob Shotgun", 0, "bob picked up no Shotgun (picked up: nothing)"},
        {"said alice well met", 1, ""},
        {"said bob well met", 0, "bob never said \"well met\""},
        {"ingame bob", 1, ""},
        {"ingame carol", 0, "no player carol in the game"},
        {"console gunned down", 1, ""},
        {"noconsole gunned down", 0, "the console shows \"gunned down\""},
        {"frags alice 1", -1, "usage: frags NAME OP N"},
        {"frags alice =< 1", -1, "usage"},
        {"at alice 0 0", -1, "usage: at NAME X Y Z R"},
        {"at alice 0 0 nan 1", -1, "usage"},
        {"fly alice", -1, "unknown expectation \"fly\""},
        {"", -1, "give an expectation"},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_EQ(eng_expect(c.line, &why), c.met) << c.line << ": " << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.line << ": " << why;
        EXPECT_EQ(why.empty(), c.met == 1) << c.line;
    }
    std::string report = eng_report();
    EXPECT_NE(report.find("player 0 alice (human): at 0 0 24, health 100, frags 1, deaths 0, picked up: Shotgun\n"),
              std::string::npos)
        << report;
}

/* bots of a module are players like the humans: their names, places and
 * deaths reach the expectations through the proxy */
TEST_F(StandinWorld, BotsOfAModuleAreWatchedLikeHumans)
{
    if (serfmodFile().empty() || pawnmodFile().empty())
        GTEST_SKIP() << "serfmod or pawnmod not built";
    writeFile("baseq2/maps/w.ent", levelOf({spot("0 0 24", 0), spot("256 0 24", 180), thing("ammo_shells", "9 9 9")}));
    startServer({"+set", "maxclients", "4", "+set", "dedicated", "1"});
    eng_execute("gamemap w");
    frames(40);
    sv("@add");
    frames(60);
    std::vector<eng_player_t> ps = eng_players();
    ASSERT_EQ(ps.size(), 1u) << eng_report() << console();
    EXPECT_FALSE(ps[0].human);
    const std::string bot = ps[0].name;
    std::string why;
    EXPECT_EQ(eng_expect(("ingame " + bot).c_str(), &why), 1) << why;
    eng_execute("set sx_debug 1");
    sv("@cmd " + bot + " kill");
    sv("@cmd " + bot + " \"say ready\"");
    frames(10);
    EXPECT_EQ(eng_expect(("deaths " + bot + " == 1").c_str(), &why), 1) << why << "\n" << console();
    EXPECT_EQ(eng_expect(("said " + bot + " ready").c_str(), &why), 1) << why << "\n" << console();
}

/* q2stand as a module's test runs it: a script of expectations, the exit
 * status 0 when all are met and 1 when one is not, the level given by a
 * file beside the script */
TEST_F(StandinWorld, Q2standExitsNonZeroWhenAnExpectationFails)
{
    std::string q2stand = q2standFile();
    if (q2stand.empty() || gameFile().empty())
        GTEST_SKIP() << "q2stand or q2dm not built (or Windows)";
    ASSERT_TRUE(copyFile(gameFile(), base() + "/baseq2/game.so"));
    writeFile("scn/arena.ent", levelOf({spot("0 0 24", 0), thing("weapon_shotgun", "0 0 24")}));
    static const struct {
        const char *expect;
        int status;
        const char *line;
    } cases[] = {
        {"picked alice Shotgun", 0, "expect ok: picked alice Shotgun"},
        {"frags alice >= 1", 1, "EXPECT FAILED: frags alice >= 1: alice has frags 0"},
        {"frags alice", 1, "EXPECT FAILED: frags alice: usage"},
    };
    for (const auto &c : cases) {
        writeFile("scn/play.txt", std::string("!level arena arena.ent\nmap arena\n!frames 3\n!join \\name\\alice\n"
                                              "!frames 3\n!report\n!expect ") +
                                      c.expect + "\nquit\n");
        std::string out;
        EXPECT_EQ(run(q2stand + " +set basedir " + base() + " +set dedicated 1 " + base() + "/scn/play.txt", out),
                  c.status)
            << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_NE(out.find("player 0 alice (human): at 0 0 24"), std::string::npos) << out;
    }
}

/* q2stand's !level takes a plain name only */
TEST_F(StandinWorld, LevelNamesOfTheScenarioArePlain)
{
    std::string q2stand = q2standFile();
    if (q2stand.empty())
        GTEST_SKIP() << "q2stand not built (or Windows)";
    writeFile("scn/x.ent", levelOf({spot("0 0 24", 0)}));
    writeFile("scn/play.txt", "!level ../../evil x.ent\n!level a;b x.ent\n!level ok x.ent\n");
    std::string out;
    run(q2stand + " +set basedir " + base() + " " + base() + "/scn/play.txt", out);
    EXPECT_EQ(countOf(out, "!level: usage"), 2) << out;
    EXPECT_TRUE(fileExists("baseq2/maps/ok.ent")) << out;
    EXPECT_FALSE(fileExists("../evil.ent"));
}

} // namespace
