/*
 * spawn_test.cpp -- bots entering the game: new bots, bots re-entering
 * after a level change, and bots taking over a human's own slot (bot mode,
 * guide mode) with the way back.
 */
#include "botrec.h"

#include <cmath>

using botrec::linesMatch;
using botrec::lifecycleOnly;

namespace {

/* a movement command with the given view yaw in degrees */
usercmd_t lookCommand(float yaw) {
    usercmd_t cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.msec = 100;
    cmd.angles[1] = (short)ANGLE2SHORT(yaw);
    return cmd;
}

float viewYaw(int edictnum) {
    return eng_edict(edictnum)->client->ps.viewangles[1];
}

/* two yaws in degrees point the same way */
bool sameDirection(float a, float b) {
    float d = std::fmod(std::fabs(a - b), 360.0f);
    return d < 0.05f || d > 359.95f;
}

} // namespace

class SpawnTest : public BotTest {
  protected:
    /* a server with one human, alice, in slot 0, past the level wait */
    void startWithHuman(std::vector<std::string> args = {}) {
        std::vector<std::string> all = {"+set", "maxclients", "4"};
        all.insert(all.end(), args.begin(), args.end());
        start(all);
        ASSERT_EQ(join("alice"), 0);
        frames(45);
        botrec::clearLog();
        clearConsole();
        eng_clearReceived(0);
    }
    std::string printedTo(int c) { return eng_printed(c); }
    static bool hasLine(const std::vector<std::string> &lines, const std::string &line) {
        for (const std::string &l : lines)
            if (l == line)
                return true;
        return false;
    }
};

TEST_F(SpawnTest, LevelChangeSavesBotsAndBringsThemBackTenFramesApart) {
    start({"+set", "maxclients", "4"});
    ASSERT_EQ(addBot("rec", {{"ping", "100"}}), 1);
    ASSERT_EQ(addBot("rec", {{"ping", "100"}}), 2);
    ASSERT_EQ(framesUntilLive(1, FIRST_BOT_FRAMES), FIRST_BOT_FRAMES);
    /* a new bot keeps the game's ping until the periodic update */
    if (framenum % 16 != 0) {
        EXPECT_EQ(eng_edict(4)->client->ping, 0);
    }
    ASSERT_EQ(framesUntilLive(2, 20), 10);
    ASSERT_EQ(botslots[2].clientnum, 2);

    botrec::clearLog();
    eng_execute("gamemap q2dm1");
    EXPECT_TRUE(linesMatch(lifecycleOnly(botrec::readLog()),
                           {
                               "msg bot=1 SXM_WRITEBOT " + base() + "/sorvex/save/bots/rec001.bsv",
                               "msg bot=2 SXM_WRITEBOT " + base() + "/sorvex/save/bots/rec002.bsv",
                           }));
    for (int b = 1; b <= 2; b++) {
        EXPECT_TRUE(botslots[b].connected) << b;
        EXPECT_FALSE(botslots[b].ingame) << b;
    }
    EXPECT_EQ(numbots, 2);
    EXPECT_EQ(reenter_num, 2);

    botrec::clearLog();
    EXPECT_EQ(framesUntilLive(1, 60), 50 - LOAD_FRAMES)
        << "40 frames of level wait (the load ran LOAD_FRAMES of them), then the bot's own 10";
    EXPECT_FALSE(botslots[2].ingame);
    EXPECT_EQ(botslots[1].clientnum, 3) << "a re-entering bot keeps its slot";
    /* a re-entering bot takes its botinfo ping at once */
    EXPECT_GE(botslots[1].saved_ping, 84);
    EXPECT_LE(botslots[1].saved_ping, 116);
    if (framenum % 16 != 0) {
        EXPECT_EQ(botslots[1].saved_ping, 100);
    }

    EXPECT_EQ(framesUntilLive(2, 20), 10);
    EXPECT_EQ(botslots[2].clientnum, 2);
    EXPECT_EQ(reenter_num, 0);

    /* the first of its module writes and reads the module directory; the
     * second finds the first in the game and reads neither */
    std::string dir = base() + "/sorvex/bots/rec";
    EXPECT_TRUE(linesMatch(lifecycleOnly(botrec::readLog()),
                           {
                               "msg bot=1 SXM_WRITEMODULE " + dir,
                               "msg bot=1 SXM_READMODULE " + dir,
                               "msg bot=1 SXM_READBOT " + base() + "/sorvex/save/bots/rec001.bsv",
                               "game ClientBegin 4",
                               "msg bot=1 SXM_BEGIN",
                               "msg bot=2 SXM_READBOT " + base() + "/sorvex/save/bots/rec002.bsv",
                               "game ClientBegin 3",
                               "msg bot=2 SXM_BEGIN",
                           }));
}

