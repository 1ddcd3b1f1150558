/*
 * decode_test.cpp -- the kit's decoder on messages as the game writes them
 * (each layout as the engines' clients read it) and on bytes that are
 * not a message.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "capture_bytes.h"
#include "real_session.h"
#include "sorvex_kit.h"

namespace {

/* every message of data, in order */
std::vector<sxk_message_t> decodeAll(const void *data, int size, int *end = nullptr)
{
    std::vector<sxk_message_t> out;
    int pos = 0;
    sxk_message_t m;
    // The decoder moves pos itself and returns 0 once nothing is left. A message it could not read
    // is still returned, with its status, and so ends up in the list too.
    while (sxk_next_message(data, size, &pos, &m)) {
        out.push_back(m);
        if (out.size() > 4096)
            break; /* a decoder that stops moving */
    }
    // This is where the decoder stopped, which callers compare with the size of their bytes to see
    // that nothing was left over.
    if (end)
        *end = pos;
    return out;
}

std::vector<sxk_message_t> decodeAll(const CaptureBytes &c, int *end = nullptr)
{
    return decodeAll(c.data(), c.size(), end);
}

// The checks do not stop the test, so a wrong vector reports all of its bad components at once.
void expectVec(const float *v, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(v[0], x);
    EXPECT_FLOAT_EQ(v[1], y);
    EXPECT_FLOAT_EQ(v[2], z);
}

/* a print after the message under test: the decoder must land on it */
CaptureBytes trailer()
{
    return CaptureBytes().byte(svc_print).byte(PRINT_HIGH).str("after");
}

// Finding exactly two messages shows that the first one ended on the right byte. If its length
// were one short, the leftover byte would be taken as the next message type and the text would not
// come out as "after". The ASSERT leaves only this helper, but it does so before msgs[1] is
// touched.
void expectTrailer(const std::vector<sxk_message_t> &msgs)
{
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[1].svc, svc_print);
    EXPECT_EQ(msgs[1].status, SXK_OK);
    EXPECT_STREQ(msgs[1].text, "after");
}

} // namespace

/* ---- temp entities: one case for every shape of layout ---- */

struct TempEntityCase {
    // Written as the byte after svc_temp_entity and expected back in te.type.
    int type;
    CaptureBytes body; /* the writes after the type byte */
    // The exact set of SXK_TE_ bits the decoder must report. An extra bit fails as well as a
    // missing one, and the bits also choose which vectors are compared.
    unsigned fields;
    sxk_tempent_t want; /* only the fields named are compared */
};

