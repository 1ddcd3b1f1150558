/*
 * infocmds_test.cpp -- @uset, @uclr, @bset, @bclr, @mset, @tset, @sset,
 * @load and @save, given from the server console and by the bot admin.
 */
#include "admin_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Drives the info commands against a running server and compares each reply, mostly to the exact
// character, with what a console user or the bot admin should read. Console commands go through
// sv, or through ask when the reply matters; the admin's go through say, and take then collects
// what he heard. The commands work on the selected bot: replies name bot #0, the template, until
// @add puts a bot in the game, and bot #1 after that. The steps of a test therefore build on each
// other, and moving one changes the bot, profile or name that later replies show.
class InfoCmdTest : public AdminTest {
  protected:
    void start(std::vector<std::string> extra = {}) { startDedicated("secret", extra); }
    // Writes a profile with CRLF line ends at a path relative to the base directory. Only the name
    // varies; the fixed ping=100 is what the @bset and @save tests later look for, so changing it
    // here breaks them.
    void profile(const std::string &relpath, const std::string &name)
    {
        writeFile(relpath, "[userinfo]\r\nname=" + name + "\r\nskin=male/grunt\r\n[botinfo]\r\nmodule=default\r\n"
                           "ping=100\r\n");
    }
    // Asks the game, not the proxy, for its player list. A name found here shows that the game
    // itself received the userinfo, which a reply from @uset could not show.
    std::string gamePlayers(int c) { return ask(c, "players"); }
};

TEST_F(InfoCmdTest, UsetListsAndQueriesTheTemplate)
{
    start();
    profile("sorvex/bots/hunter.bot", "Hunter");

    std::string listing = ask("@uset");
    // rfind with position 0 can match only at the very start, so this is a test for a prefix; a
    // heading further down gives npos and fails.
    EXPECT_EQ(listing.rfind("User info settings for bot #0:\n", 0), 0u) << listing;
    // Keys are padded to 20 columns, so "name" is followed by 16 spaces. The leading newline ties
    // the match to the start of a line; without it a key that merely ends in "name" could match.
    EXPECT_NE(listing.find("\nname                bot\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\nskin                cyborg/oni911\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Profile is"), std::string::npos) << listing;

    sv("@load hunter");
    listing = ask("@uset");
    EXPECT_NE(listing.find("\nname                Hunter\n"), std::string::npos) << listing;
    std::string tail = "\nProfile is " + base() + "/sorvex/bots/hunter.bot\n";
    // Must stop the test here: with a listing shorter than the tail, the unsigned subtraction
    // below would wrap round and substr would throw.
    ASSERT_GE(listing.size(), tail.size());
    EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail) << listing;

    EXPECT_EQ(ask("@uset name"), "\"name\" is \"Hunter\" for bot #0\n");
    EXPECT_EQ(ask("@uset nokey"), "no such key - \"nokey\"\n");
    // A successful set is silent, so the empty reply is the success case; the query on the next
    // line shows that the value was stored.
    EXPECT_EQ(ask("@uset fov 110"), "");
    EXPECT_EQ(ask("@uset fov"), "\"fov\" is \"110\" for bot #0\n");
    EXPECT_EQ(ask("@uset fov \"\""), "") << "an empty value removes the key";
    EXPECT_EQ(ask("@uset fov"), "no such key - \"fov\"\n");
    EXPECT_EQ(ask("@uset a b c"), "USAGE: sv @uset [<key> [<value>]]\n");

    int c = admin("Alice");
    say(c, "@uset a b c");
    // The same refusal reads "cmd" for a player and "sv" for the console, each being the prefix
    // that issuer would type.
    EXPECT_EQ(take(c), "USAGE: cmd @uset [<key> [<value>]]\n");
    say(c, "@uset name");
    EXPECT_EQ(take(c), "\"name\" is \"Hunter\" for bot #0\n");
}

