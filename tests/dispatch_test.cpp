/*
 * dispatch_test.cpp -- the server and client command dispatch: letter case,
 * the bot admin role, the paused and bot-mode filters, and command lines run
 * through the game as a player.
 */
#include "admin_fixture.h"

#include <cstdlib>
#include <cstring>
#include <string>

#ifdef SORVEX_HAVE_CORE
#include "args.h"
#include "bots.h"
#include "reply.h"
#endif

namespace {

// Players and the server console issue commands here, and the replies, chat and messages that come
// back show where each command went: to the bot code, to the game, or nowhere. Most checks compare
// whole text, so a test first drains a client with take or the console with takeConsole, and what
// it reads next belongs to the command just sent. A word the game does not know comes back as
// chat, which serves as the sign that a command was passed on. The last test instead calls
// fakeClientCommand directly and reads its argument globals.
class DispatchTest : public AdminTest {
  protected:
    void start(const std::string &password = "secret", std::vector<std::string> extra = {},
               Mode mode = PROXIED_FILE)
    {
        startDedicated(password, extra, mode);
    }
    // An empty text matches every message of the kind. Counting removes nothing, so messages stay
    // countable until a take of that client.
    int countKind(int c, int kind, const std::string &text)
    {
        int n = 0;
        for (const eng_msg_t &m : eng_received(c))
            if (m.kind == kind && (text.empty() || m.text == text))
                n++;
        return n;
    }
};

TEST_F(DispatchTest, CommandWordsAreRecognisedInAnyLetterCase)
{
    start();
    int c = join("Alice");
    take(c);

    say(c, "SORVEX secret");
    EXPECT_NE(take(c).find("Alice is bot admin\n"), std::string::npos);

    say(c, "@SeLeCt");
    EXPECT_EQ(take(c), "current bot is #0 - bot\n");
    // Drains the console so that the reply found next can only come from the console's own
    // @SELECT.
    takeConsole();
    sv("@SELECT");
    EXPECT_NE(takeConsole().find("current bot is #0 - bot\n"), std::string::npos);
    say(c, "Bots");
    EXPECT_EQ(take(c), "0 bots\n");
}

TEST_F(DispatchTest, AtCommandOfAPlayerWhoIsNotBotAdminReachesTheGame)
{
    start();
    int c = join("Bob");
    take(c);

    say(c, "@add");
    EXPECT_EQ(take(c), chat("Bob", "@add"));
    say(c, "@select");
    EXPECT_EQ(take(c), chat("Bob", "@select"));
    // Frames run before the count so that a bot which joins with a delay would still be noticed.
    frames(80);
    EXPECT_EQ(botCount(), 0);
}

TEST_F(DispatchTest, SorvexChecksThePasswordExactly)
{
    start();
    int a = join("Alice");
    int b = join("Bob");
    take(a);
    take(b);
    takeConsole();

    // "secre" and "secrets" are one character short and one long, which catches a comparison of
    // prefixes only. A second argument is answered with the usage line even though the first one
    // is right.
    struct {
        const char *line;
        const char *reply;
    } refused[] = {
        {"sorvex", "password missing or incorrect\n"},
        {"sorvex secre", "password missing or incorrect\n"},
        {"sorvex secrets", "password missing or incorrect\n"},
        {"sorvex Secret", "password missing or incorrect\n"},
        {"sorvex \"\"", "password missing or incorrect\n"},
        {"sorvex secret secret", "USAGE: cmd sorvex [<password>]\n"},
    };
    for (const auto &r : refused) {
        say(a, r.line);
        EXPECT_EQ(take(a), r.reply) << r.line;
        // @select coming back as chat shows that the refused line did not grant the role.
        say(a, "@select");
        EXPECT_EQ(take(a), chat("Alice", "@select")) << "admin after " << r.line;
    }
    /* Bob hears Alice's chat, none of the refusals */
    std::string chats;
    // Bob's messages are not read inside the loop, so the six rows leave him exactly six copies of
    // Alice's chat line.
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; i++)
        chats += chat("Alice", "@select");
    EXPECT_EQ(take(b), chats);

    say(a, "sorvex secret");
    EXPECT_EQ(take(a), "Alice is bot admin\n");
    EXPECT_EQ(take(b), "Alice is bot admin\n");
    say(a, "sorvex secret");
    say(a, "sorvex wrong");
    EXPECT_EQ(take(a), "") << "the bot admin is told nothing";
    // The wrong password sent by the current admin must not cost her the role either.
    say(a, "@select");
    EXPECT_EQ(take(a), "current bot is #0 - bot\n");

