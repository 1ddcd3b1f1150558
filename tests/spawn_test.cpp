/*
 * spawn_test.cpp -- bots entering the game: new bots, bots re-entering
 * after a level change, and bots taking over a human's own slot (bot mode,
 * guide mode) with the way back.
 */
#include "botrec.h"
#include "observe.h"

#include <cmath>

using botrec::linesMatch;
using botrec::lifecycleOnly;

namespace {

/* a movement command with the given view yaw in degrees */
usercmd_t lookCommand(float yaw) {
    // Zeroing the whole command first leaves pitch, roll, movement and buttons at 0, so a test
    // that sends it can only turn the body, never walk or fire it.
    usercmd_t cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.msec = 100;
    // ANGLE2SHORT maps a full turn onto 65536 steps: 37 degrees becomes 6735. Yaws from 180 up
    // wrap to negative shorts, which still mean the same direction.
    cmd.angles[1] = (short)ANGLE2SHORT(yaw);
    return cmd;
}

// Takes an edict number, which is the client slot plus one: slot 0 is edict 1. The edict must
// belong to a client, since its client pointer is followed unchecked.
float viewYaw(int edictnum) {
    return eng_edict(edictnum)->client->ps.viewangles[1];
}

/* two yaws in degrees point the same way */
bool sameDirection(float a, float b) {
    // fmod drops whole turns, and the second test catches pairs on either side of zero: 359.98 and
    // 0.01 differ by 359.97 and count as equal. The tolerance of 0.05 degrees is wider than one
    // step of a 16-bit angle, about 0.0055, so rounding in a command does not matter.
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
    /* the module of bot b says a line, as through its api_mprintf: what
     * the call returns (the frames it types) */
    int botSays(int b, const char *text) {
        selectBot(b);
        return api_mprintf(MPRINT_SAY, "%s", text);
    }
    static bool hasLine(const std::vector<std::string> &lines, const std::string &line) {
        for (const std::string &l : lines)
            if (l == line)
                return true;
        return false;
    }
};

TEST_F(SpawnTest, LevelChangeSavesBotsAndBringsThemBackTenFramesApart) {
    start({"+set", "maxclients", "4"});
    observe::setTemplate("rec", {{"ping", "100"}});
    observe::ask("@add");
    observe::ask("@add");
    ASSERT_EQ(observe::framesUntilEntered(1, FIRST_BOT_FRAMES), FIRST_BOT_FRAMES) << console();
    ASSERT_EQ(observe::botClient(1), 3);
    /* a new bot keeps the game's ping until the periodic update */
    if (observe::lastThink(1) % 16 != 0) {
        EXPECT_EQ(observe::gamePing(3), 0);
    }
    ASSERT_EQ(observe::framesUntilEntered(2, 20), 10);
    ASSERT_EQ(observe::botClient(2), 2);

    botrec::clearLog();
    eng_execute("gamemap q2dm1");
    EXPECT_TRUE(linesMatch(lifecycleOnly(botrec::readLog()),
                           {
                               "msg bot=1 SXM_WRITEBOT " + base() + "/sorvex/save/bots/rec001.bsv",
                               "msg bot=2 SXM_WRITEBOT " + base() + "/sorvex/save/bots/rec002.bsv",
                           }));
    /* both stay connected in their slots; the game has neither in the level yet */
    EXPECT_EQ(observe::listedClient(1), 3);
    EXPECT_EQ(observe::listedClient(2), 2);
    EXPECT_EQ(observe::botCount(), 2);
    EXPECT_FALSE(observe::gamePlayer(3, nullptr));
    EXPECT_FALSE(observe::gamePlayer(2, nullptr));
    /* a bot added now waits until the connected ones are back */
    observe::ask("@add");

    botrec::clearLog();
    EXPECT_EQ(observe::framesUntilEntered(1, 60), 50 - LOAD_FRAMES)
        << "40 frames of level wait (the load ran LOAD_FRAMES of them), then the bot's own 10";
    EXPECT_FALSE(observe::entered(2));
    EXPECT_EQ(observe::botClient(1), 3) << "a re-entering bot keeps its slot";
    /* a re-entering bot takes its botinfo ping at once */
    EXPECT_GE(observe::gamePing(3), 84);
    EXPECT_LE(observe::gamePing(3), 116);
    if (observe::lastThink(1) % 16 != 0) {
        EXPECT_EQ(observe::gamePing(3), 100);
    }

    EXPECT_EQ(observe::framesUntilEntered(2, 20), 10);
    EXPECT_EQ(observe::botClient(2), 2);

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

    /* the one added meanwhile waited for them: its 10 frames of countdown
     * begin in the frame the last of them came back */
    EXPECT_FALSE(observe::entered(3)) << "the new bot came in before the connected ones were back";
    EXPECT_EQ(observe::framesUntilEntered(3, 20), 10 - 1) << console();
}

TEST_F(SpawnTest, BeHandsTheBodyToABotAndBeAgainTakesItBack) {
    startWithHuman();
    observe::setTemplate("rec", {{"ping", "100"}});
    { usercmd_t look = lookCommand(37); eng_move(0, &look); }
    frames(1);
    botrec::clearLog();

    say(0, "be");
    ASSERT_EQ(observe::listedClient(1), 0) << "the bot plays in alice's slot\n" << console();
    EXPECT_EQ(observe::botClient(1), 0);
    EXPECT_TRUE(observe::watching(0)) << "in bot mode the human only watches";
    EXPECT_EQ(eng_clientState(0), ENG_CS_SPAWNED);
    EXPECT_TRUE(observe::entered(1));
    EXPECT_EQ(observe::botCount(), 1);
    EXPECT_EQ(observe::gamePing(0), 100) << "a hosted bot takes its botinfo ping at once";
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
    if (observe::lastThink(1) % 16 != 0) {
        EXPECT_EQ(observe::gamePing(0), 100) << "the bot's ping went between the game's calls";
    }
    /* what the watching human says goes out as his bot's watcher */
    eng_clearReceived(0);
    say(0, "say hello");
    EXPECT_NE(printedTo(0).find("[BOT]alice: hello\n"), std::string::npos) << printedTo(0);

    /* the bot plays a while; then the human takes his body back */
    frames(5);
    /* it connected once: no bot waits to connect after it */
    int connections = 0;
    for (const std::string &l : botrec::readLog())
        connections += botrec::startsWith(l, "GetBotAPI");
    EXPECT_EQ(connections, 1) << "a bot connected again while it played";
    EXPECT_EQ(console().find("connect_num"), std::string::npos) << console();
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
    EXPECT_EQ(observe::ask("@bots"), "0 bots\n");
    EXPECT_EQ(observe::botCount(), 0);
    EXPECT_EQ(eng_clientState(0), ENG_CS_SPAWNED);
    EXPECT_FALSE(botrec::libraryLoaded(modulePath("rec")));

    /* his next command, still aimed at 37 degrees, continues from the body's view */
    float body = viewYaw(1);
    ASSERT_FALSE(sameDirection(body, 37)) << "the test needs a body that looks elsewhere";
    frames(1);
    EXPECT_TRUE(sameDirection(viewYaw(1), body)) << "view snapped from " << body << " to " << viewYaw(1);
    EXPECT_FALSE(observe::watching(0)) << "he plays again";
    eng_clearReceived(0);
    say(0, "say back");
    EXPECT_EQ(printedTo(0).find("[BOT]"), std::string::npos) << printedTo(0);
}

TEST_F(SpawnTest, GuideModeKeepsTheBotAndSwitchesWithBotMode) {
    startWithHuman({"+set", "sx_debug", "1"});
    observe::setTemplate("rec", {{"tm_think", "move"}});
    { usercmd_t look = lookCommand(37); eng_move(0, &look); }
    frames(1);
    botrec::clearLog();

    /* normal -> guide, through bot mode */
    say(0, "guide");
    ASSERT_EQ(observe::listedClient(1), 0) << console();
    EXPECT_FALSE(observe::watching(0)) << "the guide steers the body";
    EXPECT_EQ(observe::botKey(1, "guide"), "1");
    float body = viewYaw(1);
    ASSERT_FALSE(sameDirection(body, 37));
    frames(1);
    EXPECT_TRUE(sameDirection(viewYaw(1), body)) << "the guide's view snapped from " << body << " to " << viewYaw(1);
    EXPECT_TRUE(hasLine(botLines(1), "msg bot=1 SXM_BOTINFO")) << "SXM_BOTINFO follows the switch";

    /* guide -> bot mode: same bot, no new connection, a profile is refused */
    botrec::clearLog();
    eng_clearReceived(0);
    say(0, "be grunt");
    EXPECT_TRUE(observe::watching(0)) << "in bot mode the human only watches";
    EXPECT_EQ(observe::listedClient(1), 0);
    EXPECT_EQ(observe::botKey(1, "guide"), "0");
    EXPECT_NE(printedTo(0).find("warning: can't change profile\n"), std::string::npos) << printedTo(0);
    frames(1);
    std::vector<std::string> log = botrec::readLog();
    EXPECT_TRUE(lifecycleOnly(log).empty()) << "no new connection";
    EXPECT_TRUE(hasLine(log, "msg bot=1 SXM_BOTINFO")) << "SXM_BOTINFO follows the switch";

    /* bot mode -> guide: the bot's pending commands go, its typing too */
    ASSERT_GT(botSays(1, "later"), 0) << "the bot types its line, which waits behind the typing";
    eng_clearReceived(0);
    say(0, "guide x");
    EXPECT_FALSE(observe::watching(0));
    EXPECT_EQ(observe::listedClient(1), 0);
    EXPECT_NE(printedTo(0).find("warning: can't change profile\n"), std::string::npos) << printedTo(0);
    EXPECT_EQ(observe::botKey(1, "guide"), "1");
    /* no longer typing, the guided bot's next line goes at once; the
     * earlier one never */
    eng_clearReceived(0);
    botSays(1, "now");
    frames(2);
    EXPECT_NE(printedTo(0).find(": now\n"), std::string::npos) << "the bot is still typing: " << printedTo(0);
    frames(40);
    EXPECT_EQ(printedTo(0).find(": later\n"), std::string::npos) << "the pending line was said: " << printedTo(0);

    /* guide -> normal; the view again follows the body */
    botrec::clearLog();
    say(0, "guide");
    EXPECT_EQ(observe::ask("@bots"), "0 bots\n");
    EXPECT_EQ(observe::botCount(), 0);
    EXPECT_EQ(eng_clientState(0), ENG_CS_SPAWNED);
    std::vector<std::string> tail = lifecycleOnly(botrec::readLog());
    ASSERT_GE(tail.size(), 2u);
    EXPECT_EQ(tail[tail.size() - 2], "game ClientConnect 1");
    EXPECT_EQ(tail.back(), "game ClientBegin 1");
    body = viewYaw(1);
    frames(1);
    EXPECT_TRUE(sameDirection(viewYaw(1), body)) << "view snapped from " << body << " to " << viewYaw(1);
    EXPECT_FALSE(observe::watching(0));
}

TEST_F(SpawnTest, FailedBotConnectionGivesTheHumanHisBodyBack) {
    startWithHuman();
    observe::setTemplate("nomod");
    say(0, "be");
    EXPECT_NE(console().find("BotConnect: can't load \"bots/nomod/pawnmod" LIB_SUFFIX "\"\n"), std::string::npos) << console();
    EXPECT_TRUE(linesMatch(botrec::readLog(), {
                                                  "game ClientDisconnect 1",
                                                  "game ClientConnect 1",
                                                  "game ClientBegin 1",
                                              }));
    EXPECT_EQ(observe::ask("@bots"), "0 bots\n");
    EXPECT_EQ(observe::botCount(), 0);
    EXPECT_EQ(eng_clientState(0), ENG_CS_SPAWNED);

    /* he plays: his movement reaches the game */
    { usercmd_t look = lookCommand(123); eng_move(0, &look); }
    frames(2);
    EXPECT_TRUE(sameDirection(viewYaw(1), 123 + SHORT2ANGLE(eng_edict(1)->client->ps.pmove.delta_angles[1])));
    EXPECT_EQ(eng_clientState(0), 2);
    EXPECT_FALSE(observe::watching(0));
    EXPECT_EQ(botrec::readLog().size(), 3u) << "a bot connected after the failure";

    /* the failed bot's record is free again: the next bot is number 1 */
    clearConsole();
    observe::setTemplate("rec");
    observe::ask("@add");
    EXPECT_EQ(observe::framesUntilNewEntry(20), 1) << console();
    EXPECT_EQ(console().find("connect_num"), std::string::npos) << console();
}

TEST_F(SpawnTest, HumanRefusedOnReturnIsKickedAndTheSlotIsNormalAgain) {
    startWithHuman();
    observe::setTemplate("nomod");
    eng_execute("set password secret"); /* alice has none: the game now refuses her */
    say(0, "be");
    frames(1);
    EXPECT_EQ(eng_clientState(0), 0) << "the kick ran: " << console();
    EXPECT_EQ(observe::ask("@bots"), "0 bots\n");

    /* the next human in that slot plays normally */
    eng_execute("set password \"\"");
    clearConsole();
    ASSERT_EQ(join("carol"), 0);
    EXPECT_EQ(eng_clientState(0), ENG_CS_SPAWNED);
    { usercmd_t look = lookCommand(123); eng_move(0, &look); }
    frames(2);
    EXPECT_TRUE(sameDirection(viewYaw(1), 123 + SHORT2ANGLE(eng_edict(1)->client->ps.pmove.delta_angles[1])))
        << "carol's movement does not reach the game";
    EXPECT_FALSE(observe::watching(0));
    EXPECT_EQ(console().find("spawnBot"), std::string::npos) << console();
    /* her "be" starts bot mode afresh instead of ending one */
    eng_clearReceived(0);
    say(0, "be x y");
    EXPECT_NE(printedTo(0).find("USAGE: cmd be [<profile>]\n"), std::string::npos) << printedTo(0);
}

TEST_F(SpawnTest, NoFreeRecordLeavesTheHumanPlaying) {
    /* both bot records taken by bots waiting for the level, then alice */
    start({"+set", "maxclients", "2"});
    observe::setTemplate("rec");
    observe::ask("@add");
    observe::ask("@add");
    ASSERT_EQ(maxClients(), 2);
    ASSERT_EQ(join("alice"), 0);
    botrec::clearLog();
    clearConsole();
    say(0, "be");
    EXPECT_NE(console().find("can't spawn bot\n"), std::string::npos) << console();
    EXPECT_FALSE(observe::watching(0));
    EXPECT_EQ(eng_clientState(0), ENG_CS_SPAWNED);
    EXPECT_TRUE(botrec::readLog().empty()) << "the game never heard of it";
    /* the bots that were waiting still come, in their turn */
    EXPECT_EQ(observe::framesUntilNewEntry(FIRST_BOT_FRAMES), 1) << console();
    /* and the second takes its turn after the first, to find no slot left */
    clearConsole();
    frames(10);
    EXPECT_NE(console().find("server is full\n"), std::string::npos) << "the second waiting bot never took its turn";
}

TEST_F(SpawnTest, RemovingAllBotsGivesHostedSlotsBackExceptAtShutdown) {
    startWithHuman();
    observe::setTemplate("rec");
    say(0, "be");
    ASSERT_EQ(observe::listedClient(1), 0) << console();
    observe::ask("@add");
    ASSERT_GT(observe::framesUntilEntered(2, 20), 0);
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
    EXPECT_EQ(observe::ask("@bots"), "0 bots\n");
    EXPECT_EQ(observe::botCount(), 0);
    EXPECT_EQ(eng_clientState(0), ENG_CS_SPAWNED);
    frames(1);
    EXPECT_FALSE(observe::watching(0)) << "the human plays his body again";

    /* at game shutdown the hosted bot is simply removed */
    say(0, "be");
    ASSERT_EQ(observe::listedClient(1), 0) << console();
    botrec::clearLog();
    eng_execute("map q2dm1");
    log = lifecycleOnly(botrec::readLog());
    ASSERT_GE(log.size(), 5u);
    EXPECT_TRUE(linesMatch(std::vector<std::string>(log.begin(), log.begin() + 5),
                           {"msg bot=1 SXM_WRITEBOT", "msg bot=1 SXM_WRITEMODULE", "msg bot=1 SXM_DISCONNECT", "game ClientDisconnect 1", "BotShutdown bot=1"}));
    for (const std::string &l : log)
        EXPECT_NE(l, "game ClientConnect 1") << "the human was reconnected during shutdown";
}
