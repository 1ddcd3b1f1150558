/*
 * replies.cpp -- replies to a command's issuer, paced for his connection.
 *
 * A command can answer with many lines (a list of bots, one line per
 * argument of @remove or @add), or with one long line (an argument echoed
 * back).  Everything a client receives in one frame must fit its reliable
 * buffer, or the engine drops him; so a client's replies go out at most
 * REPLY_FRAME_BYTES a frame, in as few prints as the lines allow (a line
 * longer than that in pieces), the rest waiting for the next frames.  What
 * does not fit the wait queue is left out, and he is told how many replies
 * that was.  The console gets every reply at once.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "sorvex.h"

/* bytes of replies a client receives in one frame, with room to spare in
 * his reliable buffer for what the game sends him in the same frame */
static constexpr int REPLY_FRAME_BYTES = 1000;
/* bytes of replies that may wait for the next frames */
static constexpr int REPLY_QUEUE_BYTES = 4096;

struct replyqueue_t {
    unsigned int epoch; /* the server frame whose budget `sent` counts */
    int sent;           /* bytes sent in that frame */
    int len;            /* bytes waiting in text */
    int dropped;        /* replies left out */
    char text[REPLY_QUEUE_BYTES];
};

/* load: one queue per client slot */
static replyqueue_t reply_queues[MAX_CLIENTS];
static int replies_waiting; /* queues with text or a count to tell */
/* load: server frames, counted where one ends: after the game's frame,
 * whose sends go out with the commands the engine ran before it. */
static unsigned int reply_epoch;

void resetReplyState(void)
{
    memset(reply_queues, 0, sizeof reply_queues);
    replies_waiting = 0;
    reply_epoch = 0;
}

void clearReplies(int c)
{
    if (c < 0 || c >= MAX_CLIENTS)
        return;
    replyqueue_t &q = reply_queues[c];
    if (q.len || q.dropped)
        replies_waiting--;
    memset(&q, 0, sizeof q);
}

/* the client slot whose human receives replies sent to ent, or -1 */
static int replySlot(const edict_t *ent)
{
    int c = clientNum(ent);
    if (c < 0 || c >= maxClients() || c >= MAX_CLIENTS || !clientslots || !clientslots[c].connected)
        return -1;
    if (botForEdict(ent) && !clientslots[c].botmode && !clientslots[c].guide)
        return -1; /* a bot's own slot */
    return c;
}

static void sendWaiting(int c);

/* the budget left for slot c in this frame */
static int budgetLeft(replyqueue_t &q)
{
    if (q.epoch != reply_epoch) {
        q.epoch = reply_epoch;
        q.sent = 0;
    }
    return REPLY_FRAME_BYTES - q.sent;
}

void reply(edict_t *ent, const char *fmt, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    if (!engine_import.cprintf)
        return;

    int c = ent ? replySlot(ent) : -1;
    if (c < 0) {
        engine_import.cprintf(ent, PRINT_HIGH, "%s", text);
        return;
    }
    replyqueue_t &q = reply_queues[c];
    int len = (int)strlen(text);
    if (q.len == 0 && q.dropped == 0 && len <= budgetLeft(q)) {
        q.sent += len;
        engine_import.cprintf(ent, PRINT_HIGH, "%s", text);
        return;
    }
    int waiting = q.len || q.dropped;
    if (len < REPLY_QUEUE_BYTES - q.len) {
        memcpy(q.text + q.len, text, (size_t)len + 1);
        q.len += len;
    } else {
        q.dropped++;
    }
    if (!waiting)
        replies_waiting++;
    /* what fits this frame's share goes now */
    sendWaiting(c);
}

/* Send what fits this frame's budget of slot c: whole lines, in one print. */
static void sendWaiting(int c)
{
    replyqueue_t &q = reply_queues[c];
    edict_t *ent = edictOf(c + 1);
    if (!ent || !clientslots || !clientslots[c].connected) {
        clearReplies(c);
        return;
    }
    int left = budgetLeft(q);
    int n = 0;
    while (n < q.len) {
        const char *nl = (const char *)memchr(q.text + n, '\n', (size_t)(q.len - n));
        int end = nl ? (int)(nl - q.text) + 1 : q.len;
        if (end > left) {
            /* a line longer than a frame's share goes in pieces */
            if (n == 0 && left >= REPLY_FRAME_BYTES / 2)
                n = left;
            break;
        }
        n = end;
    }
    if (n > 0) {
        char saved = q.text[n];
        q.text[n] = 0;
        engine_import.cprintf(ent, PRINT_HIGH, "%s", q.text);
        q.text[n] = saved;
        memmove(q.text, q.text + n, (size_t)(q.len - n) + 1);
        q.len -= n;
        q.sent += n;
    }
    if (q.len == 0 && q.dropped && budgetLeft(q) >= 64) {
        engine_import.cprintf(ent, PRINT_HIGH, "(%d more %s not shown)\n", q.dropped,
                              q.dropped == 1 ? "reply" : "replies");
        q.dropped = 0;
    }
    if (q.len == 0 && q.dropped == 0)
        replies_waiting--;
}

void sendWaitingReplies(void)
{
    if (replies_waiting > 0) {
        int mc = maxClients();
        for (int c = 0; c < mc && c < MAX_CLIENTS; c++)
            if (reply_queues[c].len || reply_queues[c].dropped)
                sendWaiting(c);
    }
    reply_epoch++;
}
