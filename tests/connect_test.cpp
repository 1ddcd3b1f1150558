/*
 * connect_test.cpp -- connecting bots: module search and loading, the
 * export record checks, module and bot data, the game's acceptance or
 * refusal, disconnection and unloading, and the paths handed to modules.
 */
#include "botrec.h"

#include <sys/stat.h>

using botrec::field;
using botrec::linesMatch;

namespace {

bool isDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

using ConnectTest = BotTest;

TEST_F(ConnectTest, NewBotWaitsForTheLevelThenTakesTheHighestFreeSlotInCallOrder) {
    start({"+set", "maxclients", "4"});
    ASSERT_EQ(join("alice"), 0);
    botrec::clearLog();

    int b = addBot("rec");
    ASSERT_EQ(b, 1);
    EXPECT_EQ(connect_num, 1);

    frames(FIRST_BOT_FRAMES - 1);
    EXPECT_FALSE(botslots[1].connected) << "the bot connected before the level wait and its countdown ran out";
    EXPECT_TRUE(botrec::readLog().empty());

    frames(1);
    ASSERT_TRUE(botLive(1)) << console();
    unsigned entered = framenum;
    EXPECT_EQ(botslots[1].clientnum, 3);
    EXPECT_EQ(clientslots[3].bot, 1);
    EXPECT_TRUE(clientslots[3].connected);
    EXPECT_EQ(clientslots[0].bot, 0);
    EXPECT_EQ(numbots, 1);
    EXPECT_STREQ(eng_cvarString("sx_count"), "1");
    EXPECT_EQ(selected_bot, 1);
    EXPECT_EQ(connect_num, 0);
    EXPECT_EQ(botinfo(1, "client"), "3");
    EXPECT_EQ(userinfo(1, "name"), "bot001");
    EXPECT_EQ(botslots[1].instance, 1);
    EXPECT_EQ(botslots[1].botdata->ent, eng_edict(4));
    EXPECT_EQ(botslots[1].botdata->botnum, 1);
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
                                       "msg bot=1 SXM_CONNECT ent=set",
                                       "msg bot=1 SXM_READMODULE " + dir,
                                       "msg bot=1 SXM_READBOT " + save,
                                       "game ClientBegin 4",
                                       "msg bot=1 SXM_BEGIN",
                                   }));
    EXPECT_EQ(field(events[1], "moduleindex"), std::to_string(botslots[1].moduleindex));
    EXPECT_EQ(field(events[2], "ent"), "null") << "BotInit runs before the game accepted the bot";

    /* from the entry on, one think per frame with the frame number */
    std::vector<std::string> thinks;
    bool afterBegin = false;
    for (const std::string &l : log) {
        if (botrec::startsWith(l, "msg bot=1 SXM_BEGIN"))
            afterBegin = true;
        else if (l.find(" SXM_THINK ") != std::string::npos) {
            EXPECT_TRUE(afterBegin) << "think before the bot entered: " << l;
            thinks.push_back(l);
        }
    }
    std::vector<std::string> expected;
    for (unsigned f = entered; f <= framenum; f++)
        expected.push_back("msg bot=1 SXM_THINK " + std::to_string(f));
    EXPECT_EQ(thinks, expected);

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
    int blocksBefore = eng_tagBlocks(TAG_SORVEX);
    ASSERT_EQ(addBot("rec"), 1);
    ASSERT_EQ(addBot("rec"), 2);
    ASSERT_GT(framesUntilLive(1, FIRST_BOT_FRAMES), 0);
    ASSERT_EQ(framesUntilLive(2, 20), 10) << "the second bot counts down after the first";

    /* slots 5, 6 and 7 were free: the highest first */
    EXPECT_EQ(botslots[1].clientnum, 7);
    EXPECT_EQ(botslots[2].clientnum, 6);
    EXPECT_EQ(botslots[2].instance, 2);
    EXPECT_EQ(userinfo(2, "name"), "bot002");
    EXPECT_EQ(numbots, 2);
    EXPECT_EQ(selected_bot, 2);
    EXPECT_EQ(botslots[1].moduledata, botslots[2].moduledata);
    EXPECT_EQ(botslots[1].moduleindex, botslots[2].moduleindex);
    EXPECT_NE(botslots[1].botdata, botslots[2].botdata);

    std::vector<std::string> events = botrec::lifecycleOnly(botrec::readLog());
    int moduleInits = 0;
    for (const std::string &l : events)
        moduleInits += botrec::startsWith(l, "ModuleInit");
    EXPECT_EQ(moduleInits, 1);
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
    EXPECT_EQ(field(second[1], "md"), field(events[1], "md"));

    /* the selected bot goes first: the selection moves to the other one */
    botrec::clearLog();
    removeBot(2);
    EXPECT_TRUE(linesMatch(botrec::eventsOnly(botrec::readLog()),
                           {
                               "msg bot=2 SXM_WRITEBOT " + base() + "/sorvex/save/bots/rec002.bsv",
                               "msg bot=2 SXM_DISCONNECT",
                               "game ClientDisconnect 7",
                               "BotShutdown bot=2",
                           }));
    EXPECT_EQ(selected_bot, 1);
    EXPECT_EQ(numbots, 1);
    EXPECT_STREQ(eng_cvarString("sx_count"), "1");
    EXPECT_FALSE(botslots[2].inuse);
    EXPECT_EQ(botslots[2].export_, nullptr);
    EXPECT_FALSE(clientslots[6].connected);
    EXPECT_EQ(clientslots[6].bot, 0);
    EXPECT_TRUE(botrec::libraryLoaded(modulePath("rec"))) << "bot 1 still holds the library";
    int index = botslots[1].moduleindex;
    EXPECT_NE(moduleinfo[index][0], 0);

    /* the other bot goes on */
    botrec::clearLog();
    frames(2);
    EXPECT_EQ(botrec::readLog().size() - botrec::eventsOnly(botrec::readLog()).size(), 2u);

    botrec::clearLog();
    removeBot(1);
    EXPECT_TRUE(linesMatch(botrec::eventsOnly(botrec::readLog()),
                           {
                               "msg bot=1 SXM_WRITEBOT " + base() + "/sorvex/save/bots/rec001.bsv",
                               "msg bot=1 SXM_WRITEMODULE " + base() + "/sorvex/bots/rec",
                               "msg bot=1 SXM_DISCONNECT",
                               "game ClientDisconnect 8",
                               "BotShutdown bot=1",
                               "ModuleShutdown",
                           }));
    EXPECT_EQ(selected_bot, 0);
    EXPECT_EQ(numbots, 0);
    EXPECT_STREQ(eng_cvarString("sx_count"), "0");
    EXPECT_FALSE(botrec::libraryLoaded(modulePath("rec")));
    EXPECT_EQ(moduleinfo[index][0], 0) << "the last bot of a module releases its moduleinfo entry";
    frames(1); /* the events of the departures are delivered or dropped */
    EXPECT_EQ(eng_tagBlocks(TAG_SORVEX), blocksBefore) << "module or bot data left behind";
}

