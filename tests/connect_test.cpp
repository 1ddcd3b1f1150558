/*
 * connect_test.cpp -- connecting bots: module search and loading, the
 * export record checks, module and bot data, the game's acceptance or
 * refusal, disconnection and unloading, and the paths handed to modules.
 */
#include "botrec.h"
#include "observe.h"

#include <sys/stat.h>

using botrec::field;
using botrec::linesMatch;

namespace {

// A path that cannot be examined, such as one that does not exist, counts as no directory, and so
// does a plain file. A false result therefore does not prove that nothing is there.
bool isDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

class ConnectTest : public BotTest {
  protected:
    /* the log lines of one kind of call ("BotInit", "ModuleInit", ...) */
    std::vector<std::string> callLines(const std::string &call) {
        std::vector<std::string> out;
        for (const std::string &l : botrec::readLog())
            if (botrec::startsWith(l, call + " "))
                out.push_back(l);
        return out;
    }
    /* the line of bot b's BotInit, "" when there is none */
    std::string botInit(int b) {
        for (const std::string &l : callLines("BotInit"))
            if (field(l, "bot") == std::to_string(b))
                return l;
        return "";
    }
    /* the think lines of the log, in order */
    std::vector<std::string> thinkLines() {
        std::vector<std::string> out;
        for (const std::string &l : botrec::readLog())
            if (botrec::messageKind(l) == SXM_THINK)
                out.push_back(l);
        return out;
    }
};

TEST_F(ConnectTest, NewBotWaitsForTheLevelThenTakesTheHighestFreeSlotInCallOrder) {
    start({"+set", "maxclients", "4"});
    ASSERT_EQ(join("alice"), 0);
    observe::select(0);
    observe::ask("@bset module rec");
    botrec::clearLog();

    observe::ask("@add");
    frames(FIRST_BOT_FRAMES - 1);
    EXPECT_TRUE(botrec::readLog().empty()) << "the bot connected before the level wait and its countdown ran out";
    EXPECT_EQ(observe::ask("@bots"), "0 bots\n") << "a bot is listed before it connected";

    frames(1);
    ASSERT_TRUE(observe::entered(1)) << console();
    /* the highest free slot, seen by the operator, the bot's own info and the game */
    std::vector<observe::Listed> listed = observe::listedBots();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].bot, 1);
    EXPECT_EQ(listed[0].client, 3);
    EXPECT_EQ(listed[0].name, "bot001");
    EXPECT_EQ(observe::botClient(1), 3);
    EXPECT_EQ(observe::userKey(1, "name"), "bot001");
    eng_player_t p;
    ASSERT_TRUE(observe::gamePlayer(3, &p)) << "the game has no player in the bot's slot";
    EXPECT_FALSE(p.human);
    EXPECT_EQ(p.name, "bot001");
    ASSERT_TRUE(observe::gamePlayer(0, &p));
    EXPECT_TRUE(p.human) << "the human's slot is still his";
    EXPECT_EQ(observe::gameSlots(), (std::vector<int>{0, 3}));
    EXPECT_STREQ(eng_cvarString("sx_count"), "1");
    EXPECT_EQ(observe::selectedBot(), 1) << "a newly connected bot is selected";
    EXPECT_TRUE(botrec::libraryLoaded(modulePath("rec")));

    frames(3);
    std::vector<std::string> log = botrec::readLog();
    std::vector<std::string> events = botrec::lifecycleOnly(log);
    std::string dir = base() + "/sorvex/bots/rec";
    std::string save = base() + "/sorvex/save/bots/rec001.bsv";
    EXPECT_TRUE(linesMatch(events, {
                                       "GetBotAPI name=bot001",
                                       "ModuleInit botdata=null",
                                       "BotInit bot=1",
                                       "game ClientConnect 4",
                                       "msg bot=1 SXM_CONNECT ent=set edict=4",
                                       "msg bot=1 SXM_READMODULE " + dir,
                                       "msg bot=1 SXM_READBOT " + save,
                                       "game ClientBegin 4",
                                       "msg bot=1 SXM_BEGIN",
                                   }));
    ASSERT_GE(events.size(), 3u);
    /* the module data names the module's own moduleinfo entry, not the default's */
    EXPECT_EQ(field(events[1], "module"), "rec");
    EXPECT_NE(field(events[1], "moduleindex"), "0");
    EXPECT_NE(field(events[1], "moduleindex"), "-1");
    EXPECT_EQ(field(events[2], "ent"), "null") << "BotInit runs before the game accepted the bot";

    /* from the entry on, one think per frame with consecutive frame numbers */
    std::vector<std::string> thinks;
    bool afterBegin = false;
    for (const std::string &l : log) {
        if (botrec::messageKind(l) == SXM_BEGIN)
            afterBegin = true;
        else if (botrec::messageKind(l) == SXM_THINK) {
            EXPECT_TRUE(afterBegin) << "think before the bot entered: " << l;
            thinks.push_back(l);
        }
    }
    ASSERT_EQ(thinks.size(), 4u) << "one think in the frame of the entry and in each of the 3 after it";
    unsigned first = (unsigned)strtoul(thinks[0].substr(thinks[0].rfind(' ') + 1).c_str(), nullptr, 10);
    std::vector<std::string> expected;
    for (unsigned f = first; f < first + 4; f++)
        expected.push_back("msg bot=1 SXM_THINK " + std::to_string(f));
    EXPECT_EQ(thinks, expected);
    EXPECT_EQ(first + 3, eng_frameCount() + LOAD_FRAMES)
        << "a think carries the number of the game's frames since its load, those of the level load included";

    /* the paths handed out exist as directories */
    EXPECT_TRUE(isDirectory(dir));
    EXPECT_TRUE(isDirectory(base() + "/sorvex/save/bots"));
    EXPECT_FALSE(fileExists("sorvex/save/bots/rec001.bsv")) << "the proxy never writes the save file";
}

