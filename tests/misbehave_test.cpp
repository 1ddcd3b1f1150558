/*
 * misbehave_test.cpp -- bot modules that misuse the proxy's services: null
 * texts and null or stray entity pointers, out-of-range indices, moving and
 * talking while typing, info changes from inside their own info messages
 * (tests/modules/tm_bad_*.cpp).  The proxy stays up, answers every call as
 * its services promise, keeps its tables consistent and holds no frame.
 */
#include "capture.h"
#include "botrec.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

using botrec::readLines;

// Each test starts a server, puts one misbehaving module on it and then judges by three sources:
// the log the module writes, the console and the proxy's own tables. The log is read only after
// the frames have run, so a test must run enough of them for the module to reach its calls.
class MisbehaveTest : public BotTest {
  protected:
    void SetUp() override
    {
        BotTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is asked for
        // here before the fixture builds on a half-made base directory.
        if (HasFatalFailure())
            return;
        log_ = base() + "/tm_bad.log";
        // Set before a test can add a bot, so the variable is there when a module loads. The 1
        // overwrites a value left in the environment.
        setenv("TM_BAD_LOG", log_.c_str(), 1);
        installBotModule("badsvc", testModule("tm_bad_services"));
        installBotModule("badtype", testModule("tm_bad_typing"));
        installBotModule("badinfo", testModule("tm_bad_info"));
    }
    void TearDown() override
    {
        // The base goes first, so the variable is still set while it tears down.
        BotTest::TearDown();
        unsetenv("TM_BAD_LOG");
    }
    /* a live bot of the module, number 1 */
    void liveBot(const std::string &module, const std::vector<std::pair<std::string, std::string>> &keys = {})
    {
        // The expected 1 holds only while bot slot 1 is free, so this comes before other bots. A
        // failed ASSERT leaves this helper, not the test that called it.
        ASSERT_EQ(addBot(module, keys), 1);
        ASSERT_GT(framesUntilLive(1, FIRST_BOT_FRAMES), 0) << console();
    }
    /* the tables agree with each other and with sx_count */
    void expectConsistent()
    {
        // Bot slots count from 1. Each connected bot must be found again through its client slot,
        // and both totals must match the number counted here.
        int mc = maxClients(), connected = 0;
        for (int b = 1; b <= mc; b++) {
            if (!botConnected(b))
                continue;
            connected++;
            // These two are fatal because the client number indexes clientslots just below.
            ASSERT_GE(botslots[b].clientnum, 0);
            ASSERT_LT(botslots[b].clientnum, mc);
            EXPECT_EQ(clientslots[botslots[b].clientnum].bot, b);
        }
        EXPECT_EQ(numbots, connected);
        EXPECT_EQ(atoi(eng_cvarString("sx_count")), numbots);
    }
    std::string log_;
};

