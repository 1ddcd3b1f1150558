/*
 * tm_extv1.cpp -- a test bot module built against the saved copy of the
 * version-1 interface header (tests/compat/sorvex_bot_v1.h), as a module
 * written before the extensions was: it keeps the 24 services it was
 * given, walks ahead and turns, and writes to the file named by
 * TM_EXTV1_LOG:
 *   v1api import=N          in GetBotAPI: the bytes of its bot_import_t
 *   v1 bot=B kind=K         every message but SXM_THINK
 *   v1think bot=B frame=F   every SXM_THINK
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../compat/sorvex_bot_v1.h"

#define TM_EXPORT __attribute__((visibility("default")))

static bot_import_t bi;
static bot_export_t ex;

static void record(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void record(const char *fmt, ...)
{
    const char *path = getenv("TM_EXTV1_LOG");
    if (!path || !path[0])
        return;
    FILE *f = fopen(path, "a");
    if (!f)
        return;
    va_list args;
    va_start(args, fmt);
    vfprintf(f, fmt, args);
    va_end(args);
    fputc('\n', f);
    fclose(f);
}

static int botNum(void)
{
    return ex.botdata ? ex.botdata->botnum : 0;
}

static void nothing(void) {}
static void noCommand(edict_t *ent)
{
    (void)ent;
}

static void BotMessage(int kind, intptr_t data)
{
    if (kind != SXM_THINK) {
        record("v1 bot=%d kind=%d", botNum(), kind);
        return;
    }
    unsigned int frame = (unsigned int)data;
    record("v1think bot=%d frame=%u", botNum(), frame);
    botmove_t m;
    memset(&m, 0, sizeof m);
    m.forwardmove = 200;
    m.angles[1] = (short)(frame * 1000u);
    bi.api_ClientThink(&m);
}

extern "C" TM_EXPORT bot_export_t *GetBotAPI(bot_import_t *import)
{
    bi = *import;
    record("v1api import=%d", (int)sizeof bi);
    ex.apiversion = BOT_API_VERSION;
    ex.version = "tm_extv1";
    ex.modulesize = BOT_MIN_MODULESIZE;
    ex.botsize = BOT_MIN_BOTSIZE;
    ex.ModuleInit = nothing;
    ex.ModuleShutdown = nothing;
    ex.BotInit = nothing;
    ex.BotShutdown = nothing;
    ex.BotMessage = BotMessage;
    ex.BotCommand = noCommand;
    return &ex;
}
