/*
 * extensions_test.cpp -- the "sorvex.bot" extension table on the stand-in
 * engine: a module that uses it (tm_ext) beside a module built against the
 * saved version-1 header (tm_extv1) and the default module, in one server.
 * What each module saw is in its log (tests/modules/tm_ext*.cpp).
 */
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "botrec.h"
#include "sorvex_bot.h"

namespace {

using botrec::field;
using botrec::readLines;
using botrec::startsWith;

int intField(const std::string &line, const std::string &key)
{
    return atoi(field(line, key).c_str());
}

std::string joined(const std::vector<std::string> &lines)
{
    std::ostringstream all;
    for (const std::string &l : lines)
        all << l << "\n";
    return all.str();
}

/* the source tree's file, from this file's place in it */
std::string sourceFile(const std::string &relpath)
{
    std::string here = __FILE__;
    size_t slash = here.rfind('/');
    return here.substr(0, slash == std::string::npos ? 0 : slash + 1) + relpath;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/* the stand-in's built-in inline model *1 spans (240 -16 0)-(272 16 96) */
const char *const door_level = "// model *1 240 -16 0 272 16 96\n"
                               "{ \"classname\" \"worldspawn\" }\n"
                               "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 0 24\" }\n"
                               "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"512 0 24\" }\n"
                               "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 300 24\" }\n"
                               "{ \"classname\" \"func_door\" \"model\" \"*1\" \"wait\" \"3\" }\n"
                               "{ \"classname\" \"weapon_shotgun\" \"origin\" \"96 300 16\" }\n";

} // namespace

class ExtensionTest : public ServerTest {
  protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (HasFatalFailure())
            return;
        extLog_ = base() + "/ext.log";
        v1Log_ = base() + "/extv1.log";
        setenv("TM_EXT_LOG", extLog_.c_str(), 1);
        setenv("TM_EXTV1_LOG", v1Log_.c_str(), 1);
        installBotModule("ext", testModule("tm_ext"));
        installBotModule("extv1", testModule("tm_extv1"));
    }
    void TearDown() override
    {
        unsetenv("TM_EXT_LOG");
        unsetenv("TM_EXTV1_LOG");
        ServerTest::TearDown();
    }
    /* the server in deathmatch on the level of a door between two places */
    void start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"+set", "deathmatch",   "1", "+set", "maxclients",
                                         "8",    "+set", "sx_enumerate", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        startServer(args);
        const float lo[3] = {-64, -64, 0}, hi[3] = {700, 700, 256};
        eng_addRoom(lo, hi);
        writeFile("baseq2/maps/doors.ent", door_level);
        eng_execute("gamemap doors");
        frames(50);
    }
    /* a bot of a profile of its own; it connects in the frames after */
    void bot(const std::string &name, const std::string &module, const std::string &botinfo = "",
             const std::string &skin = "male/grunt")
    {
        writeFile("sorvex/bots/" + name + ".bot", "[userinfo]\nname=" + name + "\nskin=" + skin +
                                                     "\n[botinfo]\nmodule=" + module + "\nping=0\n" + botinfo);
        sv("@add " + name);
        frames(12);
    }
    std::vector<std::string> ext() { return readLines(extLog_); }
    std::vector<std::string> v1() { return readLines(v1Log_); }
    std::vector<std::string> extLines(const std::string &prefix)
    {
        std::vector<std::string> out;
        for (const std::string &l : ext())
            if (startsWith(l, prefix))
                out.push_back(l);
        return out;
    }
    void clearLogs()
    {
        std::ofstream(extLog_, std::ios::trunc);
        std::ofstream(v1Log_, std::ios::trunc);
    }
    /* the game's client entity of the player named name, or null */
    edict_t *player(const std::string &name)
    {
        for (int c = 0; c < 8; c++) {
            std::string cs = eng_configstring(CS_PLAYERSKINS + c);
            if (cs.compare(0, name.size() + 1, name + "\\") == 0)
                return eng_edict(c + 1);
        }
        return nullptr;
    }
    int edictNumber(const edict_t *e) { return e ? (int)(((const char *)e - (const char *)eng_edict(0)) / eng_game()->edict_size) : -1; }

    std::string extLog_, v1Log_;
};

/* The header as it was before the extensions is, byte for byte, the start
 * of today's: a module built against it sees the same records. */
TEST(ExtensionHeader, VersionOneDeclarationsUnchanged)
{
    std::string saved = slurp(sourceFile("compat/sorvex_bot_v1.h"));
    std::string now = slurp(sourceFile("../include/sorvex_bot.h"));
    ASSERT_FALSE(saved.empty());
    ASSERT_GT(now.size(), saved.size());
    EXPECT_EQ(now.substr(0, saved.size()), saved);
    EXPECT_EQ(offsetof(bot_import_ext_t, api_GetExtension), sizeof(bot_import_t));
}

