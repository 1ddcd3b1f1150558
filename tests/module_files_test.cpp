/*
 * module_files_test.cpp -- what a bot module may name and what it leaves:
 * the module name is one directory under bots (nothing of it reaches the
 * search list but that directory), and the memory a module takes with
 * api_TagMalloc goes with its bot or, for the module's own, with its last
 * bot, counted in the stand-in engine's blocks.
 */
#include "botrec.h"
#include "modules/tm_leak.h"

namespace {

/* the engine's blocks of the proxy's tag */
int proxyBlocks() {
    return eng_tagBlocks(TAG_SORVEX);
}

} // namespace

class ModuleFilesTest : public BotTest {
  protected:
    /* a server of 4 slots whose level serves bots; the blocks it holds */
    int startCounting() {
        start({"+set", "maxclients", "4"});
        frames(2);
        return proxyBlocks();
    }
    /* bots 1 and 2 of the module, in the game */
    void addTwo(const std::string &module) {
        ASSERT_EQ(addBot(module), 1);
        ASSERT_GT(framesUntilLive(1, FIRST_BOT_FRAMES), 0) << console();
        ASSERT_EQ(addBot(module), 2);
        ASSERT_GT(framesUntilLive(2, 20), 0) << console();
    }
};

/* ---- module names ---- */

struct NameCase {
    const char *label;
    const char *name; /* as the operator types it after @bset module */
    bool loads;       /* a good name: the bot connects */
};

/* a case shows as its label in the test's messages */
inline void PrintTo(const NameCase &c, std::ostream *os) {
    *os << c.label;
}

class ModuleNameTest : public BotTest, public ::testing::WithParamInterface<NameCase> {
  protected:
    /* the case's name, @OUT standing for the directory outside bots */
    std::string caseName(const std::string &outside) {
        std::string name = GetParam().name;
        size_t at = name.find("@OUT");
        if (at != std::string::npos)
            name.replace(at, 4, outside);
        return name;
    }
};

/* The operator (or the bot admin) names the template's module: a bad name
 * is refused at once with a line that says why, and the template keeps the
 * module it had; a good one is taken. */
TEST_P(ModuleNameTest, ABadNameIsRefusedWhenItIsSet) {
    const std::string name = caseName(base() + "/elsewhere");
    start({"+set", "maxclients", "4"});
    sv("@bset module before");
    ASSERT_EQ(std::string(infoValue(botInfo(0)->botinfo, "module")), "before") << console();

    clearConsole();
    sv("@bset module \"" + name + "\"");
    if (GetParam().loads) {
        EXPECT_EQ(std::string(infoValue(botInfo(0)->botinfo, "module")), name) << console();
        EXPECT_EQ(console().find("bad module name"), std::string::npos) << console();
        return;
    }
    EXPECT_EQ(std::string(infoValue(botInfo(0)->botinfo, "module")), "before") << console();
    EXPECT_NE(console().find("@bset: bad module name \""), std::string::npos) << console();
}

/* A .bot file written by hand names the module; @add then connects a bot
 * of it.  A module library lies outside the bots directories, where a name
 * holding a ';' would add a directory to the search list; good names load
 * their own module. */
TEST_P(ModuleNameTest, OnlyOneDirectoryUnderBotsIsSearched) {
    const NameCase &tc = GetParam();
    std::string outside = base() + "/elsewhere";
    ASSERT_TRUE(copyFile(testModule("tm_record"), outside + "/pawnmod" LIB_SUFFIX));
    const std::string name = caseName(outside);
    if (tc.loads)
        installBotModule(name, testModule("tm_record"));
    start({"+set", "maxclients", "4"});

    writeFile("sorvex/bots/byhand.bot", "[botinfo]\nmodule=" + name + "\n");
    sv("@load byhand");
    ASSERT_EQ(std::string(infoValue(botInfo(0)->botinfo, "module")), name) << console();
    clearConsole();
    sv("@add");
    frames(FIRST_BOT_FRAMES + 5);

    EXPECT_FALSE(botrec::libraryLoaded(outside + "/pawnmod" LIB_SUFFIX)) << console();
    if (tc.loads) {
        EXPECT_TRUE(botLive(1)) << console();
        EXPECT_TRUE(botrec::libraryLoaded(modulePath(name))) << console();
        return;
    }
    EXPECT_EQ(numbots, 0) << console();
    EXPECT_FALSE(botslots[1].inuse);
    EXPECT_NE(console().find("BotConnect: bad module name \""), std::string::npos) << console();
    EXPECT_EQ(console().find("BotConnect: looked in"), std::string::npos) << console();
}

