/*
 * events_test.cpp -- the event queues and their delivery: the order of a
 * bot's messages, the visibility tests with the engine's rooms, the link
 * tracking, the prints' routing, the level start wait and the memory the
 * queues hold.
 */
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "configstrings.h"
#include "handbot.h"

namespace {

/* the bots that received a message of the kind */
std::set<int> receivers(int kind)
{
    // A set drops repeats and order: a bot that got the same kind twice counts once, so tests that
    // need the number of messages use handbot::of instead.
    std::set<int> out;
    for (const handbot::Msg &m : handbot::msgs)
        if (m.kind == kind)
            out.insert(m.bot);
    return out;
}

// Writes the entity state's origin and nothing else. The entity is not linked again, so absmin and
// absmax keep their old values.
void setOrigin(edict_t *e, float x, float y, float z)
{
    e->s.origin[0] = x;
    e->s.origin[1] = y;
    e->s.origin[2] = z;
}

// Takes the low corner, then the high corner. The result is the room number that eng_roomsHear
// takes.
int addRoom(float x0, float y0, float z0, float x1, float y1, float z1)
{
    const float mins[3] = {x0, y0, z0}, maxs[3] = {x1, y1, z1};
    return eng_addRoom(mins, maxs);
}

/* the first game entity (beyond the clients) for which pred holds */
template <class P> edict_t *findEntity(P pred)
{
    // Entity 0 is the world and the players' bodies follow it, so with 8 clients the search starts
    // at 9. Free slots are skipped before pred sees them.
    for (int n = maxClients() + 1; n < game_export->num_edicts; n++) {
        edict_t *e = edictOf(n);
        if (e->inuse && pred(e))
            return e;
    }
    // Callers must check for null before they use the entity.
    return nullptr;
}

// Finds the first entity drawn with a brush model of the map: the name of such a model starts with
// '*'. The range test on mi comes first because it guards the index into configstrings; 0 means no
// model.
edict_t *findDoor(void)
{
    return findEntity([](edict_t *e) {
        int mi = e->s.modelindex;
        return mi > 0 && mi < MAX_MODELS && configstrings[CS_MODELS + mi][0] == '*';
    });
}

edict_t *findItem(void)
{
    /* the map's item_health stands at 256 256 16 */
    return findEntity([](edict_t *e) { return e->s.origin[0] == 256 && e->s.origin[1] == 256; });
}

// Compares data by address, not by content. This suits link and unlink events, whose data is the
// entity itself. An empty queue gives 0.
int countQueued(const qevent_t *q, int kind, const void *data)
{
    int n = 0;
    for (; q; q = q->next)
        if (q->kind == kind && q->data == data)
            n++;
    return n;
}

} // namespace

class EventsTest : public HandBotTest {};

