/*
 * rt_saver.cpp -- a bot module for the real-engine start forms: on
 * SXM_WRITEBOT it writes a save file at the path the proxy hands it, the
 * way a module that keeps something between games would.  The default
 * module, pawnmod, writes nothing, so the tests load this one to see
 * where a bot's save lands and whether it can be written there.
 */
#define TM_LOG_ENV "RT_SAVER_LOG"
#include "../modules/tm_common.h"

static void BotMessage(int kind, intptr_t data)
{
    if (kind != SXM_WRITEBOT || !data)
        return;
    FILE *f = fopen((const char *)data, "w");
    if (!f)
        return;
    fprintf(f, "rt_saver save of bot %d\n", ex.botdata ? ex.botdata->botnum : -1);
    fclose(f);
}

extern "C" TM_EXPORT bot_export_t *GetBotAPI(bot_import_t *import)
{
    bi = *import;
    return tm_messageOnlyExport(BotMessage);
}
