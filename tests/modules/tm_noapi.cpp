/*
 * tm_noapi.cpp -- a test bot module without the GetBotAPI export.
 *
 * It exports another entry instead, so the library loads but has nothing
 * the proxy can call.
 */
#include "sorvex_bot.h"

extern "C" __attribute__((visibility("default"))) bot_export_t *GetBotApi(bot_import_t *import)
{
    (void)import;
    return nullptr;
}