// The events are made in an order that differs from the expected one: the broadcast is queued
// before the print to b2. A delivery that merely followed the time of queueing would fail here.
TEST_F(EventsTest, StatusThenOwnQueueThenGlobalEventsEachReportedOnce)
{
    startProxied();
    int b1 = addRealBot("First");
    int b2 = addRealBot("Second");
    ASSERT_TRUE(b1 && b2);
    // Joining may leave events behind. The queues must be empty before the blocks are counted
    // below, or the later comparison with held would count blocks freed for older events.
    flushQevents(b1);
    flushQevents(b2);
    flushGlobalQevents();
    handbot::msgs.clear();
    int held = eng_tagBlocks(TAG_SORVEX);

    /* as during the game's frame: a global print first, then one to b2 */
    proxy_bprintf(PRINT_HIGH, "to everybody\n");
    // Only b2 gets a print of its own; b1 stays without one, to show that own queues are not mixed
    // up.
    proxy_cprintf(botEnt(b2), PRINT_HIGH, "to the second\n");
    gclient_t *cl = botEnt(b2)->client;
    // The change is relative, so the value differs from the last reported one whatever health the
    // bot has. That difference is what brings the status message.
    cl->ps.stats[STAT_HEALTH] = (short)(cl->ps.stats[STAT_HEALTH] - 7);
    cl->ps.pmove.pm_type = PM_DEAD;

    /* a module that changes its info inside the callback hears of it in
     * the same pass, before the global events */
    handbot::onMessage = [](int bot, int kind, intptr_t) {
        // Reacting to the print alone keeps this to one change of info, since a single such print
        // is queued.
        if (kind == SXM_CPRINTF)
            api_info_set(INFO_USER, "skin", "female/athena");
    };
    deliverEvents();

    std::vector<int> second = handbot::kinds(b2);
    std::vector<int> expected = {SXM_STATUSBAR, SXM_MOVETYPE, SXM_CPRINTF, SXM_USERINFO, SXM_BPRINTF};
    // More messages may follow, so the first five alone are compared. The size check keeps begin()
    // + 5 within the vector.
    ASSERT_GE(second.size(), expected.size());
    EXPECT_EQ(std::vector<int>(second.begin(), second.begin() + 5), expected);
    EXPECT_EQ(handbot::of(b2, SXM_MOVETYPE).at(0).value, PM_DEAD);
    EXPECT_EQ(handbot::of(b2, SXM_CPRINTF).at(0).text, "to the second\n");
    // The bot that is current inside the callback must be the receiver, because api calls made
    // there, such as api_info_set above, name no bot.
    EXPECT_EQ(handbot::of(b2, SXM_CPRINTF).at(0).current, b2);
    // Nothing of b1's own changed, so the broadcast is the first thing it hears.
    EXPECT_EQ(handbot::kinds(b1).at(0), SXM_BPRINTF);
    EXPECT_TRUE(handbot::of(b1, SXM_CPRINTF).empty());

    /* every bot's own pass comes before the global queue */
    size_t lastOwn = 0, firstGlobal = handbot::msgs.size();
    // Finds the last own message and the first broadcast over both bots. With b2's four own
    // messages at 0 to 3, the first broadcast can stand at 4 at the earliest, and 3 < 4 holds.
    // firstGlobal starts past the end, so any broadcast lowers it.
    for (size_t i = 0; i < handbot::msgs.size(); i++) {
        int k = handbot::msgs[i].kind;
        if (k == SXM_CPRINTF || k == SXM_USERINFO || k == SXM_STATUSBAR || k == SXM_MOVETYPE)
            lastOwn = i;
        if (k == SXM_BPRINTF && i < firstGlobal)
            firstGlobal = i;
    }
    EXPECT_LT(lastOwn, firstGlobal);
    EXPECT_EQ(botQueueHead(b2), nullptr);
    EXPECT_EQ(eventq_head, nullptr);
    EXPECT_EQ(eventq_tail, nullptr);
    EXPECT_EQ(eng_tagBlocks(TAG_SORVEX), held) << "every delivered event and its copy are freed";
    /* the emptied queue takes the next event at its head */
    addQevent(b2, SXM_CPRINTF, nullptr, 0);
    // A record without data is queued too. The null next shows that no stale tail from the emptied
    // queue was linked in.
    ASSERT_NE(botQueueHead(b2), nullptr);
    EXPECT_EQ(botQueueHead(b2)->next, nullptr);
    flushQevents(b2);

    /* nothing changed since: no second report */
    handbot::onMessage = nullptr;
    // The callback is removed first, or it could change the info again. An empty list then shows
    // that the first pass stored the status and movement type it reported.
    handbot::msgs.clear();
    deliverEvents();
    EXPECT_TRUE(handbot::msgs.empty());
    cl->ps.pmove.pm_type = PM_NORMAL;
}