TEST_F(SpawnTest, BeHandsTheBodyToABotAndBeAgainTakesItBack) {
    startWithHuman();
    templateBot("rec", {{"ping", "100"}});
    { usercmd_t look = lookCommand(37); eng_move(0, &look); }
    frames(1);
    botrec::clearLog();

    say(0, "be");
    ASSERT_EQ(clientslots[0].bot, 1) << console();
    EXPECT_TRUE(clientslots[0].botmode);
    EXPECT_FALSE(clientslots[0].guide);
    EXPECT_TRUE(clientslots[0].ingame);
    EXPECT_TRUE(clientslots[0].connected);
    EXPECT_TRUE(botLive(1));
    EXPECT_TRUE(botslots[1].hosted);
    EXPECT_EQ(botslots[1].clientnum, 0);
    EXPECT_EQ(botslots[1].spawndelay, 0);
    EXPECT_EQ(connect_num, 0);
    EXPECT_EQ(numbots, 1);
    EXPECT_EQ(botslots[1].saved_ping, 100) << "a hosted bot takes its botinfo ping at once";
    EXPECT_EQ(eng_edict(1)->client->ping, 100);
    EXPECT_TRUE(linesMatch(lifecycleOnly(botrec::readLog()),
                           {
                               "game ClientDisconnect 1",
                               "GetBotAPI name=bot001",
                               "ModuleInit",
                               "BotInit bot=1",
                               "game ClientConnect 1",
                               "msg bot=1 SXM_CONNECT",
                               "msg bot=1 SXM_READMODULE " + base() + "/sorvex/bots/rec",
                               "msg bot=1 SXM_READBOT " + base() + "/sorvex/save/bots/rec001.bsv",
                               "game ClientBegin 1",
                               "msg bot=1 SXM_BEGIN",
                           }));
    frames(1);
    EXPECT_NE(printedTo(0).find("alice entered the game as a bot\n"), std::string::npos) << printedTo(0);

    /* the bot plays a while; then the human takes his body back */
    frames(5);
    botrec::clearLog();
    say(0, "be");
    EXPECT_TRUE(linesMatch(lifecycleOnly(botrec::readLog()),
                           {
                               "msg bot=1 SXM_WRITEBOT",
                               "msg bot=1 SXM_WRITEMODULE",
                               "msg bot=1 SXM_DISCONNECT",
                               "game ClientDisconnect 1",
                               "BotShutdown bot=1",
                               "ModuleShutdown",
                               "game ClientConnect 1",
                               "game ClientBegin 1",
                           }));
    EXPECT_FALSE(clientslots[0].botmode);
    EXPECT_EQ(clientslots[0].bot, 0);
    EXPECT_TRUE(clientslots[0].connected);
    EXPECT_TRUE(clientslots[0].ingame);
    EXPECT_EQ(numbots, 0);
    EXPECT_FALSE(botrec::libraryLoaded(modulePath("rec")));

    /* his next command, still aimed at 37 degrees, continues from the body's view */
    float body = viewYaw(1);
    ASSERT_FALSE(sameDirection(body, 37)) << "the test needs a body that looks elsewhere";
    frames(1);
    EXPECT_TRUE(sameDirection(viewYaw(1), body)) << "view snapped from " << body << " to " << viewYaw(1);
}

