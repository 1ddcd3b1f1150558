/*
 * engine_test.cpp -- the stand-in engine itself, driven with the tiny game
 * module tests/modules/mini_game.cpp: errors and the jump points, console
 * variables, the command buffer, tagged memory, what reaches clients, and
 * the world.
 */
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>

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

/* An in-process game that records every entry the engine calls, in order,
 * as words ("ClientBegin 0", "ReadGame game.ssv"; files by their last
 * name).  Its server commands: "error <text>" (Shutdown then records
 * whether the failing call was still on the stack), "portal <n> <open>",
 * "connected <a> <b>". */
namespace rec {
game_import_t gi;
game_import_t *handed; /* the table GetGameAPI was handed */
bool keepPointer;      /* call through `handed` in Init */
game_export_t ge;
edict_t edicts[8];
gclient_t clients[4];
std::vector<std::string> log;
int inServerCommand;

std::string base(const char *path) {
    std::string p = path ? path : "";
    size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}
void add(const std::string &s) { log.push_back(s); }
int num(edict_t *e) { return (int)(e - edicts) - 1; }

void Init() {
    add("Init");
    if (keepPointer)
        handed->dprintf("through the table I was handed\n");
    ge.edicts = edicts;
    ge.edict_size = sizeof(edict_t);
    ge.num_edicts = 5;
    ge.max_edicts = 8;
    for (int i = 0; i < 4; i++)
        edicts[i + 1].client = &clients[i];
}
void Shutdown() { add(inServerCommand ? "Shutdown (the failing call on the stack)" : "Shutdown"); }
void SpawnEntities(char *map, char *, char *) { add(std::string("SpawnEntities ") + map); }
void WriteGame(char *f, qboolean autosave) { add("WriteGame " + base(f) + " " + std::to_string(autosave)); }
void ReadGame(char *f) { add("ReadGame " + base(f)); }
void WriteLevel(char *f) { add("WriteLevel " + base(f)); }
void ReadLevel(char *f) { add("ReadLevel " + base(f)); }
qboolean ClientConnect(edict_t *e, char *) {
    add("ClientConnect " + std::to_string(num(e)));
    return 1;
}
void ClientBegin(edict_t *e) { add("ClientBegin " + std::to_string(num(e))); }
void ClientUserinfoChanged(edict_t *e, char *info) {
    add("ClientUserinfoChanged " + std::to_string(num(e)) + " " + info);
}
void ClientDisconnect(edict_t *e) { add("ClientDisconnect " + std::to_string(num(e))); }
void ClientCommand(edict_t *e) { add("ClientCommand " + std::to_string(num(e)) + " " + gi.argv(0)); }
void ClientThink(edict_t *, usercmd_t *) {}
void RunFrame() { add("RunFrame"); }
void ServerCommand() {
    std::string cmd = gi.argv(1);
    if (cmd == "error") {
        inServerCommand++;
        gi.error("%s", gi.argv(2));
    } else if (cmd == "portal") {
        gi.SetAreaPortalState(atoi(gi.argv(2)), atoi(gi.argv(3)));
    } else if (cmd == "connected") {
        add("connected " + std::to_string(gi.AreasConnected(atoi(gi.argv(2)), atoi(gi.argv(3)))));
    }
}

game_export_t *getAPI(game_import_t *import) {
    add("GetGameAPI");
    gi = *import;
    handed = import;
    inServerCommand = 0;
    ge = game_export_t{GAME_API_VERSION, Init, Shutdown, SpawnEntities, WriteGame, ReadGame, WriteLevel,
                       ReadLevel, ClientConnect, ClientBegin, ClientUserinfoChanged, ClientDisconnect,
                       ClientCommand, ClientThink, RunFrame, ServerCommand, nullptr, 0, 0, 0};
    return &ge;
}
} // namespace rec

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

    /* the recording game in process, maxclients 2, and alice in the game */
    int startRecorder(std::vector<std::string> extra = {}) {
        rec::log.clear();
        rec::keepPointer = false;
        eng_setGameAPI(rec::getAPI);
        extra.insert(extra.end(), {"+set", "maxclients", "2"});
        startServer(extra, DIRECT);
        int c = join("alice");
        rec::log.clear();
        return c;
    }
    /* what the recorder logged since the last call */
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        out.swap(rec::log);
        return out;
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

/* Com_Error: a second error while the first shuts the server down ends the
 * process, as in real engines. */