/* botExtensionLookup on the tables of a version-1 proxy (api_entvalue 0
 * outside its table, nothing after the 24 services), of a proxy with
 * extensions, and on no table: only the second gives the lookup. */
namespace {
int entvalueOfVersionOne(int n)
{
    (void)n;
    return 0;
}
int entvalueWithExtensions(int n)
{
    return n == BOT_ENTVALUE_IMPORT_MEMBERS ? BOT_IMPORT_EXT_MEMBERS : 0;
}
const void *someLookup(const char *name, int version)
{
    (void)name;
    (void)version;
    return nullptr;
}
} // namespace

TEST(ExtensionHeader, LookupOnlyWhereTheProxyHasOne)
{
    bot_import_ext_t table;
    memset(&table, 0, sizeof table);
    table.api_GetExtension = someLookup; /* what a shorter table would not hold */
    EXPECT_EQ(botExtensionLookup(&table.v1), nullptr) << "no api_entvalue";
    table.v1.api_entvalue = entvalueOfVersionOne;
    EXPECT_EQ(botExtensionLookup(&table.v1), nullptr) << "a version-1 proxy";
    table.v1.api_entvalue = entvalueWithExtensions;
    EXPECT_EQ(botExtensionLookup(&table.v1), &someLookup);
    EXPECT_EQ(botExtensionLookup(nullptr), nullptr);
}

/* The three kinds of module in one server: each is served every frame, the
 * version-1 ones exactly as before (their table, their messages), the
 * extension user with the table it asked for and nothing it did not. */
TEST_F(ExtensionTest, VersionOneModulesAndExtensionUserPlayTogether)
{
    start();
    bot("ext1", "ext");
    bot("old1", "extv1");
    bot("pawn1", "default");
    bot("ext2", "ext");
    clearLogs();
    frames(30);
    for (const char *name : {"ext1", "old1", "pawn1", "ext2"}) {
        edict_t *e = player(name);
        ASSERT_TRUE(e && e->inuse) << name << "\n" << console();
    }

    std::vector<std::string> all = readLines(extLog_);
    /* both ext bots think in every one of the 30 frames */
    std::map<int, int> thinks;
    for (const std::string &l : extLines("think "))
        thinks[intField(l, "bot")]++;
    ASSERT_EQ(thinks.size(), 2u) << joined(ext());
    for (auto &t : thinks)
        EXPECT_EQ(t.second, 30) << "bot " << t.first;
    EXPECT_TRUE(extLines("bad ").empty()) << joined(extLines("bad "));

    /* the version-1 module: every frame, only version-1 messages */
    int v1thinks = 0;
    for (const std::string &l : v1()) {
        if (startsWith(l, "v1think "))
            v1thinks++;
        else if (startsWith(l, "v1 ")) {
            int k = intField(l, "kind");
            EXPECT_TRUE(k >= SXM_CONNECT && k <= SXM_STATUSBAR) << l;
        }
    }
    EXPECT_EQ(v1thinks, 30);
    /* no module was refused */
    EXPECT_EQ(countOf(console(), "BotConnect:"), 0) << console();
}

/* What GetBotAPI can reach: the lookup after the 24 services, the table of
 * its name and version, null for any other; a version-1 module's table is
 * the 24 services it was built with. */
TEST_F(ExtensionTest, LookupGivesTheTableOfItsNameAndVersionOnly)
{
    start();
    bot("ext1", "ext");
    bot("old1", "extv1");
    std::vector<std::string> api = extLines("api ");
    ASSERT_FALSE(api.empty()) << joined(ext());
    EXPECT_EQ(field(api[0], "lookup"), "1");
    EXPECT_EQ(field(api[0], "table"), "1");
    EXPECT_EQ(intField(api[0], "size"), (int)sizeof(bot_ext_bot1_t));
    EXPECT_EQ(field(api[0], "v2"), "0");
    EXPECT_EQ(field(api[0], "other"), "0");
    std::vector<std::string> old = v1();
    ASSERT_FALSE(old.empty());
    EXPECT_EQ(old[0], "v1api import=" + std::to_string(24 * sizeof(void *)));
}

/* The module's frame call: once a frame, before the first of its bots
 * thinks, with no bot data; none in the frames no bot of it is live. */
