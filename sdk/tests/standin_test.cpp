/*
 * standin_test.cpp -- the kit's decoder on what the proxy really hands a
 * bot module: a module built with sorvex_add_bot_module (kitprobe.c)
 * prints every message the kit decodes from its packets while a human
 * client receives the same multicasts from the engine, on the stand-in
 * engine with the built proxy and game.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "fixture.h"

namespace {

/* the probe's temp entity lines, "temp entity 2, pos x y z, dir a b c", without their name */
std::multiset<std::string> probeTempEntities(const std::string &text)
{
    std::multiset<std::string> out;
    std::istringstream in(text);
    std::string line;
    const std::string prefix = "kitprobe: temp entity ";
    while (std::getline(in, line)) {
        size_t at = line.find(prefix), name = line.rfind(" (");
        if (at != std::string::npos && name != std::string::npos && name > at)
            out.insert(line.substr(at + prefix.size(), name - at - prefix.size()));
    }
    return out;
}

/* a human's temp entities, from the writes "byte 3", "byte <type>", "pos ...", "dir ..." */
std::multiset<std::string> humanTempEntities(int c)
{
    std::multiset<std::string> out;
    for (const eng_msg_t &m : eng_received(c)) {
        int type = -1;
        if (m.writes.size() == 4 && m.writes[0] == "byte 3" && sscanf(m.writes[1].c_str(), "byte %d", &type) == 1)
            out.insert(std::to_string(type) + ", " + m.writes[2] + ", " + m.writes[3]);
    }
    return out;
}

} // namespace

class KitOnTheStandIn : public ServerTest {};

TEST_F(KitOnTheStandIn, TheDecoderReadsWhatTheGameSentAsAHumanReceivedIt)
{
    if (serfmodFile().empty() || gameFile().empty())
        GTEST_SKIP() << "the proxy or the stand-in game is not built";
    installBotModule("kitprobe", KITPROBE_FILE, "sorvex");
    writeFile("sorvex/bots/probe.bot", "[userinfo]\nname=Probe\n[botinfo]\nmodule=kitprobe\nping=0\n");
    startServer({"+set", "maxclients", "4", "+set", "sx_debug", "2"});
    /* one room around the arena: the blaster hits its walls */
    const float mins[3] = {-2048, -2048, -512}, maxs[3] = {2048, 2048, 1024};
    eng_addRoom(mins, maxs);
    int alice = join("alice");
    ASSERT_GE(alice, 0);
    usercmd_t still = {};
    eng_move(alice, &still); /* in the game, linked every frame */
    frames(45);              /* the level start wait */
    eng_clearReceived(alice);
    clearConsole();
    sv("@add probe");
    frames(40);

    const std::string out = console();
    ASSERT_NE(out.find("Probe001 entered the game"), std::string::npos) << out;
    /* nothing the game sent was beyond the decoder */
    EXPECT_EQ(out.find("kitprobe: unread"), std::string::npos) << out;
    /* its own unicasts: the scoreboard layout and the inventory */
    EXPECT_NE(out.find("kitprobe: svc_layout xv 32 yv 8 string2 \"Frags Player\""), std::string::npos) << out;
    EXPECT_NE(out.find("kitprobe: svc_inventory 513 bytes"), std::string::npos) << out;
    /* its own muzzle flashes: the bot plays in the highest slot, edict 4 */
    EXPECT_GE(countOf(out, "kitprobe: svc_muzzleflash entity 4 flash 0\n"), 3) << out;

    /* the blaster's hits, as the probe decoded them and as alice got them */
    std::multiset<std::string> human = humanTempEntities(alice);
    EXPECT_FALSE(human.empty()) << out;
    EXPECT_EQ(probeTempEntities(out), human) << out;
    sv("@clear");
    frames(2);
}
