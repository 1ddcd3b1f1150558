/*
 * typing_test.cpp -- simulated typing and the per-bot command queues: the
 * typing time, the ping delay, one movement per frame, the idle movements
 * while typing, guide mode and the angles the game ends up with.
 */
#include <cstring>
#include <string>
#include <vector>

#include "args.h"
#include "handbot.h"
#include "observe.h"

namespace {

// The command is held by value, so a record keeps the movement as the game was given it, even if
// the caller reuses its own afterwards.
struct Think {
    unsigned frame;
    int ent;
    usercmd_t cmd;
};
struct Command {
    unsigned frame;
    int ent;
    std::string line;
};
// Both lists grow across all players until they are cleared. startHooked empties them, and a test
// empties them again before the part whose records it counts.
std::vector<Think> thinks;
std::vector<Command> commands;
// The game's own entries while the recorders stand in their place. Null means that nothing is
// hooked, which TearDown relies on.
void (*gameThink)(edict_t *, usercmd_t *);
void (*gameCommand)(edict_t *);

/* stand between the proxy and the game's own entries */
void recordThink(edict_t *ent, usercmd_t *cmd)
{
    // Recorded before the game runs, so the copy shows what the proxy passed and not what the game
    // may have left in it.
    thinks.push_back({framenum, edictNum(ent), *cmd});
    gameThink(ent, cmd);
}

void recordCommand(edict_t *ent)
{
    // The line is put together from the command word and the rest of the arguments, and quotes in
    // the rest stay: a say is recorded as say "hello world". A command without arguments gets no
    // blank at its end.
    std::string line = proxy_argv(0);
    if (proxy_argc() > 1)
        line += std::string(" ") + proxy_args();
    commands.push_back({framenum, edictNum(ent), line});
    gameCommand(ent);
}

std::vector<Think> thinksOf(int ent)
{
    std::vector<Think> out;
    for (const Think &t : thinks)
        if (t.ent == ent)
            out.push_back(t);
    return out;
}

std::vector<Command> commandsOf(int ent)
{
    std::vector<Command> out;
    for (const Command &c : commands)
        if (c.ent == ent)
            out.push_back(c);
    return out;
}

// Everything not named here is zero, buttons and the other two angles included. Angles are 16-bit
// fractions of a turn, 65536 to the full circle, so they wrap around as a short does.
botmove_t move(int forward, short yaw = 0)
{
    botmove_t m;
    memset(&m, 0, sizeof m);
    m.forwardmove = (short)forward;
    m.angles[1] = yaw;
    return m;
}

} // namespace

class TypingTest : public HandBotTest {
  protected:
    // Starts the proxy and then swaps the recorders into its saved table of game entries. The
    // order matters: the entries kept in gameThink and gameCommand must be those of the game this
    // start has loaded. A test that looks at thinks or commands has to start this way and not with
    // startProxied.
    void startHooked(std::vector<std::string> extra = {})
    {
        startProxied(extra);
        thinks.clear();
        commands.clear();
        gameThink = game_export_saved.ClientThink;
        gameCommand = game_export_saved.ClientCommand;
        game_export_saved.ClientThink = recordThink;
        game_export_saved.ClientCommand = recordCommand;
    }
    void TearDown() override
    {
        // A test that started with plain startProxied has hooked nothing, and an engine that no
        // longer runs has no entries to put back. Both pointers are nulled afterwards, so the next
        // test cannot restore entries of a game that is gone.
        if (gameThink && eng_running()) {
            game_export_saved.ClientThink = gameThink;
            game_export_saved.ClientCommand = gameCommand;
        }
        gameThink = nullptr;
        gameCommand = nullptr;
        HandBotTest::TearDown();
    }
    void setCvar(const char *name, const char *value) { eng_execute((std::string("set ") + name + " " + value).c_str()); }
    /* the game's entity of bot b, in the slot @bots lists it in */
    edict_t *bodyOf(int b) { return eng_edict(observe::listedClient(b) + 1); }
    /* the light level the bot's module reads for bot b's own body */
    int ownLightLevel(int b)
    {
        // The api_ calls take no bot number and act for the selected bot, so the selection comes
        // before each group of them.
        selectBot(b);
        return api_lightlevel(bodyOf(b));
    }
    /* bot b turns to these angles: a movement of nothing else, run by its
     * queue; the angles the game got */
    std::vector<short> turn(int b, short pitch, short yaw, short roll)
    {
        selectBot(b);
        botmove_t m = move(0);
        m.angles[0] = pitch;
        m.angles[1] = yaw;
        m.angles[2] = roll;
        api_ClientThink(&m);
        size_t before = thinks.size();
        runBotQueue(b);
        // Without this check a queue that gave no movement would make back() return an older
        // record, or read an empty vector. Callers tell the failure by the size of the result,
        // which is 3 otherwise.
        if (thinks.size() == before)
            return {};
        const usercmd_t &c = thinks.back().cmd;
        return {c.angles[0], c.angles[1], c.angles[2]};
    }
};

