/*
 * player_test.cpp -- the commands of every player: bots, bot, be, guide, do,
 * do_team, and the chat of a player whose body a bot plays.
 */
#include "admin_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#ifdef SORVEX_HAVE_CORE
#include "bots.h"
#include "configstrings.h"
#endif

namespace {

// Tests of what a player types at his own console, run with an empty admin password so that
// nothing here depends on admin rights. Bots are set up through sv commands, then the reply to the
// player is compared whole. Where a command should reach the bots themselves, the test calls
// recordingModule() before start() and reads the module's log through commands().
class PlayerTest : public AdminTest {
  protected:
    /* no bot admin password */
    void start(std::vector<std::string> extra = {}, Mode mode = PROXIED_FILE) { startDedicated("", extra, mode); }
    /* the BotCommand lines the test module recorded since the last call */
    std::string commands()
    {
        // The log is reopened and read from its top on each call; the lines counted by earlier
        // calls are skipped. With seen_ at 3 and five lines in the file, only the fourth and fifth
        // are looked at, and seen_ becomes 5.
        std::ifstream in(log_);
        std::string line, out;
        int n = 0;
        while (std::getline(in, line)) {
            if (n++ < seen_)
                continue;
            // Lines of other kinds are left out of the result but still counted, since seen_ is a
            // position in the file and not a number of commands.
            if (line.rfind("cmd ", 0) == 0)
                out += line + "\n";
        }
        seen_ = n;
        return out;
    }
    // Never set back within a test, so it holds only while the log is appended to.
    int seen_ = 0;
};

TEST_F(PlayerTest, BotsListsTheConnectedBotsInAscendingOrder)
{
    start();
    int c = join("Watcher");
    EXPECT_EQ(ask(c, "bots"), "0 bots\n");
    sv("@add * 5");
    ASSERT_TRUE(settle(5));
    // Leaves gaps in the numbering: bots 2 and 5 must keep their own numbers and clients, not move
    // up.
    sv("@remove 1 3 4");
    ASSERT_TRUE(settle(2));

    const char *expected = "bot client name\n=== ====== ====\n  2      6 bot002\n  5      3 bot005\n\n2 bots\n";
    for (const char *word : {"bots", "BOTS", "Bots"})
        EXPECT_EQ(ask(c, word), expected) << word;
}

TEST_F(PlayerTest, BotsListStopsPast924Characters)
{
    start({"+set", "maxclients", "40"});
    int c = join("Watcher");
    std::string name(12, 'n'); /* lines of 27 characters with the instance number */
    sv("@uset name " + name);
    // All 36 lines would need 32 + 36 * 27 = 1004 characters, enough to force the cut, while the
    // total below the list must still count every bot.
    sv("@add * 36");
    ASSERT_TRUE(settle(36));

    std::string list = ask(c, "bots");
    std::string head = "bot client name\n=== ====== ====\n";
    ASSERT_EQ(list.rfind(head, 0), 0u) << list;
    const std::string tail = "...\n\n36 bots\n";
    // Without this check a shorter list would wrap the unsigned subtraction in the substr below.
    ASSERT_GE(list.size(), tail.size());
    EXPECT_EQ(list.substr(list.size() - tail.size()), tail) << list;
    std::string lines = list.substr(head.size(), list.size() - head.size() - tail.size());
    /* 32 + 33 * 27 = 923 fits, a 34th line would pass 924 */
    EXPECT_EQ(lines.size(), 33u * 27) << lines;
    // Bots take client slots from the top down: of 40, bot 1 gets 39 and bot 33 gets 7.
    EXPECT_NE(lines.find("  1     39 " + name + "001\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" 33      7 " + name + "033\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(name + "034"), std::string::npos) << lines;
}

TEST_F(PlayerTest, BotShowsOneConnectedBot)
{
    start();
    int c = join("Watcher");
    sv("@add");
    ASSERT_TRUE(settle(1));

    const char *shown = "bot #1 (client #7):\nname          bot001\nmodel/skin    cyborg/oni911\nmodule        default\n";
    EXPECT_EQ(ask(c, "bot 1"), shown);
    EXPECT_EQ(ask(c, "bot bot001"), shown);
    EXPECT_EQ(ask(c, "BOT 1"), shown);

    sv("@add"); /* reserved, not yet connected */
    // 2 is the bot still waiting, 4294967297 is 2^32 + 1 and would pass for bot 1 if cut to 32
    // bits, and the last two show that names match in full and by case.
    for (const char *arg : {"0", "-1", "9", "2", "4294967297", "BOT001", "bot00"})
        EXPECT_EQ(ask(c, std::string("bot ") + arg), std::string("no such bot - ") + arg + "\n") << arg;
    EXPECT_EQ(ask(c, "bot"), "USAGE: cmd bot <botID>|<botName>\n");
    EXPECT_EQ(ask(c, "bot 1 2"), "USAGE: cmd bot <botID>|<botName>\n");
}

#ifdef SORVEX_HAVE_CORE
TEST_F(PlayerTest, BotWithoutSkinConfigstring)
{
    // In process, the proxy shares this program's globals, so the test can read botslots and
    // overwrite configstrings directly.
    start({}, PROXIED_INPROCESS);
    int c = join("Watcher");
    sv("@add");
    ASSERT_TRUE(settle(1));
    int cn = botslots[1].clientnum;
    strcpy(configstrings[CS_PLAYERSKINS + cn], "");
    EXPECT_EQ(ask(c, "bot 1"), "bot #1 (client #7):\nname          \nmodel/skin    \nmodule        default\n");
    // With no backslash to split at, the whole string counts as the name and the skin stays empty.
    strcpy(configstrings[CS_PLAYERSKINS + cn], "lonely");
    EXPECT_EQ(ask(c, "bot 1"), "bot #1 (client #7):\nname          lonely\nmodel/skin    \nmodule        default\n");
}
#endif

TEST_F(PlayerTest, BeHandsTheBodyToABotAndBack)
{
    start();
    int a = join("Alice");
    int b = join("Bob");
    frames(5);
    EXPECT_EQ(ask(a, "be a b"), "USAGE: cmd be [<profile>]\n");
    EXPECT_EQ(botCount(), 0);

    take(b);
    say(a, "be");
    EXPECT_NE(take(b).find("Alice entered the game as a bot\n"), std::string::npos);
    EXPECT_EQ(botCount(), 1);
    // Once a bot plays the body, be only ends that, so even the single profile it accepted before
    // is refused.
    EXPECT_EQ(ask(a, "be x"), "USAGE: cmd be\n");
    EXPECT_EQ(ask(a, "be x y"), "USAGE: cmd be\n");
    EXPECT_EQ(botCount(), 1);

    say(a, "be");
    frames(2);
    EXPECT_EQ(botCount(), 0);
    EXPECT_EQ(eng_clientState(a), 2);
    // A word that is no command comes out as the player's chat, which shows the bot no longer
    // speaks for her.
    EXPECT_EQ(ask(a, "xyzzy"), chat("Alice", "xyzzy")) << "Alice plays herself again";

    eng_execute("set sx_allow_camera 0");
    EXPECT_EQ(ask(a, "be"), "bot camera not allowed\n");
    // The camera setting is checked before the arguments, so a malformed be gets this reply and
    // not the usage line.
    EXPECT_EQ(ask(a, "be a b"), "bot camera not allowed\n");
    EXPECT_EQ(botCount(), 0);
}

TEST_F(PlayerTest, GuideNeedsDebugToStartButNotToEnd)
{
    start();
    int a = join("Alice");
    frames(5);
    EXPECT_EQ(ask(a, "guide"), "sx_debug is 0 - can't guide\n");
    EXPECT_EQ(botCount(), 0);

    eng_execute("set sx_debug 1");
    EXPECT_EQ(ask(a, "guide a b"), "USAGE: cmd guide [<profile>]\n");
    say(a, "guide");
    EXPECT_EQ(botCount(), 1);
    EXPECT_EQ(ask(a, "guide x"), "USAGE: cmd guide\n");

    // Debug is switched off while the guide is running: the setting is tested only on the way in,
    // so a player cannot get stuck.
    eng_execute("set sx_debug 0");
    say(a, "guide");
    frames(2);
    EXPECT_EQ(botCount(), 0);
    EXPECT_EQ(ask(a, "xyzzy"), chat("Alice", "xyzzy"));
}

TEST_F(PlayerTest, DoReachesTheBotsInTheGameOnly)
{
    recordingModule();
    start();
    int c = join("Watcher");
    sv("@add * 3");
    ASSERT_TRUE(settle(3));
    sv("@add * 2");
    frames(1); /* two more still waiting to connect */
    // Drops whatever was recorded during setup, so the next call returns only what the do commands
    // cause.
    commands();

    // The run of spaces disappears because the module receives separate arguments, not the raw
    // line. Success gives the player no reply.
    EXPECT_EQ(ask(c, "do * hello   world"), "");
    EXPECT_EQ(commands(), "cmd bot=1 argc=2 args=hello world\ncmd bot=2 argc=2 args=hello world\n"
                          "cmd bot=3 argc=2 args=hello world\n");
    EXPECT_EQ(ask(c, "do 2 go"), "");
    EXPECT_EQ(ask(c, "do bot003 go"), "");
    EXPECT_EQ(commands(), "cmd bot=2 argc=1 args=go\ncmd bot=3 argc=1 args=go\n");

    // 4 exists but is still waiting to connect, so it is refused like a number that was never
    // used.
    for (const char *arg : {"9", "0", "4", "4294967297", "BOT001"})
        EXPECT_EQ(ask(c, std::string("do ") + arg + " go"), std::string("no such bot - ") + arg + "\n") << arg;
    EXPECT_EQ(ask(c, "do *"), "USAGE: cmd do <botID>|<botName>|* <command>\n");
    EXPECT_EQ(ask(c, "do"), "USAGE: cmd do <botID>|<botName>|* <command>\n");
    EXPECT_EQ(commands(), "");

    /* after a level change the bots are connected but not in the game */
    eng_execute("gamemap q2dm1");
    // A star that matches nobody is silent, while a bot named by number is reported as missing.
    EXPECT_EQ(ask(c, "do * go"), "");
    EXPECT_EQ(ask(c, "do 1 go"), "no such bot - 1\n");
    EXPECT_EQ(commands(), "");
}

TEST_F(PlayerTest, DoTeamMatchesTheTeamExactly)
{
    recordingModule();
    start();
    int c = join("Watcher");
    sv("@add * 3");
    ASSERT_TRUE(settle(3));
    sv("@select 1");
    sv("@bset team red");
    sv("@select 2");
    // Differs from the other two only in case, so neither red nor RED may reach bot 2.
    sv("@bset team Red");
    sv("@select 3");
    sv("@bset team red");
    frames(2);
    commands();

    EXPECT_EQ(ask(c, "do_team red attack now"), "");
    EXPECT_EQ(commands(), "cmd bot=1 argc=2 args=attack now\ncmd bot=3 argc=2 args=attack now\n");
    EXPECT_EQ(ask(c, "do_team blue attack"), "");
    EXPECT_EQ(ask(c, "do_team RED attack"), "");
    EXPECT_EQ(commands(), "");
    EXPECT_EQ(ask(c, "do_team red"), "USAGE: cmd do_team <team> <command>\n");
}

TEST_F(PlayerTest, PlayerInBotModeCannotCommandBots)
{
    recordingModule();
    start();
    int a = join("Alice");
    sv("@add");
    ASSERT_TRUE(settle(1));
    say(a, "be");
    frames(2);
    commands();
    EXPECT_EQ(ask(a, "do * go"), "no can do\n");
    EXPECT_EQ(ask(a, "do_team none go"), "no can do\n");
    EXPECT_EQ(commands(), "");

    // Debug lifts the ban while Alice is still in bot mode.
    eng_execute("set sx_debug 1");
    EXPECT_EQ(ask(a, "do 1 go"), "");
    EXPECT_EQ(commands(), "cmd bot=1 argc=1 args=go\n");
}

TEST_F(PlayerTest, ChatInBotModeIsMarkedAndCut)
{
    start();
    int a = join("Alice");
    int b = join("Bob");
    frames(5);
    say(a, "be");
    frames(2);
    // Empties both players' messages, so the announcement of the bot does not mix with the chat
    // compared below.
    take(a);
    take(b);
    eng_clearConsole();

    say(a, "say \"hello there\"");
    EXPECT_EQ(take(b), "[BOT]Alice: hello there\n");
    EXPECT_EQ(take(a), "[BOT]Alice: hello there\n");
    EXPECT_NE(eng_console().find("[BOT]Alice: hello there\n"), std::string::npos) << "dedicated console";

    say(a, "say_team only us");
    EXPECT_EQ(take(b), "[BOT]Alice: only us\n") << "say_team reaches everybody";

    std::string text(200, 'x');
    say(a, "say " + text);
    std::string line = take(b);
    // The cut counts the prefix: "[BOT]Alice: " takes 12 of the 150 characters, leaving 138 of the
    // 200 typed, and the newline comes on top.
    EXPECT_EQ(line, "[BOT]Alice: " + std::string(150 - 12, 'x') + "\n");

    say(a, "say");
    EXPECT_EQ(take(b), "");
}

} // namespace
