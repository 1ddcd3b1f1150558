/*
 * replies_test.cpp -- real-engine scenarios (scenario numbers: see real_fixture.h).
 *
 * Long replies to a player on a server with many bots: the engine keeps a
 * client's reliable messages until the packet before is acknowledged and
 * sends nothing to him in a frame where he is over his rate, so replies
 * that came faster than that would overflow his buffer and get him
 * dropped.  He must stay, and hear every reply or how many were left out.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

#include "harness.h"
#include "real_fixture.h"

namespace {

using namespace real;

/* the bots of these scenarios, and the command that puts them in */
constexpr int kBots = 60;
const std::vector<std::string> kManyBots = {"+set", "deathmatch", "1", "+set", "maxclients", "64", "+set",
                                            "sx_password", "sesame"};

/* What a client heard at PRINT_HIGH after the first log line matching
 * `from`: the lines of those prints (a print's inner line ends are "\n" in
 * the log), and the sum of the counts in "(N more replies not shown)". */
struct Heard {
    std::vector<std::string> lines;
    int leftOut = 0;
    int count(const std::string &line) const
    {
        int n = 0;
        for (const auto &l : lines)
            n += l == line;
        return n;
    }
};

Heard heardAfter(const std::string &log, const std::string &from, const std::string &until = "")
{
    Heard h;
    std::istringstream in(log);
    std::string line;
    const std::regex start(from), stop(until.empty() ? "$^" : until), print("^[0-9.]+ print 2 (.*)$"), told("^\\(([0-9]+) more repl(y|ies) not shown\\)$");
    bool on = false;
    while (std::getline(in, line)) {
        if (!on) {
            on = std::regex_search(line, start);
            continue;
        }
        if (!until.empty() && std::regex_search(line, stop))
            break;
        std::smatch m;
        if (!std::regex_match(line, m, print))
            continue;
        std::string text = m[1];
        for (size_t at = 0;;) {
            size_t nl = text.find("\\n", at);
            std::string part = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            std::smatch t;
            if (std::regex_match(part, t, told))
                h.leftOut += std::atoi(t[1].str().c_str());
            else
                h.lines.push_back(part);
            if (nl == std::string::npos)
                break;
            at = nl + 2;
        }
    }
    return h;
}

/* a small real map, where every player sees most of the others: each
 * frame's entity data is big, so the engine skips frames for his rate */
const std::string kSmallMap = "2box4";

class Replies : public RealFixture {
protected:
    /* the server on the small map, with kBots bots in the game */
    Server *serveCrowded(int scenario)
    {
        Server *s = serve(scenario, kManyBots, [](Server &srv) {
            ASSERT_TRUE(srv.copyFile(q2dir() + "/maps-real/" + kSmallMap + ".bsp",
                                     srv.data() + "/baseq2/maps/" + kSmallMap + ".bsp", false));
        });
        if (!s)
            return nullptr;
        s->send("gamemap " + kSmallMap);
        sleepFor(3);
        if (!s->command("sv @add * " + std::to_string(kBots), "bot0" + std::to_string(kBots) + " entered the game",
                        90)) {
            ADD_FAILURE() << "the bots never all entered";
            return nullptr;
        }
        return s;
    }

    /* the player stayed: the engine neither overflowed nor dropped him */
    void expectStayed(Server *s, Client &c, const std::string &name)
    {
        /* Yamagi: "<name> overflowed"; q2pro: "... reliable queue overflowed"
         * (a frame's entity data that overflows, "msg overflowed for", is
         * only cut) */
        EXPECT_EQ(s->count("^" + name + " overflowed|reliable (queue|message) overflowed"), 0)
            << "the engine overflowed " << name;
        EXPECT_EQ(s->count(dropped(name)), 0) << name << " was dropped";
        EXPECT_EQ(c.count("disconnected script"), 1) << name << " did not stay to the end of his script";
        EXPECT_TRUE(s->alive());
    }
};

/* A player whose userinfo has no rate (the engine gives him 5,000) sends
 * `bots` seven times in one packet: seven lists of sixty bots; and again,
 * three times in all. */