TEST(KitDecode, EveryTempEntityLayoutIsReadToItsEnd)
{
    // In want the first two members stay 0 and are not looked at, since type and fields are
    // checked against the case itself. After them come pos, pos2, dir, offset, ent, ent2, count,
    // color, magnitude, id and time. The splash, for example, has count 8 and color 2 in the third
    // and fourth places after the vectors.
    const TempEntityCase cases[] = {
        {TE_BLASTER, CaptureBytes().vec(1, 2, 3).vec(0, 0, 1), SXK_TE_POS | SXK_TE_DIR,
         {0, 0, {1, 2, 3}, {0}, {0, 0, 1}, {0}, 0, 0, 0, 0, 0, 0, 0}},
        {TE_RAILTRAIL, CaptureBytes().vec(1, 2, 3).vec(400, 5, 6), SXK_TE_POS | SXK_TE_POS2,
         {0, 0, {1, 2, 3}, {400, 5, 6}, {0}, {0}, 0, 0, 0, 0, 0, 0, 0}},
        {TE_ROCKET_EXPLOSION, CaptureBytes().vec(-8, 9, 10), SXK_TE_POS,
         {0, 0, {-8, 9, 10}, {0}, {0}, {0}, 0, 0, 0, 0, 0, 0, 0}},
        {TE_SPLASH, CaptureBytes().byte(8).vec(1, 1, 1).vec(0, 1, 0).byte(2),
         SXK_TE_COUNT | SXK_TE_POS | SXK_TE_DIR | SXK_TE_COLOR,
         {0, 0, {1, 1, 1}, {0}, {0, 1, 0}, {0}, 0, 0, 8, 2, 0, 0, 0}},
        {TE_PARASITE_ATTACK, CaptureBytes().shortv(77).vec(1, 2, 3).vec(4, 5, 6),
         SXK_TE_ENT | SXK_TE_POS | SXK_TE_POS2, {0, 0, {1, 2, 3}, {4, 5, 6}, {0}, {0}, 77, 0, 0, 0, 0, 0, 0}},
        {TE_GRAPPLE_CABLE, CaptureBytes().shortv(3).vec(1, 2, 3).vec(4, 5, 6).vec(7, 8, 9),
         SXK_TE_ENT | SXK_TE_POS | SXK_TE_POS2 | SXK_TE_OFFSET,
         {0, 0, {1, 2, 3}, {4, 5, 6}, {0}, {7, 8, 9}, 3, 0, 0, 0, 0, 0, 0}},
        {TE_LIGHTNING, CaptureBytes().shortv(5).shortv(6).vec(1, 2, 3).vec(4, 5, 6),
         SXK_TE_ENT | SXK_TE_ENT2 | SXK_TE_POS | SXK_TE_POS2,
         {0, 0, {1, 2, 3}, {4, 5, 6}, {0}, {0}, 5, 6, 0, 0, 0, 0, 0}},
        {TE_FLASHLIGHT, CaptureBytes().vec(1, 2, 3).shortv(12), SXK_TE_POS | SXK_TE_ENT,
         {0, 0, {1, 2, 3}, {0}, {0}, {0}, 12, 0, 0, 0, 0, 0, 0}},
        {TE_FORCEWALL, CaptureBytes().vec(1, 2, 3).vec(4, 5, 6).byte(0xd0),
         SXK_TE_POS | SXK_TE_POS2 | SXK_TE_COLOR, {0, 0, {1, 2, 3}, {4, 5, 6}, {0}, {0}, 0, 0, 0, 0xd0, 0, 0, 0}},
        /* steam that happens at once (id -1) says nothing of how long it lasts */
        {TE_STEAM, CaptureBytes().shortv(-1).byte(20).vec(1, 2, 3).vec(0, 0, 1).byte(0xe0).shortv(60),
         SXK_TE_ID | SXK_TE_COUNT | SXK_TE_POS | SXK_TE_DIR | SXK_TE_COLOR | SXK_TE_MAGNITUDE,
         {0, 0, {1, 2, 3}, {0}, {0, 0, 1}, {0}, 0, 0, 20, 0xe0, 60, -1, 0}},
        {TE_STEAM, CaptureBytes().shortv(4).byte(20).vec(1, 2, 3).vec(0, 0, 1).byte(0xe0).shortv(60).longv(1500),
         SXK_TE_ID | SXK_TE_COUNT | SXK_TE_POS | SXK_TE_DIR | SXK_TE_COLOR | SXK_TE_MAGNITUDE | SXK_TE_TIME,
         {0, 0, {1, 2, 3}, {0}, {0, 0, 1}, {0}, 0, 0, 20, 0xe0, 60, 4, 1500}},
        {TE_WIDOWBEAMOUT, CaptureBytes().shortv(9).vec(1, 2, 3), SXK_TE_ID | SXK_TE_POS,
         {0, 0, {1, 2, 3}, {0}, {0}, {0}, 0, 0, 0, 0, 0, 9, 0}},
        {TE_FLECHETTE, CaptureBytes().vec(1, 2, 3).vec(0, -1, 0), SXK_TE_POS | SXK_TE_DIR,
         {0, 0, {1, 2, 3}, {0}, {0, -1, 0}, {0}, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const TempEntityCase &c : cases) {
        SCOPED_TRACE(sxk_te_name(c.type));
        CaptureBytes msg;
        // The trailer goes straight after the body, so a layout read too short or too long spoils
        // the second message.
        msg.byte(svc_temp_entity).byte(c.type).append(c.body).append(trailer());
        std::vector<sxk_message_t> msgs = decodeAll(msg);
        ASSERT_FALSE(msgs.empty());
        const sxk_message_t &m = msgs[0];
        EXPECT_EQ(m.svc, svc_temp_entity);
        EXPECT_EQ(m.status, SXK_OK);
        // The 2 stands for the svc_temp_entity byte and the type byte, because length counts a
        // message from its first byte.
        EXPECT_EQ(m.length, 2 + c.body.size());
        EXPECT_EQ(m.te.type, c.type);
        EXPECT_EQ(m.te.fields, c.fields);
        const sxk_tempent_t &w = c.want;
        // Vectors are compared only where their bit is set, so a case can leave the others as {0}
        // without claiming anything about them.
        if (c.fields & SXK_TE_POS)
            expectVec(m.te.pos, w.pos[0], w.pos[1], w.pos[2]);
        if (c.fields & SXK_TE_POS2)
            expectVec(m.te.pos2, w.pos2[0], w.pos2[1], w.pos2[2]);
        if (c.fields & SXK_TE_DIR)
            expectVec(m.te.dir, w.dir[0], w.dir[1], w.dir[2]);
        if (c.fields & SXK_TE_OFFSET)
            expectVec(m.te.offset, w.offset[0], w.offset[1], w.offset[2]);
        // The integers are compared in every case, whatever the bits say. One that a layout does
        // not carry must therefore come back as 0, as the instant steam shows with time 0.
        EXPECT_EQ(m.te.ent, w.ent);
        EXPECT_EQ(m.te.ent2, w.ent2);
        EXPECT_EQ(m.te.count, w.count);
        EXPECT_EQ(m.te.color, w.color);
        EXPECT_EQ(m.te.magnitude, w.magnitude);
        EXPECT_EQ(m.te.id, w.id);
        EXPECT_EQ(m.te.time, w.time);
        expectTrailer(msgs);
    }
}

TEST(KitDecode, EveryKnownTempEntityHasALayoutAndAName)
{
    /* TE_FLAME is the one number no client reads */
    for (int t = 0; t < SXK_TE_NUMBERS; t++) {
        SCOPED_TRACE(t);
        // This holds for TE_FLAME too: it has a name although its layout is unknown.
        EXPECT_STRNE(sxk_te_name(t), "?");
        CaptureBytes msg;
        // With a filler of 1s, the id of TE_STEAM reads as 0x0101, which is 257 and not -1, so the
        // longer steam layout with its time is the one exercised here.
        msg.byte(svc_temp_entity).byte(t);
        for (int i = 0; i < 80; i++)
            msg.byte(1); /* more than any layout takes */
        int pos = 0;
        sxk_message_t m;
        // An unknown type still returns 1 and fills in te.type. The failure is told by the status,
        // not by the return value.
        ASSERT_EQ(sxk_next_message(msg.data(), msg.size(), &pos, &m), 1);
        EXPECT_EQ(m.status, t == TE_FLAME ? SXK_UNKNOWN : SXK_OK);
        EXPECT_EQ(m.te.type, t);
    }
    // The first number past the table and a negative one must both give the placeholder instead of
    // indexing outside the names.
    EXPECT_STREQ(sxk_te_name(SXK_TE_NUMBERS), "?");
    EXPECT_STREQ(sxk_te_name(-1), "?");
}

/* ---- the other messages a game sends ---- */

TEST(KitDecode, MessagesOfTheGame)
{
    // Marked slots at 7 and 255 show a shifted table, and the -1 shows whether counts are read as
    // signed shorts.
    CaptureBytes inv;
    inv.byte(svc_inventory);
    for (int i = 0; i < MAX_ITEMS; i++)
        inv.shortv(i == 7 ? 25 : (i == 255 ? -1 : 0));

    CaptureBytes all;
    all.byte(svc_muzzleflash).shortv(3).byte(MZ_SHOTGUN | SXK_MZ_SILENCED)
        .byte(svc_muzzleflash2).shortv(40).byte(77)
        .byte(svc_layout).str("xv 32 yv 8 picn help")
        .byte(svc_stufftext).str("echo hi\n")
        .byte(svc_centerprint).str("Fight!")
        .byte(svc_print).byte(PRINT_CHAT).str("alice: hello\n")
        .byte(svc_configstring).shortv(CS_PLAYERSKINS + 2).str("bob\\male/grunt")
        .append(inv)
        .byte(svc_nop);
    int end = 0;
    std::vector<sxk_message_t> m = decodeAll(all, &end);
    // Nine messages were written, and the checks below index them by their place in that sequence,
    // so a different count has to stop the test here.
    ASSERT_EQ(m.size(), 9u);
    EXPECT_EQ(end, all.size());
    for (const sxk_message_t &x : m)
        EXPECT_EQ(x.status, SXK_OK) << sxk_svc_name(x.svc);

    EXPECT_EQ(m[0].svc, svc_muzzleflash);
    EXPECT_EQ(m[0].entity, 3);
    // The silenced bit travels in the same byte as the weapon, and the decoder splits it off:
    // flash holds the bare number and silenced the bit.
    EXPECT_EQ(m[0].flash, MZ_SHOTGUN);
    EXPECT_EQ(m[0].silenced, 1);
    EXPECT_EQ(m[1].svc, svc_muzzleflash2);
    EXPECT_EQ(m[1].entity, 40);
    EXPECT_EQ(m[1].flash, 77);
    // decodeAll passes the same struct to each call, so the 1 set by the silenced shotgun just
    // before must not carry over into this message.
    EXPECT_EQ(m[1].silenced, 0);
    // The texts are read after all nine messages were decoded and the struct they were decoded
    // into is gone. Each copy must therefore still lead to its own text.
    EXPECT_STREQ(m[2].text, "xv 32 yv 8 picn help");
    EXPECT_EQ(m[3].svc, svc_stufftext);
    EXPECT_STREQ(m[3].text, "echo hi\n");
    EXPECT_STREQ(m[4].text, "Fight!");
    EXPECT_EQ(m[5].level, PRINT_CHAT);
    EXPECT_STREQ(m[5].text, "alice: hello\n");
    // The index is the full configstring number, not one relative to CS_PLAYERSKINS.
    EXPECT_EQ(m[6].index, CS_PLAYERSKINS + 2);
    EXPECT_STREQ(m[6].text, "bob\\male/grunt");
    EXPECT_EQ(m[7].svc, svc_inventory);
    // One type byte and then a two-byte count for each item, with no length field: 513 bytes for
    // 256 items.
    EXPECT_EQ(m[7].length, 1 + 2 * MAX_ITEMS);
    EXPECT_EQ(m[7].inventory[7], 25);
    EXPECT_EQ(m[7].inventory[255], -1);
    EXPECT_EQ(m[7].inventory[0], 0);
    EXPECT_EQ(m[8].svc, svc_nop);
    // svc_nop is a single byte, so as the last message it starts one byte before the end.
    EXPECT_EQ(m[8].offset, all.size() - 1);
}

TEST(KitDecode, SoundMessageAsAClientReadsIt)
{
    // After the flags and the sound index come only the fields whose flag is set. Volume is in
    // steps of 1/255 (51 gives 0.2), attenuation in steps of 1/64 (192 gives 3.0) and the time
    // offset in milliseconds (50 gives 0.05). The short holds the entity above the low three bits
    // and the channel in them, so 5 << 3 is entity 5.
    struct {
        CaptureBytes msg;
        int entity, channel, index;
        float volume, attenuation, timeofs;
        int has_origin;
    } cases[] = {
        /* everything sent */
        {CaptureBytes().byte(svc_sound).byte(SXK_SND_VOLUME | SXK_SND_ATTENUATION | SXK_SND_OFFSET | SXK_SND_ENT |
                                              SXK_SND_POS)
             .byte(12).byte(51).byte(192).byte(50).shortv(5 << 3 | CHAN_VOICE).vec(10, 20, 30),
         5, CHAN_VOICE, 12, 51 / 255.0f, 3.0f, 0.05f, 1},
        /* the defaults: volume 1, attenuation 1 */
        {CaptureBytes().byte(svc_sound).byte(SXK_SND_ENT).byte(4).shortv(1 << 3 | CHAN_WEAPON), 1, CHAN_WEAPON, 4,
         1.0f, 1.0f, 0.0f, 0},
    };
    // The reference is not const because append adds the trailer to the case's own bytes.
    for (auto &c : cases) {
        std::vector<sxk_message_t> m = decodeAll(c.msg.append(trailer()));
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m[0].status, SXK_OK);
        EXPECT_EQ(m[0].entity, c.entity);
        EXPECT_EQ(m[0].channel, c.channel);
        EXPECT_EQ(m[0].soundindex, c.index);
        EXPECT_FLOAT_EQ(m[0].volume, c.volume);
        EXPECT_FLOAT_EQ(m[0].attenuation, c.attenuation);
        EXPECT_FLOAT_EQ(m[0].timeofs, c.timeofs);
        // Without SXK_SND_POS no origin was sent, and the test makes no claim about what the
        // member then holds.
        if (c.has_origin)
            expectVec(m[0].origin, 10, 20, 30);
        expectTrailer(m);
    }
}

/* ---- packets of a real game ---- */

namespace {

/* the packets of real_session.h, each the bytes before its zero tail */
std::vector<std::vector<unsigned char>> realPackets()
{
    std::vector<std::vector<unsigned char>> out;
    size_t pos = 0;
    // The array is a run of records, each a two-byte length followed by that many bytes. The test
    // on pos + 2 keeps the length itself from being read past the end.
    while (pos + 2 <= sizeof kRealSession) {
        // The low byte comes first: 0x2c followed by 0x01 is 0x12c, or 300 bytes.
        size_t n = (size_t)(kRealSession[pos] | kRealSession[pos + 1] << 8);
        pos += 2;
        // The first limit matters to the callers, which copy each packet into a packet_t without
        // checking the size again. The second catches a record that runs beyond the array.
        if (n > PACKET_DATA_SIZE || pos + n > sizeof kRealSession) {
            // This fails the running test but lets it go on with the packets read so far.
            ADD_FAILURE() << "real_session.h is cut at " << pos;
            break;
        }
        out.emplace_back(kRealSession + pos, kRealSession + pos + n);
        pos += n;
    }
    return out;
}

} // namespace

/* What bots received from the real game on the real engines: every
 * message read whole, one after another to the zero tail, of the kinds
 * and temp entities the weapons, the scoreboard and the inventory make. */
TEST(KitDecode, PacketsOfARealGameDecodeWhole)
{
    std::vector<std::vector<unsigned char>> packets = realPackets();
    // Without this, an empty capture would pass the loop below without decoding anything.
    ASSERT_GT(packets.size(), 20u);
    std::vector<int> svcs(256), tes(SXK_TE_NUMBERS);
    for (const std::vector<unsigned char> &bytes : packets) {
        SCOPED_TRACE(::testing::Message() << "packet of " << bytes.size() << " bytes, first " << (int)bytes[0]);
        packet_t pk;
        // The recorded bytes carry no tail, so the rest of the packet must be zeroed for
        // sxk_packet_next to find its end.
        memset(&pk, 0, sizeof pk);
        memcpy(pk.data, bytes.data(), bytes.size());
        int pos = 0, next = 0;
        sxk_message_t m;
        while (sxk_packet_next(&pk, &pos, &m)) {
            // This has to stop the test before the counters, since te.type is used as an index
            // into tes, which has room only for known numbers.
            ASSERT_EQ(m.status, SXK_OK) << sxk_svc_name(m.svc) << " at " << m.offset;
            // Each message must start where the one before ended, so no byte is skipped or read
            // twice.
            EXPECT_EQ(m.offset, next);
            next = m.offset + m.length;
            svcs[m.svc]++;
            if (m.svc == svc_temp_entity)
                tes[m.te.type]++;
        }
        /* the tail is zero: a last message may end in zero bytes */
        EXPECT_GE(pos, (int)bytes.size());
        EXPECT_EQ(pos, next);
    }
    for (int svc : {svc_muzzleflash, svc_temp_entity, svc_layout, svc_inventory})
        EXPECT_GT(svcs[svc], 0) << sxk_svc_name(svc);
    for (int te : {TE_GUNSHOT, TE_BLOOD, TE_BLASTER, TE_RAILTRAIL, TE_SHOTGUN, TE_ROCKET_EXPLOSION,
                   TE_GRENADE_EXPLOSION, TE_BFG_EXPLOSION})
        EXPECT_GT(tes[te], 0) << sxk_te_name(te);
}

/* A real packet cut anywhere, in a block of exactly its size: the
 * messages before the cut as whole, the one cut short reported, nothing
 * read past the block (the sanitizer build sees a read beyond it). */
TEST(KitDecode, RealPacketsCutAnywhereAreReportedNeverReadPast)
{
    for (const std::vector<unsigned char> &whole : realPackets()) {
        // The ends are measured in the zero-padded packet, so the last one can lie beyond
        // whole.size() when that message ends in zero bytes.
        std::vector<int> ends; /* where each message of the whole packet ends */
        {
            packet_t pk;
            memset(&pk, 0, sizeof pk);
            memcpy(pk.data, whole.data(), whole.size());
            int pos = 0;
            sxk_message_t m;
            while (sxk_packet_next(&pk, &pos, &m))
                ends.push_back(pos);
        }
        for (int cut = 1; cut < (int)whole.size(); cut++) {
            std::vector<unsigned char> bytes(whole.begin(), whole.begin() + cut);
            int pos = 0, count = 0;
            sxk_message_t m;
            while (sxk_next_message(bytes.data(), cut, &pos, &m)) {
                ASSERT_LT(count, (int)ends.size());
                // With ends at 5 and 12 and a cut at 8, the first message is whole (5 <= 8) and
                // the second is cut short (12 > 8). A cut exactly on an end leaves that message
                // whole.
                bool whole_message = ends[(size_t)count] <= cut;
                ASSERT_EQ(m.status, whole_message ? SXK_OK : SXK_TRUNCATED)
                    << "cut " << cut << " of " << whole.size() << ", " << sxk_svc_name(m.svc);
                ASSERT_LE(pos, cut);
                count++;
            }
            // This holds for both kinds of cut: on a boundary the last whole message ends there,
            // and otherwise the truncated one takes all the bytes that are left.
            EXPECT_EQ(pos, cut);
        }
    }
}

/* ---- what is not a message ---- */

TEST(KitDecode, APacketEndsAtItsZeroTail)
{
    packet_t pk;
    memset(&pk, 0, sizeof pk);
    CaptureBytes flash = CaptureBytes().byte(svc_muzzleflash).shortv(2).byte(MZ_BLASTER);
    memcpy(pk.data, flash.data(), (size_t)flash.size());
    int pos = 0, count = 0;
    sxk_message_t m;
    while (sxk_packet_next(&pk, &pos, &m))
        count++;
    EXPECT_EQ(count, 1);
    // The position stays at the first tail byte, here 4, and does not run on to the end of the
    // packet's data.
    EXPECT_EQ(pos, flash.size());
    EXPECT_EQ(sxk_packet_next(nullptr, &pos, &m), 0);
}

TEST(KitDecode, UnknownAndEngineOnlyMessagesStopTheDecoder)
{
    struct {
        int svc;
        int status;
    } cases[] = {{99, SXK_UNKNOWN}, {255, SXK_UNKNOWN}, {svc_frame, SXK_UNSUPPORTED},
                 {svc_packetentities, SXK_UNSUPPORTED}, {svc_spawnbaseline, SXK_UNSUPPORTED}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.svc);
        // The centerprint takes 1 type byte, 5 letters and the closing NUL, so the message under
        // test starts at offset 7.
        CaptureBytes msg = CaptureBytes().byte(svc_centerprint).str("first").byte(c.svc).append(trailer());
        int end = 0;
        std::vector<sxk_message_t> m = decodeAll(msg, &end);
        // The trailer must not show up as a third message. Where a message of unknown length ends
        // cannot be told, so the decoder gives it all the remaining bytes and stops.
        ASSERT_EQ(m.size(), 2u);
        EXPECT_EQ(m[0].status, SXK_OK);
        EXPECT_EQ(m[1].svc, c.svc);
        EXPECT_EQ(m[1].status, c.status);
        EXPECT_EQ(m[1].offset, 7);
        EXPECT_EQ(m[1].length, msg.size() - 7);
        EXPECT_EQ(end, msg.size());
    }
}