TEST_F(ConnectTest, BotsOfOneModuleShareItsDataUntilTheLastOneGoes) {
    start({"+set", "maxclients", "8"});
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(join("human" + std::to_string(i)), i);
    botrec::clearLog();
    int blocksBefore = observe::proxyBlocks();
    observe::addBot("rec");
    observe::ask("@add");
    ASSERT_GT(observe::framesUntilEntered(1, FIRST_BOT_FRAMES), 0) << console();
    ASSERT_EQ(observe::framesUntilEntered(2, 20), 10) << "the second bot counts down after the first";

    /* slots 5, 6 and 7 were free: the highest first */
    std::vector<observe::Listed> listed = observe::listedBots();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].bot, 1);
    EXPECT_EQ(listed[0].client, 7);
    EXPECT_EQ(listed[1].bot, 2);
    EXPECT_EQ(listed[1].client, 6);
    EXPECT_EQ(listed[1].name, "bot002");
    EXPECT_EQ(observe::botClient(1), 7);
    EXPECT_EQ(observe::botClient(2), 6);
    EXPECT_EQ(observe::instanceOf(2), 2);
    EXPECT_EQ(observe::userKey(2, "name"), "bot002");
    EXPECT_STREQ(eng_cvarString("sx_count"), "2");
    EXPECT_EQ(observe::selectedBot(), 2);
    /* one module data block for both, a bot data block each */
    ASSERT_NE(botInit(1), "");
    ASSERT_NE(botInit(2), "");
    EXPECT_EQ(field(botInit(1), "md"), field(botInit(2), "md"));
    EXPECT_NE(field(botInit(1), "bd"), field(botInit(2), "bd"));

    std::vector<std::string> events = botrec::lifecycleOnly(botrec::readLog());
    EXPECT_EQ(callLines("ModuleInit").size(), 1u);
    ASSERT_GE(events.size(), 9u);
    std::vector<std::string> second(events.begin() + 9, events.end());
    EXPECT_TRUE(linesMatch(second, {
                                       "GetBotAPI name=bot002",
                                       "BotInit bot=2",
                                       "game ClientConnect 7",
                                       "msg bot=2 SXM_CONNECT",
                                       "msg bot=2 SXM_READBOT " + base() + "/sorvex/save/bots/rec002.bsv",
                                       "game ClientBegin 7",
                                       "msg bot=2 SXM_BEGIN",
                                   }))
        << "a bot whose module has a bot in the game reads no module directory";
    EXPECT_EQ(field(botInit(2), "md"), field(events[1], "md")) << "the second bot gets the module data of the first";

    /* one moduleinfo entry: a key set through the selected bot 2 reads through bot 1 */
    observe::ask("@mset k v");
    EXPECT_EQ(observe::moduleKey(1, "k"), "v");

    /* the selected bot goes first: the selection moves to the other one */
    botrec::clearLog();
    observe::ask("@remove 2");
    EXPECT_TRUE(linesMatch(botrec::lifecycleOnly(botrec::readLog()),
                           {
                               "msg bot=2 SXM_WRITEBOT " + base() + "/sorvex/save/bots/rec002.bsv",
                               "msg bot=2 SXM_DISCONNECT",
                               "game ClientDisconnect 7",
                               "BotShutdown bot=2",
                           }));
    EXPECT_EQ(observe::selectedBot(), 1);
    EXPECT_STREQ(eng_cvarString("sx_count"), "1");
    EXPECT_TRUE(observe::botFree(2));
    EXPECT_EQ(observe::listedClient(1), 7);
    EXPECT_FALSE(observe::gamePlayer(6, nullptr)) << "the game still has a player in the removed bot's slot";
    EXPECT_TRUE(botrec::libraryLoaded(modulePath("rec"))) << "bot 1 still holds the library";
    EXPECT_EQ(observe::moduleKey(1, "k"), "v") << "the module's entry stays while bot 1 uses it";

    /* the other bot goes on, and nothing reaches the removed one */
    botrec::clearLog();
    frames(2);
    EXPECT_EQ(thinkLines().size(), 2u);
    EXPECT_TRUE(botLines(2).empty()) << "calls for a removed bot";

    /* the removed bot's record, instance and slot are free for the next one */
    botrec::clearLog();
    observe::addBot("rec");
    ASSERT_GT(observe::framesUntilEntered(2, 20), 0) << console();
    EXPECT_EQ(observe::listedClient(2), 6);
    EXPECT_EQ(observe::instanceOf(2), 2);
    EXPECT_TRUE(callLines("ModuleInit").empty()) << "the module data is still bot 1's";
    observe::ask("@remove 2");

    botrec::clearLog();
    observe::ask("@remove 1");
    EXPECT_TRUE(linesMatch(botrec::lifecycleOnly(botrec::readLog()),
                           {
                               "msg bot=1 SXM_WRITEBOT " + base() + "/sorvex/save/bots/rec001.bsv",
                               "msg bot=1 SXM_WRITEMODULE " + base() + "/sorvex/bots/rec",
                               "msg bot=1 SXM_DISCONNECT",
                               "game ClientDisconnect 8",
                               "BotShutdown bot=1",
                               "ModuleShutdown",
                           }));
    EXPECT_EQ(observe::selectedBot(), 0);
    EXPECT_EQ(observe::ask("@bots"), "0 bots\n");
    EXPECT_STREQ(eng_cvarString("sx_count"), "0");
    EXPECT_FALSE(botrec::libraryLoaded(modulePath("rec")));
    frames(1); /* the events of the departures are delivered or dropped */
    EXPECT_EQ(observe::proxyBlocks(), blocksBefore) << "module or bot data left behind";

    /* the last bot of a module released its moduleinfo entry: the next bot
     * of the module starts from a fresh one */
    observe::addBot("rec");
    int b = observe::framesUntilNewEntry(20);
    ASSERT_GT(b, 0) << console();
    EXPECT_EQ(observe::moduleKey(b, "module"), "rec");
    EXPECT_EQ(observe::moduleKey(b, "k"), "") << "the last bot of a module releases its moduleinfo entry";
}