// The delay is the number of word characters x 150 / speed, in frames. "hello world" has 10 of
// them: 10 x 150 / 50 = 30 frames at speed 50 and 15 at speed 100. Blanks, tabs and line ends
// count nothing, and a speed of zero or below gives no delay. No movement or command is recorded
// here, so the plain start is enough.
TEST_F(TypingTest, TypingDelayCountsTheWordCharactersAtTheTypingSpeed)
{
    startProxied();
    struct {
        const char *speed, *text;
        int frames;
    } cases[] = {
        {"50", "hello world", 30},
        {"50", "hello\tworld\n", 30},
        {"50", "twenty characters!!!!", 60}, /* 20 word characters */
        {"50", "twenty-one characters!", 63}, /* 21 x 150 / 50, no rounding below */
        {"25", "twenty-one characters!", 126},
        {"50", "", 0},
        {"50", "      ", 0},
        {"50", "h\xe9llo", 12},      /* a byte of 128 or more separates words */
        {"50", "\x80\x81\xff", 0},
        {"50", "~!\x7f", 9},         /* 33 to 127 are word characters */
        {"100", "hello world", 15},
        {"0", "hello world", 0},     /* typing turned off */
        {"-10", "hello world", 0},
    };
    for (const auto &c : cases) {
        setCvar("sx_typing_speed", c.speed);
        EXPECT_EQ(typingDelay(c.text), c.frames) << "\"" << c.text << "\" at " << c.speed;
    }
    EXPECT_EQ(typingDelay(nullptr), 0);
}