TEST_F(SpawnTest, GuideModeKeepsTheBotAndSwitchesWithBotMode) {
    startWithHuman({"+set", "sx_debug", "1"});
    templateBot("rec", {{"tm_think", "move"}});
    { usercmd_t look = lookCommand(37); eng_move(0, &look); }
    frames(1);
    botrec::clearLog();

    /* normal -> guide, through bot mode */
    say(0, "guide");
    ASSERT_EQ(clientslots[0].bot, 1) << console();
    EXPECT_TRUE(clientslots[0].guide);
    EXPECT_FALSE(clientslots[0].botmode);
    EXPECT_TRUE(botslots[1].hosted);
    EXPECT_EQ(botinfo(1, "guide"), "1");
    float body = viewYaw(1);
    ASSERT_FALSE(sameDirection(body, 37));
    frames(1);
    EXPECT_TRUE(sameDirection(viewYaw(1), body)) << "the guide's view snapped from " << body << " to " << viewYaw(1);
    EXPECT_TRUE(hasLine(botLines(1), "msg bot=1 SXM_BOTINFO")) << "SXM_BOTINFO follows the switch";

    /* guide -> bot mode: same bot, no new connection, a profile is refused */
    botrec::clearLog();
    eng_clearReceived(0);
    say(0, "be grunt");
    EXPECT_TRUE(clientslots[0].botmode);
    EXPECT_FALSE(clientslots[0].guide);
    EXPECT_EQ(clientslots[0].bot, 1);
    EXPECT_EQ(botinfo(1, "guide"), "0");
    EXPECT_NE(printedTo(0).find("warning: can't change profile\n"), std::string::npos) << printedTo(0);
    frames(1);
    std::vector<std::string> log = botrec::readLog();
    EXPECT_TRUE(lifecycleOnly(log).empty()) << "no new connection";
    EXPECT_TRUE(hasLine(log, "msg bot=1 SXM_BOTINFO")) << "SXM_BOTINFO follows the switch";

    /* bot mode -> guide: the bot's pending commands go */
    selectBot(1);
    addQcommand("say later", 50);
    ASSERT_NE(botslots[1].cmdq_head, nullptr);
    botslots[1].typing = 7;
    eng_clearReceived(0);
    say(0, "guide x");
    EXPECT_TRUE(clientslots[0].guide);
    EXPECT_FALSE(clientslots[0].botmode);
    EXPECT_EQ(clientslots[0].bot, 1);
    EXPECT_EQ(botslots[1].cmdq_head, nullptr);
    EXPECT_EQ(botslots[1].typing, 0);
    EXPECT_NE(printedTo(0).find("warning: can't change profile\n"), std::string::npos) << printedTo(0);
    EXPECT_EQ(botinfo(1, "guide"), "1");

    /* guide -> normal; the view again follows the body */
    body = viewYaw(1);
    botrec::clearLog();
    say(0, "guide");
    EXPECT_FALSE(clientslots[0].guide);
    EXPECT_FALSE(clientslots[0].botmode);
    EXPECT_EQ(clientslots[0].bot, 0);
    EXPECT_EQ(numbots, 0);
    EXPECT_TRUE(clientslots[0].ingame);
    std::vector<std::string> tail = lifecycleOnly(botrec::readLog());
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail[tail.size() - 2], "game ClientConnect 1");
    EXPECT_EQ(tail.back(), "game ClientBegin 1");
    body = viewYaw(1);
    frames(1);
    EXPECT_TRUE(sameDirection(viewYaw(1), body)) << "view snapped from " << body << " to " << viewYaw(1);
}

TEST_F(SpawnTest, FailedBotConnectionGivesTheHumanHisBodyBack) {
    startWithHuman();
    templateBot("nomod");
    say(0, "be");
    EXPECT_NE(console().find("BotConnect: can't load \"bots/nomod/pawnmod" LIB_SUFFIX "\"\n"), std::string::npos) << console();
    EXPECT_TRUE(linesMatch(botrec::readLog(), {
                                                  "game ClientDisconnect 1",
                                                  "game ClientConnect 1",
                                                  "game ClientBegin 1",
                                              }));
    EXPECT_FALSE(clientslots[0].botmode);
    EXPECT_EQ(clientslots[0].bot, 0);
    EXPECT_TRUE(clientslots[0].ingame);
    EXPECT_FALSE(botslots[1].inuse);
    EXPECT_FALSE(botslots[1].hosted);
    EXPECT_EQ(connect_num, 0);
    EXPECT_EQ(numbots, 0);

    /* he plays: his movement reaches the game */
    { usercmd_t look = lookCommand(123); eng_move(0, &look); }
    frames(2);
    EXPECT_TRUE(sameDirection(viewYaw(1), 123 + SHORT2ANGLE(eng_edict(1)->client->ps.pmove.delta_angles[1])));
    EXPECT_EQ(eng_clientState(0), 2);
}