TEST_F(ConnectTest, FullServerFreesTheRecordAndTouchesNoSlot) {
    start({"+set", "maxclients", "2"});
    ASSERT_EQ(join("alice"), 0);
    observe::addBot("rec");
    /* the last slot is taken while the bot counts down */
    ASSERT_EQ(join("bob"), 1) << console();
    botrec::clearLog();
    clearConsole();
    frames(FIRST_BOT_FRAMES + 20);

    EXPECT_EQ(countOf(console(), "server is full\n"), 1) << "one attempt, then the record is free:\n" << console();
    EXPECT_TRUE(botrec::readLog().empty()) << "no module is loaded for a bot without a slot";
    EXPECT_EQ(observe::ask("@bots"), "0 bots\n");
    EXPECT_STREQ(eng_cvarString("sx_count"), "0");
    for (int c = 0; c < 2; c++) {
        SCOPED_TRACE(c);
        EXPECT_EQ(eng_clientState(c), ENG_CS_SPAWNED);
        eng_player_t p;
        ASSERT_TRUE(observe::gamePlayer(c, &p));
        EXPECT_TRUE(p.human);
    }

    /* bob leaves: bot record 1 is free, and so is his slot */
    eng_disconnect(1);
    botrec::clearLog();
    observe::ask("@add");
    ASSERT_GT(observe::framesUntilEntered(1, 20), 0) << "bot record 1 was not free again\n" << console();
    EXPECT_EQ(observe::listedClient(1), 1);
}