TEST_F(TypingTest, HelloWorldIsTypedForThirtyFramesThenSaid)
{
    startHooked({"+set", "sx_debug", "1"});
    int human = join("Alice");
    ASSERT_GE(human, 0);
    int b = addRealBot("Robo");
    int ent = edictNum(bodyOf(b));
    /* the direction the bot faced last */
    std::vector<short> facing = turn(b, 100, 200, 300);
    // turn gives an empty vector when the game got no movement, and the loop below reads three
    // elements.
    ASSERT_EQ(facing.size(), 3u);
    thinks.clear();

    // Static because the handler captures nothing. They are set again below the declaration, since
    // a static keeps its value when the test is repeated in one process.
    static unsigned said, saidEngine;
    static int result, refused;
    said = saidEngine = 0;
    // No call has been made yet: -1 keeps that apart from the 0 of a refused say.
    result = refused = -1;
    handbot::onMessage = [](int, int kind, intptr_t) {
        if (kind != SXM_THINK)
            return;
        // In its first think the bot says the line, and one frame later it tries another, which
        // must be refused. It asks for a movement in every think, so the first one to reach the
        // game marks the end of the typing. A said of 0 stands for "not yet", so the first think
        // must not fall in frame 0.
        if (!said) {
            said = framenum;
            // Two clocks are noted: the recorders stamp records with framenum, while messages
            // received by a player carry the engine's frame count.
            saidEngine = eng_frameCount();
            result = api_mprintf(MPRINT_SAY, "%s %s", "hello", "world");
        } else if (framenum == said + 1) {
            refused = api_mprintf(MPRINT_SAY, "again");
        }
        botmove_t m = move(300); /* dropped while typing */
        api_ClientThink(&m);
    };
    clearConsole();
    eng_clearReceived(human);
    // One frame for the say itself and 30 for the typing, so that frame said + 30, in which the
    // line and the first movement arrive, is still run.
    frames(31);
    handbot::onMessage = nullptr;

    EXPECT_EQ(result, 30);
    EXPECT_EQ(refused, 0);
    EXPECT_NE(console().find("api_mprintf [Robo]: bot already typing\n"), std::string::npos);
    EXPECT_NE(console().find("api_ClientThink [Robo]: can't move while typing\n"), std::string::npos);

    std::vector<Command> cmds = commandsOf(ent);
    // A single command also shows that the refused "again" never reached the game.
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].line, "say \"hello world\"");
    EXPECT_EQ(cmds[0].frame, said + 30);
    int heard = 0;
    for (const eng_msg_t &m : eng_received(human))
        if (m.kind == MSG_PRINT && m.text == "Robo: hello world\n") {
            heard++;
            EXPECT_EQ(m.frame, saidEngine + 30);
        }
    EXPECT_EQ(heard, 1) << "the other players read it once";

    /* 30 frames of standing still, two idle commands each, then the move */
    std::vector<Think> th = thinksOf(ent);
    // 31 frames of two commands each: 60 idle ones in the frames said to said + 29, then two for
    // the movement in said + 30.
    ASSERT_EQ(th.size(), 62u);
    for (int i = 0; i < 60; i++) {
        const usercmd_t &c = th[i].cmd;
        // Commands 0 and 1 belong to frame said, and 58 and 59 to said + 29.
        EXPECT_EQ(th[i].frame, said + i / 2) << i;
        EXPECT_EQ(c.msec, 50) << i;
        EXPECT_EQ(c.buttons, 0) << i;
        EXPECT_EQ(c.forwardmove, 0) << i;
        EXPECT_EQ(c.angles[0], facing[0]) << i;
        EXPECT_EQ(c.angles[1], facing[1]) << i;
        EXPECT_EQ(c.angles[2], facing[2]) << i;
        EXPECT_EQ(c.lightlevel, 128) << i;
        EXPECT_EQ(c.impulse, 0) << i;
    }
    EXPECT_EQ(th[60].frame, said + 30);
    EXPECT_EQ(th[60].cmd.forwardmove, 300);
    /* the typing is over: the bot may say the next line */
    selectBot(b);
    EXPECT_GT(api_mprintf(MPRINT_SAY, "bye"), 0);
}

// The delay is one frame for each full 100 of ping, held between 0 and 9: 99 gives 0, 250 gives 2,
// 1500 gives 9 and -20 gives 0. Extra frames of a command come on top, so at a ping of 250 the
// command is due after 2 + 5 = 7.
TEST_F(TypingTest, ThePingDelaysMovementsAndCommands)
{
    startHooked();
    int b = addRealBot("Robo");
    edict_t *body = bodyOf(b);
    int ent = edictNum(body);
    struct {
        int ping;
        unsigned moveDelay, commandDelay; /* the command has 5 extra frames */
    } cases[] = {
        {0, 0, 5}, {99, 0, 5}, {100, 1, 6}, {250, 2, 7}, {999, 9, 14}, {1500, 9, 14}, {-20, 0, 5},
    };
    for (const auto &c : cases) {
        // Each case starts from an empty queue and sets the ping and the frame number before
        // anything is queued, so that the expected frames count from 100.
        flushQcommands(b);
        thinks.clear();
        commands.clear();
        body->client->ping = c.ping;
        framenum = 100;
        selectBot(b);
        botmove_t m = move(100);
        api_ClientThink(&m);
        addQcommand("inven", 5);
        // The queue is run by hand, without engine frames. The loop goes on past 114, the latest
        // frame expected, so a record that came twice would show in the counts.
        for (unsigned f = 100; f <= 120; f++) {
            framenum = f;
            runBotQueue(b);
        }
        std::vector<Think> th = thinksOf(ent);
        std::vector<Command> cm = commandsOf(ent);
        ASSERT_EQ(th.size(), 2u) << "ping " << c.ping;
        EXPECT_EQ(th[0].frame, 100 + c.moveDelay) << "ping " << c.ping;
        ASSERT_EQ(cm.size(), 1u) << "ping " << c.ping;
        EXPECT_EQ(cm[0].frame, 100 + c.commandDelay) << "ping " << c.ping;
        EXPECT_EQ(cm[0].line, "inven");
    }
    body->client->ping = 0;
}