constexpr int kBursts = 3;
TEST_P(Replies, SevenBotListsInOnePacketKeepThePlayer)
{
    SERVE_WITH(serveCrowded(20));
    Client &asker = client("Asker");
    std::vector<std::string> script;
    for (int burst = 0; burst < kBursts; burst++) {
        script.push_back("wait 3");
        for (int i = 0; i < 7; i++)
            script.push_back("cmd bots");
    }
    script.insert(script.end(), {"wait 10", "disconnect"});
    ASSERT_TRUE(asker.start(script, {}, 60));
    ASSERT_TRUE(s->waitFor("Asker entered the game", 15));
    asker.wait(55);
    expectStayed(s, asker, "Asker");

    Heard h = heardAfter(asker.log(), " script cmd bots$");
    int lists = h.count(std::to_string(kBots) + " bots");
    EXPECT_GE(lists, 1) << asker.log();
    EXPECT_EQ(lists + h.leftOut, 7 * kBursts) << "lists heard " << lists << ", told left out " << h.leftOut;
}

/* The bot admin asks for six listings of the selected bot's userinfo and
 * removes 200 bots that are not there (one reply a name; of a client's
 * command Yamagi passes at most 79 arguments, q2pro all 200), all in one
 * packet. */
void adminBurst(Server *s, Client &admin, const std::string &name, const std::string &rate, double loss, bool q2pro)
{
    std::string names;
    for (int i = 1; i <= 200; i++)
        names += " n" + std::to_string(i);
    std::vector<std::string> script = {"cmd sorvex sesame", "wait 1", "cmd @uset", "wait 3"};
    for (int i = 0; i < 6; i++)
        script.push_back("cmd @uset");
    script.insert(script.end(), {"cmd @remove" + names, "wait 12", "disconnect"});
    std::vector<std::string> options = {"--userinfo", "\\name\\" + name + "\\skin\\male/grunt\\hand\\2\\rate\\" + rate};
    if (loss > 0)
        options.insert(options.end(), {"--loss", std::to_string(loss)});
    ASSERT_TRUE(admin.start(script, options, 45));
    ASSERT_TRUE(s->waitFor(name + " is bot admin", 20));
    admin.wait(45);

    /* the listing as one @uset answers it alone */
    std::string log = admin.log();
    Heard one = heardAfter(log, " script cmd @uset$", " script ");
    std::vector<std::string> listing = one.lines;
    std::set<std::string> keys(listing.begin(), listing.end());
    ASSERT_GE(listing.size(), 2u) << log;

    /* the burst: from the @remove on (the six listings follow the single one) */
    Heard burst = heardAfter(log, " script cmd @remove ");
    Heard all = heardAfter(log, " script cmd @uset$");
    int listed = 0;
    for (const auto &l : all.lines)
        listed += keys.count(l) ? 1 : 0;
    int removed = 0, expectIndex = 1, inOrder = 1;
    for (const auto &l : burst.lines) {
        if (l.rfind("no such bot - n", 0) != 0)
            continue;
        int n = std::atoi(l.c_str() + 15);
        inOrder &= n >= expectIndex;
        expectIndex = n + 1;
        removed++;
    }
    int names_passed = q2pro ? 200 : 79;
    EXPECT_TRUE(inOrder) << "the replies to @remove came out of order";
    EXPECT_EQ(listed + removed + all.leftOut, 7 * (int)listing.size() + names_passed)
        << "listing lines " << listed << ", removals " << removed << ", told left out " << all.leftOut;
}

TEST_P(Replies, AdminListingsAndLongRemoveAtRate5000KeepTheAdmin)
{
    SERVE_WITH(serveCrowded(21));
    Client &admin = client("Boss");
    adminBurst(s, admin, "Boss", "5000", 0, q2pro());
    expectStayed(s, admin, "Boss");
}

TEST_P(Replies, AdminListingsAndLongRemoveAtRate15000WithLossKeepTheAdmin)
{
    SERVE_WITH(serveCrowded(22));
    Client &admin = client("Boss");
    adminBurst(s, admin, "Boss", "15000", 0.05, q2pro());
    expectStayed(s, admin, "Boss");
}

INSTANTIATE_TEST_SUITE_P(Engines, Replies, ::testing::Values("yamagi", "q2pro"), engineName);

}  // namespace