/* ---- the game refusing a bot ---- */

struct RefusalCase {
    // Also serves as the name of the test instance, so it has to be unique and may hold just
    // letters, digits and underscores.
    const char *label;
    // When false, the refusal comes from the game's own ban on the name and carries a reason text.
    bool spyRefuses;    /* the game refuses without a reason */
    bool otherBot;      /* another bot of the module stays connected */
    const char *reason; /* the reason printed */
};

// GoogleTest finds this overload through the type of its argument and shows the label in its
// reports. Without it the raw bytes of the struct would be printed.
void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.label;
}

class RefusalTest : public BotTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, RefusedBotIsUndoneWithoutMessages) {
    const RefusalCase &tc = GetParam();
    start({"+set", "maxclients", "4", "+set", "sx_enumerate", "0"});
    int keeper = 0;
    if (tc.otherBot) {
        observe::addBot("rec");
        keeper = observe::framesUntilNewEntry(FIRST_BOT_FRAMES);
        ASSERT_GT(keeper, 0) << console();
    }
    observe::select(0);
    observe::ask("@bset module rec");
    if (!tc.spyRefuses)
        observe::ask("@uset name reject"); /* q2dm bans that name */
    frames(1);
    const int blocksBefore = observe::proxyBlocks();
    observe::ask("@add");
    botrec::clearLog();
    clearConsole();
    if (tc.spyRefuses)
        botrec::refuseNext() = true;
    frames(tc.otherBot ? 10 : FIRST_BOT_FRAMES);

    EXPECT_NE(console().find(std::string("connect rejected: ") + tc.reason + "\n"), std::string::npos)
        << console();
    /* the lowest free record: the one after the keeper's */
    const int b = tc.otherBot ? 2 : 1;
    std::vector<std::string> expected;
    expected.push_back("GetBotAPI");
    if (!tc.otherBot)
        expected.push_back("ModuleInit");
    expected.push_back("BotInit bot=" + std::to_string(b));
    expected.push_back("game ClientConnect");
    expected.push_back("BotShutdown bot=" + std::to_string(b));
    if (!tc.otherBot)
        expected.push_back("ModuleShutdown");
    EXPECT_TRUE(linesMatch(botrec::lifecycleOnly(botrec::readLog()), expected));

    /* nothing of the refused bot is left: no record, no memory, no slot */
    EXPECT_TRUE(observe::botFree(b));
    EXPECT_STREQ(eng_cvarString("sx_count"), tc.otherBot ? "1" : "0");
    frames(1);
    EXPECT_EQ(observe::proxyBlocks(), blocksBefore) << "the refused bot's data is left";
    EXPECT_EQ(botrec::libraryLoaded(modulePath("rec")), tc.otherBot);
    EXPECT_EQ(observe::gameSlots(), tc.otherBot ? std::vector<int>{3} : std::vector<int>{})
        << "the game holds a player in the refused bot's slot";
    if (tc.otherBot) {
        EXPECT_EQ(observe::listedClient(keeper), 3);
        EXPECT_EQ(observe::moduleKey(keeper, "module"), "rec") << "the keeper's moduleinfo entry went with the refused bot";
        /* the frame goes on for the keeper: its calls carry its own bot data */
        botrec::clearLog();
        frames(1);
        std::vector<std::string> log = botrec::readLog();
        EXPECT_EQ(log.size() - botrec::eventsOnly(log).size(), 1u) << "the other bot keeps thinking";
        for (const std::string &l : log)
            EXPECT_EQ(field(l, "bot"), std::to_string(keeper)) << l;
    }
    /* the refused bot is not tried again */
    botrec::clearLog();
    frames(20);
    for (const std::string &l : botrec::readLog())
        EXPECT_FALSE(botrec::startsWith(l, "GetBotAPI")) << "another connection: " << l;