INSTANTIATE_TEST_SUITE_P(
    Names, ModuleNameTest,
    ::testing::Values(NameCase{"semicolonAbsolute", "x;@OUT", false},
                      NameCase{"semicolonOnly", "default;@OUT", false},
                      NameCase{"semicolonRelative", "x;elsewhere", false},
                      NameCase{"separator", "default/sub", false},
                      NameCase{"hidden", ".default", false},
                      NameCase{"trailingDot", "default.", false},
                      NameCase{"blank", "my bot", false},
                      NameCase{"plain", "hunter", true},
                      NameCase{"safeMarks", "Hunter_2-beta.1", true},
                      NameCase{"longest", "a123456789b123456789c123456789d123456789e123456789f123456789g12",
                               true}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return info.param.label; });

/* The bot admin hears the refusal himself; removing the template's module
 * is refused as well (no bot could be loaded without one).  The registry's
 * own line shows only while debugging. */
TEST_F(ModuleFilesTest, TheOneWhoSetsABadModuleNameHearsWhy) {
    start({"+set", "maxclients", "4", "+set", "sx_password", "secret"});
    int c = join("Alice");
    ASSERT_GE(c, 0);
    say(c, "sorvex secret");
    const struct {
        const char *line, *heard;
    } cases[] = {
        {"@bset module x;y", "@bset: bad module name \"x;y\": a module name is one directory name"},
        {"@bset module \"\"", "@bset: bad module name \"\""},
    };
    for (const auto &tc : cases) {
        eng_clearReceived(c);
        clearConsole();
        say(c, tc.line);
        EXPECT_NE(std::string(eng_printed(c)).find(tc.heard), std::string::npos) << tc.line << ": " << eng_printed(c);
        EXPECT_EQ(std::string(infoValue(botInfo(0)->botinfo, "module")), "default") << tc.line;
        EXPECT_EQ(console().find("setInfo ["), std::string::npos) << tc.line << ": " << console();
    }

    eng_execute("set sx_debug 1");
    clearConsole();
    sv("@bset module \"x;y\"");
    EXPECT_NE(console().find("setInfo [bot]: bad module name \"x;y\""), std::string::npos) << console();
    EXPECT_EQ(std::string(infoValue(botInfo(0)->botinfo, "module")), "default");
}

/* ---- memory ---- */

/* Two bots of a module that frees nothing: the one that goes takes its
 * blocks along, the module keeps its own for the other; @clear leaves the
 * engine holding what it held before the bots, and a new game (map) too. */