    /* the role moves to the next player who knows the password */
    say(b, "sorvex secret");
    EXPECT_EQ(take(a), "Bob is bot admin\n");
    take(b);
    say(a, "@select");
    EXPECT_EQ(take(a), chat("Alice", "@select"));
    EXPECT_EQ(take(b), chat("Alice", "@select"));
    say(b, "@select");
    EXPECT_EQ(take(b), "current bot is #0 - bot\n");

    EXPECT_EQ(console().find("secret"), std::string::npos) << "the password is never shown";
}

TEST_F(DispatchTest, EmptyPasswordRefusesEverybody)
{
    start("");
    int c = join("Alice");
    take(c);
    // With an empty password set, a plain comparison would accept the first two lines, since a
    // missing or quoted empty argument equals it.
    for (const char *line : {"sorvex", "sorvex \"\"", "sorvex x"}) {
        say(c, line);
        EXPECT_EQ(take(c), "password missing or incorrect\n") << line;
    }
    say(c, "@select");
    EXPECT_EQ(take(c), chat("Alice", "@select"));
}

TEST_F(DispatchTest, BotAdminRoleLeavesWithThePlayer)
{
    start();
    int a = admin("Alice");
    eng_disconnect(a);
    int c = join("Carol");
    // Without the same slot the test would prove nothing, because a role left behind on Alice's
    // slot could not show up for Carol.
    ASSERT_EQ(c, a) << "the new player takes the same client slot";
    take(c);
    say(c, "@select");
    EXPECT_EQ(take(c), chat("Carol", "@select"));
    say(c, "sorvex secret");
    take(c);
    say(c, "@select");
    EXPECT_EQ(take(c), "current bot is #0 - bot\n");
}

TEST_F(DispatchTest, PausedServerKnowsOnlyItsFewCommands)
{
    start("secret", {"+set", "sx_allow_pause", "1"});
    int a = admin("Alice");
    int b = join("Bob");
    take(a);
    take(b);

    /* what works before the pause */
    takeConsole();
    // Commands expected to be silent during the pause are first seen working, so that the later
    // silence can be put down to the pause.
    sv("test");
    EXPECT_NE(takeConsole().find("ServerCommand test\n"), std::string::npos);
    say(b, "score");
    EXPECT_EQ(countKind(b, MSG_LAYOUT, ""), 1);
    // In Quake II putaway closes the scoreboard that score opened, so the paused part starts with
    // none showing.
    say(b, "putaway");
    take(a);
    take(b);

    sv("@pause");
    take(a);
    take(b);
    takeConsole();

    /* the console: everything but @pause is dropped without a word */
    sv("@select");
    sv("test");
    sv("@add");
    EXPECT_EQ(takeConsole(), "");

    /* the players: say reaches the game, putaway brings the menu, the rest is dropped */
    say(b, "score");
    say(b, "help");
    say(b, "bots");
    say(a, "@select");
    // The layouts have to be counted before take(b), which clears the messages countKind looks at.
    EXPECT_EQ(countKind(b, MSG_LAYOUT, ""), 0);
    EXPECT_EQ(take(a), "");
    EXPECT_EQ(take(b), "");

    say(b, "say hello there");
    EXPECT_NE(take(a).find("Bob: hello there\n"), std::string::npos);
    take(b);

    say(b, "putaway");
    ASSERT_EQ(countKind(b, MSG_STUFFTEXT, "menu_main"), 1);
    for (const eng_msg_t &m : eng_received(b)) {
        if (m.kind == MSG_STUFFTEXT) {
            EXPECT_TRUE(m.reliable);
        }
    }
    // Only the player who typed putaway gets the menu.
    EXPECT_EQ(countKind(a, MSG_STUFFTEXT, ""), 0);
    take(b);

    /* Bob is not the bot admin, yet he resumes the game */
    say(b, "@Pause");
    takeConsole();
    sv("test");
    EXPECT_NE(takeConsole().find("ServerCommand test\n"), std::string::npos);
    say(b, "bots");
    EXPECT_EQ(take(b), "0 bots\n");
}

