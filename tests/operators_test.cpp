/*
 * operators_test.cpp -- what an operator meets running a server: console
 * aliases, the list of bots on the console, names the game cuts, adding
 * more bots than there is room for, a full bot table, a missing module, a
 * save directory that cannot be written, and mass removals.
 */
#include "admin_fixture.h"

#include <cstdlib>
#include <string>

#ifdef SORVEX_HAVE_CORE
#include "bots.h"
#include "clients.h"
#include "edicts.h"
#endif

class OperatorTest : public AdminTest {
  protected:
    /* what one console line shows */
    std::string type(const std::string &line)
    {
        takeConsole();
        eng_execute(line.c_str());
        return takeConsole();
    }
};

/* Console aliases take no arguments: the ones that need none stand for
 * their command, the others say how to type it. */
TEST_F(OperatorTest, AliasesDoWhatTheyNameOrSayHowToTypeTheCommand)
{
    startDedicated();
    sv("@add * 2");
    ASSERT_TRUE(settle(2));

    const struct {
        const char *alias;
        const char *shows; /* what the console shows */
    } rows[] = {
        {"@add viper", "@add takes arguments: type sv @add ...\n"},
        {"@remove bot001", "@remove takes arguments: type sv @remove ...\n"},
        {"@fill 0", "@fill takes arguments: type sv @fill ...\n"},
        {"@select 1", "@select takes arguments: type sv @select ...\n"},
        {"@uset name x", "@uset takes arguments: type sv @uset ...\n"},
        {"@version", "@version takes arguments: type sv @version ...\n"},
        {"@bots", "bot client name\n=== ====== ====\n  1      7 bot001\n  2      6 bot002\n\n2 bots\n"},
        {"@next", "current bot is #1 - bot001\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.alias);
        EXPECT_EQ(type(r.alias), r.shows);
    }
    frames(30);
    EXPECT_EQ(botCount(), 2) << "no alias added or removed a bot";
    type("@clear");
    EXPECT_TRUE(settle(0));
}

/* Bots are no engine clients: status never shows them, sv bots does. */
TEST_F(OperatorTest, ConsoleListsTheBots)
{
    startDedicated();
    EXPECT_EQ(ask("bots"), "0 bots\n");
    sv("@add");
    ASSERT_TRUE(settle(1));
    EXPECT_EQ(ask("bots"), "bot client name\n=== ====== ====\n  1      7 bot001\n\n1 bots\n");
    EXPECT_EQ(ask("@bots"), ask("bots"));
}

/* The game keeps 15 characters of a name: an enumerated name gives way to
 * its number, and commands find a bot by the name the game shows. */
TEST_F(OperatorTest, LongEnumeratedNamesKeepTheirNumber)
{
    startDedicated();
    sv("@uset name AVeryLongBotNameIndeed");
    sv("@add * 2");
    ASSERT_TRUE(settle(2));
    std::string list = ask("bots");
    EXPECT_NE(list.find(" AVeryLongBot001\n"), std::string::npos) << list;
    EXPECT_NE(list.find(" AVeryLongBot002\n"), std::string::npos) << list;
    EXPECT_NE(std::string(eng_configstring(CS_PLAYERSKINS + 6)).find("AVeryLongBot002\\"), std::string::npos);
    sv("@remove AVeryLongBot002");
    frames(2);
    list = ask("bots");
    EXPECT_NE(list.find("AVeryLongBot001"), std::string::npos) << list;
    EXPECT_EQ(list.find("AVeryLongBot002"), std::string::npos) << list;

    /* without numbers the game's cut of the name still finds the bot */
    sv("@clear");
    eng_execute("set sx_enumerate 0");
    eng_execute("map q2dm1");
    frames(2);
    sv("@uset name AVeryLongBotNameIndeed");
    sv("@add");
    ASSERT_TRUE(settle(1));
    sv("@select 0");
    EXPECT_EQ(ask("@select AVeryLongBotNam"), "current bot is #1 - AVeryLongBotNameIndeed\n");
}

/* Only what fits is added, and the reply says how many. */
TEST_F(OperatorTest, AddingMoreBotsThanFitAddsWhatFitsAndSaysSo)
{
    startDedicated("secret", {"+set", "maxclients", "4"});
    join("Human");
    EXPECT_EQ(ask("@add * 20"), "server is full - 3 bots added\n");
    ASSERT_TRUE(settle(3));
    EXPECT_EQ(console().find("server is full"), std::string::npos) << "no bot found its slot taken";
    EXPECT_EQ(ask("@add"), "server is full\n");
    frames(30);
    EXPECT_EQ(botCount(), 3);
}

/* A missing module: the console names where it was looked for. */
TEST_F(OperatorTest, MissingModuleNamesTheDirectoriesSearched)
{
    startDedicated();
    sv("@bset module nomod");
    sv("@add");
    frames(60);
    EXPECT_EQ(botCount(), 0);
    const std::string looked =
        "BotConnect: looked in " + base() + "/sorvex/bots/nomod;" + base() + "/baseq2/bots/nomod\n";
    EXPECT_NE(console().find(looked), std::string::npos) << console();
}

/* A save directory the server cannot make: said once, with its path. */
TEST_F(OperatorTest, UnwritableSaveDirectoryIsNamedOnce)
{
    writeFile("sorvex/save", "not a directory\n");
    startDedicated();
    sv("@add * 2");
    ASSERT_TRUE(settle(2));
    eng_execute("gamemap q2dm2");
    frames(80);
    const std::string line = "botSavePath: can't write to \"" + base() + "/sorvex/save/bots\": bots lose what they save there\n";
    EXPECT_EQ(countOf(console(), line), 1) << console();
}

/* A mass removal goes a few bots a frame, so that a player signing on is
 * not overflowed by everybody's departure at once. */
TEST_F(OperatorTest, ClearRemovesAFewBotsAFrame)
{
    startDedicated("secret", {"+set", "maxclients", "16"});
    sv("@add * 12");
    ASSERT_TRUE(settle(12));
    std::string info = "\\name\\Late\\skin\\male/grunt\\hand\\0";
    int late = eng_connect(info.c_str());
    ASSERT_GE(late, 0);
    eng_hold(late, 1);

    takeConsole();
    sv("@clear");
    int gone = countOf(takeConsole(), " disconnected\n");
    EXPECT_EQ(gone, BOT_REMOVALS_PER_FRAME);
    for (int i = 0; i < 4 && gone < 12; i++) {
        frames(1);
        int now = countOf(takeConsole(), " disconnected\n");
        EXPECT_LE(now, BOT_REMOVALS_PER_FRAME);
        gone += now;
    }
    EXPECT_EQ(gone, 12);
    EXPECT_EQ(botCount(), 0);
    EXPECT_EQ(eng_clientState(late), ENG_CS_CONNECTED) << "the player signing on stays";
    EXPECT_EQ(ask("@remove bot001"), "no such bot - bot001\n");
}

#ifdef SORVEX_HAVE_CORE
/* be with every bot record taken: the player hears why nothing happens. */
TEST_F(OperatorTest, BeWithTheBotTableFullTellsThePlayer)
{
    startDedicated("secret", {"+set", "maxclients", "2"}, PROXIED_INPROCESS);
    int c = join("Alice");
    frames(45);
    for (int b = 1; b <= maxClients(); b++)
        botslots[b].inuse = 1; /* reserved records, as a full table holds them */
    EXPECT_EQ(ask(c, "be"), "can't spawn bot: every bot record is taken\n");
    for (int b = 1; b <= maxClients(); b++)
        botslots[b].inuse = 0;
}
#endif