TEST_F(ConnectTest, FullServerFreesTheRecordAndTouchesNoSlot) {
    start({"+set", "maxclients", "2"});
    ASSERT_EQ(join("alice"), 0);
    ASSERT_EQ(join("bob"), 1);
    botrec::clearLog();
    ASSERT_EQ(addBot("rec"), 1);
    clearConsole();
    frames(FIRST_BOT_FRAMES);

    EXPECT_NE(console().find("server is full\n"), std::string::npos) << console();
    EXPECT_FALSE(botslots[1].inuse);
    EXPECT_EQ(connect_num, 0);
    EXPECT_EQ(numbots, 0);
    EXPECT_TRUE(botrec::readLog().empty()) << "no module is loaded for a bot without a slot";
    for (int c = 0; c < 2; c++) {
        EXPECT_TRUE(clientslots[c].connected);
        EXPECT_EQ(clientslots[c].bot, 0);
    }
    EXPECT_EQ(eng_clientState(0), 2);
    EXPECT_EQ(eng_clientState(1), 2);
}

/* ---- the game refusing a bot ---- */

struct RefusalCase {
    const char *label;
    bool spyRefuses;    /* the game refuses without a reason */
    bool otherBot;      /* another bot of the module stays connected */
    const char *reason; /* the reason printed */
};

void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.label;
}

class RefusalTest : public BotTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, RefusedBotIsUndoneWithoutMessages) {
    const RefusalCase &tc = GetParam();
    start({"+set", "maxclients", "4", "+set", "sx_enumerate", "0"});
    int keeper = 0;
    if (tc.otherBot) {
        keeper = addBot("rec");
        ASSERT_GT(framesUntilLive(keeper, FIRST_BOT_FRAMES), 0);
    }
    templateBot("rec");
    if (!tc.spyRefuses)
        infoSetValue(botslots[0].userinfo, "name", "reject"); /* q2dm bans that name */
    int b = allocBot();
    ASSERT_GT(b, 0);
    botrec::clearLog();
    clearConsole();
    if (tc.spyRefuses)
        botrec::refuseNext() = true;
    frames(tc.otherBot ? 10 : FIRST_BOT_FRAMES);