TEST_F(InfoCmdTest, ClearingTheUserinfoOfABotInTheGameTellsTheGameAndTheModule)
{
    recordingModule();
    start();
    int watcher = join("Watcher");
    sv("@add");
    ASSERT_TRUE(settle(1));

    sv("@uset name Fred");
    frames(2);
    // Shows that Fred did reach the game. Without this the later checks that Fred is gone would
    // pass even if the name had never been sent.
    EXPECT_NE(gamePlayers(watcher).find("Fred"), std::string::npos);

    // The module's record only grows, so its length is kept here and the text before it cut off
    // below; an SXM_USERINFO caused by the earlier rename cannot then satisfy the check.
    size_t before = recorded().size();
    EXPECT_EQ(ask("@uset !"), "");
    EXPECT_EQ(gamePlayers(watcher).find("Fred"), std::string::npos) << "the game sees the default userinfo at once";
    frames(2);
    std::string events = recorded().substr(before);
    EXPECT_NE(events.find("msg bot=1 SXM_USERINFO\n"), std::string::npos) << events;
    // The cleared bot does not get the bare template name "bot" but the numbered one, "bot" plus
    // 001 for bot #1.
    EXPECT_EQ(ask("@uset name"), "\"name\" is \"bot001\" for bot #1\n");

    /* the bot admin's @uclr does the same */
    sv("@uset name Fred");
    int c = admin("Alice");
    say(c, "@uclr now");
    EXPECT_EQ(take(c), "USAGE: cmd @uclr\n");
    say(c, "@uclr");
    EXPECT_EQ(take(c), "");
    EXPECT_EQ(gamePlayers(watcher).find("Fred"), std::string::npos);
}

