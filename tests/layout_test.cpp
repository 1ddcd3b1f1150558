/*
 * layout_test.cpp -- the binary layouts that bot modules and the proxy agree
 * on, as built for this target: the data sizes the built pawnmod library
 * reports through GetBotAPI, and the byte offsets of the records handed to
 * bot modules and queued by the capture.
 *
 * The records with pointers have their fixed byte layout on 32-bit targets
 * only; on 64-bit targets their natural layout is the contract, so those
 * rows are checked where pointers are four bytes wide.
 */
#include <stddef.h>
#include <string.h>

#include <gtest/gtest.h>

#include "capture.h"
#include "fixture.h"
#include "sorvex_bot.h"
#include "sys.h"

namespace {

constexpr bool kWordPointers = sizeof(void *) == 4;

TEST(LayoutTest, BuiltPawnmodAsksForTheProxyPartsPlusItsTwoWords) {
    const std::string file = pawnmodFile();
    if (file.empty())
        GTEST_SKIP() << "pawnmod is not built";
    /* a library built for another target or with another layout fails here or below */
    sys_library_t lib = sys_loadLibrary(file.c_str());
    ASSERT_NE(lib, nullptr) << "cannot load " << file;
    auto getBotAPI = (GetBotAPI_t)sys_getProcAddress(lib, "GetBotAPI");
    ASSERT_NE(getBotAPI, nullptr) << file << " has no GetBotAPI";

    bot_import_t import;
    memset(&import, 0, sizeof import);
    bot_export_t *ex = getBotAPI(&import);
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->apiversion, BOT_API_VERSION);
    EXPECT_EQ(ex->modulesize, BOT_MIN_MODULESIZE);
    /* bot_t, then the heading and the frame of the last think */
    EXPECT_EQ(ex->botsize, BOT_MIN_BOTSIZE + 8);
    if (kWordPointers) {
        EXPECT_EQ(ex->modulesize, 20);
        EXPECT_EQ(ex->botsize, 16);
    }
    sys_freeLibrary(lib);
}

TEST(LayoutTest, RecordsHaveTheirPublishedOffsets) {
    struct Row {
        const char *field;
        size_t actual;
        size_t expected;
        bool wordPointersOnly; /* the offset assumes 4-byte pointers */
    } rows[] = {
        {"packet_t.reliable", offsetof(packet_t, reliable), 0, false},
        {"packet_t.data", offsetof(packet_t, data), 4, false},
        {"sizeof packet_t", sizeof(packet_t), 2052, false},
        {"packetevent_t.origin", offsetof(packetevent_t, origin), 0, false},
        {"packetevent_t.to", offsetof(packetevent_t, to), 12, false},
        {"packetevent_t.packet", offsetof(packetevent_t, packet), 16, false},
        {"packetevent_t.packet.data", offsetof(packetevent_t, packet) + offsetof(packet_t, data), 20, false},
        {"sizeof packetevent_t", sizeof(packetevent_t), 2068, false},
        {"printevent_t.level", offsetof(printevent_t, level), 0, false},
        {"printevent_t.text", offsetof(printevent_t, text), 4, false},
        {"sizeof printevent_t", sizeof(printevent_t), 1028, false},
        {"botmove_t.buttons", offsetof(botmove_t, buttons), 0, false},
        {"botmove_t.angles", offsetof(botmove_t, angles), 2, false},
        {"botmove_t.forwardmove", offsetof(botmove_t, forwardmove), 8, false},
        {"botmove_t.sidemove", offsetof(botmove_t, sidemove), 10, false},
        {"botmove_t.upmove", offsetof(botmove_t, upmove), 12, false},
        {"sizeof botmove_t", sizeof(botmove_t), 14, false},
        {"soundevent_t.origin", offsetof(soundevent_t, origin), 0, false},
        {"soundevent_t.ent", offsetof(soundevent_t, ent), 12, true},
        {"soundevent_t.channel", offsetof(soundevent_t, channel), 16, true},
        {"soundevent_t.soundindex", offsetof(soundevent_t, soundindex), 20, true},
        {"soundevent_t.volume", offsetof(soundevent_t, volume), 24, true},
        {"soundevent_t.attenuation", offsetof(soundevent_t, attenuation), 28, true},
        {"soundevent_t.timeofs", offsetof(soundevent_t, timeofs), 32, true},
        {"sizeof soundevent_t", sizeof(soundevent_t), 36, true},
        {"qevent_t.owned", offsetof(qevent_t, owned), 0, false},
        {"qevent_t.kind", offsetof(qevent_t, kind), 4, false},
        {"qevent_t.data", offsetof(qevent_t, data), 8, false},
        {"qevent_t.next", offsetof(qevent_t, next), 12, true},
        {"sizeof qevent_t", sizeof(qevent_t), 16, true},
        {"module_t.edicts", offsetof(module_t, edicts), 4, true},
        {"module_t.max_edicts", offsetof(module_t, max_edicts), 16, true},
        {"sizeof module_t", sizeof(module_t), 20, true},
        {"bot_t.ent", offsetof(bot_t, ent), 4, true},
        {"sizeof bot_t", sizeof(bot_t), 8, true},
        {"bot_export_t.modulesize", offsetof(bot_export_t, modulesize), 12, true},
        {"bot_export_t.botsize", offsetof(bot_export_t, botsize), 20, true},
        {"bot_export_t.BotCommand", offsetof(bot_export_t, BotCommand), 44, true},
    };
    for (const Row &r : rows) {
        if (r.wordPointersOnly && !kWordPointers)
            continue;
        EXPECT_EQ(r.actual, r.expected) << r.field;
    }
}

} // namespace
