/*
 * tm_record.cpp -- a test bot module that records every call it receives.
 *
 * Each callback and message appends one line to the file named by the
 * environment variable TM_RECORD_LOG (nothing is written when it is unset),
 * so a test can read back the exact order of the calls, the bot numbers and
 * the shared data blocks.
 *
 * GetBotAPI reads a few botinfo keys of the bot being connected, so one
 * module covers the faulty export records as well:
 *   tm_apiversion  the apiversion to report (default 1)
 *   tm_msize       modulesize relative to the proxy's minimum (default +16)
 *   tm_bsize       botsize relative to the proxy's minimum (default +16)
 *   tm_null        "record" returns no record; a callback name nulls it
 *   tm_think       "move" walks forward on every SXM_THINK
 * The command "tm_module" (a player's "do <bot> tm_module") logs the words
 * of the module data as the module sees them.
 * Messages are logged by name ("msg bot=1 SXM_READMODULE <dir>", tm_kinds.h).
 * The extra bytes of module and bot data are written in every call, so an
 * allocation smaller than asked for shows up under the address sanitizer.
 */
#define TM_LOG_ENV "TM_RECORD_LOG"
#include "tm_common.h"
#include "tm_kinds.h"

static int extra_module;
static int extra_bot;
static int think_moves;

static int botNum(void)
{
    return ex.botdata ? ex.botdata->botnum : 0;
}

/* touch the module's own parts of both blocks */
static void touchData(void)
{
    if (ex.moduledata && extra_module > 0)
        memset((char *)ex.moduledata + sizeof(module_t), 0x5a, (size_t)extra_module);
    if (ex.botdata && extra_bot > 0)
        memset((char *)ex.botdata + sizeof(bot_t), 0xa5, (size_t)extra_bot);
}

static int infoInt(const char *key, int def)
{
    const char *v = bi.api_info_get(INFO_BOT, key, nullptr);
    if (!v || !v[0])
        return def;
    return atoi(v);
}

/* the module's own entry of the moduleinfo, as the module reads it */
static const char *moduleName(void)
{
    const char *v = bi.api_info_get(INFO_MODULE, "module", nullptr);
    return v && v[0] ? v : "(none)";
}

/* the number of the bot's entity, -1 while it has none */
static int entNum(void)
{
    const module_t *md = ex.moduledata;
    if (!ex.botdata || !ex.botdata->ent || !md || !md->edicts || md->edict_size <= 0)
        return -1;
    return (int)(((const char *)ex.botdata->ent - (const char *)md->edicts) / md->edict_size);
}

static void ModuleInit(void)
{
    record("ModuleInit botdata=%s md=%p moduleindex=%d module=%s", ex.botdata ? "set" : "null",
           (void *)ex.moduledata, ex.moduledata ? ex.moduledata->moduleindex : -1, moduleName());
    touchData();
}

static void ModuleShutdown(void)
{
    record("ModuleShutdown md=%p", (void *)ex.moduledata);
    touchData();
}

static void BotInit(void)
{
    touchData();
    record("BotInit bot=%d md=%p bd=%p ent=%s", botNum(), (void *)ex.moduledata, (void *)ex.botdata,
           ex.botdata && ex.botdata->ent ? "set" : "null");
}

static void BotShutdown(void)
{
    touchData();
    record("BotShutdown bot=%d", botNum());
}

static void BotMessage(int kind, intptr_t data)
{
    touchData();
    char unknown[24];
    const char *name = tm_kindName(kind, unknown, sizeof unknown);
    switch (kind) {
    case SXM_THINK:
        record("msg bot=%d %s %u", botNum(), name, (unsigned)data);
        if (think_moves) {
            botmove_t m;
            memset(&m, 0, sizeof m);
            m.forwardmove = 250;
            bi.api_ClientThink(&m);
        }
        break;
    case SXM_READMODULE:
    case SXM_WRITEMODULE:
    case SXM_READBOT:
    case SXM_WRITEBOT:
        record("msg bot=%d %s %s", botNum(), name, data ? (const char *)data : "(null)");
        break;
    case SXM_CONNECT:
        record("msg bot=%d %s ent=%s edict=%d", botNum(), name, ex.botdata && ex.botdata->ent ? "set" : "null",
               entNum());
        break;
    default:
        record("msg bot=%d %s", botNum(), name);
        break;
    }
}

static void BotCommand(edict_t *ent)
{
    (void)ent;
    touchData();
    record("cmd bot=%d argc=%d args=%s", botNum(), bi.api_argc(), bi.api_args());
    /* "tm_module": the words of the module data the proxy fills */
    const module_t *md = ex.moduledata;
    if (bi.api_argc() >= 1 && strcmp(bi.api_argv(0), "tm_module") == 0 && md)
        record("module bot=%d moduleindex=%d edicts=%p edict_size=%d num_edicts=%d max_edicts=%d module=%s", botNum(),
               md->moduleindex, (void *)md->edicts, md->edict_size, md->num_edicts, md->max_edicts, moduleName());
}

extern "C" TM_EXPORT bot_export_t *GetBotAPI(bot_import_t *import)
{
    bi = *import;
    const char *name = bi.api_info_get(INFO_USER, "name", nullptr);
    record("GetBotAPI name=%s", name ? name : "");

    extra_module = infoInt("tm_msize", 16);
    extra_bot = infoInt("tm_bsize", 16);
    think_moves = 0;
    const char *t = bi.api_info_get(INFO_BOT, "tm_think", nullptr);
    if (t && strcmp(t, "move") == 0)
        think_moves = 1;

    tm_setExport(infoInt("tm_apiversion", BOT_API_VERSION), "tm_record", BOT_MIN_MODULESIZE + extra_module,
                 BOT_MIN_BOTSIZE + extra_bot, ModuleInit, ModuleShutdown, BotInit, BotShutdown, BotMessage,
                 BotCommand);

    const char *nul = bi.api_info_get(INFO_BOT, "tm_null", nullptr);
    if (nul && nul[0]) {
        if (strcmp(nul, "record") == 0)
            return nullptr;
        if (strcmp(nul, "ModuleInit") == 0)
            ex.ModuleInit = nullptr;
        if (strcmp(nul, "ModuleShutdown") == 0)
            ex.ModuleShutdown = nullptr;
        if (strcmp(nul, "BotInit") == 0)
            ex.BotInit = nullptr;
        if (strcmp(nul, "BotShutdown") == 0)
            ex.BotShutdown = nullptr;
        if (strcmp(nul, "BotMessage") == 0)
            ex.BotMessage = nullptr;
        if (strcmp(nul, "BotCommand") == 0)
            ex.BotCommand = nullptr;
    }
    /* negative extra sizes only describe the reported size */
    if (extra_module < 0)
        extra_module = 0;
    if (extra_bot < 0)
        extra_bot = 0;
    return &ex;
}
