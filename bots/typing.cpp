/*
 * typing.cpp -- simulated typing and the per-bot command queues.
 *
 * A bot never acts at once: every command line and every movement goes into
 * its queue with the frame from which it may run (its ping delay), and a bot
 * that talks is first kept busy typing.  The frame loop runs the queues once
 * per frame (runBotQueue) before the game's own frame.
 */
#include <limits.h>
#include <stddef.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "args.h"
#include "bots.h"
#include "capture.h"
#include "clients.h"
#include "cvars.h"
#include "edicts.h"
#include "frame.h"
#include "info.h"
#include "tables.h"

#define LIGHTLEVEL_BOT 128

/* Game: queue records freed are kept for the next ones, so that a bot
 * moving every frame allocates nothing in steady state; they go back to
 * the engine with the event pool (at the end of a frame without bots and
 * in Shutdown). */
static constexpr int SPARE_QCOMMANDS = 256;
static qcommand_t *spare_qcommands;
static int spare_count;

void resetTypingState(void)
{
    spare_qcommands = nullptr; /* an earlier load's engine memory is not ours */
    spare_count = 0;
}

static qcommand_t *takeQcommand(const char *who)
{
    qcommand_t *q = spare_qcommands;
    if (q) {
        spare_qcommands = q->next;
        spare_count--;
    } else {
        q = (qcommand_t *)engine_import.TagMalloc((int)sizeof(qcommand_t), TAG_SORVEX);
        if (!q) {
            engine_import.error("%s: out of memory.\n", who);
            return nullptr;
        }
    }
    return q;
}

void freeQcommand(qcommand_t *q)
{
    if (!q)
        return;
    if (spare_count >= SPARE_QCOMMANDS) {
        engine_import.TagFree(q);
        return;
    }
    q->next = spare_qcommands;
    spare_qcommands = q;
    spare_count++;
}

void flushQcommands(int bot)
{
    if (!botslots || bot < 0 || bot > maxClients())
        return;
    botslot_t *bs = &botslots[bot];
    qcommand_t *q = bs->cmdq_head;
    bs->cmdq_head = bs->cmdq_tail = nullptr;
    while (q) {
        qcommand_t *next = q->next;
        freeQcommand(q);
        q = next;
    }
    bs->typing = 0;
}

void releaseQcommands(void)
{
    while (spare_qcommands) {
        qcommand_t *next = spare_qcommands->next;
        engine_import.TagFree(spare_qcommands);
        spare_qcommands = next;
    }
    spare_count = 0;
}

/* the current bot is a real bot record in use */
static int haveBot(void)
{
    return botslots && current_bot >= 1 && current_bot <= maxClients() && botslots[current_bot].inuse;
}

/* the bot's client slot is in guide mode */
static int botGuided(int b)
{
    if (!botConnected(b) || !clientslots)
        return 0;
    int c = botslots[b].clientnum;
    return c >= 0 && c < maxClients() && clientslots[c].guide;
}

/* the bot's ping as the game sees it, clamped to 0..999 */
static int botPing(int b)
{
    edict_t *ent = botEdict(b);
    if (!ent || !ent->client)
        return 0;
    int ping = ent->client->ping;
    if (ping < 0)
        ping = 0;
    else if (ping > 999)
        ping = 999;
    return ping;
}

static void appendQcommand(int b, qcommand_t *q)
{
    botslot_t *bs = &botslots[b];
    q->next = nullptr;
    if (bs->cmdq_tail)
        bs->cmdq_tail->next = q;
    else
        bs->cmdq_head = q;
    bs->cmdq_tail = q;
}

void addQcommand(const char *text, int extra)
{
    if (haveBot())
        queueBotCommand(current_bot, text, extra);
}

void queueBotCommand(int b, const char *text, int extra)
{
    if (!text || !botslots || b < 1 || b > maxClients() || !botslots[b].inuse)
        return;
    qcommand_t *q = takeQcommand("addQcommand");
    if (!q)
        return;
    memset(q, 0, offsetof(qcommand_t, text));
    q->next = nullptr;
    q->iscommand = 1;
    snprintf(q->text, sizeof q->text, "%s", text);
    if (extra < 0)
        extra = 0;
    int ping = botPing(b);
    /* framenum + extra + ping / 100, the fraction dropped */
    if (ping + extra == 0 || botGuided(b))
        q->due = framenum;
    else
        q->due = framenum + (unsigned int)extra + (unsigned int)(ping / 100);
    appendQcommand(b, q);
}

