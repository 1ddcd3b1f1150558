/*
 * tm_graph.cpp -- a test bot module that calls api_DebugGraph once, on its
 * first SXM_THINK, between two console lines ("tm_graph: calling
 * DebugGraph", "tm_graph: DebugGraph returned").  A dedicated server may
 * leave the engine's DebugGraph unset; the real-engine tests load this
 * module there.
 */
#define TM_LOG_ENV "TM_GRAPH_LOG"
#include "tm_common.h"

static int done;

static void BotMessage(int kind, intptr_t data)
{
    if (kind != SXM_THINK || done)
        return;
    done = 1;
    bi.api_dprintf("tm_graph: calling DebugGraph\n");
    bi.api_DebugGraph(1.0f, 0xd0);
    bi.api_dprintf("tm_graph: DebugGraph returned\n");
}

extern "C" TM_EXPORT bot_export_t *GetBotAPI(bot_import_t *import)
{
    bi = *import;
    done = 0;
    return tm_messageOnlyExport(BotMessage);
}
