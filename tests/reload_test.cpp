/*
 * reload_test.cpp -- the game library loaded a second time in the same
 * process: `map` shuts the running game down, the engine unloads the
 * library and loads it again.  Every load starts from the zero state, so
 * the second session runs like the first: the banner, the start-up on the
 * third frame (the launcher script again), bots numbered from 1 again in
 * the same slots, the frame counter from 0 again (the default module's log
 * carries the same frame numbers), and nothing of the first session (a
 * pause, the bot admin, a fill target) carried over.
 *
 * Once with serfmod loaded from its file, once with the proxy in-process,
 * where GetGameAPI runs twice on the same module-wide state.
 */
#include "admin_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

#ifdef SORVEX_HAVE_CORE
#include "admin.h"
#include "bots.h"
#include "capture.h"
#include "frame.h"
#include "info.h"
#endif

namespace {

const char BANNER[] = "\nSorvex v0.02 ALPHA\n\n";

/* the default module's log lines of the bots, in order */
std::vector<std::string> moduleLines(const std::string &console)
{
    std::vector<std::string> out;
    size_t p = 0;
    while ((p = console.find("[debug]", p)) != std::string::npos) {
        size_t e = console.find('\n', p);
        out.push_back(console.substr(p, e == std::string::npos ? std::string::npos : e - p));
        p = e == std::string::npos ? console.size() : e;
    }
    return out;
}

/* What one session shows in its first 80 frames. */
struct Session {
    int banners = 0;
    int launchers = 0;
    std::string select1, select2;
    std::vector<std::string> lines;
    std::string skins[4];
};

class ReloadTest : public AdminTest, public ::testing::WithParamInterface<bool> {
  protected:
    /* the console from a map start on, for 80 frames: the launcher adds
     * two bots once the level wait is over */
    Session observe()
    {
        Session s;
        frames(80);
        /* what came after the end of the previous game */
        std::string con = console();
        size_t end = con.rfind("=== Shutdown (Sorvex) ===");
        if (end != std::string::npos)
            con = con.substr(end);
        s.banners = countOf(con, BANNER);
        s.launchers = countOf(con, "launcher ran\n");
        s.lines = moduleLines(con);
        s.select1 = ask("@select 1");
        s.select2 = ask("@select 2");
        for (int c = 0; c < 4; c++)
            s.skins[c] = eng_configstring(CS_PLAYERSKINS + c);
        return s;
    }
    void expectSame(const Session &a, const Session &b)
    {
        EXPECT_EQ(b.banners, 1) << "the banner of the second load";
        EXPECT_EQ(b.launchers, 1) << "the launcher runs again on the third frame";
        EXPECT_EQ(a.select1, "current bot is #1 - bot001\n");
        EXPECT_EQ(b.select1, a.select1) << "bots numbered from 1 again";
        EXPECT_EQ(b.select2, a.select2);
        /* slot 0: alice, who joined after the first session's frames, is back */
        for (int c = 1; c < 4; c++)
            EXPECT_EQ(b.skins[c], a.skins[c]) << "client slot " << c;
        ASSERT_FALSE(a.lines.empty());
        EXPECT_EQ(b.lines, a.lines) << "the second session differs (frame numbers restarted?)";
    }
};

TEST_P(ReloadTest, SecondLoadRunsLikeTheFirst)
{
    bool inprocess = GetParam();
    writeFile("sorvex/bots/launcher.cfg", "echo launcher ran\nsv @add * 2\n");
    writeFile("sorvex/bots/hunter.bot", "[userinfo]\r\nname=hunter\r\n");
    startServer({"+set", "dedicated", "1", "+set", "maxclients", "4", "+set", "sx_debug", "2", "+set",
                 "sx_password", "secret", "+set", "sx_allow_pause", "1"},
                inprocess ? PROXIED_INPROCESS : PROXIED_FILE);
    ASSERT_TRUE(eng_running()) << eng_lastError();
    Session first = observe();
    ASSERT_EQ(first.banners, 1);
    ASSERT_EQ(first.launchers, 1);

    /* leave state behind: a bot admin, a fill target, a pause */
    int alice = join("alice");
    ASSERT_EQ(alice, 0);
    say(alice, "sorvex secret");
    ASSERT_NE(take(alice).find("alice is bot admin"), std::string::npos);
    sv("@fill 3");
    frames(2);
    sv("@pause");
    frames(2);

    clearConsole();
    eng_execute("map q2dm1");
    eng_frame();
    ASSERT_TRUE(eng_running()) << eng_lastError();
#ifdef SORVEX_HAVE_CORE
    if (inprocess) {
        /* the second GetGameAPI started from zero */
        EXPECT_EQ(framenum, 1u + LOAD_FRAMES);
        EXPECT_EQ(paused, 0);
        EXPECT_EQ(bot_admin, nullptr);
        EXPECT_EQ(fill_target, 0);
        EXPECT_EQ(numbots, 0);
        EXPECT_EQ(selected_bot, 0);
        EXPECT_EQ(connect_num, 0);
        EXPECT_EQ(profile_count, 0);
        EXPECT_EQ(eventq_head, nullptr);
    }
#endif
    Session second = observe();
    expectSame(first, second);
    EXPECT_EQ(atoi(eng_cvarString("sx_count")), 2) << "the fill target of the first session came along";

    /* alice came back after the map (real servers reconnect their clients)
     * into the edict that held the bot admin role in the first game: the
     * role is nobody's now */
    EXPECT_EQ(second.skins[0], "alice\\male/grunt");
    ASSERT_EQ(eng_clientState(alice), ENG_CS_SPAWNED);
    take(alice);
    say(alice, "@select");
    EXPECT_EQ(take(alice), chat("alice", "@select")) << "bot admin without the password";
    say(alice, "sorvex secret");
    EXPECT_NE(take(alice).find("alice is bot admin"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Loads, ReloadTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &i) {
    return std::string(i.param ? "inprocess" : "file");
});

} // namespace
