/*
 * services_test.cpp -- the services offered to bot modules: configstrings,
 * info keys, light levels, the same-module test, the command words, the
 * debug switches and the behaviour without a current bot.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "configstrings.h"
#include "handbot.h"

// Calls the services of the bot modules straight from the test, with the proxy's tables within
// reach, and checks the result, the console text and the state left behind. Many services act for
// the bot in current_bot, so a test adds its bots first and picks one with selectBot() before the
// calls. Where a service has to be called while a module is being run, the test hangs a function
// on handbot::onCommand or handbot::onMessage and lets a client command or a frame trigger it.
class ServicesTest : public HandBotTest {
  protected:
    // Bit 1 turns on the warnings about bad arguments, bit 2 the debug text and graph. The tests
    // call a service right after this with no frame between, so the new value has to count at
    // once.
    void setDebug(int bits) { eng_execute(("set sx_debug " + std::to_string(bits)).c_str()); }
};

// The table has 2080 entries, 0 to 2079. The service returns the address of the entry itself and
// not of a copy, which the pointer comparison checks. The null result does not depend on sx_debug;
// only the warning does, so 2 alone has to stay silent.
TEST_F(ServicesTest, ConfigstringsOutsideTheTableAreNullAndWarnOnlyWithBitOne)
{
    startProxied();
    int b = addRealBot("Robo");
    selectBot(b);
    game_import.configstring(2079, "the last one");
    for (int debug : {0, 1, 2, 3}) {
        setDebug(debug);
        clearConsole();
        EXPECT_EQ(api_configstring(2079), configstrings[2079]);
        EXPECT_STREQ(api_configstring(2079), "the last one");
        EXPECT_STREQ(api_configstring(0), configstrings[0]);
        EXPECT_EQ(api_configstring(2080), nullptr);
        EXPECT_EQ(api_configstring(-1), nullptr);
        bool warned = console().find("api_configstring [Robo]: index out of range - 2080\n") != std::string::npos &&
                      console().find("api_configstring [Robo]: index out of range - -1\n") != std::string::npos;
        EXPECT_EQ(warned, (debug & 1) != 0) << "sx_debug " << debug << ": " << console();
        EXPECT_EQ(console().find("index out of range - 2079"), std::string::npos);
    }
}

// The number is read from the start of the text and stops at the first character that does not
// fit: "12abc" gives 12, "-2.5x" gives -2.5, and "abc" or a lone "-" gives 0. A caller that wants
// only the text may pass a null pointer for the number.
TEST_F(ServicesTest, InfoGetReturnsTheTextAndItsLeadingNumber)
{
    startProxied();
    int b = addRealBot("Robo", "default", 100);
    struct {
        const char *key, *value;
        float number;
    } keys[] = {
        {"tm_int", "12abc", 12.0f}, {"tm_word", "abc", 0.0f},   {"tm_neg", "-2.5x", -2.5f},
        {"tm_frac", ".75", 0.75f},  {"tm_dot", "3.", 3.0f},     {"tm_sign", "-", 0.0f},
    };
    for (const auto &k : keys)
        storeInfoKey(b, INFO_BOT, k.key, k.value);
    selectBot(b);

    float v = -1;
    EXPECT_STREQ(api_info_get(INFO_BOT, "ping", &v), "100");
    EXPECT_EQ(v, 100.0f);
    for (const auto &k : keys) {
        // -1 is no expected result, so a 0 afterwards shows that the service wrote the number and
        // did not just leave it alone.
        v = -1;
        EXPECT_STREQ(api_info_get(INFO_BOT, k.key, &v), k.value) << k.key;
        EXPECT_EQ(v, k.number) << k.key;
    }
    v = -1;
    EXPECT_STREQ(api_info_get(INFO_BOT, "missing", &v), "");
    EXPECT_EQ(v, 0.0f);
    EXPECT_STREQ(api_info_get(INFO_USER, "name", nullptr), "Robo");

    /* an unknown type leaves nothing of the previous result behind */
    EXPECT_STREQ(api_info_get(INFO_BOT, "ping", &v), "100");
    v = -1;
    // The types are not flags to be combined: the two together make 3, which is refused. The ping
    // read just before would show up as "100" if an old result were kept.
    EXPECT_STREQ(api_info_get(INFO_USER | INFO_BOT, "ping", &v), "");
    EXPECT_EQ(v, 0.0f);
    EXPECT_NE(console().find("getInfo: unknown info type - 3"), std::string::npos);
}

