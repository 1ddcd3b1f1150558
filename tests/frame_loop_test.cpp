/*
 * frame_loop_test.cpp -- the frame loop and the game lifecycle around it:
 * the pause, the third frame's start-up, the level wait and the bots'
 * re-entry after a map change, the fill step, the ping jitter, the
 * intermission watch and the bot state bracket around game calls.
 *
 * The server runs the static proxy of the test program, so the frame
 * loop's own counters (framenum, level_wait, the pause, the intermission)
 * are read directly; the bots are seen as the operator, the game and the
 * modules see them (observe.h).
 */
#include "fixture.h"
#include "observe.h"

#include <set>
#include <string>
#include <vector>

#include "admin.h"
#include "args.h"
#include "bots.h"
#include "clients.h"
#include "configstrings.h"
#include "cvars.h"
#include "edicts.h"
#include "frame.h"
#include "info.h"
#include "proxy.h"
#include "tables.h"

namespace {

/* how often what stands in text, overlaps counted */
int countOverlapping(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

/* the game's own RunFrame, counted */
int game_frames;
void (*game_runframe)(void);
void countingRunFrame(void)
{
    game_frames++;
    game_runframe();
}

gclient_t *clientOf(int c)
{
    edict_t *e = c >= 0 ? edictOf(c + 1) : nullptr;
    return e ? e->client : nullptr;
}

/* the game has the client entity of slot c in use (the player is in the level) */
bool inGame(int c)
{
    edict_t *e = c >= 0 ? edictOf(c + 1) : nullptr;
    return e && e->inuse && e->client;
}

/* the game's client of bot b, in the slot @bots lists it in */
gclient_t *botClientOf(int b)
{
    return clientOf(observe::listedClient(b));
}

class FrameLoopTest : public ServerTest {
  protected:
    void start(std::vector<std::string> args = {})
    {
        std::vector<std::string> all = {"+set", "maxclients", "8"};
        all.insert(all.end(), args.begin(), args.end());
        startServer(all, PROXIED_INPROCESS);
        ASSERT_TRUE(eng_running()) << eng_lastError();
    }
    void countGameFrames()
    {
        game_frames = 0;
        game_runframe = game_export_saved.RunFrame;
        game_export_saved.RunFrame = countingRunFrame;
    }
    /* frames until the level wait is over */
    void passLevelWait()
    {
        for (int i = 0; i < 200 && level_wait != 0; i++)
            eng_frame();
        ASSERT_EQ(level_wait, 0);
    }
    /* add a bot and wait until it is in the game; its number (a newly
     * connected bot is selected), 0 when it did not come */
    int addLiveBot()
    {
        int before = observe::botCount();
        sv("@add");
        for (int i = 0; i < 30 && observe::botCount() == before; i++)
            eng_frame();
        EXPECT_EQ(observe::botCount(), before + 1) << console();
        int b = observe::selectedBot();
        if (b <= 0 || !inGame(observe::listedClient(b)))
            return 0;
        return b;
    }
    /* the bots @bots lists that the game has in play */
    std::vector<int> liveBots()
    {
        std::vector<int> v;
        for (const observe::Listed &l : observe::listedBots())
            if (inGame(l.client))
                v.push_back(l.bot);
        return v;
    }
};

TEST_F(FrameLoopTest, PausedFrameDoesNothing)
{
    installBotModule("default", testModule("tm_record"));
    botrec::logPath() = base() + "/record.log";
    setenv("TM_RECORD_LOG", botrec::logPath().c_str(), 1);
    start({"+set", "sx_allow_pause", "1"});
    int alice = join("alice");
    ASSERT_GE(alice, 0);
    passLevelWait();
    int b = addLiveBot();
    ASSERT_GT(b, 0);
    countGameFrames();

    /* a second bot waits to connect when the game stops */
    sv("@add");
    sv("@pause");
    ASSERT_TRUE(paused);
    unsigned fn = framenum;
    int level = level_wait;
    botrec::clearLog();
    eng_frames(20);
    EXPECT_EQ(framenum, fn);
    EXPECT_EQ(game_frames, 0);
    EXPECT_EQ(level_wait, level);
    EXPECT_TRUE(botrec::readLog().empty()) << "a module was called in a paused frame";
    EXPECT_EQ(observe::waitingBots(), 1) << "the waiting bot connected during the pause";

    sv("@pause");
    ASSERT_FALSE(paused);
    eng_frames(3);
    EXPECT_EQ(framenum, fn + 3);
    EXPECT_EQ(game_frames, 3);
    EXPECT_EQ(observe::lastThink(b), (long)fn + 3) << "the bot thinks again, in the game's frames";
    /* its countdown of 10 went on after the pause, not during it */
    int more = 0;
    while (more < 20 && observe::botCount() < 2) {
        eng_frame();
        more++;
    }
    EXPECT_EQ(more, 10 - 3) << console();
    unsetenv("TM_RECORD_LOG");
    botrec::logPath().clear();
}

/* The third frame registers the game's variables and queues the launcher:
 * on a dedicated server after the @ aliases (which the script can use), on
 * a listen server alone, and the first client becomes the bot admin. */
TEST_F(FrameLoopTest, ThirdFrameStartUp)
{
    struct Case {
        const char *dedicated;
        bool aliases;
    } cases[] = {{"1", true}, {"0", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.dedicated);
        writeFile("baseq2/bots/launcher.cfg", "echo launcher ran\n@version\n");
        bootServer({"+set", "dedicated", k.dedicated}, PROXIED_INPROCESS);
        ASSERT_TRUE(eng_running());
        /* the level load ran the first two frames */
        EXPECT_EQ(framenum, 2u);
        eng_execBuffer();
        EXPECT_EQ(console().find("launcher ran"), std::string::npos);
        EXPECT_EQ(eng_cvar("gamename"), nullptr);
        EXPECT_EQ(bot_admin, nullptr);

        eng_frame(); /* the third */
        EXPECT_NE(eng_cvar("gamename"), nullptr);
        EXPECT_NE(eng_cvar("gamedate"), nullptr);
        eng_execBuffer();
        EXPECT_EQ(countOverlapping(console(), "launcher ran"), 1);
        /* @version in the script works through its alias only */
        EXPECT_EQ(console().find("Unknown command \"@version\"") == std::string::npos, k.aliases) << console();
        if (k.aliases)
            EXPECT_EQ(bot_admin, nullptr);
        else
            EXPECT_EQ(bot_admin, edictOf(1));

        eng_frames(40);
        EXPECT_EQ(countOverlapping(console(), "launcher ran"), 1);
        eng_quit();
    }
}

/* A map start holds the bots for 40 frames, a loaded level for 140 and a
 * cinematic for good; the game's frames run all the time. */
TEST_F(FrameLoopTest, LevelWait)
{
    start();
    countGameFrames();
    EXPECT_EQ(level_wait, 37); /* the level load and startServer ran three frames */
    eng_frames(37);
    EXPECT_EQ(level_wait, 0);
    EXPECT_EQ(game_frames, 37);

    eng_execute("load q2dm1"); /* no save file: the game just reads nothing */
    EXPECT_EQ(level_wait, 140);
    countGameFrames(); /* load started a new game: its RunFrame from now on */

    eng_execute("gamemap intro.cin");
    EXPECT_EQ(level_wait, -1);
    eng_frames(200);
    EXPECT_EQ(level_wait, -1);
    eng_execute("load intro.cin");
    EXPECT_EQ(level_wait, -1);
    EXPECT_EQ(game_frames, LOAD_FRAMES + 200); /* the next load is a new game again */
}

TEST_F(FrameLoopTest, VictoryPictureRemovesAllBots)
{
    start();
    passLevelWait();
    ASSERT_GT(addLiveBot(), 0);
    ASSERT_GT(addLiveBot(), 0);
    eng_execute("gamemap Victory.PCX");
    EXPECT_EQ(observe::botCount(), 0);
    EXPECT_EQ(observe::ask("@bots"), "0 bots\n");
    EXPECT_EQ(level_wait, -1);
    EXPECT_STREQ(configstrings[CS_MODELS], "Victory.PCX");
    eng_frames(5);
    EXPECT_STREQ(eng_cvarString("sx_count"), "0");
}

/* After a map change connected bots re-enter ten frames apart, lowest
 * number first, in the 50th, 60th and 70th frame; a bot added meanwhile
 * waits until all of them are back. */
TEST_F(FrameLoopTest, BotsReenterOneAfterAnother)
{
    start();
    passLevelWait();
    for (int i = 0; i < 3; i++)
        ASSERT_GT(addLiveBot(), 0);
    std::vector<int> bots = liveBots();
    ASSERT_EQ(bots.size(), 3u);

    std::vector<int> slots;
    for (int b : bots)
        slots.push_back(observe::listedClient(b));

    eng_execute("gamemap q2dm2");
    /* connected, in their slots, but not in the new level */
    EXPECT_EQ(observe::botCount(), 3);
    for (size_t i = 0; i < bots.size(); i++) {
        EXPECT_EQ(observe::listedClient(bots[i]), slots[i]);
        EXPECT_FALSE(inGame(slots[i])) << bots[i];
    }

    std::vector<int> entered(4, 0);
    int newbot = 0, newbotConnected = 0;
    /* the level load ran the level's first LOAD_FRAMES frames */
    for (int f = LOAD_FRAMES + 1; f <= 100; f++) {
        eng_frame();
        if (f == 45) {
            sv("@add");
            newbot = observe::waitingBots();
        }
        for (size_t i = 0; i < bots.size(); i++)
            if (!entered[i] && inGame(slots[i]))
                entered[i] = f;
        if (newbot && !newbotConnected && observe::botCount() == 4)
            newbotConnected = f;
    }
    EXPECT_EQ(entered[0], 50);
    EXPECT_EQ(entered[1], 60);
    EXPECT_EQ(entered[2], 70);
    ASSERT_EQ(newbot, 1) << "the bot added at frame 45 does not wait to connect";
    /* it counts down from frame 70, once the last bot is back in that frame */
    EXPECT_EQ(newbotConnected, 79);
}

/* A bot removed before its turn to re-enter must not hold new bots back
 * until the next map. */
TEST_F(FrameLoopTest, RemovedWaitingBotDoesNotBlockNewBots)
{
    start();
    passLevelWait();
    ASSERT_GT(addLiveBot(), 0);
    int second = addLiveBot();
    ASSERT_GT(second, 0);

    eng_execute("gamemap q2dm2");
    eng_frames(20 - LOAD_FRAMES); /* the level's first 20 frames, with the load's */
    sv("@remove " + std::to_string(second));
    ASSERT_FALSE(observe::recordTaken(second)) << console();
    ASSERT_EQ(observe::botCount(), 1);
    sv("@add");
    ASSERT_EQ(observe::waitingBots(), 1);

    int connectedAt = 0;
    for (int f = 21; f <= 120 && !connectedAt; f++) {
        eng_frame();
        if (observe::waitingBots() == 0 && observe::botCount() == 2)
            connectedAt = f;
    }
    /* the first bot re-enters in frame 50, the new one ten frames later */
    EXPECT_EQ(connectedAt, 60) << console();
}

/* The fill step reserves about half the missing bots per frame. */
TEST_F(FrameLoopTest, FillStepCounts)
{
    struct Case {
        const char *label;
        int connected, pending;
        std::vector<int> reserved; /* bots connected or waiting after each frame */
    } cases[] = {
        {"no bots", 0, 0, {2, 3, 4, 4}},
        {"one connected, one pending", 1, 1, {3, 4, 4}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        start();
        passLevelWait();
        for (int i = 0; i < k.connected; i++)
            ASSERT_GT(addLiveBot(), 0);
        for (int i = 0; i < k.pending; i++)
            sv("@add");
        ASSERT_EQ(observe::waitingBots(), k.pending);
        fill_target = 4;
        for (size_t f = 0; f < k.reserved.size(); f++) {
            eng_frame();
            EXPECT_EQ(observe::botCount() + observe::waitingBots(), k.reserved[f]) << "frame " << f + 1;
        }
        eng_quit();
    }
}

/* A full server reserves nothing, whatever the fill target. */
TEST_F(FrameLoopTest, FillStepOnFullServer)
{
    startServer({"+set", "maxclients", "2"}, PROXIED_INPROCESS);
    ASSERT_GE(join("alice"), 0);
    ASSERT_GE(join("bob"), 0);
    passLevelWait();
    fill_target = 2;
    eng_frames(5);
    EXPECT_EQ(observe::waitingBots(), 0);
    EXPECT_EQ(observe::botCount(), 0);
}

/* Every 16th frame a bot's ping wanders within a sixth of its botinfo
 * ping; ping 0 stays 0; between the refreshes it stays as it is. */
TEST_F(FrameLoopTest, PingJitter)
{
    start();
    passLevelWait();
    sv("@bset ping 100");
    int b100 = addLiveBot();
    ASSERT_GT(b100, 0);
    sv("@select 0");
    sv("@bset ping 0");
    int b0 = addLiveBot();
    ASSERT_GT(b0, 0);
    ASSERT_NE(b0, b100);

    std::set<int> seen;
    int last = botClientOf(b100)->ping;
    int refreshes = 0;
    for (int f = 0; f < 640; f++) {
        eng_frame();
        int p = botClientOf(b100)->ping;
        if (framenum % 16 == 0) {
            refreshes++;
            EXPECT_GE(p, 84);
            EXPECT_LE(p, 116);
            seen.insert(p);
        } else {
            EXPECT_EQ(p, last) << "ping changed in frame " << framenum;
        }
        last = p;
        EXPECT_EQ(botClientOf(b0)->ping, 0);
    }
    EXPECT_EQ(refreshes, 40);
    EXPECT_GE(seen.size(), 5u);
}

/* intermission: every client in the game frozen with a layout shown */
int frozen_mask;
void (*game_runframe2)(void);
void freezingRunFrame(void)
{
    game_runframe2();
    for (int c = 0; c < 2; c++) {
        if (!(frozen_mask & (1 << c)))
            continue;
        gclient_t *cl = clientOf(c);
        cl->ps.pmove.pm_type = PM_FREEZE;
        cl->ps.stats[STAT_LAYOUTS] = 1;
    }
}

TEST_F(FrameLoopTest, IntermissionNeedsEveryClientInGameFrozen)
{
    start();
    ASSERT_GE(join("alice"), 0);
    ASSERT_GE(join("bob"), 0);
    game_runframe2 = game_export_saved.RunFrame;
    game_export_saved.RunFrame = freezingRunFrame;

    frozen_mask = 1;
    eng_frames(3);
    EXPECT_EQ(intermission, 0);
    frozen_mask = 3;
    eng_frame();
    EXPECT_EQ(intermission, 1);
    frozen_mask = 0;
    eng_frames(3);
    EXPECT_EQ(intermission, 1); /* until the next level */
    eng_execute("gamemap q2dm2");
    EXPECT_EQ(intermission, 0);
}

TEST_F(FrameLoopTest, IntermissionFromTheGamesScoreboard)
{
    struct Case {
        int clients;
        int expected;
    } cases[] = {{0, 0}, {2, 1}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.clients);
        start({"+set", "timelimit", "0.05"}); /* three seconds */
        for (int c = 0; c < k.clients; c++)
            ASSERT_GE(join("player" + std::to_string(c)), 0);
        eng_frames(20);
        EXPECT_EQ(intermission, 0);
        eng_frames(20);
        EXPECT_EQ(intermission, k.expected);
        eng_quit();
    }
}

/* Every game call sees each bot's own state; between calls the engine
 * sees what the bracket left (a hosted bot frozen). */
int probe_ping = -1;
int probe_client = -1; /* the bot's client slot, -1 for no probe */
void (*game_clientthink)(edict_t *, usercmd_t *);
void probingClientThink(edict_t *ent, usercmd_t *cmd)
{
    if (probe_client >= 0 && edictNum(ent) != probe_client + 1)
        probe_ping = clientOf(probe_client)->ping;
    game_clientthink(ent, cmd);
}

TEST_F(FrameLoopTest, BotStateBracketAroundHumanGameCalls)
{
    start();
    int alice = join("alice");
    ASSERT_GE(alice, 0);
    passLevelWait();
    sv("@bset ping 250");
    int b = addLiveBot();
    ASSERT_GT(b, 0);
    /* past a refresh of the bot's ping, and not before the next one */
    do
        eng_frame();
    while (framenum % 16 != 1);
    int own = botClientOf(b)->ping;
    ASSERT_GT(own, 0);

    probe_client = observe::listedClient(b);
    game_clientthink = game_export_saved.ClientThink;
    game_export_saved.ClientThink = probingClientThink;

    /* the engine scribbles on the bot's client between calls */
    botClientOf(b)->ping = 777;
    usercmd_t cmd{};
    cmd.msec = 100;
    ClientThink(edictOf(alice + 1), &cmd);
    EXPECT_EQ(probe_ping, own);
    EXPECT_EQ(botClientOf(b)->ping, own);
    /* what the bracket kept is the bot's own again in the game's next frame */
    botClientOf(b)->ping = 777;
    probe_ping = -1;
    eng_move(alice, &cmd);
    eng_frame();
    EXPECT_EQ(probe_ping, own) << "the human's think in the frame saw the engine's value";
    EXPECT_EQ(botClientOf(b)->ping, own);
    game_export_saved.ClientThink = game_clientthink;
    probe_client = -1;
}

TEST_F(FrameLoopTest, HumanInBotModeIsFrozenBetweenGameCalls)
{
    start();
    int alice = join("alice");
    ASSERT_GE(alice, 0);
    passLevelWait();
    say(alice, "be");
    eng_frames(2);
    int b = observe::listedBotIn(alice);
    ASSERT_GT(b, 0) << console();
    ASSERT_TRUE(inGame(alice));

    gclient_t *cl = clientOf(alice);
    static gclient_t *watched;
    static int seenFrozen, seenFrames;
    static void (*origFrame)(void);
    watched = cl;
    seenFrozen = seenFrames = 0;
    origFrame = game_export_saved.RunFrame;
    game_export_saved.RunFrame = [] {
        seenFrames++;
        seenFrozen += watched->ps.pmove.pm_type == PM_FREEZE;
        origFrame();
    };
    for (int i = 0; i < 5; i++) {
        eng_frame();
        EXPECT_EQ(cl->ps.pmove.pm_type, PM_FREEZE);
        EXPECT_TRUE(cl->ps.pmove.pm_flags & PMF_NO_PREDICTION);
    }
    game_export_saved.RunFrame = origFrame;
    /* the game itself sees the bot's own movement state */
    EXPECT_EQ(seenFrames, 5);
    EXPECT_EQ(seenFrozen, 0);

    /* his own movement never reaches the game; his view angles are kept */
    usercmd_t cmd{};
    cmd.msec = 100;
    cmd.angles[1] = 16384;
    cmd.lightlevel = 77;
    int thinks = 0;
    static int *counter;
    counter = &thinks;
    static void (*orig)(edict_t *, usercmd_t *);
    orig = game_export_saved.ClientThink;
    game_export_saved.ClientThink = [](edict_t *e, usercmd_t *c) {
        if (edictNum(e) == 1)
            (*counter)++;
        orig(e, c);
    };
    ClientThink(edictOf(alice + 1), &cmd);
    game_export_saved.ClientThink = orig;
    EXPECT_EQ(thinks, 0);
    /* the light level he sent is kept until his bot's next movement; no
     * module can read it meanwhile (the info service answers -1 for a
     * frozen body), the record is read */
    EXPECT_EQ(clientslots[alice].lightlevel, 77);
    EXPECT_EQ(cl->ps.pmove.pm_type, PM_FREEZE);
    /* his view angles are kept: taking his body back, he looks on from
     * the body's view, his 90 degrees of yaw taken up by delta_angles */
    say(alice, "be");
    ASSERT_EQ(observe::listedBotIn(alice), 0) << console();
    EXPECT_EQ(cl->ps.pmove.delta_angles[1], (short)(int)((cl->ps.viewangles[1] - 90.0f) * 65536 / 360));
}

/* Shutdown leaves nothing of the proxy's allocated, though the game frees
 * its own blocks by tag in its Shutdown. */
TEST_F(FrameLoopTest, ShutdownLeavesNoBlocks)
{
    start();
    ASSERT_GE(join("alice"), 0);
    passLevelWait();
    ASSERT_GT(addLiveBot(), 0);
    ASSERT_GT(addLiveBot(), 0);
    eng_frames(5);
    eng_quit();
    EXPECT_EQ(console().find("blocks still held"), std::string::npos) << console();
    EXPECT_TRUE(eng_faults().empty());
    EXPECT_NE(console().find("=== Shutdown (Sorvex) ===\n"), std::string::npos);
}

} // namespace

namespace {

/* ---- the client hooks ---- */

int game_calls;
void (*orig_disconnect)(edict_t *);
void countingDisconnect(edict_t *e)
{
    game_calls++;
    orig_disconnect(e);
}
void (*orig_userinfo)(edict_t *, char *);
void countingUserinfo(edict_t *e, char *u)
{
    game_calls++;
    orig_userinfo(e, u);
}

class ClientHooksTest : public FrameLoopTest {};

/* A paused server turns new players away, and shows one who enters during
 * the pause the pause picture, frozen. */
TEST_F(ClientHooksTest, PauseRefusesConnectionsAndFreezesArrivals)
{
    start({"+set", "sx_allow_pause", "1"});
    ASSERT_GE(join("alice"), 0);
    std::string bobinfo = "\\name\\bob\\skin\\male/grunt";
    int bob = eng_connect(bobinfo.c_str());
    ASSERT_GE(bob, 0);
    sv("@pause");
    ASSERT_TRUE(paused);

    EXPECT_EQ(eng_connect("\\name\\carol"), -1);
    EXPECT_STREQ(eng_rejectMessage(), "server is paused");

    gclient_t *cl = clientOf(bob);
    int before = cl->ps.pmove.pm_type;
    eng_clearReceived(bob);
    eng_begin(bob);
    EXPECT_EQ(cl->ps.pmove.pm_type, PM_FREEZE);
    EXPECT_TRUE(cl->ps.pmove.pm_flags & PMF_NO_PREDICTION);
    EXPECT_EQ(cl->ps.stats[STAT_LAYOUTS], 1);
    bool layout = false, center = false;
    for (const eng_msg_t &m : eng_received(bob)) {
        if (m.kind == MSG_LAYOUT && m.text == "yv 128 xv 109 picn pause " && m.reliable)
            layout = true;
        if (m.kind == MSG_CENTERPRINT && m.text == "type '@pause' to resume game")
            center = true;
    }
    EXPECT_TRUE(layout);
    EXPECT_TRUE(center);

    /* his movement is dropped while paused, the angles are recorded */
    usercmd_t cmd{};
    cmd.angles[0] = -8192;
    cmd.lightlevel = 9;
    ClientThink(edictOf(bob + 1), &cmd);

    /* the pause ends: he moves as he did when he entered, and looks on
     * from where he is, his -45 degrees of pitch taken up by delta_angles */
    sv("@pause");
    ASSERT_FALSE(paused);
    EXPECT_EQ(cl->ps.pmove.pm_type, before);
    EXPECT_EQ(cl->ps.stats[STAT_LAYOUTS], 0);
    EXPECT_EQ(cl->ps.pmove.delta_angles[0], (short)(int)((cl->ps.viewangles[0] + 45.0f) * 65536 / 360));

    /* the light level of that command was kept: a bot that sees him reads
     * it (he has sent nothing since) */
    passLevelWait();
    int b = addLiveBot();
    ASSERT_GT(b, 0);
    selectBot(b);
    EXPECT_EQ(api_lightlevel(edictOf(bob + 1)), 9);
}

/* A human arriving in the slot of an ordinary bot gets it: the bot goes
 * before the game hears of him. */
TEST_F(ClientHooksTest, HumanTakesTheSlotOfABot)
{
    startServer({"+set", "maxclients", "2"}, PROXIED_INPROCESS);
    ASSERT_GE(join("alice"), 0);
    passLevelWait();
    int b = addLiveBot();
    ASSERT_GT(b, 0);
    ASSERT_EQ(observe::listedClient(b), 1);

    int bob = join("bob");
    ASSERT_EQ(bob, 1) << console();
    EXPECT_EQ(observe::botCount(), 0);
    EXPECT_EQ(observe::ask("@bots"), "0 bots\n");
    EXPECT_FALSE(observe::recordTaken(b));
    EXPECT_EQ(eng_clientState(1), ENG_CS_SPAWNED);
    eng_player_t p;
    eng_frame();
    ASSERT_TRUE(observe::gamePlayer(1, &p));
    EXPECT_TRUE(p.human);
    EXPECT_EQ(p.name, "bob");
}

/* A human in bot mode: his user info is kept but not passed on; when he
 * leaves, everybody reads that he left, and the bot plays on in the slot
 * without the game being told. */
TEST_F(ClientHooksTest, HumanInBotModeLeavesHisBotBehind)
{
    start();
    int alice = join("alice");
    int bob = join("bob");
    ASSERT_GE(alice, 0);
    ASSERT_GE(bob, 0);
    passLevelWait();
    say(alice, "be");
    eng_frames(2);
    int b = observe::listedBotIn(alice);
    ASSERT_GT(b, 0) << console();
    ASSERT_TRUE(observe::watching(alice)) << "alice is not in bot mode";

    game_calls = 0;
    orig_userinfo = game_export_saved.ClientUserinfoChanged;
    game_export_saved.ClientUserinfoChanged = countingUserinfo;
    eng_userinfo(alice, "\\name\\alicia\\skin\\female/athena");
    EXPECT_EQ(game_calls, 0);
    EXPECT_EQ(observe::gameName(alice), "bot001") << "the game shows the bot, not her new name";
    eng_userinfo(bob, "\\name\\robert\\skin\\male/grunt");
    EXPECT_EQ(game_calls, 1);
    game_export_saved.ClientUserinfoChanged = orig_userinfo;

    game_calls = 0;
    orig_disconnect = game_export_saved.ClientDisconnect;
    game_export_saved.ClientDisconnect = countingDisconnect;
    eng_clearReceived(bob);
    eng_disconnect(alice);
    game_export_saved.ClientDisconnect = orig_disconnect;
    EXPECT_EQ(game_calls, 0);
    EXPECT_NE(eng_printed(bob).find("alicia disconnected\n"), std::string::npos) << eng_printed(bob);
    /* the slot's copy of her user info goes with her (the engine said she
     * is gone); no query shows that copy, the record is read */
    EXPECT_EQ(clientslots[alice].userinfo[0], 0);
    eng_frames(3);
    /* the bot plays on in her slot as an ordinary bot: the body no longer frozen */
    EXPECT_EQ(observe::listedClient(b), alice);
    EXPECT_EQ(observe::botClient(b), alice);
    EXPECT_EQ(observe::botCount(), 1);
    eng_player_t p;
    ASSERT_TRUE(observe::gamePlayer(alice, &p));
    EXPECT_FALSE(p.human);
    EXPECT_FALSE(observe::watching(alice));
}

/* the game's ClientBegin and ClientThink for one edict, counted */
int begins, thinks, counted_edict;
void (*orig_begin)(edict_t *);
void countingBegin(edict_t *e)
{
    if (edictNum(e) == counted_edict)
        begins++;
    orig_begin(e);
}
void (*orig_think)(edict_t *, usercmd_t *);
void countingThink(edict_t *e, usercmd_t *cmd)
{
    if (edictNum(e) == counted_edict)
        thinks++;
    orig_think(e, cmd);
}

/* An engine lets a player whose address connects again take his slot
 * without a disconnect first (ClientConnect, then ClientBegin). For a
 * human in bot or guide mode the connect hook removes the bot in his
 * slot; he must then enter the game as himself and move again. */
TEST_F(ClientHooksTest, ReconnectingHumanInBotOrGuideModeEntersAsHimself)
{
    for (const char *mode : {"be", "guide"}) {
        SCOPED_TRACE(mode);
        start({"+set", "sx_debug", "1"});
        int alice = join("alice");
        ASSERT_GE(alice, 0);
        passLevelWait();
        say(alice, mode);
        eng_frames(2);
        int b = observe::listedBotIn(alice);
        ASSERT_GT(b, 0) << console();
        ASSERT_EQ(observe::watching(alice), std::string(mode) == "be");

        edict_t *e = edictOf(alice + 1);
        counted_edict = alice + 1;
        begins = thinks = 0;
        orig_begin = game_export_saved.ClientBegin;
        orig_think = game_export_saved.ClientThink;
        game_export_saved.ClientBegin = countingBegin;
        game_export_saved.ClientThink = countingThink;

        char info[MAX_INFO_STRING] = "\\name\\alice\\skin\\male/grunt\\hand\\0";
        EXPECT_TRUE(ClientConnect(e, info));
        EXPECT_EQ(observe::botCount(), 0);
        EXPECT_FALSE(observe::recordTaken(b));
        ClientBegin(e);
        usercmd_t cmd{};
        cmd.msec = 100;
        cmd.forwardmove = 200;
        ClientThink(e, &cmd);

        game_export_saved.ClientBegin = orig_begin;
        game_export_saved.ClientThink = orig_think;
        EXPECT_EQ(begins, 1) << "the game's ClientBegin for the human himself";
        EXPECT_EQ(thinks, 1) << "his movement reaches the game";
        EXPECT_TRUE(inGame(alice));
        EXPECT_EQ(console().find("spawnBot: no such bot"), std::string::npos) << console();
        eng_frames(3);
        EXPECT_NE(clientOf(alice)->ps.pmove.pm_type, PM_FREEZE);
        eng_quit();
    }
}

/* The bot admin role leaves with the player; commands from an edict
 * without a client are ignored; any command ends the override. */
TEST_F(ClientHooksTest, DisconnectAndCommandHooks)
{
    start();
    int alice = join("alice");
    ASSERT_GE(alice, 0);
    eng_frames(3);
    ASSERT_EQ(bot_admin, edictOf(alice + 1));
    eng_disconnect(alice);
    EXPECT_EQ(bot_admin, nullptr);
    /* her slot counts free for bots again: all eight fit */
    EXPECT_EQ(observe::ask("@add * 8"), "");
    EXPECT_EQ(observe::waitingBots(), 8);

    fake_active = 1;
    ClientCommand(edictOf(0)); /* the world has no client */
    EXPECT_EQ(fake_active, 0);
    fake_active = 1;
    sv("@version");
    EXPECT_EQ(fake_active, 0);
}

} // namespace
