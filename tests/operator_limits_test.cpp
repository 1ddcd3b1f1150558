/*
 * operator_limits_test.cpp -- what an operator's server keeps whatever the
 * bot admin or a player does: a profile that cannot be written whole stays
 * as it was, changing teams never ends the game, and the chat a player
 * gives in bot mode is held to the game's own flood limit.
 */
#include "admin_fixture.h"

#include <signal.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bots.h"
#include "clients.h"
#include "edicts.h"
#include "info.h"

namespace {

class OperatorLimitsTest : public AdminTest {
  protected:
    void start(std::vector<std::string> extra = {}) { startDedicated("secret", extra, PROXIED_INPROCESS); }

#ifndef _WIN32
    /* one console command while no file of this process may grow past
     * limit bytes (a full disk, as root too); writes past it fail with
     * EFBIG instead of the signal */
    std::string askWithFileLimit(const std::string &command, rlim_t limit)
    {
        struct rlimit was;
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
        void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = was;
        small.rlim_cur = limit;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string answer = ask(command);
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
        signal(SIGXFSZ, handler);
        return answer;
    }
#endif

    /* the files of a directory of the base, by name */
    std::vector<std::string> filesIn(const std::string &relpath)
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(base() + "/" + relpath))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    int teamEntriesInUse()
    {
        int n = 0;
        for (int i = 0; i < MAX_TEAMINFO; i++)
            n += teaminfo[i][0] != 0;
        return n;
    }

    /* a bot in the game, selected; 0 when none came */
    int selectedBot()
    {
        sv("@add");
        if (!settle(1))
            return 0;
        for (int b = 1; b <= maxClients(); b++) {
            if (botLive(b)) {
                sv("@select " + std::to_string(b));
                return b;
            }
        }
        return 0;
    }

    /* lines "[BOT]<name>: " in what a client was sent */
    static int heard(const std::string &printed, const std::string &name)
    {
        return countOf(printed, "[BOT]" + name + ": ");
    }
};

/* A save that cannot be written whole (the disk fills up part-way) leaves
 * the older profile, the bot's profile path and the directory as they were. */
