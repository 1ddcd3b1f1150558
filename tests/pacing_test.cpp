/*
 * pacing_test.cpp -- replies paced by what a client's connection takes.
 *
 * The stand-in engine hands a client everything at once; a real one keeps
 * his reliable messages in a buffer of 1,384 bytes until it can put them
 * into a packet: only in a frame in which it sends him one (none while the
 * packets of the last ten frames hold more than his rate), and only once
 * the reliable part of the packet before was acknowledged (a lost one goes
 * again first).  ReliableLink plays that beside the stand-in: fed with
 * what the client received in each frame, it says whether his buffer
 * would have overflowed, and the server would have dropped him.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "admin.h"
#include "admin_fixture.h"

namespace {

/* A client's reliable stream as a real engine sends it. */
struct ReliableLink {
    static constexpr int BUFFER = 1384;
    int rate;
    int ackFrames;        /* frames from a packet to its acknowledgement */
    int datagram;         /* bytes of entity data a frame, counted for the rate */
    std::set<int> lost;   /* reliable packets lost (0: the first sent from `base` on) */
    int base = 0;
    int message = 0;      /* bytes waiting for a packet */
    int reliable = 0;     /* bytes sent, not acknowledged */
    unsigned ackAt = 0;   /* the frame whose send sees that acknowledgement */
    int sizes[10] = {};   /* the packets of the last ten frames */
    int sends = 0;
    int peak = 0;
    bool overflowed = false;

    void add(int bytes)
    {
        message += bytes;
        peak = std::max(peak, message);
        overflowed |= message > BUFFER;
    }
    /* the engine's send at the end of frame f */
    void send(unsigned f)
    {
        if (reliable && f >= ackAt)
            reliable = 0;
        int total = 0;
        for (int s : sizes)
            total += s;
        if (total > rate) {
            sizes[f % 10] = 0;
            return;
        }
        if (!reliable && message) {
            reliable = message;
            message = 0;
            /* a lost one goes again once a later packet is acknowledged */
            ackAt = f + ackFrames + (lost.count(sends - base) ? ackFrames + 1 : 0);
            sends++;
        }
        sizes[f % 10] = datagram;
    }
};

/* bytes a message takes on the reliable stream */
int streamBytes(const eng_msg_t &m)
{
    if (m.kind == MSG_PRINT)
        return (int)m.text.size() + 3;
    if (m.kind == MSG_CENTERPRINT)
        return (int)m.text.size() + 2;
    int n = 0;
    for (const std::string &w : m.writes) {
        if (w.rfind("string ", 0) == 0)
            n += (int)w.size() - 7 + 1;
        else if (w.rfind("short", 0) == 0)
            n += 2;
        else if (w.rfind("long", 0) == 0 || w.rfind("float", 0) == 0)
            n += 4;
        else if (w.rfind("pos", 0) == 0)
            n += 6;
        else
            n += 1;
    }
    return n;
}

struct Case {
    const char *name;
    const char *rate;  /* userinfo rate, "" for none */
    int ping;          /* ms, as the engine reports it */
    int datagram;      /* entity bytes a frame */
    std::set<int> lost;
    bool admin;
    std::vector<std::string> commands; /* in one frame */
    const char *reply;                 /* the start of each counted reply line */
    int replies;                       /* lines expected (heard or told left out) */
};

std::string removeNames(int n)
{
    std::string line = "@remove";
    for (int i = 1; i <= n; i++)
        line += " n" + std::to_string(i);
    return line;
}

std::vector<std::string> times(int n, const std::string &line)
{
    return std::vector<std::string>((size_t)n, line);
}

void PrintTo(const Case &k, std::ostream *os)
{
    *os << k.name;
}

class PacingTest : public AdminTest, public ::testing::WithParamInterface<Case> {
  protected:
    /* the frames that pass, each fed to the link as the engine sends it */
    void run(int c, ReliableLink &link, int n)
    {
        for (int i = 0; i < n; i++) {
            unsigned f = eng_frameCount();
            frames(1);
            const std::vector<eng_msg_t> &got = eng_received(c);
            for (; seen_ < got.size(); seen_++)
                if (got[seen_].reliable)
                    link.add(streamBytes(got[seen_]));
            link.send(f);
        }
    }
    size_t seen_ = 0;
};

/* Sixty bots, a player, a burst of replies: the link never overflows, and
 * every reply is heard or counted among those left out. */
