/*
 * queues.cpp -- the event queues: one global queue for what concerns every
 * bot, one queue per bot for what is addressed to it.
 */
#include <string.h>

#include "capture.h"
#include "clients.h"
#include "events_local.h"
#include "frame.h"
#include "tables.h"

/* frame: the global queue (capture.h) */
qevent_t *eventq_head, *eventq_tail;

/* load: what delivery asks of the bots (setEventSink) */
static const eventsink_t *event_sink;
/* game: the bots' queues are there (from openBotQueues to closeBotQueues) */
static int queues_open;
/* game: the queue of each bot, and what it was told of its status */
static botqueue_t bot_queues[MAX_CLIENTS + 1];
/* frame: the game's own frame runs with no bot connected (capture.h) */
int nobody_listens;

botqueue_t *botQueue(int bot)
{
    return &bot_queues[bot];
}

int queuesOpen(void)
{
    return queues_open;
}

/* ---- queues ---- */

static int validQueueBot(int bot)
{
    return bot == 0 || (queues_open && bot >= 1 && bot <= maxClients());
}

/* A new event of a kind for the queue of bot, with room for a private copy
 * of size bytes (none for 0), not queued yet; null when it cannot be made
 * (reported). */
static qevent_t *newQevent(int bot, int kind, int size)
{
    if (!validQueueBot(bot) || size < 0) {
        engine_import.dprintf("addQevent: bad event for bot %d (kind %d, size %d)\n", bot, kind, size);
        return nullptr;
    }
    qevent_t *ev = (qevent_t *)takeCell(CELL_RECORD);
    if (!ev) {
        engine_import.error("addQevent: out of memory.\n");
        return nullptr;
    }
    ev->kind = kind;
    ev->next = nullptr;
    ev->owned = 0;
    ev->data = nullptr;
    if (size > 0) {
        void *copy = takeCopy(size);
        if (!copy) {
            putCell(ev);
            engine_import.error("addQevent: out of memory.\n");
            return nullptr;
        }
        ev->owned = 1;
        ev->data = copy;
    }
    return ev;
}

static void appendQevent(int bot, qevent_t *ev)
{
    qevent_t **head, **tail;
    if (bot == 0) {
        head = &eventq_head;
        tail = &eventq_tail;
    } else {
        head = &bot_queues[bot].head;
        tail = &bot_queues[bot].tail;
    }
    if (*tail)
        (*tail)->next = ev;
    else
        *head = ev;
    *tail = ev;
}

void addQevent(int bot, int kind, const void *data, int size)
{
    qevent_t *ev = newQevent(bot, kind, size);
    if (!ev)
        return;
    if (size == 0) {
        ev->data = const_cast<void *>(data);
    } else {
        if (data)
            memcpy(ev->data, data, (size_t)size);
        else
            memset(ev->data, 0, (size_t)size);
        setCellWritten(ev->data, size);
    }
    appendQevent(bot, ev);
}

void postQevent(int bot, int kind, const void *data, int size)
{
    if (level_wait != 0 || nobody_listens)
        return;
    addQevent(bot, kind, data, size);
}

void *postQeventCopy(int bot, int kind, int size, int used)
{
    if (level_wait != 0 || nobody_listens)
        return nullptr;
    if (size <= 0 || used < 0 || used > size) {
        engine_import.dprintf("addQevent: bad event for bot %d (kind %d, size %d)\n", bot, kind, size);
        return nullptr;
    }
    qevent_t *ev = newQevent(bot, kind, size);
    if (!ev)
        return nullptr;
    /* the caller writes the first used bytes; what an earlier use wrote
     * past them is cleared */
    int written = cellWritten(ev->data);
    if (written > used)
        memset((unsigned char *)ev->data + used, 0, (size_t)(written - used));
    setCellWritten(ev->data, used);
    appendQevent(bot, ev);
    return ev->data;
}

void freeQevent(qevent_t *ev)
{
    if (ev->owned && ev->data)
        putCell(ev->data);
    putCell(ev);
}

/* take the first event off a queue; null when it is empty */
qevent_t *takeQevent(qevent_t **head, qevent_t **tail)
{
    qevent_t *ev = *head;
    if (!ev)
        return nullptr;
    *head = ev->next;
    if (!*head)
        *tail = nullptr;
    ev->next = nullptr;
    return ev;
}

void flushQevents(int bot)
{
    if (!queues_open || bot < 0 || bot > maxClients())
        return;
    botqueue_t *q = &bot_queues[bot];
    qevent_t *ev;
    while ((ev = takeQevent(&q->head, &q->tail)) != nullptr)
        freeQevent(ev);
    q->head = q->tail = nullptr;
}

void forgetBotEvents(int bot)
{
    if (bot < 0 || bot > MAX_CLIENTS)
        return;
    flushQevents(bot);
    memset(&bot_queues[bot], 0, sizeof bot_queues[bot]);
}

const qevent_t *botQueueHead(int bot)
{
    return bot >= 1 && bot <= MAX_CLIENTS ? bot_queues[bot].head : nullptr;
}

void setReportedStatus(int bot, const short *stats, int movetype)
{
    if (bot < 1 || bot > MAX_CLIENTS)
        return;
    memcpy(bot_queues[bot].stats, stats, sizeof bot_queues[bot].stats);
    bot_queues[bot].movetype = movetype;
}

void openBotQueues(void)
{
    memset(bot_queues, 0, sizeof bot_queues);
    queues_open = 1;
}

void closeBotQueues(void)
{
    for (int b = 1; b <= MAX_CLIENTS; b++)
        if (bot_queues[b].head)
            flushQevents(b);
    memset(bot_queues, 0, sizeof bot_queues);
    queues_open = 0;
}

void setEventSink(const eventsink_t *sink)
{
    event_sink = sink;
}

const eventsink_t *eventSink(void)
{
    return event_sink;
}

void flushGlobalQevents(void)
{
    /* the end of every frame: the whole queue at once */
    qevent_t *ev = eventq_head;
    eventq_head = eventq_tail = nullptr;
    while (ev) {
        qevent_t *next = ev->next;
        freeQevent(ev);
        ev = next;
    }
}

void resetQueueState(void)
{
    nobody_listens = 0;
    event_sink = nullptr;
    queues_open = 0;
    memset(bot_queues, 0, sizeof bot_queues);
    eventq_head = eventq_tail = nullptr;
}
