/*
 * roster_test.cpp -- @select, @next, @prev, @new, @add, @fill, @remove and
 * @clear, given from the server console and by the bot admin.
 */
#include "admin_fixture.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#ifdef SORVEX_HAVE_CORE
#include "admin.h"
#include "cvars.h"
#include "reply.h"
#endif

namespace {

// Types the roster commands into a running server, from the console or as a client, and compares
// the replies with the expected text word for word. A test calls start() first, writes profile
// files if it needs them, and then adds bots. Bots connect over later frames, so settle() has to
// bring the count to the expected number before names or numbers are checked. Console replies pass
// through ask(), which takes out the join and leave announcements that would break an exact
// comparison; client replies are read with take(), which the tests also use to throw away earlier
// output.
class RosterTest : public AdminTest {
  protected:
    using AdminTest::ask;
    // The tests count on the default of 8 clients: 8 bots on an empty server, 7 beside one human.
    // A test that reads the proxy's own variables has to pass PROXIED_INPROCESS.
    void start(Mode mode = PROXIED_FILE, int maxclients = 8)
    {
        startServer({"+set", "dedicated", "1", "+set", "maxclients", std::to_string(maxclients), "+set",
                     "sx_password", "secret"},
                    mode);
    }
    // The file name is what @add and @load are given, the name key is what the bot is called: @add
    // hunter gives Hunter001, the profile's name followed by the bot number.
    void profile(const std::string &file, const std::string &name)
    {
        writeFile("sorvex/bots/" + file + ".bot",
                  "[userinfo]\r\nname=" + name + "\r\n[botinfo]\r\nmodule=default\r\n");
    }
    void profiles()
    {
        profile("hunter", "Hunter");
        profile("viper", "Viper");
        profile("grunt", "Grunt");
        profile("oni", "Oni");
    }
    /* what the console replies to one command, without the game's own
     * announcements of players coming and going */
    std::string ask(const std::string &command) { return withoutAnnouncements(AdminTest::ask(command)); }
    // Drops whole lines by their ending, so "bot001 connected\n" goes and "no such bot - 9\n"
    // stays. Each line keeps its newline for the comparison, which means that an unfinished last
    // line is kept.
    static std::string withoutAnnouncements(const std::string &text)
    {
        std::string out;
        size_t p = 0;
        while (p < text.size()) {
            size_t e = text.find('\n', p);
            std::string line = text.substr(p, e == std::string::npos ? std::string::npos : e - p + 1);
            p = e == std::string::npos ? text.size() : e + 1;
            bool announcement = false;
            for (const char *end : {" connected\n", " disconnected\n", " entered the game\n"})
                if (line.size() >= strlen(end) && line.compare(line.size() - strlen(end), strlen(end), end) == 0)
                    announcement = true;
            if (!announcement)
                out += line;
        }
        return out;
    }
    std::string botList(int c) { return ask(c, "bots"); }
};

// The steps form one sequence, each starting from the selection the step before left. "3x" selects
// #3 by its leading digits, so the following "@select 3" has nothing to report. 4294967299 is 2^32
// + 3 and would pass for bot 3 if it were cut to 32 bits. "-" from #1 skips the template and wraps
// to #3. Failed lookups keep the selection, which the last step confirms.
TEST_F(RosterTest, SelectAcceptsNumbersNamesAndKeywords)
{
    start();
    sv("@add * 3");
    ASSERT_TRUE(settle(3));

    struct {
        const char *command;
        const char *reply;
    } steps[] = {
        {"@select", "current bot is #3 - bot003\n"}, /* the newest bot is selected */
        {"@select 1", "current bot is #1 - bot001\n"},
        {"@select 3x", "current bot is #3 - bot003\n"},
        {"@select 3", ""}, /* already selected */
        {"@select -1", "no such bot - -1\n"},
        {"@select 00", "no such bot - 00\n"},
        {"@select 9", "no such bot - 9\n"},
        {"@select 4294967299", "no such bot - 4294967299\n"},
        {"@select 0", "current bot is #0 - bot\n"},
        {"@select +", "current bot is #1 - bot001\n"},
        {"@select -", "current bot is #3 - bot003\n"},
        {"@select bot002", "current bot is #2 - bot002\n"},
        {"@select BOT001", "no such bot - BOT001\n"},
        {"@select 1 2", "USAGE: sv @select [<botID>|<botName>]\n"},
        {"@select", "current bot is #2 - bot002\n"},
    };
    for (const auto &s : steps)
        EXPECT_EQ(ask(s.command), s.reply) << s.command;

    /* a reserved bot is not selectable before it has connected */
    sv("@add");
    EXPECT_EQ(ask("@select 4"), "no such bot - 4\n");

    int c = admin("Alice");
    // The usage text follows the sender: a client reads "cmd", the server console "sv".
    say(c, "@select 1 2");
    EXPECT_EQ(take(c), "USAGE: cmd @select [<botID>|<botName>]\n");
}

// With no bot to step to, both directions leave the template selected and print nothing, as a
// selection that does not change has no reply.
TEST_F(RosterTest, SelectStepsWithoutBots)
{
    start();
    EXPECT_EQ(ask("@select +"), "");
    EXPECT_EQ(ask("@select -"), "");
    EXPECT_EQ(ask("@select"), "current bot is #0 - bot\n");
}

// The steps run in a ring of bots that leaves out the template: from #0, @next gives #1 and @prev
// gives #3, and @next from #3 gives #1. Each @select 0 is followed by take(), so that the next
// comparison sees one reply only.
TEST_F(RosterTest, NextAndPrevWrapFromTheTemplate)
{
    start();
    int c = admin("Alice");
    sv("@add * 3");
    ASSERT_TRUE(settle(3));

    say(c, "@select 0");
    take(c);
    say(c, "@next");
    EXPECT_EQ(take(c), "current bot is #1 - bot001\n");
    say(c, "@next");
    EXPECT_EQ(take(c), "current bot is #2 - bot002\n");
    say(c, "@select 0");
    take(c);
    say(c, "@prev");
    EXPECT_EQ(take(c), "current bot is #3 - bot003\n");
    say(c, "@next");
    EXPECT_EQ(take(c), "current bot is #1 - bot001\n");
    // A surplus argument is refused before the selection moves, so the closing @select still finds
    // #1.
    say(c, "@next x");
    EXPECT_EQ(take(c), "USAGE: cmd @next\n");
    say(c, "@prev x");
    EXPECT_EQ(take(c), "USAGE: cmd @prev\n");
    say(c, "@select");
    EXPECT_EQ(take(c), "current bot is #1 - bot001\n");
}

// Resetting and selecting are checked apart. At first #0 is selected already, so @new is silent,
// and only the name going from "Hunter" back to "bot" shows the reset.
TEST_F(RosterTest, NewResetsTheTemplateAndSelectsIt)
{
    start();
    profiles();
    int c = admin("Alice");

    say(c, "@load hunter");
    say(c, "@uset name");
    EXPECT_EQ(take(c), "\"name\" is \"Hunter\" for bot #0\n");
    say(c, "@new");
    EXPECT_EQ(take(c), "") << "the template was selected already";
    say(c, "@uset name");
    EXPECT_EQ(take(c), "\"name\" is \"bot\" for bot #0\n");

    // The newest bot becomes the selected one, so this time @new has a change of selection to
    // report.
    sv("@add");
    ASSERT_TRUE(settle(1));
    take(c);
    say(c, "@load viper");
    say(c, "@new");
    EXPECT_EQ(take(c), "current bot is #0 - bot\n");
    say(c, "@uset");
    std::string listing = take(c);
    EXPECT_EQ(listing.find("Profile is"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Viper"), std::string::npos) << listing;
}

// A missing profile uses up no bot number: "hunter missing viper" gives Hunter001 and Viper002. A
// "*" with no number after it is looked up as a profile name.
TEST_F(RosterTest, AddCountedAndListForms)
{
    start();
    profiles();
    int watcher = join("Watcher"); /* takes one of the 8 client slots */

    struct {
        const char *command;
        int bots;
        const char *reply;
        std::set<std::string> names;
    } cases[] = {
        {"@add", 1, "", {"bot001"}},
        {"@add hunter", 1, "", {"Hunter001"}},
        {"@add hunter * 2", 2, "", {"Hunter001", "Hunter002"}},
        {"@add hunter viper", 2, "", {"Hunter001", "Viper002"}},
        {"@add hunter viper grunt", 3, "", {"Hunter001", "Viper002", "Grunt003"}},
        {"@add hunter missing viper", 2, "profile not found - \"missing\"\n", {"Hunter001", "Viper002"}},
        {"@add missing", 0, "profile not found - \"missing\"\ncan't spawn bot(s)\n", {}},
        {"@add missing * 2", 0, "profile not found - \"missing\"\ncan't spawn bot(s)\n", {}},
        {"@add hunter *", 0, "profile not found - \"*\"\n", {"Hunter001"}},
        {"@add * 0", 0, "can't spawn bot(s)\n", {}},
        {"@add * x", 0, "can't spawn bot(s)\n", {}},
        {"@add * -3", 0, "can't spawn bot(s)\n", {}},
        {"@add ?", 0, "USAGE: sv @add [?|<profile> [* <number>]|<profile>..]\n", {}},
    };
    for (const auto &k : cases) {
        // The expected names contain bot numbers, so each case needs an empty roster: a bot left
        // from the previous case could turn Hunter001 into another number.
        sv("@clear");
        sv("@new");
        settle(0);
        EXPECT_EQ(ask(k.command), k.reply) << k.command;
        // The list of names decides the count when there is one; the bots field counts only for
        // cases without names.
        int expected = k.names.empty() ? k.bots : (int)k.names.size();
        EXPECT_TRUE(settle(expected)) << k.command << ": " << botCount() << " bots";
        std::string list = botList(watcher);
        // The blank before and the newline after make this a match of the whole name, not of a
        // part of a longer one.
        for (const std::string &name : k.names)
            EXPECT_NE(list.find(" " + name + "\n"), std::string::npos) << k.command << "\n" << list;
    }
}

// Both requests end at the 8 client slots, also the one too large for 32 bits. The 50 frames after
// settle() would bring out a ninth bot that was still waiting.
TEST_F(RosterTest, AddNeverReservesMoreThanMaxclients)
{
    start();
    for (const char *command : {"@add * 100", "@add * 99999999999"}) {
        sv("@clear");
        settle(0);
        EXPECT_EQ(ask(command), "") << command;
        EXPECT_TRUE(settle(8)) << command;
        frames(50);
        EXPECT_EQ(botCount(), 8) << command;
    }
}

// No profile files are written here, so a fill has nothing to draw from. @fill 0 needs no profile
// and is accepted, and the frames at the end show that no refused fill left bots on their way.
TEST_F(RosterTest, FillArguments)
{
    start();
    EXPECT_EQ(ask("@fill"), "can't find bot profiles\n");
    EXPECT_EQ(ask("@fill 3"), "can't find bot profiles\n");
    EXPECT_EQ(ask("@fill 0"), "");
    EXPECT_EQ(ask("@fill -2"), "bad quantity - \"-2\"\n");
    EXPECT_EQ(ask("@fill 1 2"), "USAGE: sv @fill [<quantity>]\n");
    frames(60);
    EXPECT_EQ(botCount(), 0);
}

TEST_F(RosterTest, FillDrawsDifferentProfilesAndCancelsSilently)
{
    start();
    profiles();
    int watcher = join("Watcher");
    EXPECT_EQ(ask("@fill 3"), "");
    ASSERT_TRUE(settle(3));
    std::string list = botList(watcher);
    // Counts the profiles that occur in the list, not the bots: three bots from three profiles
    // give 3, while a profile drawn twice would give 2.
    int found = 0;
    for (const char *name : {"Hunter", "Viper", "Grunt", "Oni"})
        found += list.find(std::string(" ") + name) != std::string::npos;
    EXPECT_EQ(found, 3) << list;

    /* a standing fill replaces a bot that leaves; @fill 0 ends it quietly */
    EXPECT_EQ(ask("@fill 0"), "");
    sv("@remove 1");
    frames(80);
    EXPECT_EQ(botCount(), 2);
}

// Seven is the 8 slots less the one the watcher holds.
TEST_F(RosterTest, FillWithoutQuantityFillsEveryFreeSlot)
{
    start();
    profiles();
    join("Watcher");
    EXPECT_EQ(ask("@fill"), "");
    EXPECT_TRUE(settle(7));
    frames(60);
    EXPECT_EQ(botCount(), 7);
}

// The two added bots are only reserved when @fill runs in the same moment, so they do not count
// towards its 3 and the total is 2 + 3. If they counted, it would stop at 3.
TEST_F(RosterTest, FillRightAfterAnAddCountsOnlyConnectedBots)
{
    start();
    profiles();
    sv("@add * 2");
    sv("@fill 3");
    EXPECT_TRUE(settle(5));
}

#ifdef SORVEX_HAVE_CORE
// Runs in-process to read fill_target, and each step starts from the target the last one left.
// Adding from named profiles keeps it, a plain @add ends it. "@add * 0" and "@remove 77" change no
// bot and leave it alone. A huge quantity is held to the 8 slots, and the refused -2 still sets it
// to 0.
TEST_F(RosterTest, WhichCommandsCancelTheStandingFill)
{
    start(PROXIED_INPROCESS);
    profiles();
    struct {
        const char *command;
        int target;
    } steps[] = {
        {"@fill 3", 3}, {"@add hunter viper", 3}, {"@add", 0},          {"@fill 2", 2},
        {"@add * 0", 2}, {"@fill 99999999999", 8}, {"@fill -2", 0},     {"@fill 4", 4},
        {"@remove 77", 4}, {"@remove 1", 0},      {"@fill 4", 4},       {"@clear", 0},
    };
    for (const auto &s : steps) {
        sv(s.command);
        frames(60);
        EXPECT_EQ(fill_target, s.target) << s.command;
    }
}
#endif

TEST_F(RosterTest, RemoveByNumberAndName)
{
    start();
    int watcher = join("Watcher");
    sv("@add * 3");
    ASSERT_TRUE(settle(3));

    // Arguments are handled one after the other: the first 2 removes the bot, the second no longer
    // finds it. The others keep their numbers and names.
    EXPECT_EQ(ask("@remove 2 2"), "no such bot - 2\n");
    ASSERT_TRUE(settle(2));
    std::string list = botList(watcher);
    EXPECT_NE(list.find("bot001"), std::string::npos);
    EXPECT_EQ(list.find("bot002"), std::string::npos);
    EXPECT_NE(list.find("bot003"), std::string::npos);

    // This is 2^32 + 1, which cut to 32 bits would remove bot001.
    EXPECT_EQ(ask("@remove 4294967297"), "no such bot - 4294967297\n");
    EXPECT_EQ(ask("@remove ?"), "USAGE: sv @remove ?|[<botID>|<botName>..]\n");
    EXPECT_EQ(ask("@remove bot003 nobody"), "no such bot - nobody\n");
    ASSERT_TRUE(settle(1));

    /* without argument: the selected bot, or nothing for the template */
    sv("@select 1");
    // Once the selected bot is gone the selection is back at the template, so the second @remove
    // fails with number 0.
    EXPECT_EQ(ask("@remove"), "");
    ASSERT_TRUE(settle(0));
    EXPECT_EQ(ask("@remove"), "no such bot - 0\n");
}

TEST_F(RosterTest, RemovingAHostedBotGivesTheHumanHisBodyBack)
{
    start();
    int c = join("Alice");
    frames(5);
    say(c, "be");
    ASSERT_EQ(botCount(), 1);
    take(c);
    EXPECT_EQ(ask("@remove 1"), "");
    frames(5);
    EXPECT_EQ(botCount(), 0);
    EXPECT_EQ(eng_clientState(c), 2) << "Alice is still in the game";
    // A word that is no command comes out as chat, which shows that Alice's input reaches the game
    // as a player's again.
    say(c, "xyzzy");
    EXPECT_NE(take(c).find(chat("Alice", "xyzzy")), std::string::npos) << "no longer in bot mode";
}

// Two bots are connected and three are pending when @clear comes. The 100 frames give a pending
// bot that survived it time to appear.
TEST_F(RosterTest, ClearDropsConnectedAndPendingBots)
{
    start();
    int watcher = join("Watcher");
    sv("@add * 2");
    ASSERT_TRUE(settle(2));
    sv("@add * 3");
    frames(2); /* still connecting */
    EXPECT_EQ(ask("@clear"), "");
    frames(100);
    EXPECT_EQ(botCount(), 0);
    EXPECT_EQ(botList(watcher), "0 bots\n");
    EXPECT_EQ(ask("@select"), "current bot is #0 - bot\n");
    EXPECT_EQ(ask("@clear now"), "USAGE: sv @clear\n");
}

} // namespace
