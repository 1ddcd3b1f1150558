/*
 * pawnmod.cpp -- the default Sorvex bot module.
 *
 * Installed as bots/default/pawnmod in the base game directory; every bot
 * made without a profile runs it.  It logs every callback and message
 * through the debug print service and walks its bot forward while turning
 * right by 5 degrees once a second, firing for one frame every 50 frames.
 *
 * Built against the bot module interface alone.
 */
#include <stdlib.h>
#include <string.h>

#include "sorvex_bot.h"

#if defined(_WIN32)
#define PAWN_EXPORT __declspec(dllexport)
#else
// Default visibility keeps GetBotAPI findable by name in the shared object even when the build
// hides other symbols.
#define PAWN_EXPORT __attribute__((visibility("default")))
#endif

/* the bot data of this module: the proxy's two words, then ours */
typedef struct {
    bot_t bot;              /* botnum, ent */
    int yaw;                /* heading in whole degrees, -359..359 */
    unsigned int lastframe; /* frame of the last SXM_THINK */
} pawnbot_t;

#if defined(__i386__) || defined(_M_IX86)
// These sizes hold only with 4-byte pointers, hence the 32-bit guard. In pawnbot_t, two words of
// bot_t plus yaw and lastframe make 16 bytes.
static_assert(sizeof(module_t) == 20, "pawnmod module_t size");
static_assert(sizeof(pawnbot_t) == 16, "pawnmod bot_t size");
#endif

// Filled by GetBotAPI. All callbacks call through it, so none may run before that.
static bot_import_t bi;

static void ModuleInit(void);
static void ModuleShutdown(void);
static void BotInit(void);
static void BotShutdown(void);
static void BotMessage(int kind, intptr_t data);
static void BotCommand(edict_t *ent);

// The module writes neither data pointer; both start null and are set through the table that
// GetBotAPI returns. The two sizes tell the other side how large those blocks must be.
static bot_export_t be = {
    BOT_API_VERSION,
    "sx/default v0.01 x86 Dec  4 1998 ALPHA",
    nullptr,
    (int)sizeof(module_t),
    nullptr,
    (int)sizeof(pawnbot_t),
    ModuleInit,
    ModuleShutdown,
    BotInit,
    BotShutdown,
    BotMessage,
    BotCommand,
};

/* names of the server-to-client command bytes */
static const char *const svc_names[] = {
    "svc_bad",         "svc_muzzleflash",    "svc_muzzleflash2", "svc_temp_entity",   "svc_layout",
    "svc_inventory",   "svc_nop",            "svc_disconnect",   "svc_reconnect",     "svc_sound",
    "svc_print",       "svc_stufftext",      "svc_serverdata",   "svc_configstring",  "svc_spawnbaseline",
    "svc_centerprint", "svc_download",       "svc_playerinfo",   "svc_packetentities",
    "svc_deltapacketentities", "svc_frame",
};

static pawnbot_t *thisBot(void)
{
    // Read afresh on each call, so a change of be.botdata between callbacks switches the bot being
    // worked on. It may be null, and users of the result check for that.
    return (pawnbot_t *)be.botdata;
}

static int lastFrame(void)
{
    pawnbot_t *b = thisBot();
    return b ? (int)b->lastframe : 0;
}

/* entity number from the entity array of module_t; -1 for no entity */
static int entityNumber(const edict_t *ent)
{
    module_t *m = be.moduledata;
    if (!ent || !m || !m->edicts || m->edict_size <= 0)
        return -1;
    // The distance is taken in bytes and divided by edict_size, because the array's stride may be
    // larger than the edict_t known here. With a stride of 900, an entity 2700 bytes in is number
    // 3.
    return (int)(((const char *)ent - (const char *)m->edicts) / m->edict_size);
}

/* the decimal number at the start of a text, as atoi reads it (without
 * the C library's locale work: it runs on every link) */
static int leadingInt(const char *s)
{
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        s++;
    int negative = *s == '-';
    if (*s == '-' || *s == '+')
        s++;
    long long v = 0;
    // The bound on v stops the loop long before a long long could overflow. Digits after that are
    // ignored, since the value is already outside int range and gets clamped below: "99999999999"
    // gives 2147483647.
    while (*s >= '0' && *s <= '9' && v < 10000000000LL)
        v = v * 10 + (*s++ - '0');
    if (negative)
        v = -v;
    if (v > 2147483647LL)
        return 2147483647;
    if (v < -2147483647LL - 1)
        return (int)(-2147483647LL - 1);
    return (int)v;
}

