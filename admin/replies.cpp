/*
 * replies.cpp -- replies to a command's issuer, paced by what his
 * connection really takes.
 *
 * A command can answer with many lines (a list of bots, one line per
 * argument of @remove or @add), or with one long line (an argument echoed
 * back).  The engine keeps a client's reliable messages in a buffer of
 * 1,384 bytes until it can put them into a packet; it does so only in a
 * frame in which it sends him a packet at all (none while he is over his
 * rate) and only once the reliable part of the packet before has been
 * acknowledged (a lost one goes again first).  More than the buffer holds,
 * and the engine drops him ("overflowed").
 *
 * The game module cannot see that buffer, so each client's is modelled
 * from what passes here: our replies and the game's own reliable prints,
 * centre prints and unicasts to him count as `waiting` until the model
 * lets a packet take them (at the end of a frame, once the packet before
 * is surely acknowledged); from then they are `inflight` until that
 * packet's reliable part is surely acknowledged: a round of frames set by
 * his rate and his ping as the engine reports them, long enough for one
 * lost packet to go again.  A reply goes out only while waiting and
 * inflight together stay within REPLY_LIMIT, in as few prints as the lines
 * allow (a line longer than that in pieces); the rest waits for the next
 * frames.  What does not fit the wait queue is left out, and he is told
 * how many replies that was.  The console gets every reply at once.
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "admin.h"
#include "bots.h"
#include "clients.h"
#include "edicts.h"
#include "info.h"
#include "reply.h"
#include "tables.h"

/* the engine's reliable buffer of a client (1,400 bytes less the header) */
static constexpr int RELIABLE_BUFFER_BYTES = 1384;
/* what the game's broadcasts and the engine's own messages (prints to
 * all, configstrings) may add to his buffer in a round, past our count */
static constexpr int UNSEEN_BYTES = 300;
/* bytes to him that may be waiting or not surely acknowledged at a time */
static constexpr int REPLY_LIMIT = RELIABLE_BUFFER_BYTES - UNSEEN_BYTES;
/* the longest print: the engine formats one into 1,024 bytes */
static constexpr int MAX_PRINT = 1000;
static_assert(REPLY_LIMIT / 2 <= MAX_PRINT, "a piece of a long line fits one print");
/* bytes of replies that may wait for the next frames */
static constexpr int REPLY_QUEUE_BYTES = 4096;
/* the engine's print message around its text: svc_print, level, the zero */
static constexpr int PRINT_OVERHEAD = 3;

/* the engine's rate of a client without one (bytes a second), its clamp */
static constexpr int DEFAULT_RATE = 5000;
static constexpr int MIN_RATE = 100;
static constexpr int MAX_RATE = 15000;
/* the engine's rate window: the packets of the last ten frames */
static constexpr int RATE_FRAMES = 10;
/* the largest packet the engine sends, and an estimate of a frame's
 * entity data: a base and so much for each player in the game */
static constexpr int PACKET_BYTES = 1400;
static constexpr int FRAME_BASE_BYTES = 120;
static constexpr int FRAME_PLAYER_BYTES = 24;
/* a frame lasts 100 ms; a ping beyond this counts as this */
static constexpr int FRAME_MSEC = 100;
static constexpr int MAX_PING = 2000;

struct replyqueue_t {
    int waiting;           /* bytes in his buffer that no packet took yet */
    int inflight;          /* bytes of the last packet's reliable part */
    unsigned int acked_by; /* the frame from which that part is surely acknowledged */
    int len;               /* bytes waiting in text */
    int dropped;           /* replies left out */
    char text[REPLY_QUEUE_BYTES];
};

/* load: one queue per client slot */
static replyqueue_t reply_queues[MAX_CLIENTS];
/* load: server frames, counted where one ends: after the game's frame,
 * whose sends go out with the commands the engine ran before it. */
static unsigned int reply_epoch;
/* load: the slots whose queue holds anything (waiting bytes, text or left
 * out replies), a bit each, so that a frame walks only those */