    /* its record is free for the next bot, which the game accepts */
    observe::select(0);
    observe::ask("@uset name accepted");
    botrec::clearLog();
    observe::ask("@add");
    EXPECT_GT(observe::framesUntilEntered(b, 20), 0) << "bot record " << b << " was not free again\n" << console();

    /* every reference to the library went with its bots */
    observe::ask("@clear");
    EXPECT_FALSE(botrec::libraryLoaded(modulePath("rec")));
}

// The four cases are the combinations of a refusal with or without a reason and a module that is
// or is not in use by another bot.
INSTANTIATE_TEST_SUITE_P(Game, RefusalTest,
                         ::testing::Values(RefusalCase{"reason", false, false, "Banned."},
                                           RefusalCase{"noreason", true, false, "(reason unknown)"},
                                           RefusalCase{"reasonOtherBot", false, true, "Banned."},
                                           RefusalCase{"noreasonOtherBot", true, true, "(reason unknown)"}),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) { return info.param.label; });

/* ---- modules that cannot be used ---- */

struct BadModuleCase {
    const char *label;
    const char *module;    /* botinfo "module"; null removes the key */
    // A case that sets this needs a module name as well, because the file is installed under that
    // name.
    const char *installed; /* test module installed under that name, or null */
    const char *key;       /* a tm_record setting, or null */
    // Read when key is set, and must not be null then.
    const char *value;
    // Most of these texts are a complete console line with its newline, so a longer number or path
    // at the end would not match by accident.
    const char *message;
};

void PrintTo(const BadModuleCase &c, std::ostream *os) {
    *os << c.label;
}

class BadModuleTest : public BotTest, public ::testing::WithParamInterface<BadModuleCase> {};

TEST_P(BadModuleTest, ConnectionFailsAndTheRecordIsFree) {
    const BadModuleCase &tc = GetParam();
    if (tc.installed)
        installBotModule(tc.module, testModule(tc.installed));
    start({"+set", "maxclients", "4"});
    const int blocksBefore = observe::proxyBlocks();
    if (tc.module) {
        /* a profile written by hand: its module reaches the template as it stands */
        std::string text = std::string("[botinfo]\r\nmodule=") + tc.module + "\r\n";
        if (tc.key)
            text += std::string(tc.key) + "=" + tc.value + "\r\n";
        writeFile("sorvex/bots/bad.bot", text);
        observe::ask("@add bad");
    } else {
        /* no command or profile takes the module key away (the registry
         * refuses it, a profile starts from the defaults): the template is
         * written directly to see what the loader makes of it */
        templateBot("");
        observe::ask("@add");
    }
    clearConsole();
    frames(FIRST_BOT_FRAMES + 20);

    EXPECT_NE(console().find(tc.message), std::string::npos) << "expected: " << tc.message << "console:\n"
                                                             << console();
    EXPECT_EQ(countOf(console(), tc.message), 1) << "the connection is tried once";
    EXPECT_EQ(observe::ask("@bots"), "0 bots\n");
    EXPECT_STREQ(eng_cvarString("sx_count"), "0");
    EXPECT_TRUE(observe::gameSlots().empty()) << "the game holds a player for the failed bot";
    for (const std::string &l : botrec::readLog())
        EXPECT_TRUE(botrec::startsWith(l, "GetBotAPI")) << "a rejected module got " << l;
    if (tc.installed && tc.module) {
        EXPECT_FALSE(botrec::libraryLoaded(modulePath(tc.module)));
    }
    EXPECT_FALSE(botrec::libraryLoaded(modulePath("default")));
    EXPECT_FALSE(botrec::libraryLoaded(modulePath("rec")));
    EXPECT_EQ(observe::proxyBlocks(), blocksBefore) << "the failed connection left blocks";

    /* the record and the slot are free: a good bot takes both */
    observe::ask("@bset !");
    observe::ask("@bset module rec");
    botrec::clearLog();
    observe::ask("@add");
    ASSERT_GT(observe::framesUntilEntered(1, 20), 0) << "bot record 1 was not free again\n" << console();
    EXPECT_EQ(observe::listedClient(1), 3);
}

