/*
 * capture_test.cpp -- the capture buffer: what the game writes reaches the
 * human clients exactly as without the proxy, and the bots it concerns as
 * packets in capture format.
 */
#include <cstring>
#include <string>
#include <vector>

#include "handbot.h"

namespace {

// Calls eng_join itself with a complete userinfo, so the same join works with and without the
// proxy. The result is the client slot; callers treat a value below 0 as a failed join.
int joinThrough(const char *name)
{
    std::string info = std::string("\\name\\") + name + "\\skin\\male/grunt\\hand\\0";
    return eng_join(info.c_str());
}

/* the calls of the engine's sending services and everything the two
 * clients received, as one list of lines */
std::vector<std::string> humanScenario(void)
{
    /* one big room: shots stop at its walls, so they make temp entities */
    const float mins[3] = {-2000, -2000, -500}, maxs[3] = {2000, 2000, 500};
    eng_addRoom(mins, maxs);
    int alice = joinThrough("Alice");
    int bob = joinThrough("Bob");
    EXPECT_GE(alice, 0);
    EXPECT_GE(bob, 0);
    eng_frames(2);
    eng_clientCommand(alice, "score"); /* svc_layout + string, reliable unicast */
    eng_clientCommand(alice, "inven"); /* svc_inventory + 256 shorts */
    eng_clientCommand(bob, "centerme");
    // The percent sign would come out changed if the text were used as a printf format anywhere on
    // its way to the clients.
    eng_clientCommand(bob, "say 100% sure");
    usercmd_t fire;
    memset(&fire, 0, sizeof fire);
    fire.msec = 100;
    fire.buttons = BUTTON_ATTACK; /* sound, temp entity with position and direction, multicast PVS */
    // About 22 degrees of yaw in the 16-bit angle units of usercmd_t (4000 * 360 / 65536), before
    // the player's delta angles are added.
    fire.angles[1] = 4000;
    eng_move(bob, &fire);
    eng_frames(12);
    eng_stop(bob);
    eng_frames(2);

    // The engine calls come first, in the order they were made, then what Alice and then Bob
    // received. A call that moved, vanished or was doubled therefore shifts or changes a line of
    // the list.
    std::vector<std::string> out = eng_calls();
    for (int c : {alice, bob}) {
        for (const eng_msg_t &m : eng_received(c)) {
            // Level, reliability and frame are part of the line, so a message with the right text
            // that arrives late or over the other channel still counts as a difference.
            std::string line = "client " + std::to_string(c) + " kind " + std::to_string(m.kind) + " level " +
                               std::to_string(m.level) + " reliable " + std::to_string(m.reliable) + " frame " +
                               std::to_string(m.frame) + " text " + m.text;
            // The single writes are added as well: two messages with equal text can still be built
            // from different writes.
            for (const std::string &w : m.writes)
                line += " | " + w;
            out.push_back(line);
        }
    }
    return out;
}


} // namespace

// Adds nothing to HandBotTest; it only gives these tests a suite name of their own.
class CaptureTest : public HandBotTest {};

