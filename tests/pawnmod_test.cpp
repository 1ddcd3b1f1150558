/*
 * pawnmod_test.cpp -- the default bot module: its export record, its log
 * lines (through the proxy's debug print, so sx_debug is 2), and its
 * behaviour: walk forward, turn right by 5 degrees every tenth frame, fire
 * once every 50 frames at an offset set by the bot number.
 */
#include "botrec.h"

#include <map>

namespace {

// One usercmd as the think observer caught it, with the frame it ran in. The angles are stored
// absolute, so the values of different frames can be compared directly.
struct Move {
    unsigned frame;
    int buttons;
    short yaw;   /* absolute: the command's angle plus delta_angles */
    short pitch; /* absolute */
    short roll;  /* absolute */
    int forward, side, up;
};

/* the module's yaw in whole degrees (mod 360) from an absolute angle */
int degrees(short angle) {
    // A negative short is the upper half of the circle, so 65536 is added before scaling. Adding
    // 0.5 rounds to the nearest degree, which makes up for the fraction lost when an angle became
    // a short: 123 degrees is stored as 22391, which scales back to 122.997 and gives 123. For
    // -100 degrees, -18204 becomes 47332 and gives 260.
    int d = (int)((angle < 0 ? angle + 65536 : angle) * 360.0 / 65536.0 + 0.5);
    // Angles just below a full turn round up to 360, which has to read as 0.
    return d % 360;
}

// The % operator keeps the sign of its left side, so -5 % 360 is -5; adding 360 and reducing again
// gives 355. The expected yaws below need this when a turn of 5 degrees passes zero.
int mod360(int v) {
    return ((v % 360) + 360) % 360;
}

// The precision in "%.5d" pads with zeros to five digits, as the module's lines have it: 47 gives
// "00047", and 12345 stays as it is.
std::string frame5(unsigned f) {
    char buf[16];
    snprintf(buf, sizeof buf, "%.5d", (int)f);
    return buf;
}

} // namespace

class PawnmodTest : public BotTest {
  protected:
    void startDebug(int maxclients = 8) {
        start({"+set", "maxclients", std::to_string(maxclients), "+set", "sx_debug", "2"});
    }
    /* the console lines of bot `name`'s module, without the prefix */
    std::vector<std::string> moduleLines(const std::string &name) {
        std::vector<std::string> out;
        std::string prefix = "[debug]" + name + ": ";
        std::string all = console();
        size_t p = 0;
        // Each pass goes on from the end of the line just taken. If the last line has no newline,
        // e is npos: the rest of the text is taken, and the next find from npos ends the loop.
        while ((p = all.find(prefix, p)) != std::string::npos) {
            p += prefix.size();
            size_t e = all.find('\n', p);
            out.push_back(all.substr(p, e == std::string::npos ? std::string::npos : e - p));
            p = e;
        }
        return out;
    }
    // Compares whole lines, so the caller must give everything that follows the prefix, frame
    // number included.
    bool hasLine(const std::string &name, const std::string &line) {
        for (const std::string &l : moduleLines(name))
            if (l == line)
                return true;
        return false;
    }
    /* a message straight into bot b's module, as the proxy sends it */
    void send(int b, int kind, intptr_t data) {
        // Bot b is made the current one before its module is called. The bot needs a loaded module
        // by then, as export_ is dereferenced here.
        selectBot(b);
        botslots[b].export_->BotMessage(kind, data);
    }
    /* a live default bot, number 1 */
    void oneBot() {
        startDebug();
        ASSERT_EQ(addBot("default"), 1);
        ASSERT_GT(framesUntilLive(1, FIRST_BOT_FRAMES), 0) << console();
    }
};