TEST_F(ModuleFilesTest, ModuleMemoryGoesWithItsBotAndItsLastBot) {
    installBotModule("leak", testModule("tm_leak"));
    const int before = startCounting();
    ASSERT_NO_FATAL_FAILURE(addTwo("leak"));
    frames(3);
    const int both = proxyBlocks();
    ASSERT_GE(both - before, TM_LEAK_MODULE_BLOCKS + 2 * TM_LEAK_BOT_BLOCKS);

    /* the first bot goes: its blocks with it; the module's stay, and the
     * module's developer hears of the leak when warnings are on */
    eng_execute("set sx_debug 1");
    clearConsole();
    removeBot(1);
    EXPECT_NE(console().find("that the module took for the bot and did not free\n"), std::string::npos)
        << console();
    const int one = proxyBlocks();
    EXPECT_GE(both - one, TM_LEAK_BOT_BLOCKS) << "the blocks the module took for the bot that went stayed";
    EXPECT_GE(one - before, TM_LEAK_MODULE_BLOCKS + TM_LEAK_BOT_BLOCKS)
        << "blocks of the module or of the bot that stays were freed";
    frames(5); /* the module writes to its blocks every frame */
    EXPECT_TRUE(botLive(2));

    sv("@clear");
    frames(2);
    EXPECT_EQ(proxyBlocks(), before) << "@clear left blocks of the module";

    /* a new game: the bots go with the game's Shutdown */
    ASSERT_EQ(addBot("leak"), 1);
    ASSERT_GT(framesUntilLive(1, FIRST_BOT_FRAMES), 0) << console();
    eng_execute("map q2dm1");
    ASSERT_TRUE(eng_running()) << eng_lastError();
    botrec::installSpies();
    frames(FIRST_BOT_FRAMES + 2); /* the bots' description for a saved game goes once the level serves bots */
    EXPECT_EQ(numbots, 0);
    EXPECT_EQ(proxyBlocks(), before) << "the game's Shutdown left blocks of the module";
}

/* A bot that the game refuses, and a module whose record is refused after
 * its GetBotAPI took memory, leave nothing either. */
TEST_F(ModuleFilesTest, FailedConnectionsLeaveNoModuleMemory) {
    installBotModule("leak", testModule("tm_leak"));
    const int before = startCounting();

    botrec::refuseNext() = true;
    ASSERT_EQ(addBot("leak"), 1);
    frames(FIRST_BOT_FRAMES + 2);
    ASSERT_NE(console().find("connect rejected: (reason unknown)\n"), std::string::npos) << console();
    EXPECT_EQ(numbots, 0);
    frames(2);
    EXPECT_EQ(proxyBlocks(), before) << "a refused bot left blocks of its module";

    /* refused while a bot of another module plays: what the module takes
     * in its BotShutdown and ModuleShutdown for the refused bot goes too */
    ASSERT_EQ(addBot("rec"), 1);
    ASSERT_GT(framesUntilLive(1, FIRST_BOT_FRAMES), 0) << console();
    frames(FIRST_BOT_FRAMES + 2); /* the proxy's queues grow to what a playing bot needs */
    const int playing = proxyBlocks();
    botrec::refuseNext() = true;
    ASSERT_EQ(addBot("leak"), 2);
    frames(FIRST_BOT_FRAMES + 2);
    EXPECT_FALSE(botslots[2].inuse);
    EXPECT_EQ(proxyBlocks(), playing) << "a bot refused beside another left blocks of its module";
    removeBot(1);
    frames(2);

    clearConsole();
    ASSERT_EQ(addBot("leak", {{"tm_leak_apiversion", "2"}}), 1);
    frames(FIRST_BOT_FRAMES + 2);
    ASSERT_NE(console().find("BotConnect: apiversion is 2 instead of 1\n"), std::string::npos) << console();
    frames(2);
    EXPECT_EQ(proxyBlocks(), before) << "a refused record left what its GetBotAPI took";
}

/* The blocks a module frees itself are freed once: by the module, with
 * the block of another bot too, and by nobody else afterwards (the
 * stand-in engine faults a block freed twice or never handed out). */
TEST_F(ModuleFilesTest, BlocksTheModuleFreesAreFreedOnce) {
    const int before = startCounting();
    ASSERT_NO_FATAL_FAILURE(addTwo("rec"));

    bot_import_t bi;
    fillBotImport(&bi);
    selectBot(1);
    void *first = bi.api_TagMalloc(100);
    void *kept = bi.api_TagMalloc(0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(kept, nullptr);
    memset(first, 1, 100);
    selectBot(2);
    bi.api_TagFree(first); /* bot 2 frees what bot 1 took */
    EXPECT_EQ(bi.api_TagMalloc(-1), nullptr);
    selectBot(1);
    bi.api_TagFree(kept);
    current_bot = 0;

    removeBot(1);
    removeBot(2);
    frames(2);
    EXPECT_EQ(proxyBlocks(), before);
}
