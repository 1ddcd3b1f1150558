/*
 * decoder_test.cpp -- real-engine scenarios (scenario numbers: see real_fixture.h).
 *
 * The kit's decoder on a real game's session.  A human (the network
 * client) hands his body to a bot of the recording module
 * (rt_recorder.cpp), which plays every weapon at its own feet, asks for the
 * scoreboard, the help screen and the inventory, chats and kills itself
 * while two default bots run about; the module writes every message it
 * receives to a file.  The bot plays in the human's own client slot, so the
 * engine sends the human's client what the game sends the bot: what the
 * client logged (it reads the engine's network encoding) and what the kit
 * decodes of the recording must be the same messages, kind by kind, in
 * the same order, over the time the bot played.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "real_fixture.h"
#include "rt_recorder.h"
#include "sorvex_kit.h"

using namespace real;

namespace {

/* one record of the recording module's file */
struct Record {
    int kind;
    unsigned frame;
    std::string payload;
};

std::vector<Record> readRecording(const std::string &path, std::string *why)
{
    std::vector<Record> out;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "cannot read " + path;
        return out;
    }
    for (;;) {
        int32_t head[3];
        if (!in.read((char *)head, sizeof head))
            break;
        if (head[2] < 0 || head[2] > 1 << 16) {
            *why = "a record of size " + std::to_string(head[2]);
            break;
        }
        Record r{head[0], (unsigned)head[1], std::string((size_t)head[2], '\0')};
        if (head[2] && !in.read(&r.payload[0], head[2])) {
            *why = "the file ends inside a record";
            break;
        }
        out.push_back(r);
    }
    return out;
}

/* a text as the network client logs it: trailing newlines dropped, inner
 * ones as \n, other control bytes as \xNN, the high bit cleared */