TEST_F(DispatchTest, ConsolePauseResumesWhateverItIsWritten)
{
    start("secret", {"+set", "sx_allow_pause", "1"});
    sv("@pause");
    takeConsole();
    sv("@select");
    EXPECT_EQ(takeConsole(), "");
    // The same word both pauses and resumes, and the second use is in capitals to show that letter
    // case does not matter while paused.
    sv("@PAUSE");
    sv("@select");
    EXPECT_NE(takeConsole().find("current bot is #0 - bot\n"), std::string::npos);
}

TEST_F(DispatchTest, PlayerInBotModeKeepsOnlyAFewGameCommands)
{
    start();
    int c = join("Alice");
    frames(5);
    take(c);
    // The game does not know this word and turns it into chat, which gives a visible baseline
    // before bot mode begins.
    say(c, "xyzzy");
    EXPECT_EQ(take(c), chat("Alice", "xyzzy"));

    say(c, "be");
    ASSERT_NE(take(c).find("Alice entered the game as a bot\n"), std::string::npos);

    say(c, "xyzzy");
    // kill is a real game command, so the filter is shown to drop more than unknown words.
    say(c, "kill");
    EXPECT_EQ(take(c), "") << "dropped in bot mode";
    say(c, "help");
    EXPECT_NE(take(c).find("q2dm commands:"), std::string::npos);
    say(c, "say hi");
    EXPECT_NE(take(c).find("[BOT]Alice: hi\n"), std::string::npos);

    /* with sx_debug set every command reaches the game */
    eng_execute("set sx_debug 1");
    say(c, "xyzzy");
    EXPECT_EQ(take(c), chat("bot001", "xyzzy")) << "the game's chat, in the name of the bot playing the body";
}

#ifdef SORVEX_HAVE_CORE
TEST_F(DispatchTest, FakeClientCommandGivesTheGameTheWordsOfTheLine)
{
    start("secret", {}, PROXIED_INPROCESS);
    int c = join("Alice");
    frames(2);
    take(c);
    // Edict 0 is the world, so client slot c plays edict c + 1.
    edict_t *e = eng_edict(c + 1);

    // The words are split at runs of blanks, but fake_args keeps the text after the first word as
    // written, inner and trailing blanks included. The chat line below carries the same blanks, so
    // the game reads that text and not the words joined again.
    fakeClientCommand(e, "   say   hello   world   ");
    EXPECT_EQ(fake_active, 1);
    EXPECT_EQ(fake_argc, 3);
    EXPECT_STREQ(fake_argv[0], "say");
    EXPECT_STREQ(fake_argv[1], "hello");
    EXPECT_STREQ(fake_argv[2], "world");
    EXPECT_STREQ(fake_args, "hello   world   ");
    EXPECT_NE(take(c).find("Alice: hello   world   \n"), std::string::npos);

    /* the engine's next command switches the override off */
    say(c, "say plain");
    EXPECT_EQ(fake_active, 0);
    EXPECT_NE(take(c).find("Alice: plain\n"), std::string::npos);

    /* a line without a word ends an override still on, and the game
     * hears nothing of it */
    for (const char *empty : {"", "    ", " // say nothing", (const char *)nullptr}) {
        // The override is switched on anew for each empty line, otherwise the check for 0 would
        // pass without the call doing anything.
        fakeClientCommand(e, "say before");
        ASSERT_EQ(fake_active, 1);
        // Removes the chat of "say before", so that any text seen after the empty line would come
        // from that line.
        take(c);
        fakeClientCommand(e, empty);
        EXPECT_EQ(fake_active, 0) << "\"" << (empty ? empty : "(null)") << "\"";
        EXPECT_EQ(take(c), "") << "the game is not called without a word";
    }

    /* limits: words of 127 characters, the rest of 1023, 80 words */
    std::string line = "say \"" + std::string(200, 'w') + "\"";
    // The 200 letters form one word, which is cut to 127 and not split into a second word.
    fakeClientCommand(e, line.c_str());
    EXPECT_EQ(strlen(fake_argv[1]), 127u);
    line = "say " + std::string(1500, 'x');
    fakeClientCommand(e, line.c_str());
    EXPECT_EQ(strlen(fake_args), 1023u);
    line = "say";
    for (int i = 0; i < 100; i++)
        line += " w" + std::to_string(i);
    fakeClientCommand(e, line.c_str());
    // The line has 101 words: "say" and w0 to w99. Word n of the w series sits at index n + 1, so
    // the last one kept, at index 79, is w78.
    EXPECT_EQ(fake_argc, 80);
    EXPECT_STREQ(fake_argv[79], "w78");
    take(c);
}
#endif

} // namespace
