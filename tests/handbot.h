/*
 * handbot.h -- bots whose messages a test reads in-process, for the tests
 * of the capture, the event queues, the bot table, the bot services and the
 * command queues.
 *
 * The server runs the proxy in-process (the static sorvex_core), so a test
 * reads and writes the proxy's globals.  The export record below records
 * every message it receives (copies of the records handed with it, since
 * those pointers are valid only during the call).  Two kinds of bots use it:
 *
 *   - a real bot (addRealBot) comes through "sv @add" and the proxy's own
 *     connection, module loading and spawn; once it is in the game, the
 *     recorder takes its messages in place of its module;
 *   - a hand bot (addBot) is a bot record put into the live state directly,
 *     for the states the real connection does not make on its own (a bot in
 *     a given slot or a human's, a bot number of the test's choice, no
 *     module or team index): the game's own ClientConnect and ClientBegin
 *     are called for its client slot, and its blocks come from the engine's
 *     TagMalloc under TAG_SORVEX, so the proxy's own Shutdown removes hand
 *     bots like real ones.
 */
#ifndef SORVEX_TESTS_HANDBOT_H
#define SORVEX_TESTS_HANDBOT_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "inprocess_bots.h"
#include "bots.h"
#include "capture.h"
#include "clients.h"
#include "edicts.h"
#include "frame.h"
#include "info.h"
#include "proxy.h"
#include "tables.h"

namespace handbot {

struct Msg {
    int bot = 0;       /* botnum of the bot_t the proxy selected */
    int current = 0;   /* current_bot at the call */
    int kind = -1;
    intptr_t value = 0; /* the data word; the level of a print; the edict number of a link */
    std::string text;   /* print text */
    std::vector<unsigned char> bytes; /* copy of a packet_t or soundevent_t */
    unsigned frame = 0;
};

inline std::vector<Msg> msgs;
/* run inside BotMessage after the message is recorded */
inline std::function<void(int bot, int kind, intptr_t data)> onMessage;
/* run inside BotCommand */
inline std::function<void(edict_t *ent)> onCommand;
inline bot_export_t record;
inline module_t *shared_md; /* one module block for all hand bots */

inline void BotMessage(int kind, intptr_t data)
{
    Msg m;
    m.bot = record.botdata ? record.botdata->botnum : 0;
    m.current = current_bot;
    m.kind = kind;
    m.value = data;
    m.frame = framenum;
    switch (kind) {
    case SXM_PACKET:
        if (data) {
            const unsigned char *p = (const unsigned char *)data;
            m.bytes.assign(p, p + sizeof(packet_t));
        }
        break;
    case SXM_BPRINTF:
    case SXM_CPRINTF:
    case SXM_CENTERPRINTF:
        if (data) {
            const printevent_t *pe = (const printevent_t *)data;
            m.value = pe->level;
            m.text = pe->text;
        }
        break;
    case SXM_SOUND:
    case SXM_POSITIONEDSOUND:
        if (data) {
            const unsigned char *p = (const unsigned char *)data;
            m.bytes.assign(p, p + sizeof(soundevent_t));
        }
        break;
    case SXM_LINK:
    case SXM_UNLINK:
        m.value = edictNum((const edict_t *)data);
        break;
    default:
        break;
    }
    msgs.push_back(m);
    if (onMessage)
        onMessage(m.bot, kind, data);
}

inline void BotCommand(edict_t *ent)
{
    if (onCommand)
        onCommand(ent);
}

inline void nothing(void) {}

inline void resetRecord(void)
{
    msgs.clear();
    onMessage = nullptr;
    onCommand = nullptr;
    memset(&record, 0, sizeof record);
    record.apiversion = BOT_API_VERSION;
    record.version = "handbot";
    record.modulesize = (int)sizeof(module_t);
    record.botsize = (int)sizeof(bot_t);
    record.ModuleInit = nothing;
    record.ModuleShutdown = [] { shared_md = nullptr; };
    record.BotInit = nothing;
    record.BotShutdown = nothing;
    record.BotMessage = BotMessage;
    record.BotCommand = BotCommand;
    shared_md = nullptr;
}

/* messages of one kind received by bot b */
inline std::vector<Msg> of(int b, int kind)
{
    std::vector<Msg> out;
    for (const Msg &m : msgs)
        if (m.bot == b && m.kind == kind)
            out.push_back(m);
    return out;
}

inline std::vector<int> kinds(int b)
{
    std::vector<int> out;
    for (const Msg &m : msgs)
        if (m.bot == b)
            out.push_back(m.kind);
    return out;
}

} // namespace handbot