std::string clean(const char *text)
{
    std::string t(text);
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    std::string out;
    for (unsigned char ch : t) {
        unsigned c = ch & 0x7f;
        char buf[8];
        if (c == 10) {
            out += "\\n";
        } else if (c < 32 || c == 127) {
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out;
}

/* the bytes of a text the network client logged (clean's inverse but for
 * the high bit) */
std::string unclean(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned v;
        if (text.compare(i, 2, "\\n") == 0) {
            out += '\n';
            i++;
        } else if (text.compare(i, 2, "\\x") == 0 && i + 4 <= text.size() && isxdigit((unsigned char)text[i + 2]) &&
                   isxdigit((unsigned char)text[i + 3]) && sscanf(text.c_str() + i + 2, "%2x", &v) == 1) {
            out += (char)v;
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

/* a position as the engines send it: each coordinate in eighths of a unit */
std::string eighths(const float *v)
{
    return "(" + std::to_string((int)(v[0] * 8)) + "," + std::to_string((int)(v[1] * 8)) + "," +
           std::to_string((int)(v[2] * 8)) + ")";
}

/* the messages of the session, kind by kind, each in the words the two
 * sides are compared in */
using Streams = std::map<std::string, std::vector<std::string>>;

std::string soundWords(int index, int entity, int channel, int volume, int attenuation, int offset)
{
    return std::to_string(index) + " ent=" + std::to_string(entity) + " channel=" + std::to_string(channel) +
           " volume=" + std::to_string(volume) + " attenuation=" + std::to_string(attenuation) +
           " offset=" + std::to_string(offset);
}

/* what the kit decodes of the recording, and how many of each kind */
struct Decoded {
    Streams streams;
    std::map<std::string, int> counts; /* "SXM 8", "svc_temp_entity", "TE_BLASTER" ... */
    std::vector<std::string> unread;   /* messages the kit could not read whole */
    std::vector<std::pair<int, std::string>> configstrings;
    std::vector<std::string> bprints; /* the broadcasts of level 1 and 2, as "print" words */
    bool done = false;
    int packets = 0;
};

void addInventory(std::vector<std::string> &stream, const sxk_message_t &m)
{
    std::string words;
    for (int i = 0; i < MAX_ITEMS; i++)
        if (m.inventory[i])
            words += (words.empty() ? "" : " ") + std::to_string(i) + "=" + std::to_string(m.inventory[i]);
    /* the client logs an inventory only when it changed */
    if (stream.empty() || stream.back() != words)
        stream.push_back(words);
}

void decodePacket(const Record &r, Decoded *d)
{
    packet_t p;
    memset(&p, 0, sizeof p);
    memcpy(&p.reliable, r.payload.data(), 4);
    memcpy(p.data, r.payload.data() + 4, PACKET_DATA_SIZE);
    d->packets++;
    int pos = 0;
    sxk_message_t m;
    while (sxk_packet_next(&p, &pos, &m)) {
        d->counts[sxk_svc_name(m.svc)]++;
        if (m.status != SXK_OK) {
            std::ostringstream o;
            o << "frame " << r.frame << ": " << sxk_svc_name(m.svc) << " (byte " << m.svc << ", status " << m.status
              << ") at " << m.offset << ":";
            for (int i = m.offset; i < m.offset + 48 && i < PACKET_DATA_SIZE; i++)
                o << " " << (int)p.data[i];
            d->unread.push_back(o.str());
            continue;
        }
        Streams &s = d->streams;
        switch (m.svc) {
        case svc_print: s["print"].push_back(std::to_string(m.level) + " " + clean(m.text)); break;
        case svc_centerprint: s["centerprint"].push_back(clean(m.text)); break;
        case svc_layout: s["layout"].push_back(clean(m.text)); break;
        case svc_stufftext: s["stufftext"].push_back(clean(m.text)); break;
        case svc_inventory: addInventory(s["inventory"], m); break;
        case svc_muzzleflash:
            s["muzzleflash"].push_back(std::to_string(m.entity) + " " +
                                       std::to_string(m.flash | (m.silenced ? SXK_MZ_SILENCED : 0)));
            break;
        case svc_muzzleflash2:
            s["muzzleflash2"].push_back(std::to_string(m.entity) + " " + std::to_string(m.flash));
            break;
        case svc_temp_entity: {
            d->counts[sxk_te_name(m.te.type)]++;
            std::string words = std::to_string(m.te.type);
            if (m.te.fields & SXK_TE_POS)
                words += " " + eighths(m.te.pos);
            if (m.te.fields & SXK_TE_POS2)
                words += " " + eighths(m.te.pos2);
            if (m.te.fields & SXK_TE_OFFSET)
                words += " " + eighths(m.te.offset);
            s["temp_entity"].push_back(words);
            break;
        }
        case svc_sound:
            s["sound"].push_back(soundWords(m.soundindex, m.entity, m.channel, (int)(m.volume * 255),
                                            (int)(m.attenuation * 64), (int)(m.timeofs * 1000)));
            break;
        default:
            s[sxk_svc_name(m.svc)].push_back(std::to_string(m.length) + " bytes");
            break;
        }
    }
    /* after the last message the data is zero: a byte that is not was
     * never read (a layout read too short stops at a zero byte) */
    for (int i = pos; i < PACKET_DATA_SIZE; i++) {
        if (p.data[i]) {
            std::ostringstream o;
            o << "frame " << r.frame << ": byte " << (int)p.data[i] << " at " << i << " after the last message, which ended at "
              << pos << ":";
            for (int k = 0; k < pos + 16 && k < PACKET_DATA_SIZE; k++)
                o << " " << (int)p.data[k];
            d->unread.push_back(o.str());
            break;
        }
    }
}

/* a record's kind for the counts */
std::string kindName(int kind)
{
    static const char *const names[] = {"THINK",    "CONNECT",   "DISCONNECT",       "READMODULE",
                                        "WRITEMODULE", "READBOT", "WRITEBOT",        "BEGIN",
                                        "PACKET",   "BPRINTF",   "CPRINTF",          "CENTERPRINTF",
                                        "SOUND",    "POSITIONEDSOUND", "USERINFO",   "BOTINFO",
                                        "MODULEINFO", "TEAMINFO", "LINK",            "UNLINK",
                                        "MOVETYPE", "STATUSBAR"};
    if (kind >= 0 && kind < (int)(sizeof names / sizeof names[0]))
        return std::string("SXM_") + names[kind];
    return kind == kRecConfigstring ? "(configstring changed)" : kind == kRecDone ? "(plan done)" : std::to_string(kind);
}

Decoded decodeRecording(const std::vector<Record> &recs)
{
    Decoded d;
    for (const Record &r : recs) {
        d.counts[kindName(r.kind)]++;
        switch (r.kind) {
        case SXM_PACKET:
            if (r.payload.size() == 4 + PACKET_DATA_SIZE)
                decodePacket(r, &d);
            else
                d.unread.push_back("a packet record of " + std::to_string(r.payload.size()) + " bytes");
            break;
        case SXM_BPRINTF:
        case SXM_CPRINTF:
        case SXM_CENTERPRINTF: {
            int32_t level;
            memcpy(&level, r.payload.data(), 4);
            std::string text = clean(r.payload.c_str() + 4);
            if (r.kind == SXM_CENTERPRINTF)
                d.streams["centerprint"].push_back(text);
            else
                d.streams["print"].push_back(std::to_string(level) + " " + text);
            if (r.kind == SXM_BPRINTF && (level == PRINT_MEDIUM || level == PRINT_HIGH))
                d.bprints.push_back(std::to_string(level) + " " + text);
            break;
        }
        case SXM_SOUND:
        case SXM_POSITIONEDSOUND: {
            rec_sound_t se;
            memcpy(&se, r.payload.data(), sizeof se);
            /* the engine sends the channel's number without its flags, the
             * rest as bytes */
            d.streams["sound"].push_back(soundWords(se.soundindex, se.entity < 0 ? 0 : se.entity, se.channel & 7,
                                                    (int)(se.volume * 255), (int)(se.attenuation * 64),
                                                    (int)(se.timeofs * 1000)));
            break;
        }
        case kRecConfigstring: {
            int32_t index;
            memcpy(&index, r.payload.data(), 4);
            d.configstrings.push_back({index, clean(r.payload.c_str() + 4)});
            break;
        }
        case kRecDone: d.done = true; break;
        default: break;
        }
    }
    return d;
}

/* what the network client logged, in the same words; and every
 * configstring it received */
struct Logged {
    Streams streams;
    std::map<std::string, int> counts;
    std::set<std::pair<int, std::string>> configstrings;
};

constexpr size_t kSlot = 64;

std::string restOf(const std::string &line, size_t from)
{
    return from >= line.size() ? "" : line.substr(from);
}

Logged parseClientLog(const std::string &log)
{
    Logged l;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        /* "<seconds> <event> <rest>" */
        size_t a = line.find(' ');
        if (a == std::string::npos)
            continue;
        size_t b = line.find(' ', a + 1);
        std::string event = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        std::string rest = b == std::string::npos ? "" : restOf(line, b + 1);
        /* the proxy's own announcement, which no bot receives */
        if (event == "print" && rest.size() > 26 && rest.compare(rest.size() - 26, 26, " entered the game as a bot") == 0)
            continue;
        if (event == "print" || event == "centerprint" || event == "layout" || event == "stufftext" ||
            event == "inventory" || event == "muzzleflash" || event == "muzzleflash2") {
            l.streams[event].push_back(rest);
        } else if (event == "configstring") {
            /* the engine keeps a configstring in slots of 64 characters: a
             * longer one (the status bar) runs on into the next slots */
            size_t sp = rest.find(' ');
            int index = atoi(rest.c_str());
            std::string text = unclean(sp == std::string::npos ? "" : rest.substr(sp + 1));
            l.configstrings.insert({index, clean(text.c_str())});
            for (size_t k = 1; k * kSlot < text.size(); k++)
                l.configstrings.insert({index + (int)k, clean(text.substr(k * kSlot, kSlot).c_str())});
            if (text.size() > kSlot)
                l.configstrings.insert({index, clean(text.substr(0, kSlot).c_str())});
        } else if (event == "temp_entity") {
            /* "<type> <values>": positions as "(x, y, z)" in units, the
             * others (directions, counts, entities) as numbers */
            std::string words = rest.substr(0, rest.find(' '));
            for (size_t p = rest.find('('); p != std::string::npos; p = rest.find('(', p + 1)) {
                double x, y, z;
                if (sscanf(rest.c_str() + p, "(%lf, %lf, %lf)", &x, &y, &z) == 3)
                    words += " (" + std::to_string((int)(x * 8)) + "," + std::to_string((int)(y * 8)) + "," +
                             std::to_string((int)(z * 8)) + ")";
            }
            l.streams["temp_entity"].push_back(words);
            l.counts[sxk_te_name(atoi(rest.c_str()))]++;
        } else if (event == "sound") {
            /* "<index> <name> ent=.. channel=.. volume=.. attenuation=.. offset=.. pos=.." */
            size_t e = rest.find(" ent=");
            size_t p = rest.find(" pos=");
            if (e != std::string::npos && p != std::string::npos)
                l.streams["sound"].push_back(rest.substr(0, rest.find(' ')) + rest.substr(e, p - e));
        }
    }
    return l;
}

/* Where the bot's messages of a kind lie in the client's: the first
 * offset at which the client's run equals the bot's whole, -1 when none
 * does; *best and *bestLength the longest agreeing run found. */
long findRun(const std::vector<std::string> &client, const std::vector<std::string> &bot, long *best,
             size_t *bestLength)
{
    *best = -1;
    *bestLength = 0;
    if (bot.empty())
        return 0;
    for (size_t i = 0; i < client.size(); i++) {
        size_t n = 0;
        while (n < bot.size() && i + n < client.size() && client[i + n] == bot[n])
            n++;
        if (n == bot.size())
            return (long)i;
        if (n > *bestLength) {
            *bestLength = n;
            *best = (long)i;
        }
    }
    return -1;
}

std::string around(const std::vector<std::string> &v, long at, size_t count)
{
    std::string out;
    for (long i = at < 0 ? 0 : at; i < (long)v.size() && i < (at < 0 ? 0 : at) + (long)count; i++)
        out += "    [" + std::to_string(i) + "] " + v[(size_t)i] + "\n";
    return out;
}

void expectRun(const std::string &what, const std::vector<std::string> &client, const std::vector<std::string> &bot)
{
    long best;
    size_t agreeing;
    long at = findRun(client, bot, &best, &agreeing);
    EXPECT_GE(at, 0) << what << ": the bot's " << bot.size() << " messages are no run of the client's "
                     << client.size() << "; the longest agreeing run is " << agreeing << " long, then the bot has\n"
                     << around(bot, (long)agreeing, 4) << "  and the client\n"
                     << around(client, best + (long)agreeing, 4);
}

} // namespace

class Decoder : public RealFixture {};

TEST_P(Decoder, KitDecodesWhatTheRealGameSendsAsTheClientReadsIt)
{
    std::string recording;
    SERVE(160, {"+set", "deathmatch", "1", "+set", "maxclients", "8", "+set", "cheats", "1", "+set",
                "sx_enumerate", "0"},
          [&](Server &srv) {
              recording = srv.base() + "/session.rec";
              srv.addFile("session.rec", "");
              setenv("RT_RECORDER_FILE", recording.c_str(), 1);
              ASSERT_TRUE(srv.copyFile(srv.builtLibrary("rt_recorder"), "baseq2/bots/recorder/pawnmod.so", true));
              srv.addFile("sorvex/bots/rec.bot",
                          "[userinfo]\nname=rec\nskin=male/grunt\n[botinfo]\nmodule=recorder\nping=0\n");
          });
    unsetenv("RT_RECORDER_FILE");
    ASSERT_TRUE(s->command("sv @add hunter viper", "Viper entered the game", 10));

    /* a player of his own, who hears the broadcasts */
    Client &w = client("Watcher");
    ASSERT_TRUE(w.start({"wait 55"}, {}, 60));
    ASSERT_TRUE(w.waitLog("connected", 10));
    sleepFor(0.5);
    Client &c = client("Tester");
    ASSERT_TRUE(c.start({"wait 1", "cmd be rec", "wait 48", "cmd be", "wait 3", "disconnect"}, {"--verbose"}, 70));
    ASSERT_TRUE(s->waitFor("Tester entered the game as a bot", 15)) << "cmd be did not hand the body to the recorder";
    ASSERT_TRUE(c.wait(70)) << "the client did not end";
    ASSERT_TRUE(w.wait(20)) << "the watcher did not end";
    ASSERT_TRUE(s->alive());

    std::string why;
    std::vector<Record> recs = readRecording(recording, &why);
    ASSERT_TRUE(why.empty()) << why;
    Decoded bot = decodeRecording(recs);
    ASSERT_TRUE(bot.done) << "the recorder did not play its game to the end (" << recs.size() << " records)";
    std::string log = c.log();
    ASSERT_EQ(countLines(log, " error "), 0) << "the network client could not read the server";
    Logged human = parseClientLog(log);

    /* (a) every message of every packet read whole */
    EXPECT_GT(bot.packets, 100);
    std::string unread;
    for (const std::string &u : bot.unread)
        unread += "  " + u + "\n";
    EXPECT_TRUE(bot.unread.empty()) << "the kit could not read " << bot.unread.size() << " messages:\n" << unread;

    /* (b) kind by kind, the bot's messages are a run of the client's */
    for (const auto &kv : bot.streams)
        expectRun(kv.first, human.streams[kv.first], kv.second);
    /* the broadcasts (entries, obituaries) are the watcher's too */
    Logged watcher = parseClientLog(w.log());
    std::vector<std::string> heard;
    for (const std::string &p : watcher.streams["print"])
        if (p.compare(0, 2, "1 ") == 0 || p.compare(0, 2, "2 ") == 0)
            heard.push_back(p);
    EXPECT_GE(bot.bprints.size(), 3u);
    expectRun("broadcasts to the watcher", heard, bot.bprints);
    /* the kinds the client got that the game sends, the bot got too */
    for (const char *kind : {"print", "layout", "inventory", "muzzleflash", "temp_entity", "sound"}) {
        EXPECT_FALSE(human.streams[kind].empty()) << "the game sent no " << kind << " to the client";
        EXPECT_FALSE(bot.streams[kind].empty()) << "the kit decoded no " << kind << " of the recording";
    }
    /* every configstring the proxy's copy held, the client received: the
     * map's file name as model 1 among them */
    bool world = false;
    for (const auto &cs : bot.configstrings) {
        EXPECT_TRUE(human.configstrings.count(cs))
            << "configstring " << cs.first << " \"" << cs.second << "\" never reached the client";
        world = world || (cs.first == CS_MODELS + 1 && cs.second.compare(0, 5, "maps/") == 0);
    }
    EXPECT_TRUE(world) << "model 1 of the proxy's copy is not the map";

    /* (c) what the session held, by kind: the temp entities decoded are
     * the client's, kind by kind */
    std::map<std::string, int> botTe;
    for (const auto &kv : bot.counts)
        if (kv.first.compare(0, 3, "TE_") == 0)
            botTe[kv.first] = kv.second;
    printf("%s: %zu records, %d packets\n", GetParam().c_str(), recs.size(), bot.packets);
    for (const auto &kv : bot.counts)
        printf("  %-28s %6d\n", kv.first.c_str(), kv.second);
    for (const auto &kv : bot.streams)
        printf("  stream %-21s %6zu (client: %zu)\n", kv.first.c_str(), kv.second.size(),
               human.streams[kv.first].size());
    EXPECT_GE(botTe.size(), 5u) << "the game made few kinds of temp entity";
}

INSTANTIATE_TEST_SUITE_P(Engines, Decoder, ::testing::Values("yamagi", "q2pro"), engineName);