TEST_P(PacingTest, RepliesNeverOverflowTheClientsBuffer)
{
    const Case &k = GetParam();
    startDedicated("secret", {"+set", "maxclients", "64"});
    sv("@add * 60");
    for (int i = 0; i < 2000 && botCount() != 60; i++)
        frames(1);
    ASSERT_EQ(botCount(), 60);
    std::string extra = *k.rate ? std::string("\\rate\\") + k.rate : "";
    int c = join("Asker", extra);
    ASSERT_GE(c, 0);
    eng_setPing(c, k.ping);
    if (k.admin)
        say(c, "sorvex secret");
    seen_ = eng_received(c).size();
    ReliableLink link{replyRate(eng_clientUserinfo(c)), std::max(1, (k.ping + 99) / 100), k.datagram, k.lost};
    run(c, link, 30); /* the rate window fills as in play */
    eng_clearReceived(c);
    seen_ = 0;
    link.base = link.sends;

    for (const std::string &line : k.commands)
        say(c, line);
    run(c, link, 300);

    EXPECT_FALSE(link.overflowed) << "his buffer reached " << link.peak << " bytes";
    std::string heard = eng_printed(c);
    int lines = 0, told = 0;
    for (size_t at = heard.find(k.reply); at != std::string::npos; at = heard.find(k.reply, at + 1))
        if (at == 0 || heard[at - 1] == '\n')
            lines++;
    for (size_t at = heard.find("\n("); at != std::string::npos; at = heard.find("\n(", at + 1))
        told += atoi(heard.c_str() + at + 2);
    if (heard.rfind("(", 0) == 0)
        told += atoi(heard.c_str() + 1);
    EXPECT_EQ(lines + told, k.replies) << "heard " << lines << ", told left out " << told;
    EXPECT_NE(eng_clientState(c), ENG_CS_FREE);
}

/* clang-format off */
const Case cases[] = {
    /* no rate: the engine gives 5,000, and sixty players in sight fill it */
    {"SevenBotListsWithoutRate", "", 50, 700, {}, false, times(7, "bots"), "60 bots\n", 7},
    {"RemoveOf79NamesAtRate5000", "5000", 50, 900, {}, true, {removeNames(79)}, "no such bot - n", 79},
    /* replies of 1,000 bytes a frame overflow while one packet waits for its acknowledgement */
    {"TwoRemovesOnASlowLink", "15000", 250, 500, {}, true, times(2, removeNames(79)), "no such bot - n", 158},
    {"TwoRemovesAtRate15000WithLostPackets", "15000", 50, 700, {0, 2}, true, times(2, removeNames(79)),
     "no such bot - n", 158},
    {"BotListsAtRate15000WithALostPacket", "15000", 50, 700, {1}, false, times(7, "bots"), "60 bots\n", 7},
};
/* clang-format on */

INSTANTIATE_TEST_SUITE_P(Links, PacingTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

/* The rate a client gets, as the engine gives it: 5,000 without one, and
 * within 100 and 15,000. */
TEST(ReplyRate, AsTheEngineGivesIt)
{
    struct {
        const char *userinfo;
        int rate;
    } rows[] = {
        {"\\name\\a", 5000},           {"\\name\\a\\rate\\", 5000},     {"\\name\\a\\rate\\8000", 8000},
        {"\\name\\a\\rate\\25000", 15000}, {"\\name\\a\\rate\\0", 100}, {"\\name\\a\\rate\\abc", 100},
        {"\\rate\\-5\\name\\a", 100},
    };
    for (const auto &r : rows)
        EXPECT_EQ(replyRate(r.userinfo), r.rate) << r.userinfo;
}

}  // namespace

namespace {

class LongReplyTest : public AdminTest {};

/* A reply longer than a print can carry (the engine formats a print into
 * 1,024 bytes) comes in pieces that each fit one, and whole. */
TEST_F(LongReplyTest, ALongLineComesInPiecesThatFitAPrint)
{
    startDedicated();
    int c = join("Asker");
    ASSERT_GE(c, 0);
    std::string word(1900, 'w');
    say(c, "be " + word);
    frames(20);
    std::string heard;
    for (const eng_msg_t &m : eng_received(c)) {
        if (m.kind != MSG_PRINT)
            continue;
        EXPECT_LE(m.text.size(), 1023u);
        heard += m.text;
    }
    EXPECT_NE(heard.find(word), std::string::npos) << heard.size() << " bytes heard";
}

}  // namespace
