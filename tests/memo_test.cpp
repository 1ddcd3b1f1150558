/*
 * memo_test.cpp -- the held map of delivery: the places it gives points
 * (the cluster and area of the leaf each lies in, or none where only the
 * engine can tell), the map files it refuses, the check of the engine's
 * link data against it, and delivery with it: every bot gets what the
 * engine's own tests allow, the engine asked once per pair of places.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "handbot.h"

namespace {

/* ---- a small map file ----
 *
 * Node 0 cuts at x = 250: behind it node 2, in front node 1.  Node 1 cuts at
 * x = 800: leaf 2 (cluster 1) behind, leaf 3 (cluster 2) in front.  Node 2
 * is a slanted plane 0.6 x + 0.8 y = -1000: leaf 1 (cluster 0) in front,
 * leaf 0 (solid, cluster -1, area 0) behind.  All open leaves in area 1.
 * Its three clusters are three rooms of the stand-in side by side: A (x
 * below 250), B (250 to 800) and C (beyond 800). */
struct Plane {
    float n[3], dist;
    int32_t type;
};
struct Node {
    int32_t plane, child[2];
};
struct Leaf {
    int16_t cluster, area;
};

struct MapFile {
    std::string entities;
    std::vector<Plane> planes = {{{1, 0, 0}, 250, 0}, {{1, 0, 0}, 800, 0}, {{0.6f, 0.8f, 0}, -1000, 3}};
    std::vector<Node> nodes = {{0, {1, 2}}, {1, {-4, -3}}, {2, {-2, -1}}};
    std::vector<Leaf> leafs = {{-1, 0}, {0, 1}, {1, 1}, {2, 1}};
    int areas = 2; /* area 0 (the solid's) and area 1 */
    uint32_t magic = 0x50534249; /* "IBSP" */
    int32_t version = 38;
};

void put32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out += (char)((v >> (8 * i)) & 0xff);
}

void putFloat(std::string &out, float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    put32(out, u);
}

void put16(std::string &out, int16_t v)
{
    out += (char)(v & 0xff);
    out += (char)(((uint16_t)v >> 8) & 0xff);
}

std::string bytesOf(const MapFile &m)
{
    std::string lumps[19];
    lumps[0] = m.entities + '\0';
    for (const Plane &p : m.planes) {
        for (float f : p.n)
            putFloat(lumps[1], f);
        putFloat(lumps[1], p.dist);
        put32(lumps[1], (uint32_t)p.type);
    }
    for (const Node &n : m.nodes) {
        put32(lumps[4], (uint32_t)n.plane);
        put32(lumps[4], (uint32_t)n.child[0]);
        put32(lumps[4], (uint32_t)n.child[1]);
        lumps[4] += std::string(16, '\0'); /* box, faces */
    }
    for (const Leaf &l : m.leafs) {
        put32(lumps[8], l.cluster < 0 ? 1u : 0u); /* contents */
        put16(lumps[8], l.cluster);
        put16(lumps[8], l.area);
        lumps[8] += std::string(20, '\0'); /* box, faces, brushes */
    }
    lumps[17] = std::string((size_t)m.areas * 8, '\0');
    std::string out;
    put32(out, m.magic);
    put32(out, (uint32_t)m.version);
    uint32_t ofs = 8 + 19 * 8;
    for (const std::string &l : lumps) {
        put32(out, ofs);
        put32(out, (uint32_t)l.size());
        ofs += (uint32_t)l.size();
    }
    for (const std::string &l : lumps)
        out += l;
    return out;
}

uint32_t place(int cluster, int area)
{
    return ((uint32_t)(uint16_t)cluster << 16) | (uint32_t)area;
}

class MemoTest : public HandBotTest {
  protected:
    /* the map file of the running level under baseq2/maps */
    void writeMap(const MapFile &m, const std::string &name = "q2dm1")
    {
        writeFile("baseq2/maps/" + name + ".bsp", bytesOf(m));
    }
    MapFile levelMap()
    {
        MapFile m;
        m.entities = bot_entstring ? bot_entstring : "";
        return m;
    }
};