TEST_F(TypingTest, OneMovementPerFrameTwiceFiftyOrOnceHundredMilliseconds)
{
    startHooked();
    for (const char *slow : {"0", "1"}) {
        setCvar("sx_slowcpu", slow);
        bool isSlow = slow[0] == '1';
        /* a bot of its own each time, in a slot no bot has moved in yet */
        int b = addRealBot(std::string("Robo") + slow);
        int ent = edictNum(bodyOf(b));
        EXPECT_EQ(ownLightLevel(b), 0) << "the slot starts dark";
        thinks.clear();
        commands.clear();
        selectBot(b);
        // The two movements differ in forward speed and yaw, which tells the one that is kept from
        // the one that is dropped.
        botmove_t first = move(100, 1000), second = move(-100, 2000);
        first.buttons = BUTTON_ATTACK;
        first.angles[0] = -50;
        first.sidemove = 7;
        first.upmove = -9;
        api_ClientThink(&first);
        api_ClientThink(&second);
        runBotQueue(b);
        std::vector<Think> th = thinksOf(ent);
        // Either way the bot moves for 100 milliseconds: two commands of 50, or a single one of
        // 100 with sx_slowcpu on.
        ASSERT_EQ(th.size(), isSlow ? 1u : 2u) << "slowcpu " << slow;
        for (const Think &t : th) {
            EXPECT_EQ(t.cmd.msec, isSlow ? 100 : 50);
            EXPECT_EQ(t.cmd.buttons, BUTTON_ATTACK);
            EXPECT_EQ(t.cmd.forwardmove, 100) << "the second movement of the frame is dropped";
            EXPECT_EQ(t.cmd.sidemove, 7);
            EXPECT_EQ(t.cmd.upmove, -9);
            EXPECT_EQ(t.cmd.lightlevel, 128);
            EXPECT_EQ(t.cmd.impulse, 0);
        }
        EXPECT_EQ(ownLightLevel(b), 128) << "a moving bot's slot has the bots' light level";

        /* the dropped movement is gone, not kept for later: a frame with
         * nothing due gives the game no movement */
        thinks.clear();
        runBotQueue(b);
        EXPECT_TRUE(thinksOf(ent).empty());
        EXPECT_TRUE(commandsOf(ent).empty());
    }
}