// The write is refused with and without bit 1, which only decides whether a warning is printed.
// Other botinfo keys can be set.
TEST_F(ServicesTest, InfoSetCannotTouchTheBotsPing)
{
    startProxied();
    int b = addRealBot("Robo", "default", 100);
    selectBot(b);
    for (int debug : {0, 1}) {
        setDebug(debug);
        clearConsole();
        api_info_set(INFO_BOT, "ping", "400");
        EXPECT_STREQ(infoValue(botInfo(b)->botinfo, "ping"), "100");
        bool warned = console().find("api_info_set [Robo]: can't modify key \"ping\"\n") != std::string::npos;
        EXPECT_EQ(warned, debug == 1) << console();
    }
    api_info_set(INFO_BOT, "mood", "happy");
    EXPECT_STREQ(infoValue(botInfo(b)->botinfo, "mood"), "happy");
    api_info_set(INFO_USER, "ping", "7"); /* only the botinfo ping is protected */
    EXPECT_STREQ(infoValue(botInfo(b)->userinfo, "ping"), "7");
}

// The human's light level arrives with his move command, so one is sent with 77 and the frames let
// the proxy note it in his client slot before anything is asked.
TEST_F(ServicesTest, LightLevelOnlyForAVisibleLinkedPlayer)
{
    startProxied();
    int human = join("Alice");
    ASSERT_EQ(human, 0);
    usercmd_t cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.msec = 100;
    cmd.lightlevel = 77;
    eng_move(human, &cmd);
    frames(2);
    eng_stop(human);
    int b = addRealBot("Robo");
    int other = addRealBot("Other");
    edict_t *alice = edictOf(1);
    ASSERT_EQ(clientslots[0].lightlevel, 77);
    selectBot(b);

    // Each case changes one property of Alice, asks, and puts it back. The second argument is 0 to
    // change and 1 to restore, so the last two cases can assign it directly. A dead player still
    // has a light level; a spectator or a frozen player has none.
    struct Case {
        const char *name;
        void (*change)(edict_t *e, int restore);
        int expected;
    } cases[] = {
        {"visible", [](edict_t *, int) {}, 77},
        {"spectator", [](edict_t *e, int r) { e->client->ps.pmove.pm_type = r ? PM_NORMAL : PM_SPECTATOR; }, -1},
        {"frozen", [](edict_t *e, int r) { e->client->ps.pmove.pm_type = r ? PM_NORMAL : PM_FREEZE; }, -1},
        {"dead", [](edict_t *e, int r) { e->client->ps.pmove.pm_type = r ? PM_NORMAL : PM_DEAD; }, 77},
        {"no model", [](edict_t *e, int r) {
             // A lambda used as a plain function pointer cannot capture, so the model index is
             // kept in a static between the changing and the restoring call.
             static int mi;
             if (!r) {
                 mi = e->s.modelindex;
                 e->s.modelindex = 0;
             } else {
                 e->s.modelindex = mi;
             }
         }, -1},
        {"not in use", [](edict_t *e, int r) { e->inuse = r; }, -1},
        {"not linked", [](edict_t *e, int r) { entlinks[edictNum(e)].linked = r; }, -1},
    };
    for (const Case &c : cases) {
        c.change(alice, 0);
        EXPECT_EQ(api_lightlevel(alice), c.expected) << c.name;
        c.change(alice, 1);
    }
    EXPECT_EQ(api_lightlevel(alice), 77) << "restored";

    /* a bot's own light level is 128 once it has moved */
    botmove_t mv;
    memset(&mv, 0, sizeof mv);
    // api_ClientThink() queues the move for the current bot, so the other bot must be selected for
    // it and its queue run. After that Robo is selected again as the one who looks.
    selectBot(other);
    api_ClientThink(&mv);
    runBotQueue(other);
    selectBot(b);
    EXPECT_EQ(api_lightlevel(botEnt(other)), 128);

    EXPECT_EQ(api_lightlevel(nullptr), -1);
    EXPECT_EQ(api_lightlevel(edictOf(0)), -1) << "the world";
    edict_t *nonClient = nullptr;
    // Clients hold edicts 1 to maxclients, so the search starts behind them. The entity found is
    // in use and has a model, which leaves not being a client as the reason for -1.
    for (int n = maxClients() + 1; n < game_export->num_edicts && !nonClient; n++)
        if (edictOf(n)->inuse && edictOf(n)->s.modelindex)
            nonClient = edictOf(n);
    ASSERT_NE(nonClient, nullptr);
    EXPECT_EQ(api_lightlevel(nonClient), -1);

    /* out of the bot's potentially visible set */
    float *a = alice->s.origin, *o = botEnt(b)->s.origin;
    const float a0[3] = {a[0] - 1, a[1] - 1, a[2] - 1}, a1[3] = {a[0] + 1, a[1] + 1, a[2] + 1};
    const float o0[3] = {o[0] - 1, o[1] - 1, o[2] - 1}, o1[3] = {o[0] + 1, o[1] + 1, o[2] + 1};
    // The rooms are cubes 2 units wide around the two origins and must not overlap. If the x and y
    // distances add up to more than 10, one of them is over 5, and that keeps the rooms apart.
    ASSERT_GT(fabsf(a[0] - o[0]) + fabsf(a[1] - o[1]), 10.0f);
    eng_addRoom(a0, a1);
    eng_addRoom(o0, o1);
    EXPECT_EQ(api_lightlevel(alice), -1);

    /* no current bot: nothing to see from */
    selectBot(0);
    EXPECT_EQ(api_lightlevel(alice), -1);
}