// The cases with "rec" load a working library and spoil its export record through botinfo keys.
// tm_null names the part that is null, and tm_apiversion replaces the version. tm_msize and
// tm_bsize are offsets from the minimum sizes, so -1 is one byte short and -1000 leads below zero.
INSTANTIATE_TEST_SUITE_P(
    Modules, BadModuleTest,
    ::testing::Values(
        BadModuleCase{"missing", "nomod", nullptr, nullptr, nullptr, "BotConnect: can't load \"bots/nomod/pawnmod" LIB_SUFFIX "\"\n"},
        BadModuleCase{"noapi", "noapi", "tm_noapi", nullptr, nullptr, "BotConnect: can't get bot API\n"},
        BadModuleCase{"nullRecord", "rec", nullptr, "tm_null", "record", "BotConnect: bad bot export struct\n"},
        BadModuleCase{"nullModuleInit", "rec", nullptr, "tm_null", "ModuleInit", "BotConnect: bad bot export struct\n"},
        BadModuleCase{"nullModuleShutdown", "rec", nullptr, "tm_null", "ModuleShutdown",
                      "BotConnect: bad bot export struct\n"},
        BadModuleCase{"nullBotInit", "rec", nullptr, "tm_null", "BotInit", "BotConnect: bad bot export struct\n"},
        BadModuleCase{"nullBotShutdown", "rec", nullptr, "tm_null", "BotShutdown", "BotConnect: bad bot export struct\n"},
        BadModuleCase{"nullBotMessage", "rec", nullptr, "tm_null", "BotMessage", "BotConnect: bad bot export struct\n"},
        BadModuleCase{"nullBotCommand", "rec", nullptr, "tm_null", "BotCommand", "BotConnect: bad bot export struct\n"},
        BadModuleCase{"apiVersion2", "rec", nullptr, "tm_apiversion", "2", "BotConnect: apiversion is 2 instead of 1\n"},
        BadModuleCase{"apiVersion0", "rec", nullptr, "tm_apiversion", "0", "BotConnect: apiversion is 0 instead of 1\n"},
        BadModuleCase{"moduleSizeOneShort", "rec", nullptr, "tm_msize", "-1", "BotConnect: bad bot_t and/or module_t size\n"},
        BadModuleCase{"botSizeOneShort", "rec", nullptr, "tm_bsize", "-1", "BotConnect: bad bot_t and/or module_t size\n"},
        BadModuleCase{"moduleSizeNegative", "rec", nullptr, "tm_msize", "-1000",
                      "BotConnect: bad bot_t and/or module_t size\n"},
        BadModuleCase{"botSizeNegative", "rec", nullptr, "tm_bsize", "-1000", "BotConnect: bad bot_t and/or module_t size\n"},
        /* names that would lead out of the bots directory are not searched */
        BadModuleCase{"dotdot", "../bots/default", nullptr, nullptr, nullptr,
                      "BotConnect: can't load \"bots/../bots/default/pawnmod" LIB_SUFFIX "\"\n"},
        BadModuleCase{"absolute", "/bots/default", nullptr, nullptr, nullptr,
                      "BotConnect: can't load \"bots//bots/default/pawnmod" LIB_SUFFIX "\"\n"},
        BadModuleCase{"colon", "c:default", nullptr, nullptr, nullptr, "BotConnect: can't load \"bots/c:default/pawnmod" LIB_SUFFIX "\"\n"},
        BadModuleCase{"empty", nullptr, nullptr, nullptr, nullptr, "BotConnect: can't load \"bots//pawnmod" LIB_SUFFIX "\"\n"}),
    [](const ::testing::TestParamInfo<BadModuleCase> &info) { return info.param.label; });

TEST_F(ConnectTest, SizesAtTheMinimumAreAccepted) {
    start({"+set", "maxclients", "4"});
    int c = join("alice");
    ASSERT_EQ(c, 0);
    observe::ask("@bset module rec");
    observe::ask("@bset tm_msize 0");
    observe::ask("@bset tm_bsize 0");
    observe::ask("@add");
    ASSERT_GT(observe::framesUntilEntered(1, FIRST_BOT_FRAMES), 0) << console();

    /* the proxy-filled words of module data, as the module reads them in a
     * command the player gives it */
    say(c, "do 1 tm_module");
    std::vector<std::string> words = callLines("module");
    ASSERT_EQ(words.size(), 1u) << "the module got no command";
    const std::string &m = words[0];
    char edicts[32];
    snprintf(edicts, sizeof edicts, "%p", (void *)eng_game()->edicts);
    EXPECT_EQ(field(m, "bot"), "1");
    EXPECT_EQ(field(m, "module"), "rec");
    EXPECT_EQ(field(m, "moduleindex"), field(callLines("ModuleInit").at(0), "moduleindex"));
    EXPECT_EQ(field(m, "edicts"), edicts);
    EXPECT_EQ(field(m, "edict_size"), std::to_string(eng_game()->edict_size));
    EXPECT_EQ(field(m, "max_edicts"), std::to_string(eng_game()->max_edicts));
    EXPECT_EQ(field(m, "num_edicts"), std::to_string(eng_game()->num_edicts));
}