TEST(KitDecode, EveryCutOfAMessageIsReportedNeverReadPast)
{
    CaptureBytes inv;
    inv.byte(svc_inventory);
    for (int i = 0; i < MAX_ITEMS; i++)
        inv.shortv(i);
    // Each message here needs its very last byte, so every shorter prefix is incomplete. The
    // download announces 10 bytes and gets nine digits and their NUL, and the sound sets all five
    // low flag bits so that its optional fields follow.
    const CaptureBytes whole[] = {
        CaptureBytes().byte(svc_temp_entity).byte(TE_LIGHTNING).shortv(5).shortv(6).vec(1, 2, 3).vec(4, 5, 6),
        CaptureBytes().byte(svc_print).byte(PRINT_HIGH).str("no end"),
        CaptureBytes().byte(svc_configstring).shortv(CS_MODELS + 1).str("maps/q2dm1.bsp"),
        CaptureBytes().byte(svc_sound).byte(0x1f).byte(1).byte(2).byte(3).byte(4).shortv(9).vec(1, 2, 3),
        CaptureBytes().byte(svc_download).shortv(10).byte(50).str("012345678"),
        inv,
    };
    for (const CaptureBytes &w : whole) {
        for (int cut = 1; cut < w.size(); cut++) {
            SCOPED_TRACE(cut);
            /* the cut bytes alone in a block of their own size */
            std::vector<unsigned char> bytes(w.b.begin(), w.b.begin() + cut);
            int pos = 0;
            sxk_message_t m;
            // The truncated message is handed out once, with 1 and its status. The call after it
            // returns 0 because pos already stands at the end, which keeps a caller's loop from
            // spinning.
            ASSERT_EQ(sxk_next_message(bytes.data(), cut, &pos, &m), 1);
            EXPECT_EQ(m.status, SXK_TRUNCATED) << sxk_svc_name(m.svc);
            EXPECT_EQ(pos, cut);
            EXPECT_EQ(m.length, cut);
            EXPECT_EQ(sxk_next_message(bytes.data(), cut, &pos, &m), 0);
        }
    }
}