// Client slot n is edict n + 1. The real bots fill the slots from the top, so Me is edict 8, Mate
// 7 and Stranger 6; Cousin is put in slot 4, edict 5. Module names are compared with their letter
// case, so "Default" is not "default". With Stranger selected the answers for 8 and 6 turn around.
TEST_F(ServicesTest, SameModuleIsABotOfTheCurrentBotsModule)
{
    startProxied();
    int human = join("Alice");
    ASSERT_EQ(human, 0);
    int me = addRealBot("Me", "default");
    int mate = addRealBot("Mate", "default");
    int stranger = addRealBot("Stranger", "hunter");
    /* a hand bot: its module's directory would be default's where file
     * names ignore letter case */
    int cousin = addBot(4, "Cousin", "Default");
    selectBot(me);
    struct {
        const char *name;
        edict_t *ent;
        int expected;
    } cases[] = {
        {"self", edictOf(8), 1},
        {"same module", edictOf(7), 1},
        {"other module", edictOf(6), 0},
        {"module name differing in case", edictOf(5), 0},
        {"human", edictOf(1), 0},
        {"empty slot", edictOf(3), 0},
        {"world", edictOf(0), 0},
        {"first non-client entity", edictOf(maxClients() + 1), 0},
        {"null", nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(api_samemodule(c.ent), c.expected) << c.name;
    selectBot(stranger);
    EXPECT_EQ(api_samemodule(edictOf(8)), 0);
    EXPECT_EQ(api_samemodule(edictOf(6)), 1);
    selectBot(0);
    EXPECT_EQ(api_samemodule(edictOf(7)), 0) << "no current bot";
    (void)mate;
    (void)cousin;
}

TEST_F(ServicesTest, CommandWordsExistOnlyDuringBotCommand)
{
    startProxied();
    int human = join("Alice");
    ASSERT_EQ(human, 0);
    int b = addBot(7, "Robo", "default", 0, 3); /* a hand bot: the bot number of the test's choice */
    ASSERT_EQ(b, 3);

    struct Seen {
        int calls = 0, current = 0, argc = -1;
        std::vector<std::string> argv;
        std::string args;
        edict_t *ent = nullptr;
    };
    // The hooks are lambdas without captures and can only reach statics. A static outlives the
    // test body, so it is reset before use.
    static Seen seen;
    seen = Seen();
    handbot::onCommand = [](edict_t *ent) {
        seen.calls++;
        seen.current = current_bot;
        seen.ent = ent;
        seen.argc = api_argc();
        seen.argv.clear();
        // Reads one index before the first word and one after the last, so two words give four
        // entries with an empty string at each end.
        for (int i = -1; i <= seen.argc; i++)
            seen.argv.push_back(api_argv(i));
        seen.args = api_args();
    };
    static int argcInMessage;
    // -1 tells a hook that did not run from one that was given 0 words.
    argcInMessage = -1;
    handbot::onMessage = [](int, int kind, intptr_t) {
        if (kind == SXM_THINK)
            argcInMessage = api_argc();
    };

    // The module gets only what follows the bot: "do" and "3" are taken off, which leaves the two
    // words "jump now". Once the command is over the words are gone again.
    eng_clientCommand(human, "do 3 jump now");
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.current, b);
    EXPECT_EQ(seen.ent, edictOf(1));
    EXPECT_EQ(seen.argc, 2);
    EXPECT_EQ(seen.argv, (std::vector<std::string>{"", "jump", "now", ""}));
    EXPECT_EQ(seen.args, "jump now");
    EXPECT_EQ(api_argc(), 0);
    EXPECT_STREQ(api_args(), "");
    EXPECT_STREQ(api_argv(0), "");

    frames(1);
    EXPECT_EQ(argcInMessage, 0) << "no command words outside BotCommand";

    /* words are cut to 127 characters; the joined words keep single blanks */
    std::string longWord(200, 'w');
    // The bot can be given by name too. The joined text is built from the words after cutting, so
    // it holds 127 of the 200 letters, and the runs of blanks shrink to one.
    eng_clientCommand(human, ("do Robo say   " + longWord + "  hi").c_str());
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.argc, 3);
    ASSERT_EQ(seen.argv.size(), 5u);
    EXPECT_EQ(seen.argv[1], "say");
    EXPECT_EQ(seen.argv[2], std::string(127, 'w'));
    EXPECT_EQ(seen.argv[3], "hi");
    EXPECT_EQ(seen.args, "say " + std::string(127, 'w') + " hi");
}

