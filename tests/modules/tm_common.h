/*
 * tm_common.h -- what the test bot modules have in common: the module's
 * copy of the proxy's services, its export record, the log of what it
 * did and the filling of the record.
 *
 * Each module is a library of its own, so each gets its own copy of the
 * static state below.  Define TM_LOG_ENV before including this header to
 * name the environment variable that holds the log file of record().
 */
#ifndef SORVEX_TESTS_TM_COMMON_H
#define SORVEX_TESTS_TM_COMMON_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sorvex_bot.h"

#ifndef TM_LOG_ENV
#error "define TM_LOG_ENV (the variable naming the log file) before including tm_common.h"
#endif

#define TM_EXPORT __attribute__((visibility("default")))

/* the services the proxy handed GetBotAPI, and the record handed back */
static bot_import_t bi;
static bot_export_t ex;

/* append one line to the file named by TM_LOG_ENV; nothing when it is
 * unset or empty */
static inline void record(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static inline void record(const char *fmt, ...)
{
    const char *path = getenv(TM_LOG_ENV);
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

/* the callbacks of a module that does nothing in them */
static inline void tm_nothing(void) {}
static inline void tm_noCommand(edict_t *ent) {}

/* fill the export record */
static inline bot_export_t *tm_setExport(int apiversion, const char *version, int modulesize, int botsize,
                                         void (*moduleInit)(void), void (*moduleShutdown)(void),
                                         void (*botInit)(void), void (*botShutdown)(void),
                                         void (*botMessage)(int kind, intptr_t data),
                                         void (*botCommand)(edict_t *ent))
{
    ex.apiversion = apiversion;
    ex.version = version;
    ex.modulesize = modulesize;
    ex.botsize = botsize;
    ex.ModuleInit = moduleInit;
    ex.ModuleShutdown = moduleShutdown;
    ex.BotInit = botInit;
    ex.BotShutdown = botShutdown;
    ex.BotMessage = botMessage;
    ex.BotCommand = botCommand;
    return &ex;
}

/* the record of a module of this interface version with no version text,
 * the smallest data blocks, and nothing to do but in BotMessage */
static inline bot_export_t *tm_messageOnlyExport(void (*botMessage)(int kind, intptr_t data))
{
    return tm_setExport(BOT_API_VERSION, nullptr, BOT_MIN_MODULESIZE, BOT_MIN_BOTSIZE, tm_nothing, tm_nothing,
                        tm_nothing, tm_nothing, botMessage, tm_noCommand);
}

#endif
