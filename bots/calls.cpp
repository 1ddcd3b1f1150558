/*
 * calls.cpp -- every call into a bot module.
 *
 * The services a module calls act for the current bot, current_bot: only
 * selectBot sets it (bots.h, inline for delivery's sake), right before each
 * call into a module.
 */
#include <stdint.h>

#include "bots.h"
#include "frame.h"

/* call: the bot whose module is being called */
int current_bot;

void resetCallState(void)
{
    current_bot = 0;
}

bot_export_t *callGetBotAPI(int b, GetBotAPI_t getapi, bot_import_t *bi)
{
    selectBot(b);
    return getapi(bi);
}

void callBotInit(int b)
{
    selectBot(b);
    botslots[b].export_->BotInit();
}

void callBotShutdown(int b)
{
    selectBot(b);
    botslots[b].export_->BotShutdown();
}

void callBotCommand(int b, edict_t *e)
{
    selectBot(b);
    botslots[b].export_->BotCommand(e);
}

/* a call made for the module rather than for one of its bots: bot b
 * current, no bot data in the export record, and what the module takes in
 * it the module's */
static void moduleCallBegin(int b)
{
    selectBot(b);
    botslot_t *bs = &botslots[b];
    bs->export_->botdata = nullptr;
    moduleCall(1);
}

void callModuleInit(int b)
{
    moduleCallBegin(b);
    botslots[b].export_->ModuleInit();
    moduleCall(0);
}

void callModuleShutdown(int b)
{
    moduleCallBegin(b);
    botslots[b].export_->ModuleShutdown();
    moduleCall(0);
}

void callModuleFrame(int b, moduleframe_t frame)
{
    moduleCallBegin(b);
    frame(framenum);
    moduleCall(0);
}
