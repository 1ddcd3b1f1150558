/*
 * engine_test.cpp -- the stand-in engine itself, driven with the tiny game
 * module tests/modules/mini_game.cpp: errors and the jump points, console
 * variables, the command buffer, tagged memory, what reaches clients, and
 * the world.
 */
#include <dlfcn.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace {

/* An in-process game whose server command enters the engine again
 * (eng_connect) and whose ClientConnect fails with `error`. */
namespace nested {
game_import_t gi;
game_export_t ge;
edict_t edicts[4];
gclient_t clients[2];
int shutdowns, resumed;

void Init() {
    ge.edicts = edicts;
    ge.edict_size = sizeof(edict_t);
    ge.num_edicts = 2;
    ge.max_edicts = 4;
    edicts[1].client = &clients[0];
}
void Shutdown() { shutdowns++; }
void SpawnEntities(char *, char *, char *) {}
void WriteGame(char *, qboolean) {}
void ReadGame(char *) {}
void WriteLevel(char *) {}
void ReadLevel(char *) {}
qboolean ClientConnect(edict_t *, char *) {
    gi.error("%s", "refused hard");
    return 0;
}
void ClientBegin(edict_t *) {}
void ClientUserinfoChanged(edict_t *, char *) {}
void ClientDisconnect(edict_t *) {}
void ClientCommand(edict_t *) {}
void ClientThink(edict_t *, usercmd_t *) {}
void RunFrame() {}
void ServerCommand() {
    eng_connect("\\name\\x");
    resumed = 1; /* the game never runs on after an error */
}

game_export_t *getAPI(game_import_t *import) {
    gi = *import;
    ge = game_export_t{GAME_API_VERSION, Init, Shutdown, SpawnEntities, WriteGame, ReadGame, WriteLevel,
                       ReadLevel, ClientConnect, ClientBegin, ClientUserinfoChanged, ClientDisconnect,
                       ClientCommand, ClientThink, RunFrame, ServerCommand, nullptr, 0, 0, 0};
    return &ge;
}
} // namespace nested

class EngineTest : public ServerTest {
  protected:
    std::string gameLib() { return base() + "/baseq2/" GAME_LIBRARY; }

    void startMini(std::vector<std::string> extra = {}) {
        installGameModule(testModule("mini_game"));
        startServer(extra, DIRECT);
        ASSERT_TRUE(eng_running()) << console();
    }

    /* the game library is no longer mapped in the process */
    bool gameUnloaded() {
        void *h = dlopen(gameLib().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h)
            dlclose(h);
        return h == nullptr;
    }

    /* position of `what` in the console, npos when absent */
    size_t at(const std::string &what) { return console().find(what); }
};

TEST_F(EngineTest, GameErrorUnwindsShutsTheGameDownAndUnloadsIt) {
    struct Case {
        const char *command;
        const char *message;
    } cases[] = {
        {"error boom", "boom"},
        {"cs 2080 x", "configstring: bad index 2080"},
        {"cs -1 x", "configstring: bad index -1"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.command);
        startMini({"+set", "maxclients", "2"});
        int c = join("alice");
        ASSERT_EQ(c, 0);
        clearConsole();
        sv(k.command);
        EXPECT_STREQ(eng_lastError(), k.message);
        EXPECT_FALSE(eng_running());
        EXPECT_EQ(eng_clientState(c), 0);
        size_t err = at(std::string("Error: ") + k.message + "\n"), down = at("mini: Shutdown\n");
        EXPECT_NE(err, std::string::npos) << console();
        EXPECT_NE(down, std::string::npos) << console();
        EXPECT_LT(err, down);
        EXPECT_TRUE(gameUnloaded());

        /* the engine goes on without a game, and a new map brings it back */
        frames(3);
        sv("bprint nobody");
        EXPECT_NE(at("No game loaded.\n"), std::string::npos);
        eng_execute("map q2dm1");
        EXPECT_TRUE(eng_running()) << console();
        EXPECT_EQ(join("bob"), 0);
        eng_quit();
        EXPECT_EQ(console().find("blocks still held"), std::string::npos) << console();
    }
}