TEST_F(ConnectTest, ModuleIsSearchedInTheGameDirectoryBeforeBaseq2) {
    /* the game directory's copy is a good module, baseq2's has no API */
    installBotModule("dual", testModule("tm_record"), "sorvex");
    installBotModule("dual", testModule("tm_noapi"), "baseq2");
    /* only under baseq2 */
    installBotModule("low", testModule("tm_record"), "baseq2");
    start({"+set", "maxclients", "4"});

    observe::addBot("dual");
    ASSERT_GT(observe::framesUntilEntered(1, FIRST_BOT_FRAMES), 0) << console();
    EXPECT_TRUE(botrec::libraryLoaded(modulePath("dual", "sorvex")));
    EXPECT_FALSE(botrec::libraryLoaded(modulePath("dual", "baseq2")));

    observe::addBot("low");
    ASSERT_GT(observe::framesUntilEntered(2, 20), 0) << console();
    EXPECT_TRUE(botrec::libraryLoaded(modulePath("low", "baseq2")));
    /* directories are those of the game directory, whatever the module's location */
    EXPECT_EQ(observe::pathOf(2, "SXM_READMODULE"), base() + "/sorvex/bots/low");
    EXPECT_TRUE(isDirectory(base() + "/sorvex/bots/low"));
}

TEST_F(ConnectTest, PathsFollowTheGameDirectoryAndTheInstance) {
    /* the modules under baseq2, found whatever the game directory */
    installBotModule("hunter", testModule("tm_record"), "baseq2");
    installBotModule("default", testModule("tm_record"), "baseq2");
    start({"+set", "maxclients", "16"});
    struct Case {
        const char *game;
        const char *module;
        int instance;
        const char *save; /* under the base directory */
        const char *dir;
    } cases[] = {
        {"ctf", "hunter", 3, "/ctf/save/bots/hunter003.bsv", "/ctf/bots/hunter"},
        {"", "hunter", 3, "/baseq2/save/bots/hunter003.bsv", "/baseq2/bots/hunter"},
        {"sorvex", "default", 1, "/sorvex/save/bots/default001.bsv", "/sorvex/bots/default"},
        {"sorvex", "default", 12, "/sorvex/save/bots/default012.bsv", "/sorvex/bots/default"},
    };
    mkdir((base() + "/ctf").c_str(), 0755); /* a game directory exists */
    for (const Case &tc : cases) {
        SCOPED_TRACE(std::string(tc.game) + "/" + tc.module);
        observe::ask("@clear");
        botrec::clearLog();
        eng_import()->cvar_forceset("game", tc.game);
        /* as many bots of the module as the instance: the last one has it */
        observe::addBot(tc.module);
        if (tc.instance > 1)
            observe::ask("@add * " + std::to_string(tc.instance - 1));
        ASSERT_GT(observe::framesUntilEntered(tc.instance, FIRST_BOT_FRAMES + 10 * tc.instance + 10), 0)
            << console();
        EXPECT_EQ(observe::pathOf(tc.instance, "SXM_READBOT"), base() + tc.save);
        EXPECT_EQ(observe::pathOf(1, "SXM_READMODULE"), base() + tc.dir);
        std::string savedir = base() + tc.save;
        savedir.resize(savedir.rfind('/'));
        EXPECT_TRUE(isDirectory(savedir));
        EXPECT_TRUE(isDirectory(base() + tc.dir));
    }
    observe::ask("@clear");
    eng_import()->cvar_forceset("game", "sorvex");
}