TEST_F(ExtensionTest, FrameCallComesOncePerFrameBeforeTheBotsTurns)
{
    start();
    bot("ext1", "ext");
    bot("ext2", "ext");
    clearLogs();
    frames(20);
    unsigned lastFrame = 0;
    int calls = 0;
    std::map<unsigned, int> thinksOfFrame;
    for (const std::string &l : ext()) {
        if (startsWith(l, "frame ")) {
            unsigned f = (unsigned)strtoul(l.c_str() + 6, nullptr, 10);
            EXPECT_NE(f, lastFrame) << "a second frame call in frame " << f;
            EXPECT_EQ(thinksOfFrame[f], 0) << "frame call after a bot's turn in frame " << f;
            EXPECT_EQ(field(l, "botdata"), "null") << l;
            lastFrame = f;
            calls++;
        } else if (startsWith(l, "think ")) {
            unsigned f = (unsigned)intField(l, "frame");
            thinksOfFrame[f]++;
            EXPECT_EQ((unsigned)intField(l, "call"), f) << l;
        }
    }
    EXPECT_EQ(calls, 20);

    /* no bot of the module left: no call */
    sv("@remove ext1");
    sv("@remove ext2");
    frames(5);
    clearLogs();
    frames(10);
    EXPECT_TRUE(extLines("frame ").empty()) << joined(ext());
    /* a new bot after the module went: the calls again */
    bot("ext3", "ext");
    clearLogs();
    frames(5);
    EXPECT_EQ(extLines("frame ").size(), 5u) << joined(ext());
}

/* What the frame call takes is the module's, as what ModuleInit takes: it
 * stays while another bot of the module plays on (the module goes on using
 * it) and goes after the module's last bot. */
TEST_F(ExtensionTest, FrameCallMemoryIsTheModules)
{
    start();
    bot("ext1", "ext", "tm_ext_keep=1\n");
    bot("ext2", "ext");
    eng_execute("set sx_debug 1");
    clearConsole();
    sv("@remove ext1");
    clearLogs();
    frames(5);
    EXPECT_EQ(countOf(console(), "did not free"), 0) << console();
    EXPECT_EQ(extLines("frame ").size(), 5u) << joined(ext());
    sv("@remove ext2");
    frames(2);
    EXPECT_EQ(countOf(console(), "freed 1 block(s) that the module took for itself and did not free\n"), 1)
        << console();
    EXPECT_EQ(countOf(console(), "did not free"), 1) << console();
}

/* A frame call set in GetBotAPI, before the proxy knows the bot's module,
 * is the module's once the bot is connected. */
TEST_F(ExtensionTest, FrameCallSetInGetBotAPI)
{
    start();
    bot("early", "ext", "tm_ext_early=1\n");
    clearLogs();
    frames(10);
    EXPECT_EQ(extLines("frame ").size(), 10u) << joined(ext());
    for (const std::string &l : extLines("think "))
        EXPECT_EQ(field(l, "call"), field(l, "frame")) << l;
}

/* The inventory: the game's own, without the module typing, current after
 * a pickup, one ping late, and the inventory panel left as it was. */
struct PingCase {
    int ping;
};
class ExtensionInventory : public ExtensionTest, public ::testing::WithParamInterface<PingCase> {};

TEST_P(ExtensionInventory, KeptCurrentWithThePingDelay)
{
    const int ping = GetParam().ping;
    start();
    /* the third place is the one before the shotgun: two bots before */
    bot("old1", "extv1");
    bot("old2", "extv1");
    /* it reads its inventory from its 20th frame (its client's ping is
     * set by then), and walks to the shotgun from its 30th */
    writeFile("sorvex/bots/walker.bot", "[userinfo]\nname=walker\nskin=male/grunt\n[botinfo]\nmodule=ext\nping=" +
                                            std::to_string(ping) + "\ntm_ext_inv=20\ntm_ext_walk=30\n");
    sv("@add walker");
    frames(60);
    std::vector<std::string> inv = extLines("inv ");
    ASSERT_GE(inv.size(), 3u) << joined(ext());

    /* nothing before the first answer, which comes a ping after the ask;
     * the scoreboard ping the delay follows wanders by a sixth */
    EXPECT_EQ(field(inv[0], "age"), "-1") << joined(inv);
    unsigned asked = (unsigned)intField(inv[0], "frame");
    unsigned answered = (unsigned)intField(inv[1], "frame") - (unsigned)intField(inv[1], "age");
    EXPECT_GE(answered - asked, (unsigned)(ping * 5 / 6 / 100)) << joined(inv);
    EXPECT_LE(answered - asked, (unsigned)(ping * 7 / 6 / 100)) << joined(inv);
    EXPECT_EQ(intField(inv[1], "i1"), 1) << "the blaster: " << inv[1];
    EXPECT_EQ(intField(inv[1], "i2"), 0) << inv[1];

    /* the walk reaches the shotgun: its answer follows without a command */
    const std::string &last = inv.back();
    EXPECT_EQ(intField(last, "i2"), 1) << joined(inv);
    EXPECT_GT(intField(last, "i4"), 0) << "shells: " << joined(inv);
    EXPECT_LE(intField(last, "age"), 30) << joined(inv);

    edict_t *walker = player("walker");
    ASSERT_TRUE(walker && walker->client);
    EXPECT_EQ(walker->client->ps.stats[STAT_LAYOUTS] & 2, 0) << "the inventory panel was left shown";
    EXPECT_TRUE(extLines("bad ").empty()) << joined(extLines("bad "));
}
INSTANTIATE_TEST_SUITE_P(Pings, ExtensionInventory, ::testing::Values(PingCase{0}, PingCase{300}),
                         [](const ::testing::TestParamInfo<PingCase> &i) {
                             return "ping" + std::to_string(i.param.ping);
                         });