// Each bot stands in a room of its own: A and B hear but do not see each other, and C is cut off
// from both. A PVS test thus reaches one room, a PHS test from A reaches two, and no test at all
// reaches three, so the set of receivers tells which test was used.
TEST_F(EventsTest, PacketsAndSoundsPassTheVisibilityTestOfTheirKind)
{
    startProxied();
    int a = addRealBot("InA");
    int b = addRealBot("InB");
    int c = addRealBot("InC");
    ASSERT_TRUE(a && b && c);
    int roomA = addRoom(-100, -100, -100, 100, 100, 100);
    int roomB = addRoom(400, -100, -100, 600, 100, 100);
    addRoom(1000, -100, -100, 1200, 100, 100);
    eng_roomsHear(roomA, roomB);
    setOrigin(botEnt(a), 0, 0, 0);
    setOrigin(botEnt(b), 500, 0, 0);
    setOrigin(botEnt(c), 1100, 0, 0);
    // The source is a's own body, so a sound without a position starts in room A.
    edict_t *soundSource = botEnt(a);

    // The send functions are plain pointers and cannot capture locals, so the sound source is
    // handed to them as an argument.
    struct Case {
        const char *name;
        void (*send)(edict_t *src);
        int kind;
        std::set<int> bots; /* 1 = a, 2 = b, 3 = c */
    };
    Case cases[] = {
        {"multicast all", [](edict_t *) {
             // The point lies in room C, which a and b neither see nor hear, yet they must get the
             // packet.
             vec3_t o = {1100, 0, 0};
             proxy_WriteByte(svc_nop);
             proxy_multicast(o, MULTICAST_ALL);
         }, SXM_PACKET, {1, 2, 3}},
        {"multicast pvs", [](edict_t *) {
             // x = 10 lies in room A, which spans -100 to 100. The next case uses the same point,
             // so b's appearance there comes from the PHS alone.
             vec3_t o = {10, 0, 0};
             proxy_WriteByte(svc_nop);
             proxy_multicast(o, MULTICAST_PVS);
         }, SXM_PACKET, {1}},
        {"multicast phs", [](edict_t *) {
             vec3_t o = {10, 0, 0};
             proxy_WriteByte(svc_nop);
             proxy_multicast(o, MULTICAST_PHS);
         }, SXM_PACKET, {1, 2}},
        {"multicast pvs reliable", [](edict_t *) {
             // x = 550 lies in room B (400 to 600). Room A hears B but does not see it, so a gets
             // nothing.
             vec3_t o = {550, 0, 0};
             proxy_WriteByte(svc_nop);
             proxy_multicast(o, MULTICAST_PVS_R);
         }, SXM_PACKET, {2}},
        {"multicast phs from a room nobody hears", [](edict_t *) {
             vec3_t o = {1150, 0, 0};
             proxy_WriteByte(svc_nop);
             proxy_multicast(o, MULTICAST_PHS_R);
         }, SXM_PACKET, {3}},
        {"sound, normal attenuation", [](edict_t *src) { proxy_sound(src, CHAN_WEAPON, 1, 1, ATTN_NORM, 0); },
         SXM_SOUND, {1, 2}},
        {"sound, no attenuation", [](edict_t *src) { proxy_sound(src, CHAN_WEAPON, 1, 1, ATTN_NONE, 0); },
         SXM_SOUND, {1, 2, 3}},
        {"sound, no PHS test", [](edict_t *src) {
             // The flag must win over the attenuation, which would otherwise call for the test.
             proxy_sound(src, CHAN_VOICE | CHAN_NO_PHS_ADD, 1, 1, ATTN_STATIC, 0);
         }, SXM_SOUND, {1, 2, 3}},
        {"positioned sound", [](edict_t *src) {
             // The given point is in room C while the source stands in room A. That c alone hears
             // it shows that the point decides, not the entity.
             vec3_t o = {1100, 50, 0};
             proxy_positioned_sound(o, src, CHAN_ITEM, 2, 1, ATTN_NORM, 0);
         }, SXM_POSITIONEDSOUND, {3}},
        {"positioned sound, no attenuation", [](edict_t *src) {
             vec3_t o = {1100, 50, 0};
             proxy_positioned_sound(o, src, CHAN_ITEM, 2, 1, ATTN_NONE, 0);
         }, SXM_POSITIONEDSOUND, {1, 2, 3}},
    };
    // Turns the 1, 2, 3 of the table into the real bot numbers, which are known only at run time.
    // Index 0 is a filler.
    int num[4] = {0, a, b, c};
    for (const Case &cs : cases) {
        // Leftovers of the previous case would otherwise count as receivers in this one.
        flushGlobalQevents();
        handbot::msgs.clear();
        cs.send(soundSource);
        deliverEvents();
        std::set<int> want;
        for (int i : cs.bots)
            want.insert(num[i]);
        EXPECT_EQ(receivers(cs.kind), want) << cs.name;
    }

    /* the packet argument is the packet_t of the multicast record */
    flushGlobalQevents();
    handbot::msgs.clear();
    vec3_t o = {0, 0, 0};
    // A byte, a short and a byte make four bytes: the short fills data[1] and data[2] with its low
    // byte first, so 5 is read at data[1] and the login flash at data[3].
    proxy_WriteByte(svc_muzzleflash);
    proxy_WriteShort(5);
    proxy_WriteByte(MZ_LOGIN);
    proxy_multicast(o, MULTICAST_PVS_R);
    deliverEvents();
    std::vector<handbot::Msg> got = handbot::of(a, SXM_PACKET);
    ASSERT_EQ(got.size(), 1u);
    // pk points into the bytes held by got, so it is good only as long as got is left alone.
    const packet_t *pk = (const packet_t *)got[0].bytes.data();
    EXPECT_EQ(pk->reliable, 1);
    EXPECT_EQ(pk->data[0], svc_muzzleflash);
    EXPECT_EQ(pk->data[1], 5);
    EXPECT_EQ(pk->data[3], MZ_LOGIN);

    /* the positioned sound's record carries its origin and arguments */
    flushGlobalQevents();
    handbot::msgs.clear();
    vec3_t so = {1, 2, 3};
    // 0.5 and 0.25 have exact float values, so the checks below can compare for equality.
    proxy_positioned_sound(so, soundSource, CHAN_ITEM, 9, 0.5f, ATTN_NONE, 0.25f);
    deliverEvents();
    std::vector<handbot::Msg> snd = handbot::of(a, SXM_POSITIONEDSOUND);
    ASSERT_EQ(snd.size(), 1u);
    const soundevent_t *se = (const soundevent_t *)snd[0].bytes.data();
    EXPECT_EQ(se->origin[1], 2.0f);
    EXPECT_EQ(se->ent, soundSource);
    EXPECT_EQ(se->channel, CHAN_ITEM);
    EXPECT_EQ(se->soundindex, 9);
    EXPECT_EQ(se->volume, 0.5f);
    EXPECT_EQ(se->timeofs, 0.25f);
}