TEST_F(MisbehaveTest, ServicesAnswerNullAndStrayArgumentsWithTheirNothingResults)
{
    start({"+set", "maxclients", "4", "+set", "sx_debug", "1"});
    clearConsole();
    liveBot("badsvc");
    frames(3);
    ASSERT_TRUE(eng_running()) << eng_lastError();

    std::map<std::string, std::string> got;
    for (const std::string &l : readLines(log_)) {
        // The line is split at its first '=' only, since values may hold more: "after info_set:
        // skin=cyborg/oni911 client=3 ..." gives the key "after info_set: skin" and the rest as
        // value. A line without '=' is kept with an empty value, and a repeated key keeps its last
        // value.
        size_t eq = l.find('=');
        got[eq == std::string::npos ? l : l.substr(0, eq)] = eq == std::string::npos ? "" : l.substr(eq + 1);
    }
    ASSERT_TRUE(got.count("done")) << "the module did not get through its calls";

    // The index cases stand on both sides of a limit and at the ends of int: configstring 2079 is
    // answered, 2080 is not.
    const std::map<std::string, std::string> expected = {
        {"mprintf(self, null)", "0"},
        {"mprintf(-1)", "0"},
        {"mprintf(4096)", "0"},
        {"mprintf(-2147483648)", "0"},
        {"configstring(-1)", "null"},
        {"configstring(2080)", "null"},
        {"configstring(2147483647)", "null"},
        {"configstring(-2147483648)", "null"},
        {"configstring(0)", "set"},
        {"configstring(2079)", "set"},
        {"entvalue(-1)", "0"},
        {"entvalue(1024)", "0"},
        {"entvalue(5000)", "0"},
        {"entvalue(-2147483648)", "0"},
        {"entvalue(2147483647)", "0"},
        {"entvalue(1023)", "0"},
        {"lightlevel(null)", "-1"},
        {"lightlevel(past)", "-1"},
        {"lightlevel(far)", "-1"},
        {"lightlevel(misaligned)", "-1"},
        {"lightlevel(before)", "-1"},
        {"lightlevel(stack)", "-1"},
        {"lightlevel(world)", "-1"},
        {"islinked(null)", "0"},
        {"islinked(past)", "0"},
        {"islinked(far)", "0"},
        {"islinked(misaligned)", "0"},
        {"islinked(before)", "0"},
        {"islinked(stack)", "0"},
        {"samemodule(null)", "0"},
        {"samemodule(past)", "0"},
        {"samemodule(far)", "0"},
        {"samemodule(misaligned)", "0"},
        {"samemodule(before)", "0"},
        {"samemodule(stack)", "0"},
        {"samemodule(world)", "0"},
        {"trace(null)", "1"},
        {"trace(no end)", "1"},
        {"pointcontents(null)", "0"},
        {"inPVS(null)", "0"},
        {"inPHS(null)", "0"},
        {"BoxEdicts(null)", "0"},
        {"BoxEdicts(no list)", "0"},
        {"TagMalloc(-1)", "null"},
        {"info_get(99)", "\"\" 0"},
        {"info_get(null key)", "\"\" 0"},
        {"info_get(skin, no value)", "\"cyborg/oni911\""},
        {"after info_set: skin", "cyborg/oni911 client=3 ping=0 team=none map=q2dm1"},
        {"argc", "0 argv(-1)=\"\" argv(1000)=\"\" args=\"\""},
        {"mprintf(self, huge)", "0"},
    };
    for (const auto &e : expected) {
        // Asked before the lookup, because operator[] would add a missing key and report it as an
        // empty answer.
        ASSERT_TRUE(got.count(e.first)) << e.first;
        EXPECT_EQ(got[e.first], e.second) << e.first;
    }
    // These calls have no result to log, so only the presence of their lines counts.
    for (const char *l : {"dprintf(null) returned", "TagFree(null) returned", "null move and command returned"})
        EXPECT_TRUE(got.count(l)) << l;

    /* the warnings name the indices; the refused info changes left the bot as it was */
    EXPECT_NE(console().find("api_configstring [bot001]: index out of range - -1\n"), std::string::npos) << console();
    EXPECT_NE(console().find("api_configstring [bot001]: index out of range - 2080\n"), std::string::npos);
    EXPECT_NE(console().find("api_mprintf [bot001]: target is not valid - 4096\n"), std::string::npos);
    EXPECT_EQ(botinfo(1, "client"), "3");
    EXPECT_EQ(userinfo(1, "skin"), "cyborg/oni911");
    EXPECT_STREQ(infoValue(serverinfo, "mapname"), "q2dm1");

    /* the 5,000-character command ran cut to the command buffer; the bot
     * goes on thinking and the tables agree */
    unsigned before = framenum;
    frames(5);
    EXPECT_EQ(framenum, before + 5);
    EXPECT_TRUE(botLive(1));
    expectConsistent();
    removeBot(1);
    EXPECT_EQ(numbots, 0);
}

TEST_F(MisbehaveTest, ApiErrorWithANullFormatEndsTheGameInAnOrderlyWay)
{
    start({"+set", "maxclients", "4"});
    // The bot gets its number before its module runs; the error comes in the frames below. liveBot
    // would not do here, as it demands a bot that goes live.
    ASSERT_EQ(addBot("badsvc", {{"tm_error", "null"}}), 1);
    frames(FIRST_BOT_FRAMES + 2);
    EXPECT_FALSE(eng_running());
    EXPECT_STREQ(eng_lastError(), "bot001: \n");
    std::vector<std::string> lines = readLines(log_);
    // The whole log is compared, so a further line written after the call fails the test too.
    EXPECT_EQ(lines, std::vector<std::string>{"error(null)"}) << "api_error returned to the module";
    EXPECT_NE(console().find("=== Shutdown (Sorvex) ==="), std::string::npos) << console();
}