TEST_F(ConnectTest, PathsLongerThanTheBufferAreRefused) {
    start({"+set", "maxclients", "8"});

    /* a game directory that leaves "<base>/<game>/bots/rec" 116 characters
     * and the save path 128 */
    std::string longGame(106 - base().size(), 'x');
    eng_import()->cvar_forceset("game", longGame.c_str());
    clearConsole();
    observe::addBot("rec");
    ASSERT_GT(observe::framesUntilEntered(1, FIRST_BOT_FRAMES), 0) << console();
    std::string dir = observe::pathOf(1, "SXM_READMODULE");
    EXPECT_EQ(dir, base() + "/" + longGame + "/bots/rec");
    EXPECT_EQ(dir.size(), 116u);
    EXPECT_EQ(observe::messages(1, "SXM_READBOT"), std::vector<std::string>{"msg bot=1 SXM_READBOT "})
        << "the save path is handed out empty";
    EXPECT_NE(console().find("botSavePath: path too long\n"), std::string::npos) << console();

    /* "<base>/<game>/bots" alone does not fit */
    observe::ask("@clear");
    botrec::clearLog();
    std::string longerGame(123 - base().size(), 'y');
    eng_import()->cvar_forceset("game", longerGame.c_str());
    clearConsole();
    observe::addBot("rec");
    ASSERT_GT(observe::framesUntilEntered(1, FIRST_BOT_FRAMES), 0) << console();
    EXPECT_EQ(observe::messages(1, "SXM_READMODULE"), std::vector<std::string>{"msg bot=1 SXM_READMODULE "});
    EXPECT_NE(console().find("moduleDir: path too long\n"), std::string::npos) << console();
    EXPECT_FALSE(isDirectory(base() + "/" + longerGame)) << "nothing is created for a refused path";

    observe::ask("@clear");
    eng_import()->cvar_forceset("game", "sorvex");
}

TEST_F(ConnectTest, RemovingAllBotsClearsEveryRecordPendingOnesIncluded) {
    start({"+set", "maxclients", "4"});
    /* the operator's @clear, and the end-of-game picture, which takes every bot away */
    struct Way {
        const char *command;
        const char *back; /* the command that starts a level again, or null */
    } ways[] = {{"sv @clear", nullptr}, {"gamemap victory.pcx", "gamemap q2dm1"}};
    for (const Way &w : ways) {
        SCOPED_TRACE(w.command);
        /* one bot in the game, one still counting down */
        botrec::clearLog();
        observe::select(0);
        observe::ask("@uset name pending");
        observe::addBot("rec");
        observe::ask("@add");
        ASSERT_GT(observe::framesUntilEntered(1, FIRST_BOT_FRAMES + 20), 0) << console();
        ASSERT_EQ(botInit(2), "") << "bot 2 connected already";
        ASSERT_EQ(observe::listedBots().size(), 1u);
        botrec::clearLog();

        eng_execute(w.command);
        EXPECT_TRUE(linesMatch(botrec::eventsOnly(botrec::readLog()), {
                                                                          "msg bot=1 SXM_WRITEBOT",
                                                                          "msg bot=1 SXM_WRITEMODULE",
                                                                          "msg bot=1 SXM_DISCONNECT",
                                                                          "game ClientDisconnect 4",
                                                                          "BotShutdown bot=1",
                                                                          "ModuleShutdown",
                                                                      }));
        EXPECT_EQ(observe::ask("@bots"), "0 bots\n");
        EXPECT_STREQ(eng_cvarString("sx_count"), "0");
        EXPECT_EQ(observe::selectedBot(), 0);
        EXPECT_FALSE(botrec::libraryLoaded(modulePath("rec")));
        if (w.back)
            eng_execute(w.back);
        botrec::clearLog();
        clearConsole();
        frames(FIRST_BOT_FRAMES + 20);
        EXPECT_TRUE(botrec::readLog().empty()) << "the pending bot is gone too";
        EXPECT_EQ(observe::ask("@bots"), "0 bots\n");

        /* every record is free: two new bots of the template as it is now
         * are bots 1 and 2, and no third comes */
        observe::ask("@uset name fresh");
        observe::ask("@add * 2");
        frames(40);
        std::vector<observe::Listed> listed = observe::listedBots();
        ASSERT_EQ(listed.size(), 2u) << observe::ask("@bots");
        EXPECT_EQ(listed[0].bot, 1);
        EXPECT_EQ(listed[1].bot, 2);
        EXPECT_EQ(listed[0].name, "fresh001");
        EXPECT_EQ(listed[1].name, "fresh002") << "bot 2 is the pending bot of before";
        EXPECT_EQ(console().find("connect_num"), std::string::npos) << "the count of pending bots was off:\n"
                                                                      << console();
        observe::ask("@clear");
        frames(1);
    }
}