TEST_F(TypingTest, WhileTypingTheBotStandsStillAndItsQueueWaits)
{
    startHooked();
    // Declared outside the loop because the checks after it go on with the bot added last.
    int b = 0, ent = 0;
    /* one frame of typing a line: a character at 75 is two frames */
    setCvar("sx_typing_speed", "75");
    for (const char *slow : {"0", "1"}) {
        setCvar("sx_slowcpu", slow);
        bool isSlow = slow[0] == '1';
        /* a bot of its own each time, in a slot no bot has moved in yet */
        b = addRealBot(std::string("Robo") + slow);
        ent = edictNum(bodyOf(b));
        const short facing[3] = {0, 0, 0}; /* it never moved */
        EXPECT_EQ(ownLightLevel(b), 0) << "the slot starts dark";
        thinks.clear();
        commands.clear();
        selectBot(b);
        botmove_t m = move(250, 1234);
        api_ClientThink(&m);          /* queued before the typing starts */
        api_ClientCommand("inven");
        ASSERT_EQ(api_mprintf(MPRINT_SAY, "x"), 2) << "two frames of typing";
        // The loop does not advance framenum, so it is the two runs of the queue that use up the
        // two frames of typing. The say waits for a later frame number, which is why only "inven"
        // comes out once the typing is over.
        runBotQueue(b);
        runBotQueue(b);
        std::vector<Think> th = thinksOf(ent);
        ASSERT_EQ(th.size(), isSlow ? 2u : 4u) << "slowcpu " << slow;
        for (const Think &t : th) {
            EXPECT_EQ(t.cmd.msec, isSlow ? 100 : 50);
            EXPECT_EQ(t.cmd.forwardmove, 0);
            EXPECT_EQ(t.cmd.buttons, 0);
            EXPECT_EQ(t.cmd.angles[0], facing[0]);
            EXPECT_EQ(t.cmd.angles[1], facing[1]);
            EXPECT_EQ(t.cmd.angles[2], facing[2]);
            EXPECT_EQ(t.cmd.lightlevel, 128);
        }
        EXPECT_EQ(ownLightLevel(b), 128) << "a typing bot's slot has the bots' light level";
        EXPECT_TRUE(commandsOf(ent).empty());

        /* typing over: the queue runs, and the movement's angles are kept */
        thinks.clear();
        runBotQueue(b);
        th = thinksOf(ent);
        ASSERT_FALSE(th.empty());
        EXPECT_EQ(th[0].cmd.forwardmove, 250);
        ASSERT_EQ(commandsOf(ent).size(), 1u) << "the movement and the command were queued, the say is not due";
        EXPECT_EQ(commandsOf(ent)[0].line, "inven");
        /* the next typing stands facing the way that movement turned it */
        std::vector<short> turned = {th[0].cmd.angles[0], th[0].cmd.angles[1], th[0].cmd.angles[2]};
        // The first say is still in the queue. Emptying it also ends any typing, so the next say
        // is accepted instead of being refused.
        flushQcommands(b);
        selectBot(b);
        ASSERT_EQ(api_mprintf(MPRINT_SAY, "y"), 2);
        thinks.clear();
        runBotQueue(b);
        th = thinksOf(ent);
        ASSERT_FALSE(th.empty());
        EXPECT_EQ((std::vector<short>{th[0].cmd.angles[0], th[0].cmd.angles[1], th[0].cmd.angles[2]}), turned);
        flushQcommands(b);
    }
    setCvar("sx_typing_speed", "50");

    /* emptying the queue also ends the typing */
    selectBot(b);
    EXPECT_GT(api_mprintf(MPRINT_SAY, "hello world"), 0);
    api_ClientCommand("inven");
    flushQcommands(b);
    commands.clear();
    runBotQueue(b);
    EXPECT_TRUE(commandsOf(ent).empty()) << "the say went with the queue";
    /* no longer typing, the bot commands and says again; the queue takes them */
    selectBot(b);
    api_ClientCommand("score");
    runBotQueue(b);
    // While a bot types its queue waits, so a command that arrives in the very next run shows that
    // the typing time was dropped together with the queued say.
    ASSERT_EQ(commandsOf(ent).size(), 1u) << "the bot is still typing";
    EXPECT_EQ(commandsOf(ent)[0].line, "score");
    selectBot(b);
    EXPECT_GT(api_mprintf(MPRINT_SAY, "hello again"), 0);
    flushQcommands(b);
}