TEST_F(PawnmodTest, ExportRecordIsTheSameStaticRecordEveryTime) {
    // The library is opened directly, without starting a server. RTLD_NOW resolves every symbol at
    // once, so a missing one fails here and not at a later call.
    void *lib = dlopen(pawnmodFile().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    GetBotAPI_t getapi = (GetBotAPI_t)dlsym(lib, "GetBotAPI");
    ASSERT_NE(getapi, nullptr);
    // The callbacks are to be reached through the export record only; the library must not export
    // them under their own names.
    EXPECT_EQ(dlsym(lib, "BotMessage"), nullptr);
    EXPECT_EQ(dlsym(lib, "ModuleInit"), nullptr);

    bot_import_t bi;
    fillBotImport(&bi);
    bot_export_t *ex = getapi(&bi);
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->apiversion, 1);
    ASSERT_NE(ex->version, nullptr);
    EXPECT_STREQ(ex->version, "sx/default v0.01 x86 Dec  4 1998 ALPHA");
    EXPECT_EQ(ex->modulesize, (int)sizeof(module_t));
    // Beyond the common bot_t the module asks for two ints of its own per bot, while its module
    // block above has no extra bytes.
    EXPECT_EQ(ex->botsize, (int)(sizeof(bot_t) + 2 * sizeof(int)));
    EXPECT_NE(ex->ModuleInit, nullptr);
    EXPECT_NE(ex->ModuleShutdown, nullptr);
    EXPECT_NE(ex->BotInit, nullptr);
    EXPECT_NE(ex->BotShutdown, nullptr);
    EXPECT_NE(ex->BotMessage, nullptr);
    EXPECT_NE(ex->BotCommand, nullptr);
    // A second call has to give the same address, not just an equal record.
    EXPECT_EQ(getapi(&bi), ex);
    // The callbacks in the record point into the library, so every check on it comes before the
    // close.
    dlclose(lib);
}

TEST_F(PawnmodTest, LogsTheConnectionEntryAndRemoval) {
    startDebug();
    ASSERT_EQ(addBot("default"), 1);
    // addBot only reserves the bot here. Its module is started during the frames that follow, so
    // clearing now still leaves ModuleInit as the first line.
    clearConsole();
    ASSERT_GT(framesUntilLive(1, FIRST_BOT_FRAMES), 0) << console();
    std::vector<std::string> lines = moduleLines("bot001");
    // Must be an ASSERT: begin() + 6 below would run past the end of a shorter list.
    ASSERT_GE(lines.size(), 6u) << console();
    // The four messages show frame 00000 because the module takes its frame number from SXM_THINK,
    // and none has come yet.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              (std::vector<std::string>{"<< ModuleInit >>", "<< BotInit >>", "00000/SXM_CONNECT",
                                        "00000/SXM_READMODULE", "00000/SXM_READBOT", "00000/SXM_BEGIN"}));

    /* the game's messages about the entry arrive after the bot's first think */
    std::string f = frame5(framenum);
    EXPECT_TRUE(hasLine("bot001", f + "/SXM_PACKET/svc_muzzleflash")) << console();
    EXPECT_TRUE(hasLine("bot001", f + "/SXM_BPRINTF")) << console();

    frames(3);
    clearConsole();
    removeBot(1);
    // No frame runs after the removal, so framenum is still the frame of the bot's last think,
    // which is the number the farewell messages carry.
    f = frame5(framenum);
    // The whole list is compared, so the order counts: both saves come before the disconnect, and
    // the bot is shut down before its module.
    EXPECT_EQ(moduleLines("bot001"),
              (std::vector<std::string>{f + "/SXM_WRITEBOT", f + "/SXM_WRITEMODULE", f + "/SXM_DISCONNECT",
                                        "<< BotShutdown >>", "<< ModuleShutdown >>"}));
}

TEST_F(PawnmodTest, NothingIsPrintedWithoutDebugBit2) {
    // The value 1 turns debugging on without bit 2, so this also shows that a nonzero sx_debug is
    // not enough for the module's lines.
    start({"+set", "maxclients", "8", "+set", "sx_debug", "1"});
    ASSERT_EQ(addBot("default"), 1);
    clearConsole();
    ASSERT_GT(framesUntilLive(1, FIRST_BOT_FRAMES), 0) << console();
    frames(5);
    EXPECT_EQ(console().find("[debug]"), std::string::npos) << console();
}