TEST_F(SpawnTest, HumanRefusedOnReturnIsKickedAndTheSlotIsNormalAgain) {
    startWithHuman();
    templateBot("nomod");
    eng_execute("set password secret"); /* alice has none: the game now refuses her */
    say(0, "be");
    frames(1);
    EXPECT_EQ(eng_clientState(0), 0) << "the kick ran: " << console();
    EXPECT_FALSE(clientslots[0].botmode);
    EXPECT_FALSE(clientslots[0].guide);
    EXPECT_EQ(clientslots[0].bot, 0);

    /* the next human in that slot plays normally */
    eng_execute("set password \"\"");
    clearConsole();
    ASSERT_EQ(join("carol"), 0);
    EXPECT_TRUE(clientslots[0].ingame);
    { usercmd_t look = lookCommand(123); eng_move(0, &look); }
    frames(2);
    EXPECT_TRUE(sameDirection(viewYaw(1), 123 + SHORT2ANGLE(eng_edict(1)->client->ps.pmove.delta_angles[1])))
        << "carol's movement does not reach the game";
    EXPECT_EQ(console().find("spawnBot"), std::string::npos) << console();
}

TEST_F(SpawnTest, NoFreeRecordLeavesTheHumanPlaying) {
    startWithHuman({"+set", "maxclients", "2"});
    ASSERT_EQ(addBot("rec"), 1);
    ASSERT_EQ(addBot("rec"), 2);
    ASSERT_EQ(maxClients(), 2);
    say(0, "be");
    EXPECT_NE(console().find("can't spawn bot\n"), std::string::npos) << console();
    EXPECT_FALSE(clientslots[0].botmode);
    EXPECT_TRUE(clientslots[0].ingame);
    EXPECT_TRUE(botrec::readLog().empty()) << "the game never heard of it";
    EXPECT_EQ(connect_num, 2);
}

TEST_F(SpawnTest, RemovingAllBotsGivesHostedSlotsBackExceptAtShutdown) {
    startWithHuman();
    templateBot("rec");
    say(0, "be");
    ASSERT_EQ(clientslots[0].bot, 1);
    ASSERT_EQ(addBot("rec"), 2);
    ASSERT_GT(framesUntilLive(2, 20), 0);
    botrec::clearLog();

    removeAllBots();
    std::vector<std::string> log = lifecycleOnly(botrec::readLog());
    EXPECT_TRUE(linesMatch(log, {
                                    "msg bot=1 SXM_WRITEBOT",
                                    "msg bot=1 SXM_DISCONNECT",
                                    "game ClientDisconnect 1",
                                    "BotShutdown bot=1",
                                    "game ClientConnect 1",
                                    "game ClientBegin 1",
                                    "msg bot=2 SXM_WRITEBOT",
                                    "msg bot=2 SXM_WRITEMODULE",
                                    "msg bot=2 SXM_DISCONNECT",
                                    "game ClientDisconnect 4",
                                    "BotShutdown bot=2",
                                    "ModuleShutdown",
                                }));
    EXPECT_FALSE(clientslots[0].botmode);
    EXPECT_EQ(clientslots[0].bot, 0);
    EXPECT_TRUE(clientslots[0].ingame);
    EXPECT_EQ(numbots, 0);

    /* at game shutdown the hosted bot is simply removed */
    say(0, "be");
    ASSERT_EQ(clientslots[0].bot, 1);
    botrec::clearLog();
    eng_execute("map q2dm1");
    log = lifecycleOnly(botrec::readLog());
    ASSERT_GE(log.size(), 5u);
    EXPECT_TRUE(linesMatch(std::vector<std::string>(log.begin(), log.begin() + 5),
                           {"msg bot=1 SXM_WRITEBOT", "msg bot=1 SXM_WRITEMODULE", "msg bot=1 SXM_DISCONNECT", "game ClientDisconnect 1", "BotShutdown bot=1"}));
    for (const std::string &l : log)
        EXPECT_NE(l, "game ClientConnect 1") << "the human was reconnected during shutdown";
}