/* A server with the proxy in-process, past the wait after the level start. */
class HandBotTest : public ServerTest {
  protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        handbot::resetRecord();
    }
    void TearDown() override
    {
        ServerTest::TearDown();
        handbot::resetRecord();
    }

    /* start in-process with maxclients 8 and run out the level start wait */
    void startProxied(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"+set", "maxclients", "8"};
        args.insert(args.end(), extra.begin(), extra.end());
        startServer(args, PROXIED_INPROCESS);
        ASSERT_TRUE(eng_running()) << eng_lastError();
        ASSERT_NE(botslots, nullptr);
        for (int i = 0; i < 200 && level_wait != 0; i++)
            eng_frame();
        ASSERT_EQ(level_wait, 0);
    }

    /* A bot through the real connection: "sv @add" from the template with
     * this name, module and botinfo ping, until it is in the game, in the client slot the proxy
     * picks (the highest free one).  Its module is
     * the test module tm_record installed under the module name, which does
     * nothing unasked; once the bot is in the game the recorder above takes
     * its messages.  Returns the bot number, 0 when no bot came. */
    int addRealBot(const std::string &name, const std::string &module = "default", int ping = 0)
    {
        if (recordModules_.insert(module).second)
            installBotModule(module, testModule("tm_record"));
        /* unnumbered, so that it goes by the name as given, like a hand bot */
        engine_import.cvar_forceset("sx_enumerate", "0");
        sv("@select 0");
        sv("@uset name " + name);
        sv("@bset module " + module);
        sv("@bset ping " + std::to_string(ping));
        int b = addBotAndWait();
        EXPECT_NE(b, 0) << "the bot " << name << " did not come";
        if (b == 0)
            return 0;
        botslot_t *bs = &botslots[b];
        EXPECT_STREQ(infoValue(botInfo(b)->userinfo, "name"), name.c_str());
        handbot::record.moduledata = bs->moduledata;
        handbot::record.botdata = bs->botdata;
        bs->export_ = &handbot::record;
        return b;
    }

    /* Put bot b (0: the lowest free record) into client slot c, connected
     * and in the game; returns the bot number. */
    int addBot(int c, const std::string &name, const std::string &module = "default", int ping = 0, int b = 0)
    {
        if (b == 0)
            for (b = 1; b <= maxClients() && botslots[b].inuse; b++) {
            }
        EXPECT_LE(b, maxClients());
        botslot_t *bs = &botslots[b];
        memset(bs, 0, sizeof *bs);
        char info[MAX_INFO_STRING];
        snprintf(info, sizeof info, "\\name\\%s\\skin\\male/grunt\\hand\\0", name.c_str());
        storeInfoString(b, INFO_USER, info);
        snprintf(info, sizeof info, "\\module\\%s\\client\\%d\\guide\\0\\ping\\%d\\team\\none", module.c_str(), c,
                 ping);
        storeInfoString(b, INFO_BOT, info);
        bs->inuse = 1;
        bs->instance = 1;
        bs->export_ = &handbot::record;
        if (!handbot::shared_md) {
            handbot::shared_md = (module_t *)engine_import.TagMalloc((int)sizeof(module_t), TAG_SORVEX);
            memset(handbot::shared_md, 0, sizeof(module_t));
            handbot::shared_md->edicts = game_export->edicts;
            handbot::shared_md->edict_size = game_export->edict_size;
            handbot::shared_md->max_edicts = game_export->max_edicts;
        }
        bs->moduledata = handbot::shared_md;
        handbot::record.moduledata = handbot::shared_md;
        bs->botdata = (bot_t *)engine_import.TagMalloc((int)sizeof(bot_t), TAG_SORVEX);
        edict_t *ent = edictOf(c + 1);
        bs->botdata->botnum = b;
        bs->botdata->ent = ent;

        snprintf(info, sizeof info, "%s", botInfo(b)->userinfo);
        int ok = game_export_saved.ClientConnect(ent, info);
        EXPECT_TRUE(ok) << "the game refused the hand bot " << name;
        bs->connected = ok;
        bs->clientnum = c;
        clientslots[c].connected = 1;
        clientslots[c].bot = b;
        numbots++;
        game_export_saved.ClientBegin(ent);
        bs->ingame = 1;
        clientslots[c].ingame = 1;
        ent->client->ping = ping;
        bs->saved_ping = ping;
        bs->saved_pmtype = (int)ent->client->ps.pmove.pm_type;
        bs->saved_pmflags = ent->client->ps.pmove.pm_flags;
        /* the status bar and movement type as of now count as reported */
        setReportedStatus(b, ent->client->ps.stats, (int)ent->client->ps.pmove.pm_type);
        return b;
    }

    edict_t *botEnt(int b) { return botslots[b].botdata->ent; }

  private:
    std::set<std::string> recordModules_; /* module names tm_record is installed under */
};

#endif