/* The server's "maxclients", by which links are filtered.  The key holds the
 * engine's latched variable, which takes a new value only with a new game:
 * the proxy then removes every bot, and the next one brings the module in
 * again (ModuleInit).  So it is read once a level, at the level's first
 * link, instead of with every link (over a thousand a frame with 32 bots on
 * a real map, and the proxy refreshes its server info for the first read of
 * a frame). */
static int maxclients_held = -1; /* -1: not read yet this level */

static void forgetMaxclients(void)
{
    maxclients_held = -1;
}

static int serverMaxclients(void)
{
    if (maxclients_held < 0) {
        const char *mc = bi.api_info_get(INFO_SERVER, "maxclients", nullptr);
        maxclients_held = mc ? leadingInt(mc) : 0;
    }
    return maxclients_held;
}

/* a configstring, or an empty text where there is none */
static const char *configstringText(int index)
{
    const char *s = bi.api_configstring ? bi.api_configstring(index) : nullptr;
    return s ? s : "";
}

static const char *modelName(const edict_t *ent)
{
    if (!ent)
        return "";
    if (ent->s.modelindex == 255)
        return "player";
    return configstringText(ent->s.modelindex + CS_MODELS);
}

static const char *soundName(int soundindex)
{
    return configstringText(soundindex + CS_SOUNDS);
}

static const char *packetName(const packet_t *p)
{
    if (!p)
        return "(unknown)";
    // The packet is named after its first byte alone, whatever follows it.
    unsigned int cmd = p->data[0];
    if (cmd < sizeof svc_names / sizeof svc_names[0])
        return svc_names[cmd];
    return "(unknown)";
}

/* the bot's current view yaw in whole degrees */
static void takeViewYaw(pawnbot_t *b)
{
    if (!b || !b->bot.ent || !b->bot.ent->client)
        return;
    // The cast drops the fraction toward zero, so 89.9 becomes 89 and -89.9 becomes -89.
    b->yaw = (int)b->bot.ent->client->ps.viewangles[1];
}

static void think(pawnbot_t *b, unsigned int f)
{
    if (!b)
        return;
    b->lastframe = f;
    // The remainder keeps the sign of yaw, so turning right runs 0, -5, ... -355 and then back to
    // 0. The other branch still reduces yaw, because takeViewYaw stores the angle without bringing
    // it into range.
    if (f % 10 == 0)
        b->yaw = (b->yaw - 5) % 360;
    else
        b->yaw = b->yaw % 360;

    botmove_t move;
    // Fields not assigned below go out as zero.
    memset(&move, 0, sizeof move);
    // Adding botnum staggers the bots: number 1 fires on frames 49 and 99, number 2 on 48 and 98.
    move.buttons = ((unsigned int)b->bot.botnum + f) % 50 == 0 ? 129 : 0;
    move.angles[0] = 0;
    // A full circle is 65536 units, so -90 degrees becomes -16384. Multiplying first keeps
    // precision and fits an int for yaw within 359. A yaw of 270 gives 49152, which wraps in the
    // short to -16384, the same heading.
    move.angles[1] = (short)(b->yaw * 65536 / 360);
    move.angles[2] = 0;
    move.forwardmove = 250;
    move.sidemove = 0;
    move.upmove = 0;
    bi.api_ClientThink(&move);
}

/* ---- the callbacks ---- */

static void ModuleInit(void)
{
    forgetMaxclients();
    bi.api_dprintf("<< ModuleInit >>\n");
}

static void ModuleShutdown(void)
{
    forgetMaxclients();
    bi.api_dprintf("<< ModuleShutdown >>\n");
}

static void BotInit(void)
{
    bi.api_dprintf("<< BotInit >>\n");
    pawnbot_t *b = thisBot();
    // Until the first SXM_THINK, messages are therefore logged with frame 0.
    if (b) {
        b->yaw = 0;
        b->lastframe = 0;
    }
}

static void BotShutdown(void)
{
    bi.api_dprintf("<< BotShutdown >>\n");
}

static void BotCommand(edict_t *ent)
{
    // Entity 1 is printed as 0, and a missing entity as -2.
    bi.api_dprintf("[%d]\"%s\"\n", entityNumber(ent) - 1, bi.api_args());
}