TEST_F(MemoTest, APointIsPlacedInTheLeafItLiesInOrNowhereWhenOnlyTheEngineCanTell)
{
    startProxied();
    writeMap(levelMap());
    ASSERT_EQ(heldMapLoad("q2dm1", bot_entstring), 1) << console();
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    /* a point on the slanted plane: 0.6 x + 0.8 y = -1000 */
    const float onx = -1000.0f, ony = -500.0f;
    struct Case {
        const char *name;
        float p[3];
        uint32_t want;
    } cases[] = {
        {"room A", {0, 0, 0}, place(0, 1)},
        {"room B", {500, 0, 0}, place(1, 1)},
        {"room C", {1100, 0, 0}, place(2, 1)},
        {"on the axial plane: in front", {250, 0, 0}, place(1, 1)},
        {"just behind the axial plane", {249.99998f, 0, 0}, place(0, 1)},
        {"inside the solid", {-3000, -3000, 0}, place(-1, 0)},
        {"on the slanted plane", {onx, ony, 0}, PLACE_NONE},
        {"within rounding of the slanted plane", {onx, std::nextafter(ony, 0.0f), 0}, PLACE_NONE},
        {"a unit off the slanted plane", {onx, ony + 1.25f, 0}, place(0, 1)},
        {"a unit behind the slanted plane", {onx, ony - 1.25f, 0}, place(-1, 0)},
        {"not finite", {inf, 0, 0}, PLACE_NONE},
        {"not a number", {0, nan, 0}, PLACE_NONE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(heldMapPlace(c.p), c.want) << c.name;

    heldMapDrop();
    const float a[3] = {0, 0, 0};
    EXPECT_EQ(heldMapPlace(a), PLACE_NONE) << "a place with no map held";
}

/* A file that is not the level's map, or not whole, is never held: a
 * console line says so, and every point goes to the engine. */
TEST_F(MemoTest, AFileThatIsNotTheLevelsMapIsRefusedWithAConsoleLine)
{
    startProxied();
    struct Case {
        const char *name;
        void (*spoil)(MapFile &m);
        size_t cut; /* bytes taken off the file's end (more than it holds: all but 40) */
        const char *why;
    } cases[] = {
        {"another magic", [](MapFile &m) { m.magic = 0x50534251; }, 0, "not a version 38 map"},
        {"another version", [](MapFile &m) { m.version = 39; }, 0, "not a version 38 map"},
        {"other entities", [](MapFile &m) { m.entities += "{ }"; }, 0, "not the level's"},
        {"the entities cut short", [](MapFile &m) { m.entities.resize(m.entities.size() / 2); }, 0,
         "not the level's"},
        {"a node's plane beyond the planes", [](MapFile &m) { m.nodes[1].plane = 3; }, 0,
         "a node's plane is not in the map"},
        {"a node's child beyond the nodes", [](MapFile &m) { m.nodes[0].child[1] = 3; }, 0,
         "a node's child is not in the map"},
        {"a node's child beyond the leaves", [](MapFile &m) { m.nodes[1].child[0] = -5; }, 0,
         "a node's child is not in the map"},
        {"a cluster below -1", [](MapFile &m) { m.leafs[2].cluster = -2; }, 0, "out of range"},
        {"a negative area", [](MapFile &m) { m.leafs[2].area = -1; }, 0, "out of range"},
        {"an area beyond the map's areas", [](MapFile &m) { m.areas = 1; }, 0, "out of range"},
        {"no nodes", [](MapFile &m) { m.nodes.clear(); }, 0, "not whole or too many"},
        {"the file cut in its leaves", nullptr, 10, "outside the file"},
        {"shorter than its header", nullptr, SIZE_MAX, "not a version 38 map"},
    };
    for (const Case &c : cases) {
        MapFile m = levelMap();
        if (c.spoil)
            c.spoil(m);
        std::string file = bytesOf(m);
        file.resize(c.cut < file.size() ? file.size() - c.cut : 40);
        writeFile("baseq2/maps/q2dm1.bsp", file);
        clearConsole();
        EXPECT_EQ(heldMapLoad("q2dm1", bot_entstring), 0) << c.name;
        EXPECT_EQ(heldMapState(), -1) << c.name;
        EXPECT_NE(console().find("no map file for level q2dm1 ("), std::string::npos) << c.name << ": " << console();
        EXPECT_NE(console().find(c.why), std::string::npos) << c.name << ": " << console();
        const float a[3] = {0, 0, 0};
        EXPECT_EQ(heldMapPlace(a), PLACE_NONE) << c.name;
    }

    /* names that would leave the maps folder are not looked for, even where
     * such a file lies */
    writeFile("baseq2/elsewhere.bsp", bytesOf(levelMap()));
    for (const char *name : {"../elsewhere", "/elsewhere", "a.b", "maps\\x", ""})
        EXPECT_EQ(heldMapLoad(name, bot_entstring), 0) << name;
    EXPECT_EQ(heldMapLoad(nullptr, bot_entstring), 0);
}

/* a pack file holding these files by name */
std::string packOf(const std::vector<std::pair<std::string, std::string>> &files)
{
    std::string data, dir;
    for (const auto &f : files) {
        std::string entry = f.first;
        entry.resize(56, '\0');
        put32(entry, 12 + (uint32_t)data.size());
        put32(entry, (uint32_t)f.second.size());
        dir += entry;
        data += f.second;
    }
    std::string out = "PACK";
    put32(out, 12 + (uint32_t)data.size());
    put32(out, (uint32_t)dir.size());
    return out + data + dir;
}

/* The level's map in a pack of the game's directory is held as well; a
 * pack whose directory lies beyond its end, or that holds another level's
 * map, is passed over. */
TEST_F(MemoTest, AMapInAPackIsHeldToo)
{
    startProxied();
    MapFile other = levelMap();
    other.entities += "{ }";
    std::string pack = packOf({{"maps/q2dm2.bsp", bytesOf(levelMap())}, {"maps/q2dm1.bsp", bytesOf(other)}});
    writeFile("baseq2/pak0.pak", pack);
    std::string broken = packOf({{"maps/q2dm1.bsp", bytesOf(levelMap())}});
    broken[4] = (char)0xf0; /* the directory's offset */
    writeFile("baseq2/pak1.pak", broken);
    clearConsole();
    EXPECT_EQ(heldMapLoad("q2dm1", bot_entstring), 0);
    EXPECT_NE(console().find("not the level's"), std::string::npos) << console();

    writeFile("baseq2/pak2.pak", packOf({{"MAPS/Q2DM1.BSP", bytesOf(levelMap())}}));
    ASSERT_EQ(heldMapLoad("q2dm1", bot_entstring), 1) << console();
    const float b[3] = {500, 0, 0};
    EXPECT_EQ(heldMapPlace(b), place(1, 1));
}

/* A loop in a file's tree ends the walk: no place, no hang. */
TEST_F(MemoTest, ATreeThatLoopsGivesNoPlace)
{
    startProxied();
    MapFile m = levelMap();
    m.nodes[2].child[0] = 0;
    writeMap(m);
    ASSERT_EQ(heldMapLoad("q2dm1", bot_entstring), 1);
    const float a[3] = {0, 0, 0}, b[3] = {500, 0, 0};
    EXPECT_EQ(heldMapPlace(a), PLACE_NONE);
    EXPECT_EQ(heldMapPlace(b), place(1, 1));
}

/* The engine's link data of an edict hold the clusters and areas of the
 * leaves its box touches: a held map that puts its origin elsewhere is not
 * the engine's, and goes for the rest of the level with a console line. */
TEST_F(MemoTest, LinkDataThatDisagreeWithTheHeldMapDropIt)
{
    startProxied();
    writeMap(levelMap());
    edict_t e;
    memset(&e, 0, sizeof e);
    struct Case {
        const char *name;
        float origin[3];
        int clusters[2], numclusters, area;
        int agrees;
    } cases[] = {
        {"its cluster and area", {500, 0, 0}, {1, 0}, 1, 1, 1},
        {"one of its clusters", {500, 0, 0}, {0, 1}, 2, 1, 1},
        {"too many leaves to tell", {500, 0, 0}, {0, 0}, -1, 1, 1},
        {"another cluster", {500, 0, 0}, {2, 0}, 1, 1, 0},
        {"another area", {500, 0, 0}, {1, 0}, 1, 2, 0},
        {"in the solid: no cluster to find", {-3000, -3000, 0}, {0, 0}, 1, 1, 1},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(heldMapLoad("q2dm1", bot_entstring), 1);
        memcpy(e.s.origin, c.origin, sizeof e.s.origin);
        for (int i = 0; i < 3; i++) {
            e.absmin[i] = c.origin[i] - 17;
            e.absmax[i] = c.origin[i] + 17;
        }
        e.num_clusters = c.numclusters;
        e.clusternums[0] = c.clusters[0];
        e.clusternums[1] = c.clusters[1];
        e.areanum = c.area;
        e.areanum2 = 0;
        clearConsole();
        heldMapNewFrame();
        EXPECT_EQ(heldMapAgrees(&e), c.agrees) << c.name;
        EXPECT_EQ(heldMapState(), c.agrees ? 1 : -1) << c.name;
        EXPECT_EQ(console().find("is not the engine's") != std::string::npos, !c.agrees) << c.name << console();
    }
    /* an origin outside its box (a body's) tells nothing */
    ASSERT_EQ(heldMapLoad("q2dm1", bot_entstring), 1);
    e.s.origin[0] = 500;
    e.absmin[0] = 520;
    e.absmax[0] = 560;
    e.clusternums[0] = 2;
    e.num_clusters = 1;
    e.areanum = 1;
    EXPECT_EQ(heldMapAgrees(&e), 1);
}

/* Delivery with the held map: every bot receives the same messages as
 * when the engine is asked every time, and the engine is asked once for
 * each pair of places and kind of test. */
TEST_F(MemoTest, DeliveryWithTheHeldMapGivesWhatTheEngineGivesAskingOncePerPairOfPlaces)
{
    startProxied();
    int a = addRealBot("InA");
    int b = addRealBot("InB");
    int c = addRealBot("InC");
    ASSERT_TRUE(a && b && c);
    /* the map's three clusters */
    const float room[3][2][3] = {{{-2000, -2000, -2000}, {249, 2000, 2000}},
                                 {{251, -2000, -2000}, {799, 2000, 2000}},
                                 {{801, -2000, -2000}, {2000, 2000, 2000}}};
    int roomA = eng_addRoom(room[0][0], room[0][1]);
    int roomB = eng_addRoom(room[1][0], room[1][1]);
    eng_addRoom(room[2][0], room[2][1]);
    eng_roomsHear(roomA, roomB);
    const float spots[3][3] = {{0, 0, 0}, {500, 0, 0}, {1100, 0, 0}};
    int bots[3] = {a, b, c};

    /* ten frames of sounds and multicasts from spots in each room, the bots
     * moving within their rooms: who received what */
    auto play = [&]() {
        handbot::msgs.clear();
        vis_engine = vis_answers = 0;
        for (int f = 0; f < 10; f++) {
            for (int i = 0; i < 3; i++) {
                edict_t *e = botEnt(bots[i]);
                e->s.origin[0] = spots[i][0] + (float)(f * 7 % 50);
                e->s.origin[1] = spots[i][1] + (float)(f * 3 % 40);
                e->s.origin[2] = spots[i][2];
            }
            for (int i = 0; i < 3; i++) {
                vec3_t o = {spots[i][0] + (float)f, spots[i][1] - (float)f, 10};
                proxy_WriteByte(svc_nop);
                proxy_multicast(o, MULTICAST_PHS);
                proxy_WriteByte(svc_nop);
                proxy_multicast(o, MULTICAST_PVS);
                proxy_positioned_sound(o, botEnt(bots[i]), CHAN_ITEM, 2, 1, ATTN_NORM, 0);
                proxy_sound(botEnt(bots[i]), CHAN_WEAPON, 1, 1, ATTN_NORM, 0);
            }
            eng_frame();
        }
        std::multiset<std::pair<int, int>> got;
        for (const handbot::Msg &m : handbot::msgs)
            if (m.kind == SXM_PACKET || m.kind == SXM_SOUND || m.kind == SXM_POSITIONEDSOUND)
                got.insert({m.bot, m.kind});
        return got;
    };

    heldMapDrop();
    auto asked = play();
    EXPECT_EQ(heldMapState(), -1) << "a map held with no file";
    unsigned int engineAlone = vis_engine;
    EXPECT_EQ(vis_answers, 0u);

    EXPECT_GT(engineAlone, 300u);

    writeMap(levelMap());
    heldMapDrop();
    forgetVisibility();
    auto held = play();
    EXPECT_EQ(heldMapState(), 1) << console();
    EXPECT_EQ(held, asked) << "the held map changed what the bots received";
    /* 3 places of points by 3 places of eyes by 2 tests */
    EXPECT_LE(vis_engine, 18u) << "the engine was asked beyond once per pair of places";
    EXPECT_EQ(vis_engine + vis_answers, engineAlone) << "delivery asked other questions";
    EXPECT_FALSE(held.empty());

    /* on a map whose clusters are numbered far apart, every answer checked
     * against the engine's in the same frames (sx_checkvis) */
    engine_import.cvar_forceset("sx_checkvis", "1");
    MapFile m = levelMap();
    m.leafs[3].cluster = 2000;
    writeMap(m);
    heldMapDrop();
    forgetVisibility();
    vis_checked = vis_differed = 0;
    play();
    EXPECT_EQ(heldMapState(), 1) << console();
    EXPECT_GT(vis_checked, 300u);
    EXPECT_EQ(vis_differed, 0u);
    EXPECT_LE(vis_engine, 18u) << "the engine was asked beyond once per pair of places";
    engine_import.cvar_forceset("sx_checkvis", "0");
}

}  // namespace