// A bot stands at the door's middle and another at its origin, each in a small room. Whichever bot
// receives the events shows which point the visibility test took.
TEST_F(EventsTest, ABrushModelIsSeenFromTheMiddleOfItsBounds)
{
    startProxied();
    /* the bots first: the door moves while frames run */
    int atMiddle = addRealBot("AtMiddle");
    int atOrigin = addRealBot("AtOrigin");
    ASSERT_TRUE(atMiddle && atOrigin);
    edict_t *door = findDoor();
    ASSERT_NE(door, nullptr) << "the map has a door";
    float mid[3], org[3];
    for (int i = 0; i < 3; i++) {
        mid[i] = (door->absmin[i] + door->absmax[i]) * 0.5f;
        org[i] = door->s.origin[i];
    }
    // A sum above 100 over two axes means that one of them differs by more than 50. Each room
    // reaches 20 to either side, so 40 is the most at which they could touch, and the two rooms
    // cannot overlap.
    ASSERT_GT(fabsf(mid[0] - org[0]) + fabsf(mid[1] - org[1]), 100.0f) << "the door's origin is not its middle";
    addRoom(mid[0] - 20, mid[1] - 20, mid[2] - 20, mid[0] + 20, mid[1] + 20, mid[2] + 20);
    addRoom(org[0] - 20, org[1] - 20, org[2] - 20, org[0] + 20, org[1] + 20, org[2] + 20);
    setOrigin(botEnt(atMiddle), mid[0], mid[1], mid[2]);
    setOrigin(botEnt(atOrigin), org[0], org[1], org[2]);

    /* the door goes away in one frame and comes back in the next */
    flushGlobalQevents();
    handbot::msgs.clear();
    // The frame number is raised by hand, without running a game frame: the door stays where it
    // was measured, and the unlink and the link below still fall into different frames.
    framenum++;
    proxy_unlinkentity(door);
    // The door is already unlinked when it makes the sound, and the sound must still be placed at
    // the middle of its bounds.
    proxy_sound(door, CHAN_VOICE, 1, 1, ATTN_NORM, 0);
    deliverEvents();
    EXPECT_EQ(receivers(SXM_UNLINK), std::set<int>{atMiddle});
    EXPECT_EQ(receivers(SXM_SOUND), std::set<int>{atMiddle});
    int n = edictNum(door);
    EXPECT_EQ(entlinks[n].origin[0], mid[0]) << "the unlink keeps the middle of the bounds";

    handbot::msgs.clear();
    framenum++;
    proxy_linkentity(door);
    deliverEvents();
    EXPECT_EQ(receivers(SXM_LINK), std::set<int>{atMiddle});
    // The value of a link message is the entity's number.
    EXPECT_EQ(handbot::of(atMiddle, SXM_LINK).at(0).value, n);
    EXPECT_EQ(entlinks[n].reported, 0) << "cleared after delivery";
}