TEST_F(EngineTest, ErrorInsideTheShutdownAfterAnErrorJustStops) {
    startMini();
    sv("shutdownerror");
    clearConsole();
    sv("error first");
    EXPECT_FALSE(eng_running());
    EXPECT_STREQ(eng_lastError(), "error in Shutdown");
    EXPECT_LT(at("Error: first\n"), at("mini: Shutdown\n"));
    EXPECT_LT(at("mini: Shutdown\n"), at("Error: error in Shutdown\n"));
    EXPECT_TRUE(gameUnloaded());
    /* Shutdown stopped before it freed its edicts and clients */
    EXPECT_EQ(eng_tagBlocks(TAG_GAME), 2);
    eng_execute("map q2dm1");
    EXPECT_TRUE(eng_running());
    EXPECT_EQ(eng_tagBlocks(TAG_GAME), 4);
    eng_quit();
    EXPECT_NE(at("2 blocks still held under tag 765\n"), std::string::npos) << console();
}

TEST_F(EngineTest, AnErrorInANestedEntryEndsTheOuterGameCallToo) {
    eng_setGameAPI(nested::getAPI); /* no file is loaded */
    startServer({}, DIRECT);
    ASSERT_TRUE(eng_running()) << console();
    sv("anything");
    EXPECT_FALSE(eng_running());
    EXPECT_STREQ(eng_lastError(), "refused hard");
    EXPECT_EQ(nested::resumed, 0);
    EXPECT_EQ(nested::shutdowns, 1);
    EXPECT_EQ(eng_clientState(0), 0);
    frames(2);
    eng_execute("map q2dm1");
    EXPECT_TRUE(eng_running());
}

TEST_F(EngineTest, LatchedAndWriteProtectedVariables) {
    startMini({"+set", "dedicated", "1", "+set", "maxclients", "2"});
    /* the command line may set what the console may not */
    EXPECT_STREQ(eng_cvarString("dedicated"), "1");
    eng_execute("set dedicated 0");
    EXPECT_NE(at("dedicated is write protected.\n"), std::string::npos);
    EXPECT_STREQ(eng_cvarString("dedicated"), "1");
    sv("cvarforce dedicated 0");
    EXPECT_STREQ(eng_cvarString("dedicated"), "0");

    /* a latched variable waits for the next game */
    eng_execute("set maxclients 4");
    EXPECT_NE(at("maxclients will be changed for next game.\n"), std::string::npos);
    EXPECT_STREQ(eng_cvarString("maxclients"), "2");
    sv("cvarset maxclients 3"); /* the game's cvar_set obeys the same rule */
    EXPECT_STREQ(eng_cvar("maxclients")->latched_string, "3");
    EXPECT_EQ(join("a"), 0);
    EXPECT_EQ(join("b"), 1);
    EXPECT_EQ(join("c"), -1);
    EXPECT_NE(at("Server is full.\n"), std::string::npos);
    eng_execute("map q2dm1");
    EXPECT_STREQ(eng_cvarString("maxclients"), "3");
    EXPECT_EQ(eng_cvar("maxclients")->latched_string, nullptr);
    EXPECT_EQ(join("a"), 0);
    EXPECT_EQ(join("b"), 1);
    EXPECT_EQ(join("c"), 2);

    /* registering again keeps the value and adds the flags */
    clearConsole();
    sv("cvar deathmatch 1 4");
    EXPECT_NE(at("cvar deathmatch = 0 flags 20\n"), std::string::npos) << console();
    EXPECT_FLOAT_EQ(eng_cvar("deathmatch")->value, 0);
    /* with no game running a latched variable changes at once */
    sv("error stop");
    eng_execute("set deathmatch 1");
    EXPECT_STREQ(eng_cvarString("deathmatch"), "1");
    EXPECT_FLOAT_EQ(eng_cvar("deathmatch")->value, 1);
}