// The percent sign comes in as an argument and has to be printed as it is, which would fail if the
// finished text were used as a format again. The graph counter keeps running, so only its
// difference over one call is compared.
TEST_F(ServicesTest, DebugPrintAndGraphOnlyWithBitTwo)
{
    startProxied();
    int b = addRealBot("Robo");
    selectBot(b);
    for (int debug : {0, 1, 2, 3}) {
        setDebug(debug);
        clearConsole();
        int graphs = eng_debugGraphs();
        api_dprintf("x=%d %s", 5, "100%");
        api_DebugGraph(0.5f, 3);
        bool on = (debug & 2) != 0;
        EXPECT_EQ(console().find("[debug]Robo: x=5 100%") != std::string::npos, on) << debug << ": " << console();
        EXPECT_EQ(eng_debugGraphs() - graphs, on ? 1 : 0) << debug;
    }
}

// No bot is selected here: the name in front has to come from the bot whose think message is being
// handled. The service adds the name and the newline, and "%%" becomes one percent sign.
TEST_F(ServicesTest, ApiErrorEndsTheGameNamingTheBot)
{
    startProxied();
    addRealBot("Robo");
    handbot::onMessage = [](int, int kind, intptr_t) {
        if (kind == SXM_THINK)
            api_error("broken %d%%", 7);
    };
    frames(1);
    EXPECT_FALSE(eng_running());
    EXPECT_STREQ(eng_lastError(), "Robo: broken 7%\n");
}

