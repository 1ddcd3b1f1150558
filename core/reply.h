/*
 * reply.h -- replies to whoever issued a command, and the reliable bytes
 * the game sends a player, as every part of the proxy reports them.  The
 * command set (admin/replies.cpp) paces them: it registers what to do
 * with each; until it does, a reply goes straight to the engine.
 */
#ifndef SORVEX_REPLY_H
#define SORVEX_REPLY_H

#include "quake2.h"

typedef struct {
    void (*reply)(edict_t *ent, const char *text);  /* a reply's text, formatted */
    void (*reliable)(edict_t *ent, int bytes);      /* bytes on ent's reliable stream */
} replysink_t;

/* sink stays registered until the next reset of this state (null: none) */
void setReplySink(const replysink_t *sink);

/* A reply to the issuer: cprintf at PRINT_HIGH, the console for null.  A
 * player gets replies only as far as the engine's reliable buffer of his
 * can take them, as the pacing models it from his rate and ping; the rest
 * waits for the next frames, and what does not fit the wait is left out
 * with a word on how many. */
void reply(edict_t *ent, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* the game sent ent this many bytes on his reliable stream (a print, a
 * centre print, a reliable unicast): they count against his replies' room */
void noteReliable(edict_t *ent, int bytes);
/* the sink's own state: none registered */
void resetReplySinkState(void);

#endif