TEST_F(PawnmodTest, WalksTurnsEveryTenthFrameAndFiresAtItsOwnOffset) {
    startDebug();
    std::map<int, std::vector<Move>> moves; /* by bot number */
    std::map<int, float> beginYaw;
    // Both observers are set before the first addBot, so no bot's begin or first movement is
    // missed. They store into the two maps above by bot number.
    botrec::thinkObserver() = [&](edict_t *e, usercmd_t *cmd) {
        int b = botForEdict(e);
        if (!b)
            return;
        // A command's angles are relative to delta_angles. The sum is cut back to a short, so it
        // wraps around the circle as the angles themselves do.
        const short *delta = e->client->ps.pmove.delta_angles;
        Move m{framenum,
               cmd->buttons,
               (short)(cmd->angles[1] + delta[1]),
               (short)(cmd->angles[0] + delta[0]),
               (short)(cmd->angles[2] + delta[2]),
               cmd->forwardmove,
               cmd->sidemove,
               cmd->upmove};
        moves[b].push_back(m);
    };
    botrec::beginObserver() = [&](edict_t *e) {
        if (int b = botForEdict(e))
            beginYaw[b] = e->client->ps.viewangles[1];
    };
    // The bots must get the numbers 1 to 4 exactly, since the frame in which each fires is worked
    // out from its number.
    for (int b = 1; b <= 4; b++)
        ASSERT_EQ(addBot("default"), b);
    // 200 frames hold several firing frames for each bot, for example 49, 99 and 149 for bot 1,
    // even though the first frames pass before the bots are in the game.
    while (framenum < 200)
        frames(1);

    for (int b = 1; b <= 4; b++) {
        SCOPED_TRACE("bot " + std::to_string(b));
        ASSERT_TRUE(beginYaw.count(b));
        std::vector<Move> &ms = moves[b];
        ASSERT_GT(ms.size(), 100u);
        /* twice a frame with 50 msec each: one movement per frame */
        std::vector<Move> perFrame;
        for (size_t i = 0; i < ms.size(); i++) {
            // When the next movement belongs to the same frame, the two must agree in buttons and
            // yaw. The earlier one is then dropped, so perFrame keeps the last movement of each
            // frame.
            if (i + 1 < ms.size() && ms[i + 1].frame == ms[i].frame) {
                EXPECT_EQ(ms[i + 1].buttons, ms[i].buttons);
                EXPECT_EQ(ms[i + 1].yaw, ms[i].yaw);
                continue;
            }
            perFrame.push_back(ms[i]);
        }
        /* the first movement starts from the view yaw the bot had on entering */
        int expected = (int)beginYaw[b];
        // A bot whose first movement falls on a tenth frame has already turned once: a begin yaw
        // of 90 and a first frame of 20 give 85. The cast above drops the fraction of the begin
        // yaw, as the module does.
        if (perFrame[0].frame % 10 == 0)
            expected -= 5;
        EXPECT_EQ(degrees(perFrame[0].yaw), mod360(expected)) << "begin yaw " << beginYaw[b];
        int fires = 0;
        for (size_t i = 0; i < perFrame.size(); i++) {
            const Move &m = perFrame[i];
            SCOPED_TRACE("frame " + std::to_string(m.frame));
            // The bot number shifts the firing frame, so the bots do not fire together: bot 3
            // fires in frame 47 (3 + 47 = 50) and bot 4 in frame 46.
            bool fire = (b + m.frame) % 50 == 0;
            fires += fire;
            EXPECT_EQ(m.buttons, fire ? 129 : 0);
            EXPECT_EQ(m.forward, 250);
            EXPECT_EQ(m.side, 0);
            EXPECT_EQ(m.up, 0);
            EXPECT_EQ(m.pitch, 0);
            EXPECT_EQ(m.roll, 0);
            if (i == 0)
                continue;
            // The yaw checks below compare with the previous entry, so the frames must follow each
            // other without a gap; a turn inside a gap would look like a wrong yaw.
            ASSERT_EQ(m.frame, perFrame[i - 1].frame + 1) << "a frame without movement";
            // The turn is compared in whole degrees because the stored angle is truncated; from 3
            // degrees it goes to 358. Outside a tenth frame the raw angle has to stay exactly the
            // same.
            if (m.frame % 10 == 0)
                EXPECT_EQ(degrees(m.yaw), mod360(degrees(perFrame[i - 1].yaw) - 5)) << "no turn";
            else
                EXPECT_EQ(m.yaw, perFrame[i - 1].yaw) << "turned outside a tenth frame";
        }
        EXPECT_GE(fires, 2);
    }
    /* the frames of the edge cases: bot 3 in 47, 97, 147; bot 4 in 46, 96 */
    auto firedIn = [&](int b, unsigned f) {
        for (const Move &m : moves[b])
            if (m.frame == f)
                return m.buttons == 129;
        return false;
    };
    EXPECT_TRUE(firedIn(3, 97));
    EXPECT_TRUE(firedIn(3, 147));
    EXPECT_TRUE(firedIn(4, 96));
    EXPECT_TRUE(firedIn(4, 146));
    // One frame off the mark must not fire: 3 + 96 is 99 and 4 + 97 is 101, neither a multiple of
    // 50.
    EXPECT_FALSE(firedIn(3, 96));
    EXPECT_FALSE(firedIn(4, 97));
}