// The calls are made from inside the bot's think, so that events are queued while a real frame
// runs. The queue is counted at that moment, and the delivered messages are compared at the end.
TEST_F(EventsTest, LinkAndUnlinkInOneFrameGiveOneLinkEventThatIsNotDelivered)
{
    startProxied();
    edict_t *item = findItem();
    ASSERT_NE(item, nullptr) << "the map has an item";
    // The callback captures nothing, so it reaches these through static storage. They outlive the
    // test and are therefore set anew on each run.
    static edict_t *target;
    static int step, linksQueued, unlinksQueued;
    target = item;
    step = 0;
    // -1 differs from any real count, so a callback that never ran cannot pass for an empty queue.
    linksQueued = unlinksQueued = -1;
    int b = addRealBot("Watcher");
    ASSERT_NE(b, 0);
    int n = edictNum(item);
    ASSERT_TRUE(entlinks[n].linked) << "spawned items are linked";

    /* what the bot does while it thinks, frame by frame */
    handbot::onMessage = [](int, int kind, intptr_t) {
        if (kind != SXM_THINK)
            return;
        // One watcher thinks once a frame, so step counts frames. From 3 on no case matches and
        // the item is left alone.
        switch (step++) {
        case 0: /* gone in this frame: one unlink event */
            proxy_unlinkentity(target);
            break;
        // The link queues its event, and the unlink after it adds none. At delivery the item is
        // gone again, so the queued link is dropped and the bot hears nothing in this frame.
        case 1: /* back and gone again in one frame */
            proxy_linkentity(target);
            proxy_unlinkentity(target);
            linksQueued = countQueued(eventq_head, SXM_LINK, target);
            unlinksQueued = countQueued(eventq_head, SXM_UNLINK, target);
            break;
        // The second call finds the link already noted for this frame and queues nothing more.
        case 2: /* back, linked twice in one frame */
            proxy_linkentity(target);
            proxy_linkentity(target);
            linksQueued = countQueued(eventq_head, SXM_LINK, target);
            break;
        }
    };
    handbot::msgs.clear();
    // The number of the frame about to run, so that the list below counts from 0: if framenum is
    // 40, first is 41 and a message of frame 43 becomes "link 2".
    unsigned first = framenum + 1;
    frames(1);
    frames(1);
    EXPECT_EQ(linksQueued, 1);
    EXPECT_EQ(unlinksQueued, 0);
    frames(1);
    EXPECT_EQ(linksQueued, 1) << "one link event per frame";
    // A fourth frame without any change would bring to light an event delivered late or twice.
    frames(1);
    handbot::onMessage = nullptr;

    std::vector<std::string> seen;
    // Other entities link and unlink during these frames as well; the number test keeps the item's
    // messages only.
    for (const handbot::Msg &m : handbot::msgs)
        if ((m.kind == SXM_LINK || m.kind == SXM_UNLINK) && m.value == n)
            seen.push_back((m.kind == SXM_LINK ? "link " : "unlink ") + std::to_string(m.frame - first));
    // Frame 1 is missing from the list: that is the frame whose link was dropped.
    EXPECT_EQ(seen, (std::vector<std::string>{"unlink 0", "link 2"}));
    EXPECT_TRUE(entlinks[n].linked);
    EXPECT_EQ(entlinks[n].reported, 0);
    EXPECT_TRUE(api_islinked(item));
    (void)b;
}