TEST_F(EngineTest, CommandBufferWaitAliasExecAndAddCommandString) {
    startMini({"+set", "game", "mod"}); /* mod has no game.so: baseq2's is loaded */
    writeFile("mod/both.cfg", "echo mod copy\n");
    writeFile("baseq2/both.cfg", "echo base copy\n");
    writeFile("baseq2/only.cfg", "echo base only\nwait\necho after wait\n");
    writeFile("secret.cfg", "echo outside\n");
    clearConsole();

    eng_command("echo one; wait; echo two");
    frames(1);
    EXPECT_EQ(console(), "one\n");
    frames(1);
    EXPECT_EQ(console(), "one\ntwo\n");

    clearConsole();
    eng_execute("echo \"a;b\" // a comment; echo c");
    EXPECT_EQ(console(), "a;b\nc\n");

    clearConsole();
    eng_execute("alias greet \"echo hi; echo there\"");
    eng_execute("greet these words are dropped");
    EXPECT_EQ(console(), "hi\nthere\n");

    clearConsole();
    eng_execute("exec both.cfg");
    eng_execute("exec missing.cfg");
    eng_execute("exec ../secret.cfg");
    EXPECT_NE(at("mod copy\n"), std::string::npos);
    EXPECT_EQ(at("base copy"), std::string::npos);
    EXPECT_NE(at("couldn't exec missing.cfg\n"), std::string::npos);
    EXPECT_EQ(at("outside"), std::string::npos) << console();

    /* a script's lines run before the rest of the line that exec'd it */
    clearConsole();
    eng_execute("exec only.cfg; echo tail");
    EXPECT_EQ(console(), "execing only.cfg\nbase only\n");
    frames(1);
    EXPECT_EQ(console(), "execing only.cfg\nbase only\nafter wait\ntail\n");

    /* text the game adds while the buffer runs runs in the same run */
    clearConsole();
    eng_execute("sv addcmd \"echo later\"; echo now");
    EXPECT_EQ(console(), "now\nlater\n");

    /* the game reads the words of its server command */
    clearConsole();
    eng_execute("sv args x \"y z\"");
    EXPECT_EQ(console(), "argc 4 [sv] [args] [x] args [args x \"y z\"]\n");

    /* an alias that runs itself is stopped, not followed for ever */
    clearConsole();
    eng_execute("alias loop loop");
    eng_execute("loop");
    EXPECT_NE(at("alias or exec loop: \"loop\" not run\n"), std::string::npos);
    eng_execute("echo alive");
    EXPECT_NE(at("alive\n"), std::string::npos);
}

TEST_F(EngineTest, TagAccountingFindsLeaksAndUnknownFrees) {
    startMini();
    EXPECT_EQ(eng_tagBlocks(TAG_GAME), 2); /* the game's edicts and clients */
    sv("leak");
    sv("badfree");
    sv("doublefree");
    ASSERT_EQ(eng_faults().size(), 2u);
    for (const std::string &f : eng_faults())
        EXPECT_NE(f.find("TagFree of a block the engine did not hand out"), std::string::npos) << f;
    EXPECT_EQ(eng_tagBlocks(TAG_GAME), 3);
    EXPECT_EQ(eng_tagBlocks(TAG_LEVEL), 0);

    game_import_t *gi = eng_import();
    gi->TagMalloc(16, 7);
    void *kept = gi->TagMalloc(16, 8);
    gi->TagMalloc(16, 7);
    EXPECT_EQ(eng_tagCounts(), (std::vector<std::pair<int, int>>{{7, 2}, {8, 1}, {TAG_GAME, 3}}));
    gi->FreeTags(7);
    EXPECT_EQ(eng_tagBlocks(7), 0);
    gi->TagFree(kept);
    EXPECT_EQ(eng_tagBlocks(8), 0);

    eng_quit(); /* the game frees its edicts and clients, not the leak */
    EXPECT_NE(at("1 blocks still held under tag 765\n"), std::string::npos) << console();
    EXPECT_EQ(eng_faults().size(), 2u);
    expectFaults();
}

TEST_F(EngineTest, PrintsAndUnicastsReachOnlyTheEngineClients) {
    startMini({"+set", "maxclients", "4"});
    int alice = join("alice");
    int bob = eng_connect("\\name\\bob"); /* connected, not in the game */
    ASSERT_EQ(alice, 0);
    ASSERT_EQ(bob, 1);
    eng_clearReceived(alice);

    sv("bprint everyone");
    EXPECT_EQ(eng_printed(alice), "everyone\n");
    EXPECT_EQ(eng_printed(bob), "");
    EXPECT_NE(at("everyone\n"), std::string::npos);
    sv("print 1 \"to bob\"");
    EXPECT_EQ(eng_printed(bob), "to bob\n");
    sv("print -1 \"to the console\"");
    EXPECT_NE(at("to the console\n"), std::string::npos);
    sv("layout 0 \"xv 0 yv 0 string hi\"");
    ASSERT_FALSE(eng_received(alice).empty());
    EXPECT_EQ(eng_received(alice).back().kind, MSG_LAYOUT);
    EXPECT_EQ(eng_received(alice).back().text, "xv 0 yv 0 string hi");
    EXPECT_EQ(eng_received(alice).back().reliable, 1);
    EXPECT_TRUE(eng_faults().empty());

    struct Case {
        const char *command;
        const char *fault;
    } cases[] = {
        {"print 2 lost", "cprintf to client 2, a slot the engine has no client in"},
        {"center 3 lost", "centerprintf to client 3, a slot the engine has no client in"},
        {"layout 2 lost", "unicast to client 2, a slot the engine has no client in"},
        {"print 6 lost", "cprintf to edict 7, which is not a client"},
        {"emptycast", "multicast 0 with no message written"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.command);
        size_t before = eng_faults().size();
        sv(k.command);
        ASSERT_EQ(eng_faults().size(), before + 1);
        EXPECT_EQ(eng_faults().back().find(k.fault), 0u) << eng_faults().back();
    }
    /* a message written but never sent is found at the next frame */
    sv("unsent");
    size_t before = eng_faults().size();
    frames(1);
    ASSERT_EQ(eng_faults().size(), before + 1);
    EXPECT_EQ(eng_faults().back(), "message left unsent: byte 6");
    EXPECT_EQ(eng_printed(2), "");
    expectFaults();
}