TEST_F(PawnmodTest, TakesTheViewYawOnBeginAndOnMovetype) {
    oneBot();
    edict_t *ent = botslots[1].botdata->ent;
    ASSERT_NE(ent, nullptr);
    unsigned f = framenum;
    // The thinks below are sent as frame f + 1. On a tenth frame the module would turn by 5
    // degrees first, and the yaw would be 118 instead of 123.
    ASSERT_NE((f + 1) % 10, 0u) << "pick a frame without a turn";
    for (int kind : {SXM_BEGIN, SXM_MOVETYPE}) {
        SCOPED_TRACE(kind);
        // With the queue empty, the tail read after the think is the command that this think
        // produced.
        flushQcommands(1);
        ent->client->ps.viewangles[1] = 123.75f;
        send(1, kind, kind == SXM_BEGIN ? (intptr_t)bot_entstring : 2);
        send(1, SXM_THINK, f + 1);
        ASSERT_NE(botslots[1].cmdq_tail, nullptr);
        short yaw = (short)(botslots[1].cmdq_tail->move.angles[1] + ent->client->ps.pmove.delta_angles[1]);
        // The module takes whole degrees, so 123.75 counts as 123, and the integer division gives
        // 22391 as the angle.
        EXPECT_EQ(yaw, (short)(123 * 65536 / 360));
        /* a negative view yaw truncates toward zero */
        flushQcommands(1);
        ent->client->ps.viewangles[1] = -100.9f;
        send(1, kind, kind == SXM_BEGIN ? (intptr_t)bot_entstring : 2);
        send(1, SXM_THINK, f + 1);
        yaw = (short)(botslots[1].cmdq_tail->move.angles[1] + ent->client->ps.pmove.delta_angles[1]);
        // -100.9 becomes -100, which is -18204 as an angle; rounding down would have given -101.
        EXPECT_EQ(yaw, (short)(-100 * 65536 / 360));
    }
    flushQcommands(1);
    /* without an entity the yaw stays */
    botslots[1].botdata->ent = nullptr;
    // Only this message runs with a null entity; the entity is put back before the think. The yaw
    // expected afterwards is the -100 left by the last pass of the loop.
    send(1, SXM_MOVETYPE, 2);
    botslots[1].botdata->ent = ent;
    send(1, SXM_THINK, f + 1);
    short yaw = (short)(botslots[1].cmdq_tail->move.angles[1] + ent->client->ps.pmove.delta_angles[1]);
    EXPECT_EQ(yaw, (short)(-100 * 65536 / 360));
    flushQcommands(1);
}