TEST_F(ServicesTest, EngineQueriesPassThroughUnchanged)
{
    startProxied();
    int b = addRealBot("Robo");
    selectBot(b);
    const float r0[3] = {-100, -100, -100}, r1[3] = {100, 100, 100};
    eng_addRoom(r0, r1);
    vec3_t start = {0, 0, 0}, end = {500, 20, 0}, mins = {-4, -4, -4}, maxs = {4, 4, 4};
    // The box starts in a room that reaches to 100 on each axis and heads for x = 500, so it must
    // hit the wall. Without a hit, two empty traces could agree by chance; the whole result is
    // compared byte by byte.
    trace_t mine = api_trace(start, mins, maxs, end, botEnt(b), MASK_SHOT);
    trace_t engine = engine_import.trace(start, mins, maxs, end, botEnt(b), MASK_SHOT);
    EXPECT_LT(engine.fraction, 1.0f) << "the trace hits the room's wall";
    EXPECT_EQ(memcmp(&mine, &engine, sizeof mine), 0);

    vec3_t inside = {10, 10, 10}, outside = {300, 0, 0};
    EXPECT_EQ(api_pointcontents(outside), engine_import.pointcontents(outside));
    // The two points have to differ, or the comparison with the engine above would also hold for a
    // constant answer.
    EXPECT_NE(api_pointcontents(outside), api_pointcontents(inside));
    EXPECT_EQ(api_inPVS(inside, start), 1);
    EXPECT_EQ(api_inPVS(inside, outside), 0);
    EXPECT_EQ(api_inPHS(inside, outside), 0);

    void *block = api_TagMalloc(40);
    ASSERT_NE(block, nullptr);
    // Counted after the allocation, so the drop by one on freeing shows that the block was held
    // under this tag.
    int held = eng_tagBlocks(TAG_SORVEX);
    api_TagFree(block);
    EXPECT_EQ(eng_tagBlocks(TAG_SORVEX), held - 1) << "allocated under the proxy's tag";

    entvalues[5] = 42;
    EXPECT_EQ(api_entvalue(5), 42);
    EXPECT_EQ(api_entvalue(-1), 0);
    EXPECT_EQ(api_entvalue(MAX_EDICTS), 0);
}

// A pointer counts only if it is the start of an edict in the game's array: 8 bytes further is
// inside the array but between starts, and the local edict lies outside it. The answer then
// follows the proxy's link and unlink calls.
TEST_F(ServicesTest, IsLinkedOnlyForTheGamesEntities)
{
    startProxied();
    int b = addRealBot("Robo");
    selectBot(b);
    edict_t *self = botEnt(b);
    EXPECT_EQ(api_islinked(self), 1);
    EXPECT_EQ(api_islinked(nullptr), 0);
    EXPECT_EQ(api_islinked((edict_t *)((char *)self + 8)), 0) << "not on an edict boundary";
    edict_t stray;
    memset(&stray, 0, sizeof stray);
    EXPECT_EQ(api_islinked(&stray), 0) << "not in the game's array";
    proxy_unlinkentity(self);
    EXPECT_EQ(api_islinked(self), 0);
    proxy_linkentity(self);
    EXPECT_EQ(api_islinked(self), 1);
}