static void BotMessage(int kind, intptr_t data)
{
    pawnbot_t *b = thisBot();
    int lf = lastFrame();

    switch (kind) {
    case SXM_THINK:
        think(b, (unsigned int)data);
        break;
    case SXM_CONNECT:
        bi.api_dprintf("%.5d/SXM_CONNECT\n", lf);
        break;
    case SXM_DISCONNECT:
        bi.api_dprintf("%.5d/SXM_DISCONNECT\n", lf);
        break;
    case SXM_READMODULE:
        bi.api_dprintf("%.5d/SXM_READMODULE\n", lf);
        break;
    case SXM_WRITEMODULE:
        bi.api_dprintf("%.5d/SXM_WRITEMODULE\n", lf);
        break;
    case SXM_READBOT:
        bi.api_dprintf("%.5d/SXM_READBOT\n", lf);
        break;
    case SXM_WRITEBOT:
        bi.api_dprintf("%.5d/SXM_WRITEBOT\n", lf);
        break;
    case SXM_BEGIN:
        bi.api_dprintf("%.5d/SXM_BEGIN\n", lf);
        forgetMaxclients();
        takeViewYaw(b);
        break;
    case SXM_PACKET:
        bi.api_dprintf("%.5d/SXM_PACKET/%s\n", lf, packetName((const packet_t *)data));
        break;
    case SXM_BPRINTF:
        bi.api_dprintf("%.5d/SXM_BPRINTF\n", lf);
        break;
    case SXM_CPRINTF:
        bi.api_dprintf("%.5d/SXM_CPRINTF\n", lf);
        break;
    case SXM_CENTERPRINTF:
        bi.api_dprintf("%.5d/SXM_CENTERPRINTF\n", lf);
        break;
    case SXM_SOUND:
    case SXM_POSITIONEDSOUND: {
        const soundevent_t *s = (const soundevent_t *)data;
        const edict_t *ent = s ? s->ent : nullptr;
        bi.api_dprintf(kind == SXM_SOUND ? "%.5d/SXM_SOUND/%d/%s-%s\n" : "%.5d/SXM_POSITIONEDSOUND/%d/%s-%s\n", lf,
                       entityNumber(ent), modelName(ent), s ? soundName(s->soundindex) : "");
        break;
    }
    case SXM_USERINFO:
        bi.api_dprintf("%.5d/SXM_USERINFO\n", lf);
        break;
    case SXM_BOTINFO:
        bi.api_dprintf("%.5d/SXM_BOTINFO\n", lf);
        break;
    case SXM_MODULEINFO:
        bi.api_dprintf("%.5d/SXM_MODULEINFO\n", lf);
        break;
    case SXM_TEAMINFO:
        bi.api_dprintf("%.5d/SXM_TEAMINFO\n", lf);
        break;
    case SXM_LINK: {
        const edict_t *ent = (const edict_t *)data;
        int n = entityNumber(ent);
        if (n <= serverMaxclients())
            break;
        bi.api_dprintf("%.5d/SXM_LINK/%d/%s\n", lf, n, modelName(ent));
        break;
    }
    case SXM_UNLINK:
        bi.api_dprintf("%.5d/SXM_UNLINK/%d\n", lf, entityNumber((const edict_t *)data));
        break;
    case SXM_MOVETYPE:
        bi.api_dprintf("%.5d/SXM_MOVETYPE\n", lf);
        takeViewYaw(b);
        break;
    case SXM_STATUSBAR:
        bi.api_dprintf("%.5d/SXM_STATUSBAR\n", lf);
        break;
    default:
        bi.api_dprintf("msg: %d\n", kind);
        break;
    }
}

/* ---- the entry point ---- */

extern "C" PAWN_EXPORT bot_export_t *GetBotAPI(bot_import_t *import)
{
    if (!import)
        return nullptr;
    // The table is copied, so the caller's struct need not outlive this call, though the functions
    // it points to must.
    bi = *import;
    // Repeated calls refill and return the same static table, leaving moduledata and botdata as
    // they were.
    be.apiversion = BOT_API_VERSION;
    be.version = "sx/default v0.01 x86 Dec  4 1998 ALPHA";
    be.modulesize = (int)sizeof(module_t);
    be.botsize = (int)sizeof(pawnbot_t);
    be.ModuleInit = ModuleInit;
    be.ModuleShutdown = ModuleShutdown;
    be.BotInit = BotInit;
    be.BotShutdown = BotShutdown;
    be.BotMessage = BotMessage;
    be.BotCommand = BotCommand;
    return &be;
}