    EXPECT_NE(console().find(std::string("connect rejected: ") + tc.reason + "\n"), std::string::npos)
        << console();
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

    EXPECT_FALSE(botslots[b].inuse);
    EXPECT_FALSE(botslots[b].connected);
    EXPECT_EQ(botslots[b].hmodule, nullptr);
    EXPECT_EQ(botslots[b].botdata, nullptr);
    EXPECT_EQ(botslots[b].moduledata, nullptr);
    /* the frame goes on with the other bot current */
    EXPECT_EQ(current_bot, tc.otherBot ? keeper : 0);
    EXPECT_EQ(connect_num, 0);
    EXPECT_EQ(numbots, tc.otherBot ? 1 : 0);
    EXPECT_EQ(botrec::libraryLoaded(modulePath("rec")), tc.otherBot);
    for (int c = 0; c < 4; c++)
        EXPECT_EQ(clientslots[c].bot, c == 3 && tc.otherBot ? keeper : 0) << "slot " << c;
    if (tc.otherBot) {
        EXPECT_NE(moduleinfo[botslots[keeper].moduleindex][0], 0);
        botrec::clearLog();
        frames(1);
        std::vector<std::string> log = botrec::readLog();
        EXPECT_EQ(log.size() - botrec::eventsOnly(log).size(), 1u) << "the other bot keeps thinking";
    }
}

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
    const char *installed; /* test module installed under that name, or null */
    const char *key;       /* a tm_record setting, or null */
    const char *value;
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
    std::vector<std::pair<std::string, std::string>> keys;
    if (tc.key)
        keys.push_back({tc.key, tc.value});
    templateBot(tc.module ? tc.module : "", keys);
    if (!tc.module)
        infoRemoveKey(botslots[0].botinfo, "module");
    ASSERT_EQ(allocBot(), 1);
    clearConsole();
    frames(FIRST_BOT_FRAMES + 5);

    EXPECT_NE(console().find(tc.message), std::string::npos) << "expected: " << tc.message << "console:\n"
                                                             << console();
    EXPECT_FALSE(botslots[1].inuse);
    EXPECT_EQ(botslots[1].hmodule, nullptr);
    EXPECT_EQ(current_bot, 0);
    EXPECT_EQ(numbots, 0);
    EXPECT_EQ(connect_num, 0);
    EXPECT_FALSE(clientslots[3].connected);
    EXPECT_EQ(clientslots[3].bot, 0);
    for (const std::string &l : botrec::readLog())
        EXPECT_TRUE(botrec::startsWith(l, "GetBotAPI")) << "a rejected module got " << l;
    if (tc.installed && tc.module) {
        EXPECT_FALSE(botrec::libraryLoaded(modulePath(tc.module)));
    }
    EXPECT_FALSE(botrec::libraryLoaded(modulePath("default")));
}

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
    ASSERT_EQ(addBot("rec", {{"tm_msize", "0"}, {"tm_bsize", "0"}}), 1);
    ASSERT_GT(framesUntilLive(1, FIRST_BOT_FRAMES), 0) << console();
    EXPECT_EQ(botslots[1].export_->modulesize, BOT_MIN_MODULESIZE);
    EXPECT_EQ(botslots[1].export_->botsize, BOT_MIN_BOTSIZE);
    /* the proxy-filled words of module data */
    module_t *md = botslots[1].moduledata;
    EXPECT_EQ(md->moduleindex, botslots[1].moduleindex);
    EXPECT_EQ(md->edicts, eng_game()->edicts);
    EXPECT_EQ(md->edict_size, eng_game()->edict_size);
    EXPECT_EQ(md->max_edicts, eng_game()->max_edicts);
    EXPECT_EQ(md->num_edicts, eng_game()->num_edicts);
}

TEST_F(ConnectTest, ModuleIsSearchedInTheGameDirectoryBeforeBaseq2) {
    /* the game directory's copy is a good module, baseq2's has no API */
    installBotModule("dual", testModule("tm_record"), "sorvex");
    installBotModule("dual", testModule("tm_noapi"), "baseq2");
    /* only under baseq2 */
    installBotModule("low", testModule("tm_record"), "baseq2");
    start({"+set", "maxclients", "4"});

    ASSERT_EQ(addBot("dual"), 1);
    ASSERT_GT(framesUntilLive(1, FIRST_BOT_FRAMES), 0) << console();
    EXPECT_TRUE(botrec::libraryLoaded(modulePath("dual", "sorvex")));
    EXPECT_FALSE(botrec::libraryLoaded(modulePath("dual", "baseq2")));

    ASSERT_EQ(addBot("low"), 2);
    ASSERT_GT(framesUntilLive(2, 20), 0) << console();
    EXPECT_TRUE(botrec::libraryLoaded(modulePath("low", "baseq2")));
    /* directories are those of the game directory, whatever the module's location */
    EXPECT_TRUE(isDirectory(base() + "/sorvex/bots/low"));
}

