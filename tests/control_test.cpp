/*
 * control_test.cpp -- @version, @cmd and the pause of the whole game.
 */
#include "admin_fixture.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <utime.h>

#ifdef SORVEX_HAVE_CORE
#include "bots.h"
#include "cvars.h"
#include "info.h"
#include "reply.h"
#endif

namespace {

// Tests the operator commands @version, @cmd and @pause against a running server with simulated
// clients. Each test calls start(), which adds an eight-slot, password-protected setup to the
// test's own settings, then joins humans or adds bots and waits with settle(). Commands go in
// through sv(), ask() or say(), and results are read from replies, the clients' received messages,
// the recorded engine calls and the player state in the edicts. Tests that compare formatted times
// switch the process to UTC first, and TearDown puts the old zone back for the tests that follow.
class ControlTest : public AdminTest {
  protected:
    void start(std::vector<std::string> extra = {}, Mode mode = PROXIED_FILE)
    {
        std::vector<std::string> args = {"+set", "maxclients", "8", "+set", "sx_password", "secret"};
        // The dedicated default is added only when the test does not name that variable itself, so
        // PauseFreezesTheHumansOnly can run with "0" without a competing "1" on the command line.
        if (!hasDedicated(extra))
            args.insert(args.end(), {"+set", "dedicated", "1"});
        args.insert(args.end(), extra.begin(), extra.end());
        startServer(args, mode);
    }
    static bool hasDedicated(const std::vector<std::string> &extra)
    {
        for (const std::string &a : extra)
            if (a == "dedicated")
                return true;
        return false;
    }
    void TearDown() override
    {
        // The server goes down while the test's zone is still in force; only then is TZ restored.
        // An empty oldTz_ stands for a variable that was absent, hence unsetenv rather than an
        // empty value. Without tzset() the C library could keep using UTC.
        AdminTest::TearDown();
        if (tzChanged_) {
            if (oldTz_.empty())
                unsetenv("TZ");
            else
                setenv("TZ", oldTz_.c_str(), 1);
            tzset();
        }
    }
    void useUtc()
    {
        const char *tz = getenv("TZ");
        // Copied into a string before setenv, because the pointer from getenv may no longer be
        // valid once the variable changes.
        oldTz_ = tz ? tz : "";
        tzChanged_ = true;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    /* client numbers of the bots, from the `bots` listing */
    std::vector<int> botClients(int c)
    {
        std::istringstream in(ask(c, "bots"));
        std::string line;
        std::vector<int> out;
        while (std::getline(in, line)) {
            int bot, client;
            char name[80];
            // Only lines with two numbers and a name count as bots. A summary such as "0 bots"
            // yields one conversion and is skipped. The width 79 leaves room for the terminator in
            // name.
            if (sscanf(line.c_str(), "%d %d %79s", &bot, &client, name) == 3)
                out.push_back(client);
        }
        return out;
    }
    // Edict 0 is the world, so client 0 owns edict 1.
    gclient_t *clientOf(int c) { return eng_edict(c + 1)->client; }
    int countKind(int c, int kind, const std::string &text)
    {
        int n = 0;
        // Counts exact matches sent reliably; the same text in an unreliable message does not
        // count.
        for (const eng_msg_t &m : eng_received(c))
            if (m.kind == kind && m.text == text && m.reliable)
                n++;
        return n;
    }
    int countCalls(const std::string &call)
    {
        int n = 0;
        for (const std::string &s : eng_calls())
            if (s == call)
                n++;
        return n;
    }
    // Converts degrees to the 16-bit angles of a usercmd, where 65536 is a full turn: 90 becomes
    // 16384. The step through int matters above 180: 270 gives 49152, which does not fit a short
    // and wraps to -16384, the same direction.
    static short toShort(float degrees) { return (short)(int)(degrees * 65536 / 360); }

  private:
    std::string oldTz_;
    bool tzChanged_ = false;
};

TEST_F(ControlTest, VersionShowsTheModuleAndTheSaveFile)
{
    useUtc();
    installBotModule("default", testModule("tm_record"));
    start();
    EXPECT_EQ(ask("@version"), "no such bot - 0\n");
    EXPECT_EQ(ask("@version 5"), "no such bot - 5\n");
    EXPECT_EQ(ask("@version nobody"), "no such bot - nobody\n");
    EXPECT_EQ(ask("@version a b"), "USAGE: sv @version [<botID>|<botName>]\n");

    sv("@add");
    ASSERT_TRUE(settle(1));
    EXPECT_EQ(ask("@version"), "module:  default\nversion: tm_record\n") << "no save file yet";

    std::string save = base() + "/sorvex/save/bots/default001.bsv";
    writeFile("sorvex/save/bots/default001.bsv", "saved");
    // Both access and modification time are set. 912762187 seconds is 10564 days plus 32587
    // seconds, which is 09:03:07 UTC on the 4th of December 1998, the time expected below.
    struct utimbuf when = {912762187, 912762187};
    ASSERT_EQ(utime(save.c_str(), &when), 0);
    std::string expected = "module:  default\nversion: tm_record\nsave:    " + save +
                           "\ntime:    Fri Dec  4 09:03:07 1998\n\n";
    EXPECT_EQ(ask("@version"), expected);
    // With no bot selected, the lookup has to succeed through the name alone.
    sv("@select 0");
    EXPECT_EQ(ask("@version bot001"), expected);

    int c = admin("Alice");
    say(c, "@version 1 2");
    EXPECT_EQ(take(c), "USAGE: cmd @version [<botID>|<botName>]\n");
}

#ifdef SORVEX_HAVE_CORE
TEST_F(ControlTest, VersionOfAModuleWithoutVersionText)
{
    // Runs the proxy inside the test process, since the test reaches into botslots directly.
    start({}, PROXIED_INPROCESS);
    sv("@add");
    ASSERT_TRUE(settle(1));
    ASSERT_NE(botslots[1].export_, nullptr);
    const char *version = botslots[1].export_->version;
    botslots[1].export_->version = nullptr;
    std::string reply = ask("@version 1");
    // The pointer is put back before the reply is judged, so the rest of the test and the shutdown
    // see the module's own text again.
    botslots[1].export_->version = version;
    EXPECT_EQ(reply, "module:  default\nversion: (null)\n");
}
#endif

TEST_F(ControlTest, CmdMakesABotTypeACommand)
{
    start();
    int watcher = join("Watcher");
    sv("@add * 2");
    ASSERT_TRUE(settle(2));
    take(watcher);

    EXPECT_EQ(ask("@cmd \"say hi\""), "sx_debug is 0 - can't @cmd\n");
    // The sx_debug check comes before the argument check: even a bare @cmd gets this answer, not
    // the usage line.
    EXPECT_EQ(ask("@cmd"), "sx_debug is 0 - can't @cmd\n");
    frames(5);
    EXPECT_EQ(take(watcher), "");

    eng_execute("set sx_debug 1");
    EXPECT_EQ(ask("@cmd"), "USAGE: sv @cmd [<botID>|<botName>] \"<command>\"\n");
    EXPECT_EQ(ask("@cmd 1 \"say x\" more"), "USAGE: sv @cmd [<botID>|<botName>] \"<command>\"\n");

    sv("@select 1");
    sv("@cmd \"say hello   all\"");
    // The three spaces must survive, which shows that the quoted command reaches the bot as one
    // piece and is not split and rejoined.
    EXPECT_NE(take(watcher).find("bot001: hello   all\n"), std::string::npos);
    sv("@cmd bot002 \"say from two\"");
    EXPECT_NE(take(watcher).find("bot002: from two\n"), std::string::npos);

    /* two unquoted words: a bot argument and a command */
    EXPECT_EQ(ask("@cmd say hi"), "no such bot - say\n");
    EXPECT_EQ(ask("@cmd 9 \"say x\""), "no such bot - 9\n");
    // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1 and make bot 1 speak, so the number
    // must be refused as a whole.
    EXPECT_EQ(ask("@cmd 4294967297 \"say x\""), "no such bot - 4294967297\n");
    sv("@select 0");
    EXPECT_EQ(ask("@cmd \"say x\""), "no such bot - 0\n");
    EXPECT_EQ(take(watcher), "");

    /* after a level change the bots are connected but not yet in the game */
    eng_execute("gamemap q2dm1");
    EXPECT_EQ(ask("@cmd 1 \"say x\""), "no such bot - 1\n");
}

TEST_F(ControlTest, PauseNeedsPermission)
{
    start();
    // Alice has admin rights and is still refused: the permission comes from sx_allow_pause, which
    // this test leaves unset, not from who asks.
    int c = admin("Alice");
    EXPECT_EQ(ask("@pause"), "pause not allowed\n");
    say(c, "@pause");
    EXPECT_EQ(take(c), "pause not allowed\n");
    EXPECT_NE(ask("test").find("ServerCommand test\n"), std::string::npos) << "the game is not paused";
    EXPECT_EQ(clientOf(c)->ps.pmove.pm_type, PM_NORMAL);
}

TEST_F(ControlTest, PauseFreezesTheHumansOnly)
{
    for (const char *dedicated : {"1", "0"}) {
        SCOPED_TRACE(std::string("dedicated ") + dedicated);
        start({"+set", "dedicated", dedicated, "+set", "sx_allow_pause", "1"});
        int a = join("Alice");
        int b = join("Bob");
        sv("@add * 3");
        ASSERT_TRUE(settle(3));
        std::vector<int> bots = botClients(a);
        ASSERT_EQ(bots.size(), 3u);
        // The bots' state is recorded before the pause, so the later checks compare with what each
        // bot really had instead of assuming a value.
        int botType[3], botLayouts[3];
        for (int i = 0; i < 3; i++) {
            botType[i] = clientOf(bots[i])->ps.pmove.pm_type;
            botLayouts[i] = clientOf(bots[i])->ps.stats[STAT_LAYOUTS];
        }
        // Gives Alice a nonzero flag, so that a resume which merely cleared pm_flags would be
        // noticed.
        clientOf(a)->ps.pmove.pm_flags = PMF_DUCKED;
        take(a);
        take(b);
        eng_clearCalls();
        eng_clearConsole();

        sv("@pause");
        for (int c : {a, b}) {
            gclient_t *cl = clientOf(c);
            EXPECT_EQ(cl->ps.pmove.pm_type, PM_FREEZE);
            EXPECT_TRUE(cl->ps.pmove.pm_flags & PMF_NO_PREDICTION);
            EXPECT_EQ(cl->ps.stats[STAT_LAYOUTS], 1);
            EXPECT_EQ(countKind(c, MSG_LAYOUT, "yv 128 xv 109 picn pause "), 1);
            EXPECT_EQ(eng_printed(c), "type '@pause' to resume game");
        }
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(clientOf(bots[i])->ps.pmove.pm_type, botType[i]);
            EXPECT_EQ(clientOf(bots[i])->ps.stats[STAT_LAYOUTS], botLayouts[i]);
        }
        // Five clients are connected, but the layout is written twice: once for each human and not
        // for the three bots.
        EXPECT_EQ(countCalls("WriteString yv 128 xv 109 picn pause "), 2);
        bool hint = eng_console().find("type '@pause' to resume game\n") != std::string::npos;
        // The console gets the hint only on a dedicated server; with dedicated 0 it must be
        // missing.
        EXPECT_EQ(hint, dedicated[0] == '1');

        frames(20);
        sv("@pause");
        for (int c : {a, b}) {
            EXPECT_EQ(clientOf(c)->ps.pmove.pm_type, PM_NORMAL);
            EXPECT_EQ(clientOf(c)->ps.stats[STAT_LAYOUTS], 0);
        }
        EXPECT_EQ(clientOf(a)->ps.pmove.pm_flags, PMF_DUCKED) << "the flags come back as they were";
        EXPECT_EQ(clientOf(b)->ps.pmove.pm_flags & PMF_NO_PREDICTION, 0);
        EXPECT_NE(ask("test").find("ServerCommand test\n"), std::string::npos);
        // The server has to end here, because the next round of the loop starts another one with
        // the other dedicated value.
        eng_quit();
    }
}

TEST_F(ControlTest, ResumeKeepsTheViewDirectionOfThePause)
{
    start({"+set", "sx_allow_pause", "1"});
    int c = join("Alice");
    usercmd_t cmd = {};
    cmd.msec = 100;
    cmd.angles[1] = toShort(30);
    eng_move(c, &cmd);
    frames(5);
    float yaw = clientOf(c)->ps.viewangles[1];

    sv("@pause");
    cmd.angles[1] = toShort(90); /* the mouse moves during the pause */
    eng_move(c, &cmd);
    frames(5);
    EXPECT_FLOAT_EQ(clientOf(c)->ps.viewangles[1], yaw) << "frozen";
    sv("@pause");
    frames(5);
    // The command angle went from 30 to 90 during the pause, so the resume must absorb those 60
    // degrees. The tolerance covers rounding to 16-bit angles, whose step is about 0.0055 degrees.
    EXPECT_NEAR(clientOf(c)->ps.viewangles[1], yaw, 0.05) << "no snap to the new mouse direction";

    cmd.angles[1] = toShort(100); /* ten degrees more turn the view by ten */
    eng_move(c, &cmd);
    frames(2);
    // The remainder brings the difference into -180 to 180, so a turn from 355 to 5 counts as 10
    // and not -350.
    float turned = std::remainder(clientOf(c)->ps.viewangles[1] - yaw, 360.0f);
    EXPECT_NEAR(turned, 10, 0.05);
}

TEST_F(ControlTest, PausedHumanInBotModeSeesThePauseAndKeepsHisAngles)
{
    start({"+set", "sx_allow_pause", "1"});
    int c = join("Alice");
    frames(5);
    say(c, "be");
    frames(10);
    take(c);
    short delta[3];
    memcpy(delta, clientOf(c)->ps.pmove.delta_angles, sizeof delta);

    sv("@pause");
    EXPECT_EQ(countKind(c, MSG_LAYOUT, "yv 128 xv 109 picn pause "), 1);
    EXPECT_EQ(clientOf(c)->ps.stats[STAT_LAYOUTS], 1);
    clientOf(c)->ps.viewangles[1] += 45; /* would show in the angles if they were aligned */
    sv("@pause");
    // An exact comparison: even a one-unit change in the delta angles would mean that the resume
    // had realigned them to the view altered above.
    EXPECT_EQ(memcmp(clientOf(c)->ps.pmove.delta_angles, delta, sizeof delta), 0);
    EXPECT_EQ(clientOf(c)->ps.stats[STAT_LAYOUTS], 0);
}

TEST_F(ControlTest, AnyPlayerResumesAlsoWhenPauseIsNoLongerAllowed)
{
    start({"+set", "sx_allow_pause", "1"});
    int a = admin("Alice");
    int b = join("Bob");
    say(a, "@pause");
    EXPECT_EQ(clientOf(b)->ps.pmove.pm_type, PM_FREEZE);
    // Withdrawn while the game is paused. Bob, who is no admin, can still resume, but the last
    // @pause of the test would start a new pause and is refused.
    eng_execute("set sx_allow_pause 0");
    take(b);
    say(b, "@pause");
    EXPECT_EQ(take(b), "");
    EXPECT_EQ(clientOf(b)->ps.pmove.pm_type, PM_NORMAL);
    EXPECT_EQ(clientOf(a)->ps.pmove.pm_type, PM_NORMAL);
    EXPECT_EQ(ask("@pause"), "pause not allowed\n");
}

TEST_F(ControlTest, PauseDuringTheScoreboardDoesNothing)
{
    start({"+set", "sx_allow_pause", "1"});
    int c = join("Alice");
    // The limit is in minutes: 0.05 is 3 seconds, about 30 server frames of a tenth of a second.
    // The loop's 100 frames leave ample room, and the assertion after it stops the test if the
    // limit was never reached.
    eng_execute("set timelimit 0.05");
    bool hit = false;
    for (int i = 0; i < 100 && !hit; i++) {
        frames(1);
        hit = eng_printed(c).find("Timelimit hit.") != std::string::npos;
    }
    ASSERT_TRUE(hit);
    frames(2);
    take(c);
    // The reply is empty although pausing is permitted, so the command is ignored silently here,
    // unlike the "pause not allowed" refusal.
    EXPECT_EQ(ask("@pause"), "");
    EXPECT_EQ(countKind(c, MSG_LAYOUT, "yv 128 xv 109 picn pause "), 0);
    EXPECT_NE(ask("test").find("ServerCommand test\n"), std::string::npos) << "not paused";
}

} // namespace
