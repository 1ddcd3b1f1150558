/*
 * events_local.h -- what the files of the event machinery share among
 * themselves (cellpool, queues, relay, delivery); nothing outside capture/
 * includes it.
 */
#ifndef SORVEX_EVENTS_LOCAL_H
#define SORVEX_EVENTS_LOCAL_H

#include "capture.h"

/* ---- cells (cellpool.cpp) ---- */

enum { CELL_RECORD, CELL_SOUND, CELL_PRINT, CELL_PACKET, CELL_PACKETEVENT, CELL_CLASSES, CELL_NONE = -1 };

/* a cell of a class; null when the engine has none */
void *takeCell(int cls);
/* room for a private copy of size bytes; null when the engine has none */
void *takeCopy(int size);
/* a record or copy back to where it came from */
void putCell(void *cell);
/* a cell is zero from this offset on */
int cellWritten(const void *cell);
void setCellWritten(void *cell, int written);

/* ---- queues (queues.cpp) ---- */

/* game: the queue of a bot, and what it was told of its status */
typedef struct {
    qevent_t *head, *tail;
    int movetype;
    short stats[MAX_STATS];
} botqueue_t;
botqueue_t *botQueue(int bot);
/* the bots' queues are there (from openBotQueues to closeBotQueues) */
int queuesOpen(void);
/* take the first event off a queue; null when it is empty */
qevent_t *takeQevent(qevent_t **head, qevent_t **tail);
/* an event and its private copy back to their cells */
void freeQevent(qevent_t *ev);

#endif