TEST_F(TypingTest, InGuideModeSayingIsImmediateAndMovingOrCommandingDoesNothing)
{
    startHooked({"+set", "sx_debug", "1"});
    /* alice guides a bot with a ping of 250 in her own slot */
    int alice = join("Alice");
    ASSERT_GE(alice, 0);
    installBotModule("default", testModule("tm_record"));
    // The ping is set in the template before the bot is made. For a bot that is not guiding, 250
    // would mean a delay of two frames, so commands that arrive in frame 500 show that guide mode
    // skips it.
    observe::setTemplate("default", {{"ping", "250"}});
    say(alice, "guide");
    int b = observe::listedBotIn(alice);
    ASSERT_GT(b, 0) << console();
    ASSERT_EQ(observe::botKey(b, "guide"), "1");
    ASSERT_EQ(observe::gamePing(alice), 250);
    // Entity 0 is the world, so the entity of a client is its slot plus one. The guided bot acts
    // through alice's own entity.
    int ent = alice + 1;
    thinks.clear();
    commands.clear();

    selectBot(b);
    framenum = 500;
    clearConsole();
    // A refused say returns 0 as well, so this alone does not show that the line was taken. The
    // recorded say_team below does.
    EXPECT_EQ(api_mprintf(MPRINT_SAY_TEAM, "follow me"), 0) << "no typing time";
    botmove_t m = move(100);
    api_ClientThink(&m);
    api_ClientCommand("inven");
    // The common start of both names finds a message of api_ClientThink as well as one of
    // api_ClientCommand.
    EXPECT_EQ(console().find("api_Client"), std::string::npos) << "dropped silently: " << console();
    /* a plain command with extra frames is not delayed either */
    addQcommand("score", 5);

    runBotQueue(b);
    std::vector<Command> cmds = commandsOf(ent);
    ASSERT_EQ(cmds.size(), 2u) << "not due at once: no ping delay";
    EXPECT_EQ(cmds[0].line, "say_team \"follow me\"");
    EXPECT_EQ(cmds[0].frame, 500u);
    EXPECT_EQ(cmds[1].line, "score");
    EXPECT_EQ(cmds[1].frame, 500u) << "the extra frames delayed it";
    EXPECT_TRUE(thinksOf(ent).empty()) << "the guided bot moved";
    // Later than the longest delay that could apply, 9 frames of ping and 5 extra, so anything
    // kept back instead of dropped would come out in this run.
    framenum = 520;
    runBotQueue(b);
    EXPECT_EQ(commandsOf(ent).size(), 2u) << "the dropped command came later";
    EXPECT_TRUE(thinksOf(ent).empty()) << "the dropped movement came later";
}

TEST_F(TypingTest, MovementAnglesAreAbsoluteWhateverTheDeltaAngles)
{
    startHooked();
    int b = addRealBot("Robo");
    int ent = edictNum(bodyOf(b));
    // Points into the client record the game itself uses. The deltas are written before the queue
    // runs, because the expected angles are worked out from them.
    short *delta = bodyOf(b)->client->ps.pmove.delta_angles;
    const short deltas[3] = {1000, -2000, 30000};
    const short wanted[3] = {500, 32000, -32000};
    for (int i = 0; i < 3; i++)
        delta[i] = deltas[i];
    selectBot(b);
    botmove_t m = move(0);
    for (int i = 0; i < 3; i++)
        m.angles[i] = wanted[i];
    api_ClientThink(&m);
    runBotQueue(b);
    std::vector<Think> th = thinksOf(ent);
    ASSERT_FALSE(th.empty());
    // 500 - 1000 is -500. 32000 + 2000 is 34000, which wraps to -31536, and -32000 - 30000 is
    // -62000, which wraps to 3536.
    const short expected[3] = {-500, -31536, 3536}; /* wanted - delta, 16-bit wrap-around */
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(th[0].cmd.angles[i], expected[i]) << i;
        // The sum is an int, so the cast is needed for the wrap-around: -31536 - 2000 is -33536,
        // which becomes 32000 again.
        EXPECT_EQ((short)(th[0].cmd.angles[i] + deltas[i]), wanted[i]) << "the game adds delta_angles: " << i;
    }
    EXPECT_EQ(m.angles[1], 32000) << "the module's record is left alone";
}

