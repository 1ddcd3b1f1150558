/*
 * tm_bad_typing.cpp -- a test bot module that keeps acting while its bot
 * is typing.
 *
 * On its first SXM_THINK it says "hello there" to everyone and, at once, a
 * second text to its team; on every SXM_THINK it asks to walk forward and
 * to run the command "inven".  Each result of api_mprintf is appended to the
 * file named by TM_BAD_LOG as "say=<n>", and each message it hears as
 * "heard <kind> <text>".
 */
#define TM_LOG_ENV "TM_BAD_LOG"
#include "tm_common.h"

static int said;

static void BotMessage(int kind, intptr_t data)
{
    if (kind == SXM_BPRINTF || kind == SXM_CPRINTF) {
        const printevent_t *pe = (const printevent_t *)data;
        record("heard %d %s", kind, pe ? pe->text : "(null)");
        return;
    }
    if (kind != SXM_THINK)
        return;
    if (!said) {
        said = 1;
        record("say=%d", bi.api_mprintf(MPRINT_SAY, "hello there"));
        record("say=%d", bi.api_mprintf(MPRINT_SAY_TEAM, "%s", "while typing"));
    }
    botmove_t move;
    memset(&move, 0, sizeof move);
    move.forwardmove = 300;
    move.buttons = 1;
    bi.api_ClientThink(&move);
    bi.api_ClientCommand("inven");
}

extern "C" TM_EXPORT bot_export_t *GetBotAPI(bot_import_t *import)
{
    bi = *import;
    said = 0;
    return tm_messageOnlyExport(BotMessage);
}