TEST_F(MisbehaveTest, WhileTypingNoMoveNoCommandAndNoSecondSay)
{
    start({"+set", "maxclients", "4", "+set", "sx_debug", "1"});
    int human = join("alice");
    ASSERT_EQ(human, 0);

    struct Think {
        unsigned frame;
        int forward;
        int buttons;
    };
    std::vector<Think> thinks;
    // Installed before the bot is added, so that its first movement is caught; the typing time
    // below is measured from it. The filter drops the human's movements and those made before the
    // bot is live.
    botrec::thinkObserver() = [&thinks](edict_t *e, usercmd_t *cmd) {
        if (botLive(1) && e == botEdict(1))
            thinks.push_back({framenum, cmd->forwardmove, cmd->buttons});
    };
    liveBot("badtype");

    // 0 means not heard yet. The loop ends at the first hearing or after 80 frames.
    unsigned heardAt = 0;
    for (int i = 0; i < 80 && !heardAt; i++) {
        frames(1);
        if (eng_printed(human).find("bot001: hello there\n") != std::string::npos)
            heardAt = framenum;
    }
    frames(3);
    // The observer holds a reference to the local vector, so it must be gone before the test
    // returns.
    botrec::thinkObserver() = nullptr;

    std::vector<std::string> lines = readLines(log_);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "say=30") << "typingDelay of \"hello there\" at 50 words a minute";
    EXPECT_EQ(lines[1], "say=0") << "a second say while typing";
    for (const char *w : {"api_mprintf [bot001]: bot already typing\n", "api_ClientThink [bot001]: can't move while typing\n",
                          "api_ClientCommand [bot001]: can't cmd while typing\n"})
        EXPECT_NE(console().find(w), std::string::npos) << w;

    ASSERT_FALSE(thinks.empty());
    // Typing covers the frames from start to start + 29. If the first movement is in frame 10,
    // frames 10 to 39 must be idle and the text may be heard from frame 40.
    unsigned start = thinks.front().frame;
    ASSERT_NE(heardAt, 0u) << "the say never reached the game";
    EXPECT_GE(heardAt, start + 30);
    bool walked = false;
    int idle = 0;
    for (const Think &t : thinks) {
        if (t.frame < start + 30) {
            EXPECT_EQ(t.forward, 0) << "moved while typing, frame " << t.frame;
            EXPECT_EQ(t.buttons, 0) << "fired while typing, frame " << t.frame;
            idle++;
        } else if (t.forward == 300) {
            walked = true;
        }
    }
    // 30 frames with 2 movements each make 60; a lower count means that idle movements were left
    // out.
    EXPECT_EQ(idle, 60) << "one idle movement, given twice, in each of the 30 typing frames";
    EXPECT_TRUE(walked) << "the bot never moved after typing";
    EXPECT_EQ(countOf(eng_printed(human), "bot001: hello there\n"), 1);
    EXPECT_EQ(eng_printed(human).find("while typing"), std::string::npos) << "the second say was spoken";
    expectConsistent();
}

TEST_F(MisbehaveTest, InfoChangesAnsweringInfoMessagesDoNotHoldTheFrame)
{
    start({"+set", "maxclients", "4", "+set", "sx_debug", "1"});
    liveBot("badinfo");
    // Only the 20 frames after this one are judged; log lines from earlier frames are counted but
    // not looked at.
    unsigned first = framenum;
    clearConsole();
    frames(20);
    ASSERT_TRUE(eng_running()) << eng_lastError();
    EXPECT_EQ(framenum, first + 20);

    /* per kind and frame: how many info messages arrived */
    std::map<int, std::map<unsigned, int>> perFrame;
    for (const std::string &l : readLines(log_)) {
        ASSERT_EQ(l.find("endless"), std::string::npos) << "the proxy delivered the changes without end: " << l;
        int kind = 0;
        unsigned frame = 0;
        // Each line holds a kind and a frame number and adds one to that pair's count.
        ASSERT_EQ(sscanf(l.c_str(), "%d %u", &kind, &frame), 2) << l;
        perFrame[kind][frame]++;
    }
    for (int kind : {SXM_USERINFO, SXM_BOTINFO, SXM_MODULEINFO, SXM_TEAMINFO}) {
        SCOPED_TRACE(kind);
        for (unsigned f = first + 1; f <= framenum; f++) {
            // A frame without a line counts as 0 and so fails the check for at least one message.
            int n = perFrame[kind].count(f) ? perFrame[kind][f] : 0;
            EXPECT_GE(n, 1) << "the chain of changes broke off at frame " << f;
            /* 512 own events a frame, shared by the four kinds */
            EXPECT_LE(n, 128) << "frame " << f;
        }
    }
    EXPECT_NE(console().find("deliverEvents: bot 1 got 512 events this frame; the rest waits\n"), std::string::npos)
        << console();

    /* the changes took effect, the null keys and values changed nothing */
    EXPECT_EQ(userinfo(1, "name"), "loop001");
    EXPECT_EQ(userinfo(1, "skin"), "cyborg/oni911");
    // rfind from position 0 can match only at the start, so this tests for a prefix: the new name
    // followed by a backslash.
    EXPECT_EQ(std::string(eng_configstring(CS_PLAYERSKINS + botslots[1].clientnum)).rfind("loop001\\", 0), 0u)
        << "the game was not told about the new name";
    EXPECT_FALSE(botinfo(1, "tm_loop").empty());
    EXPECT_STRNE(infoValue(moduleinfo[botInfo(1)->moduleindex], "tm_loop"), "");
    EXPECT_STRNE(infoValue(teaminfo[botInfo(1)->teamindex], "tm_loop"), "");
    EXPECT_STREQ(infoValue(moduleinfo[botInfo(1)->moduleindex], "k"), "");
    expectConsistent();

    /* the changes still waiting go with the bot */
    int blocks = eng_tagBlocks(TAG_SORVEX);
    // The block count is taken while changes still wait; the removal must lower it and leave the
    // slot's queue empty.
    removeBot(1);
    EXPECT_LT(eng_tagBlocks(TAG_SORVEX), blocks);
    EXPECT_EQ(botQueueHead(1), nullptr);
}