/* A bot whose inventory shows no change is asked again now and then, and
 * not more often: one answer every 30 frames. */
TEST_F(ExtensionTest, QuietInventoryIsAskedAgainEveryThirtyFrames)
{
    start();
    bot("ext1", "ext");
    frames(10);
    clearLogs();
    frames(90);
    std::vector<std::string> answers = extLines("invpacket ");
    ASSERT_EQ(answers.size(), 3u) << joined(answers);
    for (size_t i = 1; i < answers.size(); i++)
        EXPECT_EQ(intField(answers[i], "frame") - intField(answers[i - 1], "frame"), 30) << joined(answers);
}

/* A level change: the frame calls go on once the bots are back, and the
 * inventory of the last level is gone until the game answers again. */
TEST_F(ExtensionTest, LevelChangeForgetsTheInventoryAndKeepsTheFrameCall)
{
    start();
    bot("ext1", "ext");
    frames(20);
    ASSERT_FALSE(extLines("inv ").empty()) << joined(ext());
    clearLogs();
    eng_execute("gamemap doors");
    frames(70);
    std::vector<std::string> inv = extLines("inv ");
    ASSERT_GE(inv.size(), 2u) << joined(ext());
    EXPECT_EQ(field(inv[0], "age"), "-1") << joined(inv);
    EXPECT_GE(intField(inv[1], "age"), 0) << joined(inv);
    EXPECT_EQ(intField(inv[1], "i1"), 1) << joined(inv);
    std::vector<std::string> thinks = extLines("think ");
    ASSERT_FALSE(thinks.empty());
    for (const std::string &l : thinks)
        EXPECT_EQ(field(l, "call"), field(l, "frame")) << l;
    EXPECT_EQ(extLines("frame ").size(), thinks.size());
}

/* The clock is the level's own, as the game counts its level time: the
 * game's timelimit ends the level at the level's 30th second, and api_time
 * says 30 when the game's word of it reaches the bot, on a level started
 * again by gamemap after the bot had played on the one before.  A level
 * read from a saved game goes on from the time it was saved with, which
 * the game keeps to itself: the clock counts from the read, short of the
 * game's by that saved time. */
struct ClockCase {
    const char *label;
    bool load; /* the level is read back from what gamemap saved of it */
};
/* a case shows as its label in the test's messages */
inline void PrintTo(const ClockCase &c, std::ostream *os)
{
    *os << c.label;
}
class ExtensionClock : public ExtensionTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ExtensionClock, ClockIsTheLevelsOwn)
{
    start({"+set", "timelimit", "0.5"});
    bot("ext1", "ext");
    frames(20);
    eng_execute("gamemap doors");
    double saved = 0;
    if (GetParam().load) {
        /* the game's own record of the level it left: its frame then */
        std::string level = readFile("sorvex/save/current/doors.sav");
        size_t at = level.find("\nframenum ");
        ASSERT_NE(at, std::string::npos) << level;
        saved = atoi(level.c_str() + at + 10) * 0.1;
        ASSERT_GT(saved, 5.0) << level;
        eng_execute("load doors");
    }
    clearLogs();
    frames(310);

    std::vector<std::string> ends;
    for (const std::string &l : extLines("print "))
        if (l.find("text=Timelimit hit.") != std::string::npos)
            ends.push_back(l);
    ASSERT_EQ(ends.size(), 1u) << joined(ext()) << console();
    EXPECT_NEAR(atof(field(ends[0], "time").c_str()), 30.0 - saved, 1e-6) << ends[0];
    EXPECT_FALSE(extLines("think ").empty());
    EXPECT_TRUE(extLines("bad ").empty()) << joined(extLines("bad "));
}
INSTANTIATE_TEST_SUITE_P(Levels, ExtensionClock,
                         ::testing::Values(ClockCase{"gamemap", false}, ClockCase{"load", true}),
                         [](const ::testing::TestParamInfo<ClockCase> &i) { return std::string(i.param.label); });