TEST_F(EventsTest, PrintsGoToTheBotTheHumanOrTheConsoleAndKeepTheirText)
{
    startProxied();
    int human = join("Alice");
    ASSERT_EQ(human, 0);
    int other = join("Bob");
    ASSERT_EQ(other, 1);
    int bot = addRealBot("Robo");
    // An entity's number is the client number plus one, so this bot is edictOf(8) in the table,
    // and Bob, client 1, is edictOf(2).
    ASSERT_EQ(botslots[bot].clientnum, 7);
    /* a hand bot in Bob's slot, as a bot Bob handed his body to plays */
    int hosted = addBot(1, "Rider");
    // With the flag set, a print to this body has two receivers: the bot's queue and Bob's own
    // client.
    botslots[hosted].hosted = 1;

    struct Case {
        const char *name;
        edict_t *ent;
        int botQueue;  /* bot whose queue must get the print, 0 none */
        int client;    /* engine client that must receive it, -1 none */
    };
    Case cases[] = {
        {"ordinary bot", edictOf(8), bot, -1},
        {"bot in a human's slot", edictOf(2), hosted, other},
        {"human", edictOf(1), 0, human},
    };
    // The text is full of conversions and is passed as an argument. If a later step used the
    // finished text as a format, it would read arguments that do not exist, and %n would even
    // write through one.
    const char *text = "100% %s %n sure\n";
    for (const Case &c : cases) {
        for (int k = 0; k < 2; k++) {
            bool center = k == 1;
            flushQevents(bot);
            flushQevents(hosted);
            eng_clearReceived(human);
            eng_clearReceived(other);
            if (center)
                proxy_centerprintf(c.ent, "%s", text);
            else
                proxy_cprintf(c.ent, PRINT_HIGH, "%s", text);
            std::string what = std::string(c.name) + (center ? " (centre)" : "");
            for (int b : {bot, hosted}) {
                const qevent_t *ev = botQueueHead(b);
                // Bot numbers start above 0, so for the human's row both queues must be empty.
                if (b != c.botQueue) {
                    EXPECT_EQ(ev, nullptr) << what;
                    continue;
                }
                ASSERT_NE(ev, nullptr) << what;
                EXPECT_EQ(ev->kind, center ? SXM_CENTERPRINTF : SXM_CPRINTF) << what;
                const printevent_t *pe = (const printevent_t *)ev->data;
                // A centre print has no level, so its record carries -1.
                EXPECT_EQ(pe->level, center ? -1 : PRINT_HIGH) << what;
                EXPECT_STREQ(pe->text, text) << what;
            }
            for (int cl : {human, other}) {
                const auto &got = eng_received(cl);
                if (cl != c.client) {
                    EXPECT_TRUE(got.empty()) << what;
                    continue;
                }
                ASSERT_EQ(got.size(), 1u) << what;
                EXPECT_EQ(got[0].kind, center ? MSG_CENTERPRINT : MSG_PRINT) << what;
                EXPECT_EQ(got[0].text, text) << what;
            }
        }
    }

    /* the console: the engine only */
    eng_clearCalls();
    // A null entity stands for the console; the 2 in the logged call is PRINT_HIGH.
    proxy_cprintf(nullptr, PRINT_HIGH, "%s", "console 50%\n");
    EXPECT_EQ(eng_calls(), std::vector<std::string>{"cprintf null 2 console 50%\n"});

    /* a broadcast: everybody, and the global queue, with the text formatted once */
    flushGlobalQevents();
    eng_clearReceived(human);
    // The percent signs sit in an argument, so both of "%%" must survive. A second formatting
    // would shrink them to one and look for a number for %d.
    proxy_bprintf(PRINT_CHAT, "%s: %s\n", "Alice", "50%% off %d");
    ASSERT_NE(eventq_head, nullptr);
    EXPECT_STREQ(((const printevent_t *)eventq_head->data)->text, "Alice: 50%% off %d\n");
    ASSERT_EQ(eng_received(human).size(), 1u);
    EXPECT_EQ(eng_received(human)[0].text, "Alice: 50%% off %d\n");

    /* long prints are cut to 1023 characters, for the bot and the engine */
    std::string longText(1500, 'z');
    flushQevents(hosted);
    eng_clearReceived(other);
    proxy_cprintf(edictOf(2), PRINT_HIGH, "%s", longText.c_str());
    ASSERT_NE(botQueueHead(hosted), nullptr);
    EXPECT_EQ(strlen(((const printevent_t *)botQueueHead(hosted)->data)->text), 1023u);
    ASSERT_EQ(eng_received(other).size(), 1u);
    EXPECT_EQ(eng_received(other)[0].text.size(), 1023u);
    // The flag was set by hand above, so it is taken back by hand before the fixture cleans up.
    botslots[hosted].hosted = 0;
}

