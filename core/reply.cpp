/*
 * reply.cpp -- replies and reliable bytes, handed to their pacing.
 */
#include <stdarg.h>
#include <stdio.h>

#include "reply.h"
#include "tables.h"

/* load: the pacing's entries */
static const replysink_t *reply_sink;

void setReplySink(const replysink_t *sink)
{
    reply_sink = sink;
}

void resetReplySinkState(void)
{
    reply_sink = nullptr;
}

void reply(edict_t *ent, const char *fmt, ...)
{
    // Longer texts are cut to 4095 characters; vsnprintf still ends them with a zero.
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    // While the engine's table is zeroed the reply is dropped, even with a sink registered.
    if (!engine_import.cprintf)
        return;
    if (reply_sink)
        reply_sink->reply(ent, text);
    else
        engine_import.cprintf(ent, PRINT_HIGH, "%s", text);
}

// Without a sink nobody counts the bytes.
void noteReliable(edict_t *ent, int bytes)
{
    if (reply_sink)
        reply_sink->reliable(ent, bytes);
}