static uint32_t reply_busy[(MAX_CLIENTS + 31) / 32];

static void markBusy(int c)
{
    reply_busy[c >> 5] |= 1u << (c & 31);
}

static void pacedReply(edict_t *ent, const char *text);
static void pacedReliable(edict_t *ent, int bytes);
static const replysink_t paced_replies = {pacedReply, pacedReliable};

void resetReplyState(void)
{
    setReplySink(&paced_replies);
    memset(reply_queues, 0, sizeof reply_queues);
    memset(reply_busy, 0, sizeof reply_busy);
    reply_epoch = 0;
}

void clearReplies(int c)
{
    if (c < 0 || c >= MAX_CLIENTS)
        return;
    memset(&reply_queues[c], 0, sizeof reply_queues[c]);
    reply_busy[c >> 5] &= ~(1u << (c & 31));
}

int replyRate(const char *userinfo)
{
    const char *v = userinfo ? infoValue(userinfo, "rate") : "";
    if (!v || !*v)
        return DEFAULT_RATE;
    long rate = strtol(v, nullptr, 10);
    return rate < MIN_RATE ? MIN_RATE : rate > MAX_RATE ? MAX_RATE : (int)rate;
}

/* frames within which what his buffer sent in one packet is surely
 * acknowledged and the next packet can take more, for his rate, his ping
 * (ms, as the engine reports it) and the players in the game */
