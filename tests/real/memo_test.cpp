/*
 * memo_test.cpp -- real-engine scenarios (scenario numbers: see real_fixture.h):
 * delivery's visibility answers on the real deathmatch maps of
 * ../shared/q2/maps-real, every answer of the memo checked against the
 * engine's own (sx_checkvis 1) while bots fight, with gibs, heads, bodies
 * and rockets lying about the walls and floors of a real map.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <tuple>

#include "harness.h"
#include "real_fixture.h"

using namespace real;

namespace {

/* the real maps, each with its scenario number (60-79: this file's ports) */
struct RealMap {
    const char *name;
    int scenario;
};

const RealMap kRealMaps[] = {
    {"ztn2dm2", 60}, {"ztn2dm4", 61}, {"ztn2dm5", 62}, {"ven_dm4", 63},
    {"fleshref", 64}, {"4u2map12a", 65}, {"2box4", 66},
};

/* the counts sx_checkvis gives at a level's end */
struct VisCounts {
    unsigned answers = 0, engine = 0, checked = 0, differed = 0, forgotten = 0;
};

/* ends the running level with a gamemap to next and reads the counts the
 * proxy printed for it; false with the reason in *why */
bool levelCounts(Server *s, const std::string &next, VisCounts *c, std::string *why)
{
    size_t from = s->mark();
    s->send("gamemap " + next);
    const std::string line = "visibility memo: ([0-9]+) answers, ([0-9]+) engine tests, ([0-9]+) checked, ([0-9]+) "
                             "differed, forgotten ([0-9]+) times";
    if (!s->waitFor(line, 10, from)) {
        *why = "no visibility memo line at the end of the level";
        return false;
    }
    std::smatch m;
    std::string text = s->consoleFrom(from);
    if (!std::regex_search(text, m, std::regex(line))) {
        *why = "unreadable visibility memo line";
        return false;
    }
    unsigned *fields[5] = {&c->answers, &c->engine, &c->checked, &c->differed, &c->forgotten};
    for (int i = 0; i < 5; i++)
        *fields[i] = (unsigned)std::stoul(m[i + 1].str());
    return true;
}

class RealMaps : public ServerFixture, public ::testing::WithParamInterface<std::tuple<std::string, RealMap>> {};

/* Bots fight for a while on a real map with every answer of the memo
 * checked: the memo must answer as the engine does for everything that
 * lies about on it (gibs and heads at rest a unit inside a wall, bodies
 * whose box does not hold their origin, lasers, rockets in flight), and
 * still answer most of delivery's questions itself. */
TEST_P(RealMaps, VisibilityMemoAnswersAsTheEngineOnARealMap)
{
    const std::string engine = std::get<0>(GetParam());
    const RealMap &map = std::get<1>(GetParam());
    const std::string bsp = q2dir() + "/maps-real/" + map.name + ".bsp";
    struct stat st;
    if (stat(bsp.c_str(), &st) != 0)
        GTEST_SKIP() << "no " << bsp;
    SERVE_WITH(serveOn(engine, StartForm::Plain, map.scenario,
                       {"+set", "deathmatch", "1", "+set", "maxclients", "16", "+set", "sx_checkvis", "1",
                        "+set", "cheats", "1", "+set", "sx_debug", "1", "+set", "fraglimit", "0", "+set", "timelimit", "0"},
                       [&](Server &sv) {
                           ASSERT_TRUE(sv.copyFile(bsp, sv.data() + "/baseq2/maps/" + map.name + ".bsp", false));
                       }));
    ASSERT_TRUE(s->command("gamemap " + std::string(map.name), "visibility memo:", 15));
    ASSERT_TRUE(s->command("sv @add * 14", "bot014 entered the game", 40));
    /* rockets and grenades for everyone: gibs and heads all over the map */
    for (int b = 1; b <= 14; b++) {
        s->send("sv @cmd " + std::to_string(b) + " \"give all\"");
        s->send("sv @cmd " + std::to_string(b) + " \"use rocket launcher\"");
    }
    sleepFor(40);
    VisCounts c;
    std::string why;
    ASSERT_TRUE(levelCounts(s, "sxtest", &c, &why)) << why;
    printf("%s on %s: %u memo answers, %u engine tests, %u checked, %u differed\n", map.name, engine.c_str(),
           c.answers, c.engine, c.checked, c.differed);
    EXPECT_GT(c.checked, 20000u) << "the memo answered too little to tell";
    EXPECT_EQ(c.differed, 0u) << c.checked << " answers checked on " << map.name;
    EXPECT_LT(c.engine, c.answers / 4) << "the engine was asked about most questions (" << c.engine << " of "
                                       << c.answers + c.engine << ")";
    EXPECT_TRUE(s->alive());
}

std::string realMapName(const ::testing::TestParamInfo<std::tuple<std::string, RealMap>> &info)
{
    return std::get<0>(info.param) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Engines, RealMaps,
                         ::testing::Combine(::testing::Values("yamagi", "q2pro"), ::testing::ValuesIn(kRealMaps)),
                         realMapName);

}  // namespace