TEST_F(EngineTest, MulticastFollowsRoomsPvsAndPhs) {
    startMini({"+set", "maxclients", "3"});
    const float a0[3] = {0, 0, 0}, a1[3] = {100, 100, 100};
    const float b0[3] = {200, 0, 0}, b1[3] = {300, 100, 100};
    const float c0[3] = {400, 0, 0}, c1[3] = {500, 100, 100};
    int ra = eng_addRoom(a0, a1), rb = eng_addRoom(b0, b1);
    eng_addRoom(c0, c1);
    eng_roomsHear(ra, rb);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(join("p" + std::to_string(i)), i);
    sv("place 0 50 50 50");
    sv("place 1 250 50 50");
    sv("place 2 450 50 50");

    struct Case {
        int kind;
        const char *from;
        std::vector<int> reached;
    } cases[] = {
        {MULTICAST_ALL, "600 600 600", {0, 1, 2}},
        {MULTICAST_PHS, "10 10 10", {0, 1}},
        {MULTICAST_PVS, "10 10 10", {0}},
        {MULTICAST_PHS_R, "260 20 20", {0, 1}},
        {MULTICAST_PVS_R, "460 20 20", {2}},
        {MULTICAST_PHS, "600 600 600", {}},
    };
    for (const Case &k : cases) {
        std::string cmd = "mcast " + std::to_string(k.kind) + " " + k.from;
        SCOPED_TRACE(cmd);
        for (int c = 0; c < 3; c++)
            eng_clearReceived(c);
        sv(cmd);
        std::vector<int> reached;
        for (int c = 0; c < 3; c++) {
            if (eng_received(c).empty())
                continue;
            reached.push_back(c);
            const eng_msg_t &m = eng_received(c).back();
            EXPECT_EQ(m.kind, MSG_OTHER);
            EXPECT_EQ(m.reliable, k.kind >= MULTICAST_ALL_R ? 1 : 0);
            EXPECT_EQ(m.writes, (std::vector<std::string>{"byte 3", "byte 1", std::string("pos ") + k.from}));
        }
        EXPECT_EQ(reached, k.reached);
    }
    /* the call log shows every call with its values */
    eng_clearCalls();
    sv("mcast 2 1.5 -2 3");
    EXPECT_EQ(eng_calls(), (std::vector<std::string>{"WriteByte 3", "WriteByte 1", "WritePosition 1.5 -2 3",
                                                     "multicast 1.5 -2 3 2"}));
}

TEST_F(EngineTest, LevelChangesKeepClientsANewMapDropsThem) {
    startMini({"+set", "maxclients", "2"});
    int c = join("alice");
    ASSERT_EQ(c, 0);

    clearConsole();
    eng_execute("gamemap q2dm2");
    EXPECT_EQ(console(), "mini: SpawnEntities q2dm2 (7 entities) spawnpoint []\nmini: ClientBegin 0\n"
                         "alice entered the game\n");
    EXPECT_EQ(eng_clientState(c), 2);
    EXPECT_STREQ(eng_cvarString("mapname"), "q2dm2");

    clearConsole();
    eng_execute("load q2dm3$spot");
    EXPECT_EQ(console(), "mini: SpawnEntities q2dm3 (7 entities) spawnpoint [spot]\nmini: ReadLevel " + base() +
                             "/baseq2/save/current/q2dm3.sav\nmini: ClientBegin 0\nalice entered the game\n");

    clearConsole();
    eng_execute("map q2dm1");
    EXPECT_EQ(at("mini: Shutdown\n"), 0u) << console();
    EXPECT_NE(at("mini: Init\n"), std::string::npos);
    EXPECT_EQ(at("ClientBegin"), std::string::npos);
    EXPECT_EQ(eng_clientState(c), 0);

    /* ClientThink and pings reach the game for clients in the game */
    c = join("bob");
    usercmd_t cmd{};
    cmd.msec = 100;
    eng_move(c, &cmd);
    eng_setPing(c, 77);
    frames(3);
    eng_stop(c);
    frames(2);
    eng_clearReceived(c);
    say(c, "stats");
    EXPECT_EQ(eng_printed(c), "thinks 3 ping 77\n");
    eng_clearReceived(c);
    say(c, "args one \"two three\"  ");
    EXPECT_EQ(eng_printed(c), "argc 3 [args] [one] [two three] args [one \"two three\"]\n");
}