void addQusercmd(const botmove_t *move)
{
    if (!haveBot() || !move)
        return;
    int b = current_bot;
    qcommand_t *q = takeQcommand("addQusercmd");
    if (!q)
        return;
    memset(q, 0, offsetof(qcommand_t, text) + sizeof q->move);
    q->next = nullptr;
    q->iscommand = 0;
    memcpy(&q->move, move, sizeof q->move);
    /* the game adds delta_angles: hand it the angles relative to them */
    edict_t *ent = botEdict(b);
    if (ent && ent->client) {
        for (int i = 0; i < 3; i++)
            q->move.angles[i] =
                (short)(uint16_t)((uint16_t)q->move.angles[i] - (uint16_t)ent->client->ps.pmove.delta_angles[i]);
    }
    int ping = botPing(b);
    q->due = ping == 0 ? framenum : framenum + (unsigned int)(ping / 100);
    appendQcommand(b, q);
}

int typingDelay(const char *text)
{
    if (!text)
        return 0;
    int words = 0, chars = 0, inword = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (*p >= 33 && *p <= 127) {
            chars++;
            if (!inword) {
                words++;
                inword = 1;
            }
        } else {
            inword = 0;
        }
    }
    if (words == 0)
        return 0;
    float speed = sx_typing_speed ? sx_typing_speed->value : 0.0f;
    if (!(speed > 0.0f))
        return 0; /* typing turned off */
    /* chars / speed * 0.25 * 600 with a single rounding: in float steps
     * 21 characters at 50 gave 62.99... and so 62 frames instead of 63 */
    double frames = (double)chars * (0.25 * 600) / (double)speed;
    if (!(frames < 2147483647.0))
        return INT_MAX;
    return (int)frames;
}

/* print "{name}: text" at chat level to an entity through the proxy's print
 * path, so that a bot there receives it as SXM_CPRINTF */
static void chatTo(edict_t *ent, const char *text)
{
    if (!ent)
        return;
    char line[1024];
    snprintf(line, sizeof line, "{%s}: %s", currentBotName(), text);
    proxy_cprintf(ent, PRINT_CHAT, "%s", line);
}

int api_mprintf(int target, const char *fmt, ...)
{
    if (!haveBot())
        return 0;
    int b = current_bot;
    botslot_t *bs = &botslots[b];
    if (bs->typing) {
        if (debugBits() & 1)
            engine_import.dprintf("api_mprintf [%s]: bot already typing\n", currentBotName());
        return 0;
    }

    char text[1024];
    text[0] = 0;
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
    }

    if (target == MPRINT_SAY || target == MPRINT_SAY_TEAM) {
        char line[1024];
        snprintf(line, sizeof line, target == MPRINT_SAY ? "say \"%s\"" : "say_team \"%s\"", text);
        float speed = sx_typing_speed ? sx_typing_speed->value : 0.0f;
        if (!botGuided(b) && speed > 0.0f)
            bs->typing = typingDelay(text);
        addQcommand(line, bs->typing);
    } else if (target == MPRINT_SELF) {
        chatTo(botEdict(b), text);
    } else {
        edict_t *ent = clientEdict(target);
        if (ent && api_samemodule(ent))
            chatTo(ent, text);
        else if (debugBits() & 1)
            engine_import.dprintf("api_mprintf [%s]: target is not valid - %d\n", currentBotName(), target);
    }
    return bs->typing;
}

void api_ClientThink(botmove_t *move)
{
    if (!haveBot() || !move || botGuided(current_bot))
        return;
    if (botslots[current_bot].typing) {
        if (debugBits() & 1)
            engine_import.dprintf("api_ClientThink [%s]: can't move while typing\n", currentBotName());
        return;
    }
    addQusercmd(move);
}

void api_ClientCommand(const char *command)
{
    if (!haveBot() || !command || botGuided(current_bot))
        return;
    if (botslots[current_bot].typing) {
        if (debugBits() & 1)
            engine_import.dprintf("api_ClientCommand [%s]: can't cmd while typing\n", currentBotName());
        return;
    }
    addQcommand(command, 0);
}

/* hand the game a movement of bot b: once with 100 ms on a slow server,
 * else twice with 50 ms */
static void thinkBot(int b, edict_t *ent, const usercmd_t *base)
{
    int slow = sx_slowcpu && sx_slowcpu->value != 0.0f;
    int c = botslots[b].clientnum;
    if (clientslots && c >= 0 && c < maxClients())
        clientslots[c].lightlevel = LIGHTLEVEL_BOT;
    if (!game_export_saved.ClientThink)
        return;
    for (int i = 0; i < (slow ? 1 : 2); i++) {
        usercmd_t cmd = *base; /* the game may change what it is given */
        cmd.msec = (byte)(slow ? 100 : 50);
        game_export_saved.ClientThink(ent, &cmd);
    }
}