TEST_F(PawnmodTest, MessageLinesHaveTheirExactFormats) {
    oneBot();
    unsigned last = framenum;
    std::string f = frame5(last);
    const char *path = "/some/path";
    struct Simple {
        int kind;
        const char *name;
    } simple[] = {
        {SXM_CONNECT, "SXM_CONNECT"},       {SXM_DISCONNECT, "SXM_DISCONNECT"},
        {SXM_READMODULE, "SXM_READMODULE"}, {SXM_WRITEMODULE, "SXM_WRITEMODULE"},
        {SXM_READBOT, "SXM_READBOT"},       {SXM_WRITEBOT, "SXM_WRITEBOT"},
        {SXM_BPRINTF, "SXM_BPRINTF"},       {SXM_CPRINTF, "SXM_CPRINTF"},
        {SXM_CENTERPRINTF, "SXM_CENTERPRINTF"}, {SXM_USERINFO, "SXM_USERINFO"},
        {SXM_BOTINFO, "SXM_BOTINFO"},       {SXM_MODULEINFO, "SXM_MODULEINFO"},
        {SXM_TEAMINFO, "SXM_TEAMINFO"},     {SXM_STATUSBAR, "SXM_STATUSBAR"},
    };
    printevent_t pe;
    memset(&pe, 0, sizeof pe);
    for (const Simple &s : simple) {
        clearConsole();
        intptr_t data = 0;
        // Each message gets the kind of data it has in real use: the save messages a path, the
        // print messages a printevent_t, the others 0. The range tests rely on the kinds of each
        // group being numbered in a row.
        if (s.kind >= SXM_READMODULE && s.kind <= SXM_WRITEBOT)
            data = (intptr_t)path;
        else if (s.kind >= SXM_BPRINTF && s.kind <= SXM_CENTERPRINTF)
            data = (intptr_t)&pe;
        send(1, s.kind, data);
        // The console is compared as a whole, so a second line or any other output fails as well.
        EXPECT_EQ(console(), "[debug]bot001: " + f + "/" + s.name + "\n");
    }
    // Kinds the module has no name for are printed as a plain number, without a frame number, and
    // a negative one keeps its sign.
    for (int kind : {22, 100, -1}) {
        clearConsole();
        send(1, kind, 0);
        EXPECT_EQ(console(), "[debug]bot001: msg: " + std::to_string(kind) + "\n");
    }
    /* the frame number is that of the last think */
    send(1, SXM_THINK, 12345);
    // The think has queued a movement, which is thrown away because only the stored frame number
    // matters here.
    flushQcommands(1);
    clearConsole();
    send(1, SXM_CONNECT, 0);
    EXPECT_EQ(console(), "[debug]bot001: 12345/SXM_CONNECT\n");
}

TEST_F(PawnmodTest, PacketsAreNamedByTheirCommandByte) {
    oneBot();
    std::string f = frame5(framenum);
    struct {
        int cmd;
        const char *name;
    } cases[] = {{0, "svc_bad"},         {1, "svc_muzzleflash"},    {3, "svc_temp_entity"},
                 {4, "svc_layout"},      {11, "svc_stufftext"},     {13, "svc_configstring"},
                 {17, "svc_playerinfo"}, {19, "svc_deltapacketentities"}, {20, "svc_frame"},
                 {21, "(unknown)"},      {22, "(unknown)"},         {255, "(unknown)"}};
    packet_t packet;
    for (const auto &tc : cases) {
        // The packet is cleared for each case, so its first data byte alone decides the name. 20
        // is the last value with a name, and 255 is the highest a byte can hold.
        memset(&packet, 0, sizeof packet);
        packet.reliable = 1;
        packet.data[0] = (byte)tc.cmd;
        clearConsole();
        send(1, SXM_PACKET, (intptr_t)&packet);
        EXPECT_EQ(console(), "[debug]bot001: " + f + "/SXM_PACKET/" + tc.name + "\n") << tc.cmd;
    }
}