TEST(KitDecode, BadArgumentsDecodeNothing)
{
    // A complete one-byte message, so each refusal below comes from the bad argument and not from
    // the data.
    unsigned char one = svc_nop;
    sxk_message_t m;
    int pos = 0;
    EXPECT_EQ(sxk_next_message(nullptr, 10, &pos, &m), 0);
    EXPECT_EQ(sxk_next_message(&one, 0, &pos, &m), 0);
    EXPECT_EQ(sxk_next_message(&one, 1, nullptr, &m), 0);
    EXPECT_EQ(sxk_next_message(&one, 1, &pos, nullptr), 0);
    // A position outside the data, before or after it, decodes nothing and is set to the size, so
    // a loop that continues with it ends.
    pos = -5;
    EXPECT_EQ(sxk_next_message(&one, 1, &pos, &m), 0);
    EXPECT_EQ(pos, 1);
    pos = 7;
    EXPECT_EQ(sxk_next_message(&one, 1, &pos, &m), 0);
    EXPECT_EQ(pos, 1);
}

/* ---- the reader ---- */

TEST(KitReader, ValuesAsTheCaptureStoresThem)
{
    // The reads below must follow this order exactly, because the bytes carry no types. The -3 is
    // stored as 0xfd and comes back negative only through sxk_read_char, while 200 needs the
    // unsigned sxk_read_byte.
    CaptureBytes c = CaptureBytes().byte(-3).byte(200).shortv(-2).longv(-70000).floatv(1.5f).str("hi").vec(1.5f, -2,
                                                                                                          3).floatv(90);
    sxk_reader_t r;
    sxk_reader_init(&r, c.data(), c.size());
    EXPECT_EQ(sxk_read_char(&r), -3);
    EXPECT_EQ(sxk_read_byte(&r), 200);
    EXPECT_EQ(sxk_read_short(&r), -2);
    EXPECT_EQ(sxk_read_long(&r), -70000);
    EXPECT_FLOAT_EQ(sxk_read_float(&r), 1.5f);
    EXPECT_STREQ(sxk_read_string(&r), "hi");
    vec3_t v;
    sxk_read_pos(&r, v);
    expectVec(v, 1.5f, -2, 3);
    // The angle is stored as a full float here, not packed into a byte or a short.
    EXPECT_FLOAT_EQ(sxk_read_angle(&r), 90);
    // Reading exactly up to the last byte is not an overrun; only a read that wants more sets the
    // flag.
    EXPECT_EQ(r.overrun, 0);
    EXPECT_EQ(r.pos, c.size());
    /* past the end: zeros, an empty text, and the overrun flag */
    EXPECT_EQ(sxk_read_long(&r), 0);
    EXPECT_STREQ(sxk_read_string(&r), "");
    EXPECT_EQ(r.overrun, 1);
    // Failed reads leave the position at the end, so it can still be used as an offset into the
    // data.
    EXPECT_EQ(r.pos, c.size());
}