void runBotQueue(int b)
{
    if (!botLive(b))
        return;
    botslot_t *bs = &botslots[b];
    edict_t *ent = botEdict(b);
    if (!ent)
        return;

    usercmd_t cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.impulse = 0;
    cmd.lightlevel = LIGHTLEVEL_BOT;

    if (bs->typing) {
        /* typing: stand still facing the last direction; the queue waits */
        bs->typing--;
        cmd.angles[0] = bs->angles[0];
        cmd.angles[1] = bs->angles[1];
        cmd.angles[2] = bs->angles[2];
        thinkBot(b, ent, &cmd);
        return;
    }

    bs->moved = 0;
    while (bs->cmdq_head && bs->cmdq_head->due <= framenum) {
        qcommand_t *q = bs->cmdq_head;
        bs->cmdq_head = q->next;
        if (!bs->cmdq_head)
            bs->cmdq_tail = nullptr;
        q->next = nullptr;
        if (q->iscommand) {
            botClientCommand(b, q->text);
        } else if (!bs->moved) {
            bs->moved = 1;
            memset(&cmd, 0, sizeof cmd);
            cmd.buttons = q->move.buttons;
            for (int i = 0; i < 3; i++) {
                cmd.angles[i] = q->move.angles[i];
                bs->angles[i] = q->move.angles[i];
            }
            cmd.forwardmove = q->move.forwardmove;
            cmd.sidemove = q->move.sidemove;
            cmd.upmove = q->move.upmove;
            cmd.impulse = 0;
            cmd.lightlevel = LIGHTLEVEL_BOT;
            /* the command may have changed the bot's entity */
            edict_t *e = botEdict(b);
            if (e)
                thinkBot(b, e, &cmd);
        }
        /* a second movement in the same frame is dropped */
        freeQcommand(q);
        if (!botLive(b))
            break;
    }
}

void botCommand(edict_t *e, int b)
{
    if (!botConnected(b))
        return;
    bot_export_t *ex = botslots[b].export_;
    if (!ex || !ex->BotCommand)
        return;

    int argc = engine_import.argc();
    int n = argc - 2;
    if (n < 0)
        n = 0;
    if (n > CMD_MAX_ARGS)
        n = CMD_MAX_ARGS;
    size_t len = 0;
    cmd_args[0] = 0;
    for (int i = 0; i < CMD_MAX_ARGS; i++) {
        if (i >= n) {
            cmd_argv[i][0] = 0;
            continue;
        }
        const char *w = engine_import.argv(i + 2);
        snprintf(cmd_argv[i], sizeof cmd_argv[i], "%s", w ? w : "");
        /* join with single blanks, at most 1023 characters */
        if (i > 0 && len < sizeof cmd_args - 1)
            cmd_args[len++] = ' ';
        size_t wl = strlen(cmd_argv[i]);
        if (wl > sizeof cmd_args - 1 - len)
            wl = sizeof cmd_args - 1 - len;
        memcpy(cmd_args + len, cmd_argv[i], wl);
        len += wl;
        cmd_args[len] = 0;
    }
    cmd_argc = n;

    callBotCommand(b, e);

    cmd_argc = 0;
    cmd_args[0] = 0;
    for (int i = 0; i < CMD_MAX_ARGS; i++)
        cmd_argv[i][0] = 0;
}

/* ---- command lines run through the game ---- */

void fakeClientCommand(edict_t *ent, const char *text)
{
    const char *cursor = text;
    const char *word = text ? parseToken(&cursor) : "";
    if (!cursor) {
        endArgOverride(); /* nothing but blanks and comments: no line for the game */
        return;
    }

    const char *rest = cursor;
    while (*rest && (unsigned char)*rest < '!')
        rest++;
    startArgOverride(word, rest);
    for (;;) {
        word = parseToken(&cursor);
        if (!word[0] || !addArgWord(word))
            break;
    }
    if (game_export_saved.ClientCommand)
        game_export_saved.ClientCommand(ent);
}

void botClientCommand(int bot, const char *text)
{
    if (!text || !numbots || !botslots || bot < 1 || bot > maxClients())
        return;
    botslot_t *slot = &botslots[bot];
    if (!slot->inuse || slot->spawndelay != 0 || !slot->botdata || !slot->botdata->ent)
        return;
    fakeClientCommand(slot->botdata->ent, text);
}