static int replyRoundFrames(int rate, int ping, int players)
{
    if (rate < MIN_RATE)
        rate = MIN_RATE;
    /* the engine skips a frame while the packets of the last RATE_FRAMES
     * frames hold more than his rate: with packets of this size he gets
     * one every `gap` frames */
    int packet = FRAME_BASE_BYTES + FRAME_PLAYER_BYTES * (players > 0 ? players : 0);
    if (packet > PACKET_BYTES)
        packet = PACKET_BYTES;
    int gap = (packet * RATE_FRAMES + rate - 1) / rate;
    if (gap < 1)
        gap = 1;
    if (gap > RATE_FRAMES + 1)
        gap = RATE_FRAMES + 1; /* the window empties at the latest then */
    /* the ping as the engine measures it: from a packet to the
     * acknowledgement it read; at least a frame while it knows none */
    if (ping > MAX_PING)
        ping = MAX_PING;
    int pingframes = ping > 0 ? (ping + FRAME_MSEC - 1) / FRAME_MSEC : 1;
    /* Without a loss: the packet goes up to a gap late, its
     * acknowledgement comes a ping after it, the next packet up to a gap
     * later.  A lost packet's reliable part goes again once the client has
     * acknowledged a later packet, and needs another ping: the round
     * counts twice, so that a round with one lost packet, and a client's
     * packet late by a frame, still fit. */
    return 2 * (pingframes + gap);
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

/* whether the last packet's reliable part may still be unacknowledged */
static int inFlight(const replyqueue_t &q)
{
    return q.inflight > 0 && (int)(q.acked_by - reply_epoch) > 0;
}

/* bytes that may still go to him now */
static int roomLeft(const replyqueue_t &q)
{
    return REPLY_LIMIT - q.waiting - (inFlight(q) ? q.inflight : 0);
}

/* a print to him, counted */
static void printTo(edict_t *ent, replyqueue_t &q, const char *text, int len)
{
    q.waiting += len + PRINT_OVERHEAD;
    markBusy((int)(&q - reply_queues));
    engine_import.cprintf(ent, PRINT_HIGH, "%s", text);
}

static void pacedReliable(edict_t *ent, int bytes)
{
    int c = ent && bytes > 0 ? replySlot(ent) : -1;
    if (c >= 0) {
        reply_queues[c].waiting += bytes;
        markBusy(c);
    }
}

static void sendWaiting(int c);

static void pacedReply(edict_t *ent, const char *text)
{
    int c = ent ? replySlot(ent) : -1;
    if (c < 0) {
        engine_import.cprintf(ent, PRINT_HIGH, "%s", text);
        return;
    }
    replyqueue_t &q = reply_queues[c];
    int len = (int)strlen(text);
    if (q.len == 0 && q.dropped == 0 && len <= MAX_PRINT && len + PRINT_OVERHEAD <= roomLeft(q)) {
        printTo(ent, q, text, len);
        return;
    }
    if (len < REPLY_QUEUE_BYTES - q.len) {
        memcpy(q.text + q.len, text, (size_t)len + 1);
        q.len += len;
    } else {
        q.dropped++;
    }
    markBusy(c);
    /* what fits now goes now */
    sendWaiting(c);
}

/* the bytes of the waiting text of q that go in one print of at most
 * `left` bytes: whole lines, or a piece of a line longer than half the
 * limit; 0 when nothing goes */
static int printLength(const replyqueue_t &q, int left)
{
    int n = 0;
    while (n < q.len) {
        const char *nl = (const char *)memchr(q.text + n, '\n', (size_t)(q.len - n));
        int end = nl ? (int)(nl - q.text) + 1 : q.len;
        if (end > left) {
            /* a line longer than the room goes in pieces */
            if (n == 0 && left >= REPLY_LIMIT / 2)
                n = left;
            break;
        }
        n = end;
    }
    return n;
}

/* Send what fits the room of slot c: whole lines, as few prints as can be. */
static void sendWaiting(int c)
{
    replyqueue_t &q = reply_queues[c];
    edict_t *ent = edictOf(c + 1);
    if (!ent || !clientslots || !clientslots[c].connected) {
        clearReplies(c);
        return;
    }
    for (;;) {
        int left = roomLeft(q) - PRINT_OVERHEAD;
        int n = printLength(q, left < MAX_PRINT ? left : MAX_PRINT);
        if (n <= 0)
            break;
        char saved = q.text[n];
        q.text[n] = 0;
        printTo(ent, q, q.text, n);
        q.text[n] = saved;
        memmove(q.text, q.text + n, (size_t)(q.len - n) + 1);
        q.len -= n;
    }
    if (q.len == 0 && q.dropped && roomLeft(q) >= 64) {
        char line[64];
        int len = snprintf(line, sizeof line, "(%d more %s not shown)\n", q.dropped,
                           q.dropped == 1 ? "reply" : "replies");
        printTo(ent, q, line, len);
        q.dropped = 0;
    }
}

/* The engine's send at the end of the frame, as the model has it: what
 * waits for slot c goes into a packet once the one before is acknowledged. */
static void modelSend(int c, int players)
{
    replyqueue_t &q = reply_queues[c];
    if (q.waiting <= 0 || inFlight(q))
        return;
    edict_t *ent = edictOf(c + 1);
    int ping = ent && ent->client ? ent->client->ping : 0;
    q.inflight = q.waiting;
    q.waiting = 0;
    q.acked_by = reply_epoch + (unsigned int)replyRoundFrames(replyRate(clientslots[c].userinfo), ping, players);
}

void sendWaitingReplies(void)
{
    int mc = maxClients();
    int players = -1;
    for (int w = 0; w < (MAX_CLIENTS + 31) / 32; w++) {
        for (uint32_t bits = reply_busy[w]; bits; bits &= bits - 1) {
            int c = w * 32 + __builtin_ctz(bits);
            if (c >= mc)
                break;
            replyqueue_t &q = reply_queues[c];
            if (!clientslots || !clientslots[c].connected) {
                clearReplies(c);
                continue;
            }
            if (q.len || q.dropped)
                sendWaiting(c);
            if (players < 0)
                players = countClients();
            modelSend(c, players);
            if (!q.waiting && !q.len && !q.dropped)
                reply_busy[w] &= ~(1u << (c & 31));
        }
    }
    reply_epoch++;
}