TEST_F(CaptureTest, HumansReceiveExactlyWhatTheyReceiveWithoutTheProxy)
{
    eng_setGameAPI(nullptr);
    startServer({"+set", "maxclients", "8"}, DIRECT);
    ASSERT_TRUE(eng_running()) << eng_lastError();
    // Calls from the server start are dropped, so that both lists begin with the scenario itself.
    eng_clearCalls();
    std::vector<std::string> direct = humanScenario();
    // The direct server has to end before the proxied one starts, since both runs go through the
    // same eng_ functions. Its result is already held in the list of strings.
    eng_quit();

    startServer({"+set", "maxclients", "8"}, PROXIED_INPROCESS);
    ASSERT_TRUE(eng_running()) << eng_lastError();
    eng_clearCalls();
    std::vector<std::string> proxied = humanScenario();

    /* the scenario must exercise what the capture replays */
    auto has = [&](const std::string &prefix) {
        // Searching the direct list is enough, because the proxied list is compared with it line
        // by line below. Without these checks two lists lacking the interesting calls would also
        // pass as equal.
        for (const std::string &l : direct)
            if (l.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    };
    ASSERT_TRUE(has("WriteString xv 32")) << "no scoreboard layout in the scenario";
    ASSERT_TRUE(has("WritePosition ")) << "no temp entity in the scenario";
    ASSERT_TRUE(has("WriteDir ")) << "no direction in the scenario";
    ASSERT_TRUE(has("multicast ")) << "no multicast in the scenario";
    ASSERT_TRUE(has("unicast ")) << "no unicast in the scenario";

    // Must stop the test on a mismatch: the loop indexes both lists by the length of the direct
    // one.
    ASSERT_EQ(proxied.size(), direct.size());
    for (size_t i = 0; i < direct.size(); i++)
        EXPECT_EQ(proxied[i], direct[i]) << "line " << i;
    // Bytes or entries left over here would belong to a message that was written but never sent,
    // and would end up in front of the next one.
    EXPECT_EQ(capture_size, 0);
    EXPECT_EQ(capture_count, 0);
}

// The table's writes are collected into one single message. After each write the buffer is
// checked; after the send the same message is checked in three places: the engine's calls, the
// human's message and the queued packet event.
TEST_F(CaptureTest, EachWriteIsStoredInCaptureFormatAndReplayedWithItsValue)
{
    startProxied();
    int human = join("Watcher");
    ASSERT_GE(human, 0);
    eng_clearCalls();
    eng_clearReceived(human);

    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas in the table cannot capture anything and each
        // holds its value in its own body.
        void (*write)(void);
        std::vector<unsigned char> bytes; /* what capture_data must hold */
        // Whether the entry carries CAPTURE_NODATA. The flag is what tells a null direction from a
        // real one of three zeros, as both store 12 zero bytes.
        bool nodata;
        const char *call; /* what the engine must receive */
    };
    // Lowest byte first, the order in which the buffer is expected to hold 32-bit values.
    auto le32 = [](uint32_t v) {
        return std::vector<unsigned char>{(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16),
                                          (unsigned char)(v >> 24)};
    };
    // The bit pattern of the float, not its rounded value: floats are expected in the buffer at
    // full width.
    auto f32 = [&](float f) {
        uint32_t u;
        memcpy(&u, &f, 4);
        return le32(u);
    };
    auto cat = [](std::initializer_list<std::vector<unsigned char>> parts) {
        std::vector<unsigned char> out;
        for (const auto &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The stored bytes decide what is replayed. 40000 is 0x9c40, stored as 40 9c and read back as
    // a signed short: 40000 - 65536 = -25536. 0x1234 keeps only 0x34, which is 52. A null string
    // stores no bytes at all, so only its flagged entry remembers it.
    std::vector<Case> cases = {
        {"char -3", [] { proxy_WriteChar(-3); }, {0xfd}, false, "WriteChar -3"},
        {"byte 200", [] { proxy_WriteByte(200); }, {200}, false, "WriteByte 200"},
        {"byte keeps the low byte", [] { proxy_WriteByte(0x1234); }, {0x34}, false, "WriteByte 52"},
        {"short -2", [] { proxy_WriteShort(-2); }, {0xfe, 0xff}, false, "WriteShort -2"},
        {"short 40000 wraps", [] { proxy_WriteShort(40000); }, {0x40, 0x9c}, false, "WriteShort -25536"},
        {"long", [] { proxy_WriteLong(-123456789); }, le32((uint32_t)-123456789), false, "WriteLong -123456789"},
        {"float", [] { proxy_WriteFloat(1.5f); }, f32(1.5f), false, "WriteFloat 1.5"},
        {"string", [] { proxy_WriteString("hello"); }, {'h', 'e', 'l', 'l', 'o', 0}, false, "WriteString hello"},
        {"null string", [] { proxy_WriteString(nullptr); }, {}, true, "WriteString (null)"},
        {"position",
         [] {
             vec3_t p = {1.5f, -2, 3};
             proxy_WritePosition(p);
         },
         cat({f32(1.5f), f32(-2), f32(3)}), false, "WritePosition 1.5 -2 3"},
        {"direction",
         [] {
             vec3_t d = {0, 0.5f, -1};
             proxy_WriteDir(d);
         },
         cat({f32(0), f32(0.5f), f32(-1)}), false, "WriteDir 0 0.5 -1"},
        {"null direction", [] { proxy_WriteDir(nullptr); }, std::vector<unsigned char>(12, 0), true,
         "WriteDir (null)"},
        {"angle", [] { proxy_WriteAngle(90.25f); }, f32(90.25f), false, "WriteAngle 90.25"},
    };

    /* a null position: 12 zero bytes with the no-data flag (not sent: the
     * engine cannot write it) */
    proxy_WriteByte(svc_nop);
    proxy_WritePosition(nullptr);
    // One command byte plus three floats of 4 bytes: 1 + 12 = 13 bytes, but only two entries,
    // since an entry stands for a write and not for a byte.
    ASSERT_EQ(capture_size, 13);
    ASSERT_EQ(capture_count, 2);
    EXPECT_EQ(capture_entries[1], (uint32_t)WT_POSITION | CAPTURE_NODATA);
    EXPECT_EQ(std::vector<unsigned char>(capture_data + 1, capture_data + 13), std::vector<unsigned char>(12, 0));
    // Drops the message unsent; otherwise its 13 bytes would open the message built below.
    clearBuffer();

    // Empties the global queue, so that its head after the multicast can only be the event of that
    // multicast.
    flushGlobalQevents();
    proxy_WriteByte(svc_nop); /* every message starts with its command byte */
    std::vector<unsigned char> expected = {svc_nop};
    std::vector<std::string> calls = {"WriteByte 6"};
    for (const Case &c : cases) {
        // The size before the write is the offset at which its bytes must start, so each case is
        // checked on its own although the message keeps growing.
        int before = capture_size;
        c.write();
        ASSERT_EQ(capture_size, before + (int)c.bytes.size()) << c.name;
        EXPECT_EQ((capture_entries[capture_count - 1] & CAPTURE_NODATA) != 0, c.nodata) << c.name;
        EXPECT_EQ(std::vector<unsigned char>(capture_data + before, capture_data + capture_size), c.bytes) << c.name;
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        calls.push_back(c.call);
    }
    // The text after << is evaluated only when the check fails, that is when the list has a first
    // element to show.
    EXPECT_TRUE(eng_calls().empty()) << "a write reached the engine before the send: " << eng_calls()[0];

    vec3_t origin = {10, 20, 30};
    // MULTICAST_ALL_R has the value 3, the last number in the expected call.
    proxy_multicast(origin, MULTICAST_ALL_R);
    calls.push_back("multicast 10 20 30 3");
    EXPECT_EQ(eng_calls(), calls);
    EXPECT_EQ(capture_size, 0);
    EXPECT_EQ(capture_count, 0);

    /* the human got one reliable message with every write in order */
    ASSERT_EQ(eng_received(human).size(), 1u);
    EXPECT_EQ(eng_received(human)[0].reliable, 1);

    /* the packet event holds the message in capture format */
    ASSERT_NE(eventq_head, nullptr);
    EXPECT_EQ(eventq_head->kind, SXM_PACKET);
    // In the global queue the data of an SXM_PACKET is a packetevent_t, which carries target and
    // origin around the packet. In a bot's own queue the same kind holds a bare packet_t.
    const packetevent_t *pe = (const packetevent_t *)eventq_head->data;
    EXPECT_EQ(pe->to, 0);
    EXPECT_EQ(pe->packet.reliable, 1);
    EXPECT_EQ(pe->origin[0], 10.0f);
    EXPECT_EQ(pe->origin[2], 30.0f);
    // 62 bytes: the command byte and 61 from the table. The null string adds none of them, the
    // null direction adds 12.
    EXPECT_EQ(std::vector<unsigned char>(pe->packet.data, pe->packet.data + expected.size()), expected);
    EXPECT_EQ(eventq_head->next, nullptr) << "one send, one event";
}

// The six kinds are numbered 0 to 5, so the target is the kind modulo 3 and the upper three are
// reliable: MULTICAST_PVS_R is 5, which gives target 2 and reliable 1.
TEST_F(CaptureTest, MulticastKindSplitsIntoTargetAndReliableAndReachesTheEngineUnchanged)
{
    startProxied();
    struct {
        multicast_t kind;
        int to, reliable;
    } cases[] = {{MULTICAST_ALL, 0, 0}, {MULTICAST_PHS, 1, 0},   {MULTICAST_PVS, 2, 0},
                 {MULTICAST_ALL_R, 0, 1}, {MULTICAST_PHS_R, 1, 1}, {MULTICAST_PVS_R, 2, 1}};
    for (const auto &c : cases) {
        // Without this the head of the queue would still be the event of the previous case.
        flushGlobalQevents();
        eng_clearCalls();
        vec3_t origin = {1, 2, 3};
        proxy_WriteByte(svc_muzzleflash);
        proxy_WriteShort(1);
        proxy_WriteByte(MZ_LOGIN);
        proxy_multicast(origin, c.kind);
        ASSERT_NE(eventq_head, nullptr) << c.kind;
        const packetevent_t *pe = (const packetevent_t *)eventq_head->data;
        EXPECT_EQ(pe->to, c.to) << c.kind;
        EXPECT_EQ(pe->packet.reliable, c.reliable) << c.kind;
        ASSERT_FALSE(eng_calls().empty());
        EXPECT_EQ(eng_calls().back(), "multicast 1 2 3 " + std::to_string((int)c.kind));
    }
    flushGlobalQevents();
}

TEST_F(CaptureTest, UnicastToAnOrdinaryBotReachesOnlyItsQueue)
{
    startProxied();
    int human = join("Alice");
    ASSERT_GE(human, 0);
    int b = addRealBot("Robo");
    ASSERT_NE(b, 0);
    frames(1);

    /* the game answers the bot's "score" with a layout unicast to it */
    eng_clearCalls();
    // Leaves the reply to "score" as the only event, which the check on ev->next below relies on.
    flushQevents(b);
    botClientCommand(b, "score");
    for (const std::string &call : eng_calls())
        EXPECT_TRUE(call.compare(0, 5, "Write") != 0 && call.compare(0, 7, "unicast") != 0)
            << "the bot's message reached the engine: " << call;
    EXPECT_EQ(capture_size, 0);
    EXPECT_EQ(capture_count, 0);

    ASSERT_NE(botQueueHead(b), nullptr);
    const qevent_t *ev = botQueueHead(b);
    EXPECT_EQ(ev->kind, SXM_PACKET);
    EXPECT_EQ(ev->next, nullptr);
    const packet_t *pk = (const packet_t *)ev->data;
    EXPECT_EQ(pk->reliable, 1);
    EXPECT_EQ(pk->data[0], svc_layout);
    // The captured string keeps its terminating zero, so it can be read as a C string right after
    // the command byte.
    std::string layout = (const char *)pk->data + 1;
    EXPECT_EQ(layout.compare(0, 9, "xv 32 yv "), 0) << layout;

    /* the human asking the same gets the same layout through the engine */
    eng_clearReceived(human);
    eng_clientCommand(human, "score");
    ASSERT_FALSE(eng_received(human).empty());
    EXPECT_EQ(eng_received(human).back().kind, MSG_LAYOUT);
    EXPECT_EQ(eng_received(human).back().text, layout);

    /* delivered to the module as the same packet */
    handbot::msgs.clear();
    // Delivers the queue directly instead of running a frame, so no new game messages mix with the
    // packet under test.
    deliverEvents();
    std::vector<handbot::Msg> got = handbot::of(b, SXM_PACKET);
    ASSERT_EQ(got.size(), 1u);
    packet_t seen;
    memcpy(&seen, got[0].bytes.data(), sizeof seen);
    EXPECT_EQ(seen.reliable, 1);
    EXPECT_EQ(seen.data[0], svc_layout);
    EXPECT_EQ(std::string((const char *)seen.data + 1), layout);
}

TEST_F(CaptureTest, UnicastReachesTheEngineOnlyForAKnownHumanOrAHostedBotInGame)
{
    startProxied();
    int human = join("Alice");
    // The slot must be 0, because the cases below use clientslots[0] and edict 1; the edict number
    // is the client slot plus 1.
    ASSERT_EQ(human, 0);
    /* a hand bot: it plays in the human's slot, which only a bot the human
     * handed his body to (be) does on a real server */
    int b = addBot(0, "Hostbot");
    struct {
        const char *name;
        int hosted, slotIngame;
        bool engine;
    } cases[] = {
        {"ordinary bot", 0, 1, false},
        {"hosted, human not in game", 1, 0, false},
        {"hosted, human in game", 1, 1, true},
    };
    // The two fields are set by hand to reach each combination. Only hosted together with a human
    // in game lets the message through to the engine, while the bot's queue must get the packet in
    // all three cases.
    for (const auto &c : cases) {
        botslots[b].hosted = c.hosted;
        clientslots[0].ingame = c.slotIngame;
        flushQevents(b);
        eng_clearCalls();
        proxy_WriteByte(svc_layout);
        proxy_WriteString("xv 0 yv 0 string hosted");
        proxy_unicast(edictOf(1), 1);
        bool sent = false;
        for (const std::string &call : eng_calls())
            if (call == "unicast 1 1")
                sent = true;
        EXPECT_EQ(sent, c.engine) << c.name;
        EXPECT_NE(botQueueHead(b), nullptr) << c.name << ": the bot must get the packet";
        EXPECT_EQ(capture_size, 0) << c.name;
    }
    // Puts the records back to an ordinary bot and a human in game before the test goes on.
    botslots[b].hosted = 0;
    clientslots[0].ingame = 1;

    /* an empty slot the proxy does not know: nothing reaches the engine */
    eng_clearCalls();
    proxy_WriteByte(svc_layout);
    proxy_WriteString("nobody");
    // Edict 4 is client slot 3, which nobody joined. The message must still be taken out of the
    // buffer, or it would become the start of the next one.
    proxy_unicast(edictOf(4), 1);
    EXPECT_TRUE(eng_calls().empty());
    EXPECT_EQ(capture_size, 0);
    EXPECT_EQ(capture_count, 0);
}

TEST_F(CaptureTest, NoPacketIsQueuedDuringTheLevelStartWaitButHumansStillGetIt)
{
    startServer({"+set", "maxclients", "8"}, PROXIED_INPROCESS);
    // The test means something only while the wait is still running, so it stops here if the wait
    // is already over.
    ASSERT_GT(level_wait, 0);
    int human = join("Alice");
    ASSERT_GE(human, 0);
    eng_clearReceived(human);
    proxy_WriteByte(svc_layout);
    proxy_WriteString("during the wait");
    // A null origin will do, as MULTICAST_ALL does not select receivers by position.
    proxy_multicast(nullptr, MULTICAST_ALL);
    EXPECT_EQ(eventq_head, nullptr);
    ASSERT_EQ(eng_received(human).size(), 1u);
    EXPECT_EQ(eng_received(human)[0].text, "during the wait");
}

TEST_F(CaptureTest, AMessageOf2047BytesFitsAndOneMoreByteEndsTheGame)
{
    startProxied();
    int b = addRealBot("Big");
    ASSERT_NE(b, 0);
    // Static, so that the lambda below can use both without capturing them. They are set again at
    // the start because statics keep their values if the test is run repeatedly in one process.
    static int extra;    /* bytes beyond the 2047 that fit */
    static int sent;
    extra = 0;
    sent = 0;
    handbot::onMessage = [](int bot, int kind, intptr_t) {
        // Writes from inside a think message, hence while a frame is running, and only once until
        // sent is reset to 0.
        if (kind != SXM_THINK || sent)
            return;
        sent = 1;
        static char text[2047];
        // 2045 characters and the terminator make 2046 bytes; with the command byte the message is
        // exactly 2047 long. The extra byte would be number 2048.
        memset(text, 'x', 2045);
        text[2045] = 0;
        proxy_WriteByte(svc_layout); /* 1 byte */
        proxy_WriteString(text);     /* 2046 bytes */
        if (extra)
            proxy_WriteByte(0);
        proxy_unicast(botslots[bot].botdata->ent, 0);
    };
    frames(1);
    ASSERT_TRUE(eng_running()) << eng_lastError();
    std::vector<handbot::Msg> got;
    // Byte 4 of the packet is the first byte of its data. The filter leaves out packets of other
    // kinds that the game sent the bot in the same frame.
    for (const handbot::Msg &m : handbot::of(b, SXM_PACKET))
        if (m.bytes[4] == svc_layout)
            got.push_back(m);
    ASSERT_EQ(got.size(), 1u);
    const packet_t *pk = (const packet_t *)got[0].bytes.data();
    EXPECT_EQ(pk->data[0], svc_layout);
    EXPECT_EQ(strlen((const char *)pk->data + 1), 2045u);
    EXPECT_EQ(pk->data[2047], 0) << "the byte after the message";

    // Arms the callback again, this time with the byte too many.
    extra = 1;
    sent = 0;
    clearConsole();
    frames(1);
    EXPECT_FALSE(eng_running());
    EXPECT_STREQ(eng_lastError(), "CreateBufferEntry - buffer overrun");
    /* the game's shutdown after the error (the bot leaving writes its logout
     * flash) must not overrun again and cut the proxy's shutdown short */
    EXPECT_NE(console().find("=== Shutdown (Sorvex) ==="), std::string::npos) << console();
}

TEST_F(CaptureTest, AnOverrunThatReturnsRecordsNothing)
{
    startProxied();
    expectFaults(); /* the error is raised outside a call into the game, so the engine returns */
    static char text[2047];
    memset(text, 'y', 2046);
    text[2046] = 0;
    proxy_WriteString(text); /* 2047 bytes: full */
    // 2046 characters plus the terminator; there is no command byte here, as the message is never
    // sent.
    ASSERT_EQ(capture_size, 2047);
    ASSERT_EQ(capture_count, 1);
    proxy_WriteByte(1);
    EXPECT_STREQ(eng_lastError(), "CreateBufferEntry - buffer overrun");
    // The refused write must leave both counters alone, otherwise a later send would replay an
    // entry that has no bytes behind it.
    EXPECT_EQ(capture_size, 2047);
    EXPECT_EQ(capture_count, 1);
    clearBuffer();

    /* writes of no data: the 2048 entries fill up before the bytes do */
    for (int i = 0; i < CAPTURE_SIZE; i++)
        proxy_WriteString(nullptr);
    // A null string uses up an entry but no byte, so the entry limit needs a check of its own: the
    // next write must be refused although the size is still 0.
    EXPECT_EQ(capture_count, CAPTURE_SIZE);
    EXPECT_EQ(capture_size, 0);
    proxy_WriteString(nullptr);
    EXPECT_EQ(capture_count, CAPTURE_SIZE);
    clearBuffer();
}