TEST_F(OperatorLimitsTest, AFailedSaveLeavesTheOlderProfileAsItWas)
{
#ifdef _WIN32
    GTEST_SKIP() << "no file size limit to make a write fail part-way on Windows";
#else
    start();
    const std::string dir = base() + "/sorvex/bots/";
    sv("@uset name Keeper");
    sv("@uset motto \"what the older file holds\"");
    ASSERT_EQ(ask("@save keep"), "ok\n");
    const std::string older = readFile("sorvex/bots/keep.bot");
    ASSERT_GT(older.size(), 100u) << "the file must be larger than the limit below";
    const std::vector<std::string> listing = filesIn("sorvex/bots");

    sv("@uset name Changed");
    struct Case {
        const char *what, *command;
        std::string path; /* the file the save was to write */
    } cases[] = {
        {"by name over the older file", "@save keep", dir + "keep.bot"},
        {"back into the bot's own profile", "@save", dir + "keep.bot"},
        {"into a new file", "@save fresh", dir + "fresh.bot"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        /* room for the first line, not for the sections */
        EXPECT_EQ(askWithFileLimit(c.command, 100), "can't write file \"" + c.path + "\", it is left as it was\n");
        EXPECT_EQ(readFile("sorvex/bots/keep.bot"), older);
        EXPECT_EQ(filesIn("sorvex/bots"), listing) << "no new file, no temporary file left behind";
        EXPECT_NE(ask("@uset").find("\nProfile is " + dir + "keep.bot\n"), std::string::npos);
    }

    /* with room again the same save goes through */
    EXPECT_EQ(ask("@save keep"), "ok\n");
    EXPECT_NE(readFile("sorvex/bots/keep.bot").find("\r\nname=Changed\r\n"), std::string::npos);
    EXPECT_EQ(filesIn("sorvex/bots"), listing);
#endif
}

/* Every team a bot leaves, that no other bot is in, gives its entry back:
 * the bot admin can change teams as often as he likes, for a bot in the
 * game and for the template. */
TEST_F(OperatorLimitsTest, ChangingTeamsNeverFillsTheTeamTable)
{
    start();
    int admin = this->admin("Alice");
    int bot = selectedBot();
    ASSERT_TRUE(bot) << console();
    for (int i = 1; i <= 300; i++)
        say(admin, "@bset team t" + std::to_string(i));
    frames(1);
    ASSERT_TRUE(eng_running()) << eng_lastError();
    EXPECT_STREQ(infoValue(botInfo(bot)->botinfo, "team"), "t300");
    EXPECT_STREQ(teaminfo[botInfo(bot)->teamindex], "\\team\\t300");
    EXPECT_EQ(teamEntriesInUse(), 2) << "none and t300";

    say(admin, "@select 0");
    for (int i = 1; i <= 300; i++)
        say(admin, "@bset team u" + std::to_string(i));
    ASSERT_TRUE(eng_running()) << eng_lastError();
    EXPECT_EQ(teamEntriesInUse(), 3) << "none, t300 and the template's u300";

    /* a team another bot is still in keeps its entry and its keys */
    sv("@select " + std::to_string(bot));
    sv("@tset colour red");
    sv("@select 0");
    sv("@bset team t300");
    sv("@select " + std::to_string(bot));
    sv("@bset team elsewhere");
    sv("@select 0");
    EXPECT_STREQ(teaminfo[botInfo(0)->teamindex], "\\team\\t300\\colour\\red");
    EXPECT_TRUE(eng_running()) << eng_lastError();
}

/* When every entry is taken, a new team is refused with a line and the bot
 * stays in its team; a bot that connects into a new team then plays in
 * team none.  (The entries are filled by hand: with releases in place only
 * as many bots as the table has entries could hold them.) */
TEST_F(OperatorLimitsTest, AFullTeamTableRefusesANewTeam)
{
    start();
    int bot = selectedBot();
    ASSERT_TRUE(bot) << console();
    sv("@bset team red");
    int red = botInfo(bot)->teamindex;
    for (int i = 1; i < MAX_TEAMINFO; i++) {
        if (i != red && !teaminfo[i][0])
            infoSetValue(teaminfo[i], "team", ("held" + std::to_string(i)).c_str());
    }

    EXPECT_EQ(ask("@bset team blue"), "assignTeamInfo: can't add new teaminfo - \"blue\", \"red\" kept\n");
    ASSERT_TRUE(eng_running()) << eng_lastError();
    EXPECT_STREQ(infoValue(botInfo(bot)->botinfo, "team"), "red");
    EXPECT_EQ(botInfo(bot)->teamindex, red);
    EXPECT_EQ(ask("@bset team held7"), "") << "a team that has an entry is no new team";
    EXPECT_EQ(botInfo(bot)->teamindex, 7);
    EXPECT_STREQ(teaminfo[red], "") << "the team left behind gave its entry back";
    infoSetValue(teaminfo[red], "team", "taken");

    sv("@select 0");
    EXPECT_EQ(ask("@bset team green"), "assignTeamInfo: can't add new teaminfo - \"green\", \"none\" kept\n");
    ASSERT_TRUE(eng_running()) << eng_lastError();
    EXPECT_STREQ(infoValue(botInfo(0)->botinfo, "team"), "none");

    /* a profile names the team that the next bot connects into */
    writeFile("sorvex/bots/greens.bot", "[botinfo]\r\nteam=green\r\n");
    sv("@load greens");
    ASSERT_STREQ(infoValue(botInfo(0)->botinfo, "team"), "green");
    takeConsole();
    sv("@add");
    ASSERT_TRUE(settle(2)) << console();
    EXPECT_NE(console().find("assignTeamInfo: can't add new teaminfo - \"green\", \"none\" kept\n"),
              std::string::npos)
        << console();
    EXPECT_TRUE(eng_running()) << eng_lastError();
    int other = 0;
    for (int b = 1; b <= maxClients(); b++)
        if (b != bot && botLive(b))
            other = b;
    ASSERT_TRUE(other);
    EXPECT_EQ(botInfo(other)->teamindex, 0);
    EXPECT_STREQ(infoValue(botInfo(other)->botinfo, "team"), "none");
}

/* A player whose body a bot plays is held to the game's flood limit when
 * he talks, as he is out of bot mode, with the operator's settings of the
 * game's own cvars, read when he talks.  Each case has a talker of its own. */
TEST_F(OperatorLimitsTest, ChatInBotModeKeepsTheGamesFloodLimit)
{
    const std::string locked = "You can't talk for 10 more seconds\n";
    struct Case {
        const char *what;
        std::vector<std::string> sets; /* console lines before the burst */
        int said, heard;
        std::string told; /* what the talker is told after the lines heard */
    } cases[] = {
        {"the game's defaults", {}, 6, 4, "Flood protection: You can't talk for 10 seconds.\n" + locked},
        {"the operator's", {"set flood_msgs 2", "set flood_persecond 1", "set flood_waitdelay 3"}, 3, 2,
         "Flood protection: You can't talk for 3 seconds.\n"},
        {"no limit", {"set flood_msgs 0"}, 20, 20, ""},
        {"ten lines at most", {"set flood_msgs 30", "set flood_persecond 4", "set flood_waitdelay 10"}, 12, 10,
         "Flood protection: You can't talk for 10 seconds.\n" + locked},
    };
    start({"+set", "deathmatch", "1"});
    int listener = join("Bob");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "P" + std::to_string(&c - cases);
        int talker = join(name);
        ASSERT_GE(talker, 0);
        frames(5);
        say(talker, "be");
        frames(2);
        for (const std::string &line : c.sets)
            eng_execute(line.c_str());
        take(talker);
        take(listener);
        for (int i = 0; i < c.said; i++)
            say(talker, "say line" + std::to_string(i));
        std::string lines;
        for (int i = 0; i < c.heard; i++)
            lines += "[BOT]" + name + ": line" + std::to_string(i) + "\n";
        EXPECT_EQ(take(listener), lines);
        EXPECT_EQ(take(talker), lines + c.told);
    }
}

/* The limit counts time: lines further apart than the limit's seconds all
 * go out, and a silenced player talks again when his wait is over. */
TEST_F(OperatorLimitsTest, TheFloodLimitEndsWithItsWait)
{
    start({"+set", "deathmatch", "1", "+set", "flood_msgs", "2", "+set", "flood_persecond", "1", "+set",
           "flood_waitdelay", "3"});
    int a = join("Alice");
    int b = join("Bob");
    frames(5);
    say(a, "be");
    frames(2);
    take(b);
    for (int i = 0; i < 6; i++) {
        say(a, "say spaced" + std::to_string(i));
        frames(11); /* two lines always more than a second apart */
    }
    EXPECT_EQ(heard(take(b), "Alice"), 6);

    for (int i = 0; i < 3; i++)
        say(a, "say burst");
    EXPECT_EQ(heard(take(b), "Alice"), 2);
    frames(15);
    take(a);
    say(a, "say still");
    EXPECT_EQ(take(a), "You can't talk for 1 more seconds\n");
    frames(16);
    say(a, "say again");
    EXPECT_EQ(take(b), "[BOT]Alice: again\n");
}

} // namespace