TEST_F(PawnmodTest, SoundsAndLinksNameEntitiesModelsAndSounds) {
    oneBot();
    std::string f = frame5(framenum);
    edict_t *self = botslots[1].botdata->ent;
    const int mc = maxClients();

    /* an entity beyond the clients with a model, and a sound with a name */
    int modelled = 0;
    // Edict 0 is the world and 1 to mc are the players, so the search starts behind them. Model
    // index 255 is left out because the module prints it as "player" instead of a model name.
    for (int n = mc + 1; n < eng_game()->num_edicts && !modelled; n++) {
        edict_t *e = eng_edict(n);
        if (e->inuse && e->s.modelindex > 0 && e->s.modelindex < 255 && eng_configstring(CS_MODELS + e->s.modelindex)[0])
            modelled = n;
    }
    ASSERT_GT(modelled, 0) << "the map has no entity with a model";
    edict_t *thing = eng_edict(modelled);
    std::string model = eng_configstring(CS_MODELS + thing->s.modelindex);
    int sound = 0;
    for (int i = 1; i < MAX_SOUNDS && !sound; i++)
        if (eng_configstring(CS_SOUNDS + i)[0])
            sound = i;
    ASSERT_GT(sound, 0);
    std::string soundName = eng_configstring(CS_SOUNDS + sound);

    soundevent_t se;
    memset(&se, 0, sizeof se);
    se.ent = self;
    se.soundindex = sound;
    clearConsole();
    send(1, SXM_SOUND, (intptr_t)&se);
    // The bot's own entity shows as "player", followed by a dash and the sound's name.
    EXPECT_EQ(console(), "[debug]bot001: " + f + "/SXM_SOUND/" + std::to_string(edictNum(self)) + "/player-" +
                             soundName + "\n");

    se.ent = thing;
    se.origin[0] = 10;
    clearConsole();
    send(1, SXM_POSITIONEDSOUND, (intptr_t)&se);
    EXPECT_EQ(console(), "[debug]bot001: " + f + "/SXM_POSITIONEDSOUND/" + std::to_string(modelled) + "/" + model +
                             "-" + soundName + "\n");

    /* a sound index outside the configstrings: an empty name, no crash */
    se.soundindex = 5000;
    clearConsole();
    send(1, SXM_SOUND, (intptr_t)&se);
    EXPECT_EQ(console(), "[debug]bot001: " + f + "/SXM_SOUND/" + std::to_string(modelled) + "/" + model + "-\n");

    /* links: the world and the players print nothing */
    for (int n : {0, 1, mc}) {
        // The world and the first and last client slot are the two ends of the range that prints
        // nothing.
        clearConsole();
        send(1, SXM_LINK, (intptr_t)eng_edict(n));
        EXPECT_EQ(console(), "") << n;
    }
    clearConsole();
    send(1, SXM_LINK, (intptr_t)thing);
    EXPECT_EQ(console(), "[debug]bot001: " + f + "/SXM_LINK/" + std::to_string(modelled) + "/" + model + "\n");
    ASSERT_GT(modelled, mc);
    // The first entity behind the clients is the lowest one whose link is printed. Its model index
    // is set to 255 for one message to get the name "player", then restored because the running
    // map still uses the entity.
    edict_t *next = eng_edict(mc + 1);
    int saved = next->s.modelindex;
    next->s.modelindex = 255;
    clearConsole();
    send(1, SXM_LINK, (intptr_t)next);
    EXPECT_EQ(console(), "[debug]bot001: " + f + "/SXM_LINK/" + std::to_string(mc + 1) + "/player\n");
    next->s.modelindex = saved;

    clearConsole();
    send(1, SXM_UNLINK, (intptr_t)thing);
    // An unlink gives the entity number only, without a model.
    EXPECT_EQ(console(), "[debug]bot001: " + f + "/SXM_UNLINK/" + std::to_string(modelled) + "\n");
}

TEST_F(PawnmodTest, UserCommandIsLoggedWithTheIssuersClientNumber) {
    startDebug();
    // Client numbers start at 0, so bob is client 1 and alice client 0. The number in brackets is
    // the issuer's: it changes between the two commands below while the bot stays the same.
    ASSERT_EQ(join("alice"), 0);
    ASSERT_EQ(join("bob"), 1);
    ASSERT_EQ(addBot("default"), 1);
    ASSERT_GT(framesUntilLive(1, FIRST_BOT_FRAMES), 0);
    clearConsole();
    say(1, "do 1 jump now");
    EXPECT_TRUE(hasLine("bot001", "[1]\"jump now\"")) << console();
    clearConsole();
    // The text has to come out as typed, with its percent signs printed and not taken as
    // conversions.
    say(0, "do bot001 %s%n");
    EXPECT_TRUE(hasLine("bot001", "[0]\"%s%n\"")) << console();
}