TEST_F(TypingTest, TalkingToItselfOrAnotherBotOfItsModuleArrivesAsAPrint)
{
    startHooked({"+set", "sx_debug", "1"});
    int me = addRealBot("Robo");
    int mate = addRealBot("Mate");
    int stranger = addRealBot("Stranger", "hunter");
    selectBot(me);
    // Events left from the bots' joining would otherwise be delivered along with the prints
    // counted below.
    flushQevents(me);
    flushQevents(mate);
    flushQevents(stranger);
    handbot::msgs.clear();
    clearConsole();
    // Targets 7, 6 and 5 are Robo, Mate and Stranger, in the order they were added. All five calls
    // return 0, whether the text is delivered or the target refused, so the console and the
    // delivered messages have to tell them apart. The percent signs inside arguments check that
    // finished text is not formatted a second time.
    EXPECT_EQ(api_mprintf(MPRINT_SELF, "note %d%%", 1), 0);
    EXPECT_EQ(api_mprintf(7, "%s", "to my own client number 100%"), 0);
    EXPECT_EQ(api_mprintf(6, "psst %s", "%s"), 0);
    EXPECT_EQ(api_mprintf(5, "hello stranger"), 0);
    EXPECT_EQ(api_mprintf(99, "nobody"), 0);
    /* nothing went into its queue */
    commands.clear();
    runBotQueue(me);
    EXPECT_TRUE(commandsOf(observe::listedClient(me) + 1).empty());
    EXPECT_NE(console().find("api_mprintf [Robo]: target is not valid - 5\n"), std::string::npos);
    EXPECT_NE(console().find("api_mprintf [Robo]: target is not valid - 99\n"), std::string::npos);

    // The prints wait in the event queues of the bots, and the modules see them only after this
    // call.
    deliverEvents();
    std::vector<handbot::Msg> mine = handbot::of(me, SXM_CPRINTF);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].text, "{Robo}: note 1%");
    EXPECT_EQ(mine[0].value, PRINT_CHAT);
    EXPECT_EQ(mine[1].text, "{Robo}: to my own client number 100%");
    std::vector<handbot::Msg> theirs = handbot::of(mate, SXM_CPRINTF);
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0].text, "{Robo}: psst %s");
    EXPECT_TRUE(handbot::of(stranger, SXM_CPRINTF).empty());
    /* none of it started the typing: the bot may say a line */
    selectBot(me);
    // Had one of the calls above started the typing, this say would be refused with 0.
    EXPECT_GT(api_mprintf(MPRINT_SAY, "now"), 0);
    flushQcommands(me);
}

TEST_F(TypingTest, LongSaysAreCutToTheCommandLine)
{
    startHooked();
    int b = addRealBot("Robo");
    int ent = edictNum(bodyOf(b));
    selectBot(b);
    // With typing off the say is due at once, and its typing time of 0 is what api_mprintf returns
    // although the line is taken.
    setCvar("sx_typing_speed", "0");
    std::string text(1500, 'a');
    EXPECT_EQ(api_mprintf(MPRINT_SAY, "%s", text.c_str()), 0);
    runBotQueue(b);
    std::vector<Command> cmds = commandsOf(ent);
    ASSERT_EQ(cmds.size(), 1u);
    /* the game reads the command word and the rest of the 1023 characters */
    EXPECT_EQ(cmds[0].line.size(), 1023u);
    EXPECT_EQ(cmds[0].line.substr(0, 5), "say \"");
    // The word, the blank and the opening quote take 5 of the 1023 characters, which leaves room
    // for 1018 of the 1500 letters. The closing quote is cut off with the rest.
    EXPECT_EQ(cmds[0].line.substr(5), std::string(1023 - 5, 'a'));
}