TEST_F(EngineTest, WorldModelsLinksAndTraces) {
    writeFile("baseq2/maps/custom.ent", "// model *1 0 0 0 10 10 10\n"
                                        "// model *2 100 -8 0 120 8 64\n"
                                        "{ \"classname\" \"worldspawn\" }\n"
                                        "{ \"classname\" \"func_wall\" \"model\" \"*2\" }\n");
    startMini({"+set", "maxclients", "1"});
    game_import_t *gi = eng_import();

    /* the built-in map: the world model, then its door "*1" */
    EXPECT_STREQ(eng_configstring(CS_MODELS + 1), "maps/q2dm1.bsp");
    EXPECT_STREQ(eng_configstring(CS_MODELS + 2), "*1");
    EXPECT_EQ(gi->modelindex("MAPS/Q2DM1.BSP"), 1);
    EXPECT_EQ(gi->modelindex("models/a.md2"), 3);
    EXPECT_STREQ(eng_configstring(CS_MODELS + 3), "models/a.md2");
    EXPECT_EQ(gi->soundindex("a.wav"), 1);
    EXPECT_EQ(gi->soundindex(""), 0);

    edict_t *door = eng_edict(2);
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->s.modelindex, 2);
    EXPECT_TRUE(eng_isLinked(door));
    EXPECT_FLOAT_EQ(door->absmin[0], 239);
    EXPECT_FLOAT_EQ(door->absmax[2], 97);

    vec3_t start = {0, 0, 24}, end = {512, 0, 24};
    trace_t tr = gi->trace(start, nullptr, nullptr, end, nullptr, MASK_SHOT);
    EXPECT_FLOAT_EQ(tr.fraction, 239.0f / 512);
    EXPECT_EQ(tr.ent, door);
    EXPECT_FLOAT_EQ(tr.plane.normal[0], -1);
    tr = gi->trace(start, nullptr, nullptr, end, door, MASK_SHOT);
    EXPECT_FLOAT_EQ(tr.fraction, 1);
    EXPECT_EQ(tr.ent, eng_edict(0));

    edict_t *list[8];
    vec3_t bmin = {250, -4, 10}, bmax = {260, 4, 20};
    EXPECT_EQ(gi->BoxEdicts(bmin, bmax, list, 8, AREA_SOLID), 1);
    EXPECT_EQ(gi->BoxEdicts(bmin, bmax, list, 8, AREA_TRIGGERS), 0);

    /* a room's walls stop a trace leaving it */
    const float r0[3] = {-64, -64, 0}, r1[3] = {600, 600, 128};
    eng_addRoom(r0, r1);
    vec3_t up = {0, 1000, 24};
    tr = gi->trace(start, nullptr, nullptr, up, nullptr, MASK_SHOT);
    EXPECT_FLOAT_EQ(tr.fraction, 0.6f);
    EXPECT_EQ(tr.ent, eng_edict(0));
    EXPECT_FLOAT_EQ(tr.plane.normal[1], -1);
    vec3_t outside = {-100, 0, 24};
    EXPECT_EQ(gi->pointcontents(outside), CONTENTS_SOLID);
    EXPECT_EQ(gi->pointcontents(start), 0);

    /* a map file declares its own inline models */
    eng_execute("map custom");
    EXPECT_STREQ(eng_configstring(CS_MODELS + 3), "*2");
    edict_t *wall = eng_edict(2);
    EXPECT_EQ(wall->s.modelindex, 3);
    EXPECT_FLOAT_EQ(wall->mins[0], 100);
    EXPECT_FLOAT_EQ(wall->maxs[2], 64);
}

} // namespace