TEST_F(InfoCmdTest, BsetKeepsTheProfileAndBclrDropsIt)
{
    recordingModule();
    start();
    profile("sorvex/bots/hunter.bot", "Hunter");
    int c = admin("Alice");
    sv("@add hunter");
    ASSERT_TRUE(settle(1));
    // Throws away what Alice heard while the bot joined, because the comparisons that follow are
    // exact.
    take(c);

    std::string profileLine = "\nProfile is " + base() + "/sorvex/bots/hunter.bot\n";
    say(c, "@bset ping");
    EXPECT_EQ(take(c), "\"ping\" is \"100\" for bot #1\n");
    // The profile has no mood key, so this adds a new one; the reset below must remove it as well
    // as put ping back.
    say(c, "@bset mood grim");
    say(c, "@bset mood");
    EXPECT_EQ(take(c), "\"mood\" is \"grim\" for bot #1\n");

    size_t before = recorded().size();
    say(c, "@bset !");
    frames(2);
    EXPECT_NE(recorded().substr(before).find("msg bot=1 SXM_BOTINFO\n"), std::string::npos);
    say(c, "@bset");
    std::string listing = take(c);
    EXPECT_EQ(listing.rfind("Bot info settings for bot #1:\n", 0), 0u) << listing;
    // The reset goes to the default ping of 0, not back to the 100 in the profile, although the
    // profile stays attached.
    EXPECT_NE(listing.find("\nping                0\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("mood"), std::string::npos) << listing;
    EXPECT_NE(listing.find(profileLine), std::string::npos) << "@bset ! keeps the profile\n" << listing;

    say(c, "@bclr x");
    EXPECT_EQ(take(c), "USAGE: cmd @bclr\n");
    say(c, "@bclr");
    say(c, "@bset");
    listing = take(c);
    EXPECT_EQ(listing.find("Profile is"), std::string::npos) << "@bclr drops the profile\n" << listing;

    say(c, "@bset nokey");
    EXPECT_EQ(take(c), "no such key - \"nokey\"\n");
    say(c, "@bset a b c");
    EXPECT_EQ(take(c), "USAGE: cmd @bset [<key> [<value>]]\n");
}

TEST_F(InfoCmdTest, ModuleAndTeamInfoNeedABot)
{
    start();
    for (const char *cmd : {"@mset", "@tset"}) {
        std::string c = cmd;
        EXPECT_EQ(ask(c), "no such bot - 0\n") << c;
        EXPECT_EQ(ask(c + " key"), "no such bot - 0\n") << c;
        EXPECT_EQ(ask(c + " key value"), "no such bot - 0\n") << c;
        // The number of words is checked before the bot: too many give the usage line even here,
        // where shorter forms answer that there is no bot.
        EXPECT_EQ(ask(c + " key value more"), "USAGE: sv " + c + " [<key> [<value>]]\n") << c;
    }

    sv("@add");
    ASSERT_TRUE(settle(1));
    EXPECT_EQ(ask("@mset skill 3"), "");
    EXPECT_EQ(ask("@mset skill"), "\"skill\" is \"3\" for module \"default\"\n");
    EXPECT_EQ(ask("@mset nokey"), "no such key - \"nokey\"\n");
    // The whole listing is compared, so an extra key or another order fails too: the module's own
    // name comes first, then the key just set.
    EXPECT_EQ(ask("@mset"), "Module info settings for module default:\nmodule              default\nskill               3\n");

    EXPECT_EQ(ask("@tset color blue"), "");
    EXPECT_EQ(ask("@tset color"), "\"color\" is \"blue\" for team \"none\"\n");
    EXPECT_EQ(ask("@tset"), "Team info settings for team none:\nteam                none\ncolor               blue\n");
    EXPECT_EQ(ask("@tset nokey"), "no such key - \"nokey\"\n");
}

TEST_F(InfoCmdTest, SsetAddsAndResetsServerInfoKeys)
{
    start({"+set", "hostname", "arena"});
    std::string listing = ask("@sset");
    EXPECT_EQ(listing.rfind("Server info settings for bots:\n", 0), 0u) << listing;
    EXPECT_NE(listing.find("\nmapname             q2dm1\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("hostname"), std::string::npos) << listing;

    // Unlike the other info commands, one word here is not a query: it silently adds the cvar with
    // its current value, "arena" from the command line.
    EXPECT_EQ(ask("@sset hostname"), "");
    EXPECT_NE(ask("@sset").find("\nhostname            arena\n"), std::string::npos);

    // The reset drops only what was added: hostname goes, while mapname, listed from the start,
    // stays.
    EXPECT_EQ(ask("@sset !"), "");
    listing = ask("@sset");
    EXPECT_EQ(listing.find("hostname"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\nmapname             q2dm1\n"), std::string::npos) << listing;

    EXPECT_EQ(ask("@sset a b"), "USAGE: sv @sset [<cvar>]\n");
}

TEST_F(InfoCmdTest, LoadFindsProfilesUnderBaseq2Too)
{
    start();
    profile("baseq2/bots/elder.bot", "Elder");
    EXPECT_EQ(ask("@load"), "USAGE: sv @load <profile>\n");
    EXPECT_EQ(ask("@load a b"), "USAGE: sv @load <profile>\n");
    EXPECT_EQ(ask("@load missing"), "profile not found - \"missing\"\n");
    EXPECT_EQ(ask("@load ../baseq2/bots/elder"), "profile not found - \"../baseq2/bots/elder\"\n");
    EXPECT_EQ(ask("@load elder"), "");
    // Loaded into the template, the name stays plain; a number is appended when a bot is added, as
    // with Hunter001 in the last test.
    EXPECT_EQ(ask("@uset name"), "\"name\" is \"Elder\" for bot #0\n");
    EXPECT_NE(ask("@uset").find("\nProfile is " + base() + "/baseq2/bots/elder.bot\n"), std::string::npos);
}

TEST_F(InfoCmdTest, SaveWritesAProfileIntoTheBotsDirectory)
{
    start();
    // Nothing has been loaded or saved yet, so there is no profile whose file a save without a
    // name could use.
    EXPECT_EQ(ask("@save"), "filename required\n");
    EXPECT_EQ(ask("@save a b"), "USAGE: sv @save [<profile>]\n");

    sv("@uset name Saver");
    EXPECT_EQ(ask("@save foo"), "ok\n");
    std::string text = readFile("sorvex/bots/foo.bot");
    EXPECT_EQ(text.rfind("// generated by Sorvex, do not modify\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("[userinfo]\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nname=Saver\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[botinfo]\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nmodule=default\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("client="), std::string::npos) << text;
    EXPECT_EQ(text.find("guide="), std::string::npos) << text;
    // A successful save makes the written file the current profile, which is what lets a later
    // @save without a name find its target.
    EXPECT_NE(ask("@uset").find("\nProfile is " + base() + "/sorvex/bots/foo.bot\n"), std::string::npos);

    /* a saved profile reads back into the same userinfo */
    sv("@new");
    sv("@load foo");
    EXPECT_EQ(ask("@uset name"), "\"name\" is \"Saver\" for bot #0\n");

    /* a name with an extension keeps it; an old file is replaced */
    EXPECT_EQ(ask("@save bar.txt"), "ok\n");
    EXPECT_TRUE(fileExists("sorvex/bots/bar.txt"));
    EXPECT_FALSE(fileExists("sorvex/bots/bar.txt.bot"));
    sv("@uset name Again");
    EXPECT_EQ(ask("@save bar.txt"), "ok\n");
    text = readFile("sorvex/bots/bar.txt");
    EXPECT_NE(text.find("name=Again\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Saver"), std::string::npos) << text;
    EXPECT_NE(ask("@uset").find("\nProfile is " + base() + "/sorvex/bots/bar.txt\n"), std::string::npos);

    /* without a name: back into the file of the profile */
    EXPECT_EQ(ask("@save"), "ok\n");
    EXPECT_NE(readFile("sorvex/bots/bar.txt").find("name=Again\r\n"), std::string::npos);
}

TEST_F(InfoCmdTest, SaveRefusesNamesThatLeaveTheBotsDirectory)
{
    start();
    // Gives the template a profile first, so that the last check can tell a refused save from one
    // that replaced it.
    EXPECT_EQ(ask("@save keep"), "ok\n");
    const std::string dir = base() + "/sorvex/bots/";

    // Names that climb out, directly or through a subdirectory, are absolute, start with a server
    // or drive, are too long, or need a directory that does not exist. The refusal shows the path
    // as joined, not resolved: "sub/../../escape" keeps its dots and gains ".bot".
    struct {
        std::string name;
        std::string path; /* as the refusal shows it */
    } refused[] = {
        {"../escape", dir + "../escape.bot"},
        {"sub/../../escape", dir + "sub/../../escape.bot"},
        {"/tmp/sorvex-absolute", dir + "/tmp/sorvex-absolute.bot"},
        {"\\\\server\\share", dir + "\\\\server\\share.bot"},
        {"c:escape", dir + "c:escape.bot"},
        {std::string(130, 'n'), dir + std::string(130, 'n') + ".bot"},
        {"nosuchdir/x", dir + "nosuchdir/x.bot"},
    };
    for (const auto &r : refused) {
        EXPECT_EQ(ask("@save \"" + r.name + "\""), "can't create file \"" + r.path + "\"\n") << r.name;
    }
    EXPECT_FALSE(fileExists("sorvex/escape.bot"));
    EXPECT_FALSE(fileExists("escape.bot"));
    EXPECT_FALSE(fileExists("/tmp/sorvex-absolute.bot"));
    EXPECT_NE(ask("@uset").find("\nProfile is " + dir + "keep.bot\n"), std::string::npos)
        << "a refused save leaves the profile as it was";
}

TEST_F(InfoCmdTest, SaveWithoutNameWritesBackToTheProfileOfTheBot)
{
    start();
    profile("sorvex/bots/hunter.bot", "Hunter");
    sv("@add hunter");
    ASSERT_TRUE(settle(1));
    EXPECT_EQ(ask("@uset name"), "\"name\" is \"Hunter001\" for bot #1\n");
    EXPECT_EQ(ask("@save"), "ok\n");
    std::string text = readFile("sorvex/bots/hunter.bot");
    // The profile written above starts with [userinfo], so this heading proves that the file was
    // rewritten.
    EXPECT_EQ(text.rfind("// generated by Sorvex, do not modify\r\n", 0), 0u) << text;
    // The file gets the plain name although the bot is called Hunter001. With the number saved,
    // the next @add would append another to it.
    EXPECT_NE(text.find("\r\nname=Hunter\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nping=100\r\n"), std::string::npos) << text;
}

} // namespace