TEST_F(EngineTest, ErrorInsideTheShutdownOfAnErrorEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    startMini();
    sv("shutdownerror");
    EXPECT_EXIT(sv("error first"), ::testing::ExitedWithCode(1), "recursive error after: first");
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
    frames(ENG_RECONNECT_DELAY + ENG_BEGIN_DELAY); /* a and b come back */
    EXPECT_EQ(eng_clientState(1), ENG_CS_SPAWNED);
    EXPECT_EQ(join("c"), 2);
    EXPECT_EQ(join("d"), -1);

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

TEST_F(EngineTest, ThinksPingsAndCommandWords) {
    startMini({"+set", "maxclients", "2"});
    /* ClientThink and pings reach the game for clients in the game */
    int c = join("bob");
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
    EXPECT_EQ(gi->modelindex("maps/q2dm1.bsp"), 1);
    EXPECT_EQ(gi->modelindex("models/a.md2"), 3);
    EXPECT_EQ(gi->modelindex("MODELS/A.MD2"), 4); /* names compare case-sensitively */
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

using Calls = std::vector<std::string>;
const char *const ALICE_INFO = "\\name\\alice\\skin\\male/grunt\\hand\\0\\ip\\10.0.0.1:27901";

/* The order Yamagi's and id's servers call the game in: map and load start
 * a new game and the clients reconnect; gamemap keeps the game and the
 * clients sign on to the new level; killserver ends it all. */
TEST_F(EngineTest, LevelChangesCallTheGameAsRealServersDo) {
    const std::string uic = std::string("ClientUserinfoChanged 0 ") + ALICE_INFO;
    struct Case {
        const char *command;
        Calls load;      /* inside the command */
        int state;       /* alice's state after it */
        Calls comeBack;  /* the frames until alice is back in the game */
    } cases[] = {
        {"gamemap q2dm2",
         {"WriteLevel q2dm1.sav", "SpawnEntities q2dm2", "RunFrame", "RunFrame", "WriteGame game.ssv 1"},
         ENG_CS_CONNECTED,
         {"RunFrame", "ClientBegin 0", "RunFrame"}},
        {"map q2dm3",
         {"Shutdown", "GetGameAPI", "Init", "SpawnEntities q2dm3", "RunFrame", "RunFrame", "WriteGame game.ssv 1"},
         ENG_CS_FREE,
         {"RunFrame", "ClientConnect 0", uic, "RunFrame", "ClientBegin 0", "RunFrame"}},
        {"load q2dm4",
         {"Shutdown", "GetGameAPI", "Init", "ReadGame game.ssv", "SpawnEntities q2dm4", "RunFrame", "RunFrame",
          "ReadLevel q2dm4.sav"},
         ENG_CS_FREE,
         {"RunFrame", "ClientConnect 0", uic, "RunFrame", "ClientBegin 0", "RunFrame"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.command);
        int c = startRecorder();
        ASSERT_EQ(c, 0);
        eng_clearReceived(c);
        eng_execute(k.command);
        EXPECT_EQ(calls(), k.load);
        EXPECT_EQ(eng_serverState(), ENG_SS_GAME);
        EXPECT_EQ(eng_clientState(c), k.state);
        EXPECT_EQ(eng_clientReconnecting(c), k.state == ENG_CS_FREE ? 1 : 0);
        EXPECT_EQ(eng_printed(c), k.state == ENG_CS_FREE ? "Server restarted\n" : "");
        frames((int)std::count(k.comeBack.begin(), k.comeBack.end(), "RunFrame"));
        EXPECT_EQ(calls(), k.comeBack);
        EXPECT_EQ(eng_clientState(c), ENG_CS_SPAWNED);
        eng_quit();
    }

    /* killserver: no ClientDisconnect, nobody comes back; a dedicated server
     * writes no autosave */
    int c = startRecorder({"+set", "dedicated", "1"});
    eng_execute("gamemap q2dm2");
    EXPECT_EQ(calls(), (Calls{"WriteLevel q2dm1.sav", "SpawnEntities q2dm2", "RunFrame", "RunFrame"}));
    eng_clearReceived(c);
    eng_execute("killserver");
    EXPECT_EQ(calls(), (Calls{"Shutdown"}));
    EXPECT_EQ(eng_serverState(), ENG_SS_DEAD);
    EXPECT_EQ(eng_printed(c), "Server was killed.\n");
    EXPECT_FALSE(eng_running());
    frames(5);
    EXPECT_EQ(eng_clientState(c), ENG_CS_FREE);
    EXPECT_EQ(eng_clientReconnecting(c), 0);
}

/* SV_DropClient: ClientDisconnect only for a client in the game; one that
 * times out while connecting or signing on to a new level just vanishes. */
TEST_F(EngineTest, ClientsLeaveThroughClientDisconnectOnlyFromTheGame) {
    struct Case {
        const char *how;
        bool signingOn; /* after a gamemap, before its begin */
        bool disconnect;
    } cases[] = {
        {"timeout", false, true}, {"timeout", true, false},   {"disconnect", false, true},
        {"disconnect", true, false}, {"kick", false, true},   {"kick", true, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.how) + (k.signingOn ? " signing on" : " in the game"));
        int c = startRecorder();
        int bob = join("bob");
        if (k.signingOn)
            eng_execute("gamemap q2dm2");
        calls();
        eng_clearReceived(bob);
        std::string how = k.how;
        if (how == "timeout")
            eng_timeout(c);
        else if (how == "disconnect")
            say(c, "disconnect");
        else
            eng_execute("kick 0");
        Calls expected;
        if (k.disconnect)
            expected.push_back("ClientDisconnect 0");
        EXPECT_EQ(calls(), expected);
        EXPECT_EQ(eng_clientState(c), ENG_CS_FREE);
        std::string seen = how == "timeout" ? "alice timed out\n" : how == "kick" && !k.signingOn ? "alice was kicked\n" : "";
        EXPECT_EQ(eng_printed(bob), k.signingOn ? "" : seen);
        frames(4);
        EXPECT_EQ(eng_clientState(c), ENG_CS_FREE);
        eng_quit();
    }

    /* a client waiting to reconnect after a map that times out never comes back */
    int c = startRecorder();
    eng_execute("map q2dm2");
    eng_timeout(c);
    calls();
    frames(5);
    EXPECT_EQ(calls(), Calls(5, "RunFrame"));
    EXPECT_EQ(eng_clientState(c), ENG_CS_FREE);
}

/* A client signing on may talk before it enters; the engine's own commands
 * and the commands of a picture level never reach the game; a held client
 * stays connected until it asks to begin. */
TEST_F(EngineTest, SigningOnClientsCommandsAndHold) {
    int c = startRecorder();
    eng_hold(c, 1);
    eng_execute("gamemap q2dm2");
    calls();
    say(c, "say hi");
    for (const char *own : {"begin", "info", "new", "configstrings 1 0", "nextserver"})
        say(c, own);
    EXPECT_EQ(calls(), (Calls{"ClientCommand 0 say"}));
    EXPECT_NE(eng_printed(c).find("Server info settings:\n"), std::string::npos);
    frames(20);
    EXPECT_EQ(eng_clientState(c), ENG_CS_CONNECTED);
    eng_begin(c);
    Calls held(20, "RunFrame");
    held.push_back("ClientBegin 0");
    EXPECT_EQ(calls(), held);
    EXPECT_EQ(eng_clientState(c), ENG_CS_SPAWNED);

    eng_hold(c, 0);
    eng_execute("gamemap victory.pcx");
    EXPECT_EQ(eng_serverState(), ENG_SS_PIC);
    calls();
    say(c, "say anyone");
    frames(5);
    EXPECT_EQ(calls(), Calls(5, "RunFrame")); /* no command, no begin */
    EXPECT_EQ(eng_clientState(c), ENG_CS_CONNECTED);
}

/* Com_Error(ERR_DROP): the game's Shutdown runs before the failing call
 * unwinds, the clients are told and gone. */
TEST_F(EngineTest, ErrorShutsTheGameDownBeforeTheCallUnwinds) {
    int c = startRecorder();
    eng_clearReceived(c);
    sv("error boom");
    EXPECT_EQ(calls(), (Calls{"Shutdown (the failing call on the stack)"}));
    EXPECT_STREQ(eng_lastError(), "boom");
    EXPECT_EQ(eng_printed(c), "Server crashed: boom\n");
    EXPECT_EQ(eng_clientState(c), ENG_CS_FREE);
    EXPECT_EQ(eng_clientReconnecting(c), 0);
    EXPECT_EQ(eng_serverState(), ENG_SS_DEAD);
}

/* An error inside GetGameAPI leaves the library loaded (there is no table to
 * shut down); loading a game over it ends the process. */
TEST_F(EngineTest, ErrorInsideGetGameAPILeavesTheLibraryLoaded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_FALSE(serfmodFile().empty());
    std::remove((base() + "/baseq2/" GAME_LIBRARY).c_str()); /* the proxy finds no game and errors */
    std::remove((base() + "/baseq2/serfmod" LIB_SUFFIX).c_str());
    startServer();
    EXPECT_FALSE(eng_running());
    void *h = dlopen((base() + "/sorvex/" GAME_LIBRARY).c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(h, nullptr);
    if (h)
        dlclose(h);
    EXPECT_EXIT(eng_execute("map q2dm1"), ::testing::ExitedWithCode(1), "loaded already");
}

/* The table GetGameAPI gets is a temporary: a game that keeps the pointer is
 * found; a dedicated server hands no DebugGraph. */
TEST_F(EngineTest, ImportTableIsATemporaryAndDedicatedHasNoDebugGraph) {
    struct Case {
        bool keep;
        const char *dedicated;
    } cases[] = {{false, "0"}, {false, "1"}, {true, "0"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.keep ? "kept" : "copied") + " dedicated " + k.dedicated);
        rec::keepPointer = k.keep;
        eng_setGameAPI(rec::getAPI);
        startServer({"+set", "dedicated", k.dedicated}, DIRECT);
        EXPECT_EQ(rec::gi.DebugGraph == nullptr, k.dedicated[0] == '1');
        EXPECT_EQ(eng_import()->DebugGraph == nullptr, k.dedicated[0] == '1');
        EXPECT_EQ(eng_faults().size(), k.keep ? 1u : 0u);
        if (k.keep) {
            EXPECT_NE(eng_faults()[0].find("it must keep a copy"), std::string::npos);
        }
        EXPECT_EQ(at("through the table I was handed") != std::string::npos, k.keep); /* and it still works */
        eng_quit();
        rec::keepPointer = false;
    }
    expectFaults();
}

/* A netchan holds 1,384 reliable bytes a frame: one byte more drops the
 * client at the end of the frame, and what it queued that frame is lost. */
TEST_F(EngineTest, ReliableOverflowDropsTheClient) {
    struct Case {
        int total; /* bytes of the two prints */
        bool dropped;
    } cases[] = {{1384, false}, {1385, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.total);
        startMini({"+set", "maxclients", "2"});
        int alice = join("alice"), bob = join("bob");
        frames(1);
        eng_clearReceived(alice);
        eng_clearReceived(bob);
        /* a print of text t costs strlen(t) + 3; mini prints "<word>\n" */
        sv("print 0 " + std::string(700 - 4, 'a'));
        sv("print 0 " + std::string((size_t)(k.total - 700 - 4), 'b'));
        EXPECT_EQ(at("SZ_GetSpace: overflow\n") != std::string::npos, k.dropped);
        frames(1);
        EXPECT_EQ(eng_clientState(alice), k.dropped ? ENG_CS_FREE : ENG_CS_SPAWNED);
        EXPECT_EQ(eng_received(alice).size(), k.dropped ? 0u : 2u);
        EXPECT_EQ(at("mini: ClientDisconnect 0\n") != std::string::npos, k.dropped);
        EXPECT_EQ(eng_printed(bob), k.dropped ? "alice overflowed\n" : "");
        eng_quit();
    }
}

/* Configstrings hold 64 bytes (the status bar spans its indices); names of
 * the index tables compare case-sensitively and must fit a configstring. */
TEST_F(EngineTest, ConfigstringAndIndexLimits) {
    startMini();
    game_import_t *gi = eng_import();
    struct Case {
        int index;
        size_t length;
        bool kept;
    } cases[] = {
        {CS_GENERAL, 63, true}, {CS_GENERAL, 64, false}, {CS_STATUSBAR, 500, true},
        {CS_AIRACCEL - 1, 63, true}, {CS_AIRACCEL - 1, 64, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.index) + " " + std::to_string(k.length));
        std::string value(k.length, 'x');
        size_t faults = eng_faults().size();
        gi->configstring(k.index, "");
        gi->configstring(k.index, value.c_str());
        EXPECT_EQ(eng_configstring(k.index), k.kept ? value : "");
        EXPECT_EQ(eng_faults().size(), faults + (k.kept ? 0 : 1));
    }
    EXPECT_EQ(gi->soundindex(std::string(64, 's').c_str()), 0);
    int lower = gi->soundindex("a.wav");
    EXPECT_NE(gi->soundindex("A.WAV"), lower);
    EXPECT_EQ(gi->soundindex("a.wav"), lower);
    expectFaults();
}

/* Area portals: closed at level start, a closed one between two rooms cuts
 * them apart for AreasConnected and hearing. */
TEST_F(EngineTest, AreaPortalsModelClosedDoors) {
    startRecorder();
    const float a0[3] = {0, 0, 0}, a1[3] = {100, 100, 100};
    const float b0[3] = {200, 0, 0}, b1[3] = {300, 100, 100};
    int ra = eng_addRoom(a0, a1), rb = eng_addRoom(b0, b1);
    eng_roomsHear(ra, rb);
    int door = eng_addPortal(ra, rb);
    ASSERT_EQ(door, 1);
    game_import_t *gi = eng_import();
    vec3_t pa = {50, 50, 50}, pb = {250, 50, 50};
    struct Case {
        const char *command;
        bool connected;
    } cases[] = {{"", false}, {"sv portal 1 1", true}, {"sv portal 1 0", false}, {"map q2dm1", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.command);
        eng_execute(k.command);
        calls();
        sv("connected 1 2");
        EXPECT_EQ(calls(), (Calls{std::string("connected ") + (k.connected ? "1" : "0")}));
        EXPECT_EQ(gi->inPHS(pa, pb), k.connected ? 1 : 0);
        EXPECT_EQ(eng_portalOpen(door), k.connected ? 1 : 0);
    }
    sv("portal 2 1"); /* no such portal */
    EXPECT_STREQ(eng_lastError(), "areaportal > numareaportals");
}

/* Our game talks like baseq2: chat is one cprintf per player in the game,
 * and a command the game does not know is chat. */
TEST_F(EngineTest, OurGameSendsChatThroughCprintf) {
    startServer({"+set", "maxclients", "4", "+set", "dedicated", "1"}, DIRECT);
    int alice = join("alice"), bob = join("bob");
    int carol = eng_connect("\\name\\carol"); /* connected, not in the game */
    ASSERT_EQ(carol, 2);
    struct Case {
        const char *line, *heard;
    } cases[] = {{"say hi there", "alice: hi there\n"},
                 {"say \"quoted\"", "alice: quoted\n"},
                 {"hello world", "alice: hello world\n"},
                 {"say_team go", "(alice): go\n"}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        eng_clearCalls();
        clearConsole();
        for (int c : {alice, bob, carol})
            eng_clearReceived(c);
        say(alice, k.line);
        std::string heard = k.heard;
        EXPECT_EQ(eng_calls(), (std::vector<std::string>{"cprintf null 3 " + heard, "cprintf 1 3 " + heard,
                                                         "cprintf 2 3 " + heard}));
        EXPECT_EQ(eng_printed(alice), heard);
        EXPECT_EQ(eng_printed(bob), heard);
        EXPECT_EQ(eng_printed(carol), "");
        EXPECT_EQ(console(), heard);
    }
}

/* ReadGame frees every block under TAG_GAME, whoever allocated it, as
 * baseq2's does; a missing game file is an error. */
TEST_F(EngineTest, OurGameReadGameFreesTheGameTag) {
    startServer({"+set", "maxclients", "2"}, DIRECT);
    ASSERT_EQ(join("alice"), 0);
    eng_import()->TagMalloc(64, TAG_GAME); /* somebody else's block */
    EXPECT_EQ(eng_tagBlocks(TAG_GAME), 3);
    eng_execute("load q2dm1"); /* map wrote save/current/game.ssv */
    EXPECT_TRUE(eng_running()) << console();
    EXPECT_EQ(eng_tagBlocks(TAG_GAME), 2);
    frames(ENG_RECONNECT_DELAY + ENG_BEGIN_DELAY);
    EXPECT_EQ(eng_clientState(0), ENG_CS_SPAWNED);

    std::remove((base() + "/baseq2/save/current/game.ssv").c_str());
    eng_execute("load q2dm1");
    EXPECT_FALSE(eng_running());
    EXPECT_NE(std::string(eng_lastError()).find("Couldn't open"), std::string::npos);
}

} // namespace