/* The world trace: a door stops it where it stops api_trace; a player does
 * not, where api_trace stops at him.  The bots take the places in turn:
 * bot 1 at (0 0), bot 2 behind the door at (512 0), bot 3 at (0 300). */
TEST_F(ExtensionTest, WorldTracePassesPlayersAndStopsAtBrushEntities)
{
    start();
    bot("ext1", "ext");
    bot("ext2", "ext");
    bot("ext3", "ext");
    clearLogs();
    frames(20);
    int edictOfBot[4] = {0, edictNumber(player("ext1")), edictNumber(player("ext2")), edictNumber(player("ext3"))};
    int door = -1;
    for (int n = 9; n < eng_game()->num_edicts; n++)
        if (eng_edict(n)->inuse && eng_edict(n)->solid == SOLID_BSP)
            door = n;
    ASSERT_GT(door, 0);

    int doorSeen = 0, openSeen = 0;
    for (const std::string &l : extLines("trace ")) {
        int from = intField(l, "bot"), to = intField(l, "to");
        ASSERT_TRUE(from >= 1 && from <= 3) << l;
        bool throughDoor = (from == 1 && to == edictOfBot[2]) || (from == 2 && to == edictOfBot[1]);
        if (throughDoor) {
            EXPECT_EQ(intField(l, "full"), door) << l;
            EXPECT_EQ(intField(l, "world"), door) << l;
            doorSeen++;
        } else {
            EXPECT_EQ(intField(l, "full"), to) << l;
            EXPECT_EQ(intField(l, "world"), -1) << l;
            EXPECT_EQ(field(l, "wfrac"), "1.000") << l;
            openSeen++;
        }
    }
    EXPECT_EQ(doorSeen, 4);  /* two frames of ten, both ways */
    EXPECT_EQ(openSeen, 8);
    EXPECT_TRUE(extLines("bad ").empty()) << joined(extLines("bad "));
}

/* Teams as the game's dmflags make them, from each player's skin. */
struct TeamCase {
    const char *label;
    int dmflags;
    /* the team and the same-team answer for ext1 (male/grunt) of: ext1,
     * ext2 (male/major), ext3 (female/grunt), the human (loner) */
    const char *teams[4];
    int same[4];
};
class ExtensionTeams : public ExtensionTest, public ::testing::WithParamInterface<TeamCase> {};

TEST_P(ExtensionTeams, TeamFromSkinByDmflags)
{
    const TeamCase &tc = GetParam();
    start({"+set", "dmflags", std::to_string(tc.dmflags)});
    bot("ext1", "ext", "", "male/grunt");
    bot("ext2", "ext", "", "male/major");
    bot("ext3", "ext", "", "female/grunt");
    int human = join("human", "\\skin\\loner");
    ASSERT_GE(human, 0);
    clearLogs();
    frames(10);
    const char *names[4] = {"ext1", "ext2", "ext3", "human"};
    for (int k = 0; k < 4; k++) {
        int of = edictNumber(player(names[k]));
        ASSERT_GT(of, 0) << names[k];
        bool found = false;
        for (const std::string &l : extLines("team ")) {
            if (intField(l, "bot") != 1) /* ext1 */
                continue;
            if (intField(l, "of") != of)
                continue;
            found = true;
            EXPECT_EQ(intField(l, "on"), tc.teams[k][0] ? 1 : 0) << l;
            EXPECT_EQ(field(l, "team"), tc.teams[k]) << l;
            EXPECT_EQ(intField(l, "same"), tc.same[k]) << names[k] << ": " << l;
        }
        EXPECT_TRUE(found) << names[k] << "\n" << joined(ext());
    }
}
INSTANTIATE_TEST_SUITE_P(
    Dmflags, ExtensionTeams,
    ::testing::Values(TeamCase{"none", 0, {"", "", "", ""}, {0, 0, 0, 0}},
                      TeamCase{"skins", 64, {"grunt", "major", "grunt", "loner"}, {1, 0, 1, 0}},
                      TeamCase{"models", 128, {"male", "male", "female", "loner"}, {1, 1, 0, 0}},
                      TeamCase{"both", 192, {"male", "male", "female", "loner"}, {1, 1, 0, 0}}),
    [](const ::testing::TestParamInfo<TeamCase> &i) { return std::string(i.param.label); });