TEST_F(ServicesTest, ServicesWithoutACurrentBotOrWithNullPointersDoNothing)
{
    startProxied();
    int b = addRealBot("Robo");
    botmove_t mv;
    memset(&mv, 0, sizeof mv);
    float v = -1;

    selectBot(0);
    EXPECT_EQ(api_mprintf(MPRINT_SAY, "hello"), 0);
    api_ClientThink(&mv);
    api_ClientCommand("inven");
    EXPECT_STREQ(api_info_get(INFO_BOT, "ping", &v), "");
    EXPECT_EQ(v, 0.0f);
    api_info_set(INFO_BOT, "mood", "x");
    // Neither call may leave a command behind, not in the template's slot 0 and not with the bot
    // that was added.
    EXPECT_EQ(botslots[0].cmdq_head, nullptr);
    EXPECT_EQ(botslots[b].cmdq_head, nullptr);
    EXPECT_EQ(infoValue(botInfo(0)->botinfo, "mood")[0], 0);

    // Set directly to get past the end of the slots: a service has to check the range before it
    // uses the number as an index.
    current_bot = 99; /* out of range */
    EXPECT_EQ(api_mprintf(MPRINT_SAY_TEAM, "hello"), 0);
    api_ClientThink(&mv);
    EXPECT_EQ(api_samemodule(botEnt(b)), 0);
    EXPECT_EQ(api_lightlevel(botEnt(b)), -1);
    api_dprintf("still %s", "fine");

    // A valid bot is selected again, so that the null arguments alone are the reason why nothing
    // happens.
    selectBot(b);
    api_ClientThink(nullptr);
    api_ClientCommand(nullptr);
    api_info_set(INFO_BOT, nullptr, "x");
    api_info_set(INFO_BOT, "mood", nullptr);
    EXPECT_STREQ(api_info_get(INFO_BOT, nullptr, &v), "");
    EXPECT_EQ(botslots[b].cmdq_head, nullptr);
    trace_t tr = api_trace(nullptr, nullptr, nullptr, nullptr, nullptr, MASK_SHOT);
    // A fraction of 1 means that nothing was hit, so a trace without points reads as a free path.
    EXPECT_EQ(tr.fraction, 1.0f);
    EXPECT_EQ(api_pointcontents(nullptr), 0);
    EXPECT_EQ(api_inPVS(nullptr, botEnt(b)->s.origin), 0);
    EXPECT_EQ(api_inPHS(botEnt(b)->s.origin, nullptr), 0);
    EXPECT_EQ(api_TagMalloc(-1), nullptr);
    api_TagFree(nullptr);
}

// A module finds a service by its place in the structure, so a member put in or moved would send
// it to a different function. The structure is read here as 24 pointers in a row, and a new
// service needs its entry in the list as well.
TEST_F(ServicesTest, TheImportTableHoldsTheServicesInTheirOrder)
{
    bot_import_t bi;
    // Cleared first, so that a member fillBotImport() leaves out shows as null and not as whatever
    // was on the stack.
    memset(&bi, 0, sizeof bi);
    fillBotImport(&bi);
    const void *got[24];
    memcpy(got, &bi, sizeof got);
    const void *want[24] = {
        (void *)api_dprintf,     (void *)api_mprintf,       (void *)api_error,        (void *)api_configstring,
        (void *)api_trace,       (void *)api_pointcontents, (void *)api_inPVS,        (void *)api_inPHS,
        (void *)api_entvalue,    (void *)api_AreasConnected, (void *)api_islinked,    (void *)api_BoxEdicts,
        (void *)api_lightlevel,  (void *)api_TagMalloc,     (void *)api_TagFree,      (void *)api_info_get,
        (void *)api_info_set,    (void *)api_argc,          (void *)api_argv,         (void *)api_args,
        (void *)api_ClientThink, (void *)api_ClientCommand, (void *)api_samemodule,   (void *)api_DebugGraph,
    };
    for (int i = 0; i < 24; i++)
        EXPECT_EQ(got[i], want[i]) << "service " << i + 1;
}