// Every kind of event is tried while level_wait is above 0. The engine must still do its work, but
// neither queue may take a record.
TEST_F(EventsTest, NothingIsQueuedDuringTheLevelStartWait)
{
    // startServer is used in place of startProxied because the test needs the server while the
    // wait is still running, which the next line checks.
    startServer({"+set", "maxclients", "8"}, PROXIED_INPROCESS);
    ASSERT_GT(level_wait, 0);
    /* a hand bot: "@add" during the wait waits too */
    int b = addBot(7, "Early");
    edict_t *item = findItem();
    ASSERT_NE(item, nullptr);
    flushQevents(b);
    flushGlobalQevents();
    eng_clearCalls();

    proxy_bprintf(PRINT_HIGH, "early\n");
    proxy_cprintf(botEnt(b), PRINT_HIGH, "early to the bot\n");
    proxy_centerprintf(botEnt(b), "early centre\n");
    proxy_sound(item, CHAN_ITEM, 1, 1, ATTN_NONE, 0);
    proxy_unlinkentity(item);
    // Puts the link into another frame than the unlink, so its absence from the queue cannot come
    // from the rule of one event per frame.
    framenum++;
    proxy_linkentity(item);
    proxy_WriteByte(svc_nop);
    proxy_unicast(botEnt(b), 1);
    EXPECT_EQ(eventq_head, nullptr);
    EXPECT_EQ(botQueueHead(b), nullptr);
    /* the engine services still ran */
    EXPECT_EQ(eng_calls().at(0), "bprintf 2 early\n");
    EXPECT_TRUE(eng_isLinked(item));

    /* once the wait is over, the bot hears nothing of it */
    handbot::msgs.clear();
    // The limit of 200 frames ends the loop even if the wait never runs out; the check after it
    // then fails.
    for (int i = 0; i < 200 && level_wait != 0; i++)
        frames(1);
    ASSERT_EQ(level_wait, 0);
    frames(1);
    // The three prints above all begin with "early", so the first five characters are enough to
    // recognise them.
    for (const handbot::Msg &m : handbot::msgs)
        EXPECT_TRUE(m.text.compare(0, 5, "early") != 0) << m.text;
    EXPECT_FALSE(handbot::of(b, SXM_THINK).empty()) << "the bot is served after the wait";
}

