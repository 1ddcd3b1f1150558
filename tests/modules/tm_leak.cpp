/*
 * tm_leak.cpp -- a test bot module that does not free what it takes with
 * api_TagMalloc (tm_leak.h says how much):
 *   GetBotAPI       one block for the bot being connected;
 *   ModuleInit      TM_LEAK_MODULE_BLOCKS blocks that every bot's
 *                   SXM_THINK writes to (shared module memory);
 *   BotInit         half of the bot's blocks, and one more that
 *                   BotShutdown frees (the module's own, correct free);
 *   SXM_BEGIN       the other half, again at every entry;
 *   BotShutdown     one block, ModuleShutdown one block.
 * With the botinfo key tm_leak_apiversion set, its record gives that
 * interface version, which the proxy refuses.  Otherwise it does nothing.  The blocks are filled so that a block the
 * proxy frees too early is written after its release.
 */
#define TM_LOG_ENV "TM_LEAK_LOG"
#include "tm_common.h"
#include "tm_leak.h"

/* the module's shared blocks, and the bot's freed one, by bot number */
static char *shared[TM_LEAK_MODULE_BLOCKS];
static void *freed_later[257];

static void take(int n)
{
    for (int i = 0; i < n; i++) {
        char *p = (char *)bi.api_TagMalloc(64);
        if (p)
            memset(p, 0x5a, 64);
    }
}

static int botnum(void)
{
    return ex.botdata && ex.botdata->botnum >= 0 && ex.botdata->botnum < 257 ? ex.botdata->botnum : 0;
}

static void ModuleInit(void)
{
    for (int i = 0; i < TM_LEAK_MODULE_BLOCKS; i++)
        shared[i] = (char *)bi.api_TagMalloc(64);
}

static void ModuleShutdown(void)
{
    take(1);
}

static void BotInit(void)
{
    take(TM_LEAK_BOT_BLOCKS / 2 - 1);
    freed_later[botnum()] = bi.api_TagMalloc(16);
}

static void BotShutdown(void)
{
    bi.api_TagFree(freed_later[botnum()]);
    freed_later[botnum()] = nullptr;
    take(1);
}

static void BotMessage(int kind, intptr_t data)
{
    (void)data;
    if (kind == SXM_BEGIN)
        take(TM_LEAK_BOT_BLOCKS - TM_LEAK_BOT_BLOCKS / 2);
    else if (kind == SXM_THINK)
        for (int i = 0; i < TM_LEAK_MODULE_BLOCKS; i++)
            if (shared[i])
                memset(shared[i], kind + i, 64);
}

extern "C" TM_EXPORT bot_export_t *GetBotAPI(bot_import_t *import)
{
    bi = *import;
    take(1);
    float v = 0;
    const char *version = bi.api_info_get(INFO_BOT, "tm_leak_apiversion", &v);
    return tm_setExport(version && version[0] ? (int)v : BOT_API_VERSION, "tm_leak", BOT_MIN_MODULESIZE, BOT_MIN_BOTSIZE, ModuleInit, ModuleShutdown,
                        BotInit, BotShutdown, BotMessage, tm_noCommand);
}