TEST_F(ConnectTest, PathsFollowTheGameDirectoryAndTheInstance) {
    start({"+set", "maxclients", "8"});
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
    /* a free record serves as the bot */
    const int b = 5;
    mkdir((base() + "/ctf").c_str(), 0755); /* a game directory exists */
    for (const Case &tc : cases) {
        SCOPED_TRACE(std::string(tc.game) + "/" + tc.module);
        engine_import.cvar_forceset("game", tc.game);
        memset(&botslots[b], 0, sizeof botslots[b]);
        infoSetValue(botslots[b].botinfo, "module", tc.module);
        botslots[b].instance = tc.instance;
        EXPECT_EQ(std::string(botSavePath(b)), base() + tc.save);
        EXPECT_EQ(std::string(moduleDir(b)), base() + tc.dir);
        std::string savedir = base() + tc.save;
        savedir.resize(savedir.rfind('/'));
        EXPECT_TRUE(isDirectory(savedir));
        EXPECT_TRUE(isDirectory(base() + tc.dir));
    }
    memset(&botslots[b], 0, sizeof botslots[b]);
    engine_import.cvar_forceset("game", "sorvex");
}

TEST_F(ConnectTest, PathsLongerThanTheBufferAreRefused) {
    start({"+set", "maxclients", "8"});
    const int b = 5;
    memset(&botslots[b], 0, sizeof botslots[b]);
    infoSetValue(botslots[b].botinfo, "module", "rec");
    botslots[b].instance = 1;
    std::string realBase = eng_cvarString("basedir");

    /* "<base>/sorvex/bots/rec" has 116 characters, the save path 128 */
    std::string longBase = realBase + "/" + std::string(100 - realBase.size() - 1, 'x');
    ASSERT_EQ(longBase.size(), 100u);
    engine_import.cvar_forceset("basedir", longBase.c_str());
    clearConsole();
    std::string dir = moduleDir(b);
    std::string save = botSavePath(b);
    EXPECT_EQ(dir, longBase + "/sorvex/bots/rec");
    EXPECT_EQ(dir.size(), 116u);
    EXPECT_EQ(save, "");
    EXPECT_NE(console().find("botSavePath: path too long\n"), std::string::npos) << console();

    /* "<base>/sorvex/bots" alone does not fit */
    std::string longerBase = realBase + "/" + std::string(120 - realBase.size() - 1, 'y');
    engine_import.cvar_forceset("basedir", longerBase.c_str());
    clearConsole();
    EXPECT_EQ(std::string(moduleDir(b)), "");
    EXPECT_NE(console().find("moduleDir: path too long\n"), std::string::npos) << console();
    EXPECT_FALSE(isDirectory(longerBase)) << "nothing is created for a refused path";

    engine_import.cvar_forceset("basedir", realBase.c_str());
    memset(&botslots[b], 0, sizeof botslots[b]);
}

TEST_F(ConnectTest, RemovingAllBotsClearsEveryRecordPendingOnesIncluded) {
    start({"+set", "maxclients", "4"});
    ASSERT_EQ(addBot("rec"), 1);
    ASSERT_EQ(addBot("rec"), 2);
    ASSERT_GT(framesUntilLive(1, FIRST_BOT_FRAMES), 0);
    ASSERT_TRUE(botslots[2].inuse && !botslots[2].connected);
    botrec::clearLog();

    removeAllBots();
    EXPECT_TRUE(linesMatch(botrec::eventsOnly(botrec::readLog()), {
                                                                      "msg bot=1 SXM_WRITEBOT",
                                                                      "msg bot=1 SXM_WRITEMODULE",
                                                                      "msg bot=1 SXM_DISCONNECT",
                                                                      "game ClientDisconnect 4",
                                                                      "BotShutdown bot=1",
                                                                      "ModuleShutdown",
                                                                  }));
    for (int b = 1; b <= 4; b++)
        EXPECT_FALSE(botslots[b].inuse) << b;
    EXPECT_EQ(numbots, 0);
    EXPECT_EQ(connect_num, 0);
    EXPECT_EQ(reenter_num, 0);
    EXPECT_EQ(selected_bot, 0);
    EXPECT_FALSE(botrec::libraryLoaded(modulePath("rec")));
    frames(FIRST_BOT_FRAMES);
    EXPECT_FALSE(botslots[2].inuse) << "the pending bot is gone too";
}
