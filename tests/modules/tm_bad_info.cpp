/*
 * tm_bad_info.cpp -- a test bot module that changes its own info from
 * inside the messages that report info changes.
 *
 * On SXM_BEGIN it hands api_info_set null keys and values, then sets its
 * own userinfo name, a botinfo key, a moduleinfo key and a teaminfo key.
 * Each of SXM_USERINFO, SXM_BOTINFO, SXM_MODULEINFO and SXM_TEAMINFO answers
 * with another change of the same kind, so every change reports another one
 * for ever.  Each message is appended to the file named by TM_BAD_LOG as
 * "<kind> <frame>" (the frame of the last SXM_THINK).  A module that got
 * 1,000 of them in one frame stops changing and logs "endless <frame>", so
 * that a proxy that delivers them all in one pass fails the test instead of
 * hanging it.
 */
#define TM_LOG_ENV "TM_BAD_LOG"
#include "tm_common.h"

static unsigned int frame;
static int in_frame;
static int counter;

static void change(int type)
{
    char value[16];
    snprintf(value, sizeof value, "v%d", ++counter);
    switch (type) {
    case INFO_USER:
        bi.api_info_set(INFO_USER, "name", "loop");
        break;
    case INFO_BOT:
        bi.api_info_set(INFO_BOT, "tm_loop", value);
        break;
    case INFO_MODULE:
        bi.api_info_set(INFO_MODULE, "tm_loop", value);
        break;
    case INFO_TEAM:
        bi.api_info_set(INFO_TEAM, "tm_loop", value);
        break;
    }
}

static void BotMessage(int kind, intptr_t data)
{
    switch (kind) {
    case SXM_THINK:
        frame = (unsigned int)data;
        in_frame = 0;
        break;
    case SXM_BEGIN:
        bi.api_info_set(INFO_USER, nullptr, nullptr);
        bi.api_info_set(INFO_USER, "name", nullptr);
        bi.api_info_set(INFO_BOT, nullptr, "v");
        bi.api_info_set(INFO_MODULE, "k", nullptr);
        bi.api_info_set(INFO_TEAM, nullptr, nullptr);
        change(INFO_USER);
        change(INFO_BOT);
        change(INFO_MODULE);
        change(INFO_TEAM);
        break;
    case SXM_USERINFO:
    case SXM_BOTINFO:
    case SXM_MODULEINFO:
    case SXM_TEAMINFO:
        record("%d %u", kind, frame);
        if (++in_frame == 1000)
            record("endless %u", frame);
        if (in_frame < 1000)
            change(kind == SXM_USERINFO ? INFO_USER
                   : kind == SXM_BOTINFO ? INFO_BOT
                   : kind == SXM_MODULEINFO ? INFO_MODULE
                                            : INFO_TEAM);
        break;
    }
}

extern "C" TM_EXPORT bot_export_t *GetBotAPI(bot_import_t *import)
{
    bi = *import;
    frame = 0;
    in_frame = 0;
    counter = 0;
    return tm_messageOnlyExport(BotMessage);
}