namespace {
/* the proxy's blocks held when the game's own Shutdown is entered: the
 * library goes after it, so what the proxy still held then would leak */
int blocksAtGameShutdown;
void (*gameShutdown)(void);
// Counts before it passes the call on, because the game's own Shutdown may free blocks and would
// blur the number.
void recordShutdown(void)
{
    blocksAtGameShutdown = eng_tagBlocks(TAG_SORVEX);
    gameShutdown();
}
// Call it once after each start and before eng_quit. A second call on the same start would save
// recordShutdown as the game's function, and it would then call itself without end.
void hookShutdown(void)
{
    blocksAtGameShutdown = -1;
    gameShutdown = game_export_saved.Shutdown;
    game_export_saved.Shutdown = recordShutdown;
}
} // namespace

// Two runs are compared: the first gives the number of blocks the game itself holds at its
// shutdown, the second quits with bots in play and full queues. Equal numbers mean that the proxy
// released its records first.
TEST_F(EventsTest, QueuedRecordsAreFreedBeforeTheGameShutsDown)
{
    /* the game's own blocks, with no bot and nothing queued */
    startProxied();
    hookShutdown();
    eng_quit();
    int gameOwn = blocksAtGameShutdown;
    // A value of -1 would mean that the hook was never reached, and the comparison at the end
    // would prove nothing.
    ASSERT_GE(gameOwn, 0);

    startProxied();
    hookShutdown();
    int b1 = addRealBot("One", "default", 500);
    int b2 = addRealBot("Two");
    ASSERT_TRUE(b1 && b2);
    int before = eng_tagBlocks(TAG_SORVEX);

    /* own events with their copies, global events, queued commands and movements */
    proxy_cprintf(botEnt(b1), PRINT_HIGH, "waiting\n");
    proxy_centerprintf(botEnt(b2), "waiting\n");
    proxy_WriteByte(svc_nop);
    proxy_unicast(botEnt(b2), 0);
    proxy_bprintf(PRINT_HIGH, "global\n");
    // The api calls below name no bot and act on the selected one, so the selection decides whose
    // queue they fill.
    selectBot(b1);
    api_ClientCommand("inven");
    botmove_t mv;
    memset(&mv, 0, sizeof mv);
    api_ClientThink(&mv);
    selectBot(b2);
    EXPECT_EQ(api_mprintf(MPRINT_SAY, "hello world"), 30);
    selectBot(0);
    // Four events with a copy each make 8 blocks; the command, the movement and the say add at
    // least one each, which gives 11. Without this check the test could pass with nothing queued.
    EXPECT_GE(eng_tagBlocks(TAG_SORVEX), before + 11);

    // Drops the output of the first run and of the start, so that the search below sees only what
    // this quit prints.
    clearConsole();
    eng_quit();
    EXPECT_EQ(blocksAtGameShutdown, gameOwn);
    EXPECT_EQ(console().find("blocks still held under tag 5358"), std::string::npos) << console();
}
