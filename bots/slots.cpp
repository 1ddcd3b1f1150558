/*
 * slots.cpp -- the human side of the client table: who holds each client
 * slot, who has entered the level, and the humans whose bodies bots play,
 * as the client entries (proxy/hooks.cpp) report it.
 */
#include <string.h>

#include "bots.h"
#include "capture.h"
#include "cvars.h"
#include "frame.h"
#include "info.h"

/* load: what a higher part does when a human's slot ends (onHumanSlotEnd) */
static void (*slot_ended)(edict_t *ent);

void onHumanSlotEnd(void (*ended)(edict_t *ent))
{
    slot_ended = ended;
}

void resetSlotState(void)
{
    slot_ended = nullptr;
}

static void copyUserinfo(char *dst, const char *src)
{
    if (!src) {
        dst[0] = 0;
        return;
    }
    size_t n = strlen(src);
    if (n > MAX_INFO_STRING - 1)
        n = MAX_INFO_STRING - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

/* the bot that plays the body of the human of slot c, or 0 */
int hostedBot(int c)
{
    int b = clientslots[c].bot;
    if (b > 0 && b <= maxClients() && botslots && botslots[b].inuse && botslots[b].hosted)
        return b;
    return 0;
}

/* The human of slot c leaves while his bot plays his body: the bot keeps
 * the body as an ordinary bot.  His userinfo stays in the slot unless the
 * engine said he is gone: a human given up on by the clock may still enter
 * (ClientBegin then connects him as himself). */
void keepBodyAsBot(int c, int b, int surely)
{
    clientslot_t &cs = clientslots[c];
    if (cs.guide) {
        storeInfoKey(b, INFO_BOT, "guide", "0");
        postQevent(b, SXM_BOTINFO, nullptr, 0);
    }
    botslots[b].hosted = 0;
    cs.guide = 0;
    watchSignOn();
    cs.botmode = 0;
    engine_import.bprintf(PRINT_HIGH, "%s disconnected\n", infoValue(cs.userinfo, "name"));
    if (surely)
        cs.userinfo[0] = 0;
    if (!botslots[b].ingame) {
        /* it waited for its human to sign on to this level: it enters as
         * the bots do after a level change */
        if (!botslots[b].spawndelay)
            botslots[b].spawndelay = 10;
        expectReentry();
    }
}

static void endHumanSlot(int c, int surely)
{
    clientslot_t &cs = clientslots[c];
    edict_t *e = edictOf(c + 1);
    if (e && slot_ended)
        slot_ended(e);
    int b = hostedBot(c);
    if (b) {
        keepBodyAsBot(c, b, surely);
    } else if (!cs.bot) {
        cs.connected = 0;
        setSlotInGame(&cs, 0);
    }
    cs.begun = 0;
    cs.needconnect = 0;
    cs.givenup = !surely;
    watchSignOn();
}

void humanGone(int c)
{
    endHumanSlot(c, 1);
}

/* A human of a slot that is not a bot's own. */
int humanSlotInUse(int c)
{
    const clientslot_t &cs = clientslots[c];
    return cs.connected && (!cs.bot || hostedBot(c));
}

/* A bot plays in the slot of the engine's client c, and not for him: the
 * human signs on into a slot given up on.  What he sends is not the bot's
 * to act on. */
int strangerInSlot(int c)
{
    const clientslot_t &cs = clientslots[c];
    return cs.bot && !cs.botmode && !cs.guide;
}

void checkSigningOn(int engineTells)
{
    if (!clientslots || !signon_watch || framenum % 10 != 0)
        return;
    /* An engine that tells the game of every client it drops leaves
     * nothing to guess: a slot ends when it says so. */
    if (engineTells) {
        signon_watch = 0;
        return;
    }
    /* Other engines say nothing when a client that never entered goes: a
     * human who has not entered for longer than the engine keeps a silent
     * client, `timeout` seconds, and two more, is taken for gone.  He may
     * still be there (a slow sign-on, a big download): his slot is the
     * bots' last choice, his userinfo stays in it, and if he enters after
     * all, ClientBegin gives him the slot back (a bot in it leaves) and
     * connects him as himself. */
    float t = engine_timeout ? engine_timeout->value : 125.0f;
    if (!(t >= 1.0f))
        t = 1.0f;
    if (t > 100000.0f)
        t = 100000.0f;
    unsigned int limit = (unsigned int)(t * 10.0f) + 20;
    int mc = maxClients(), waiting = 0;
    for (int c = 0; c < mc; c++) {
        clientslot_t &cs = clientslots[c];
        if (!cs.connected || cs.begun || !humanSlotInUse(c))
            continue;
        waiting = 1;
        if (framenum - cs.waitsince <= limit)
            continue;
        engine_import.dprintf("client %d left without entering the game\n", c);
        endHumanSlot(c, 0);
    }
    /* nobody waits: nothing to look at until a slot may wait again */
    if (!waiting)
        signon_watch = 0;
}

void humansSignOn(void)
{
    if (!clientslots)
        return;
    watchSignOn();
    int mc = maxClients();
    for (int c = 0; c < mc; c++) {
        clientslots[c].begun = 0;
        clientslots[c].waitsince = framenum;
    }
}

/* ---- what the client entries report ---- */

void humanConnects(int c, int accepted, const char *userinfo)
{
    clientslot_t &cs = clientslots[c];
    if (accepted)
        copyUserinfo(cs.userinfo, userinfo);
    cs.connected = accepted;
    watchSignOn();
    setSlotInGame(&cs, 0);
    cs.bot = 0;
    cs.begun = 0;
    cs.needconnect = 0;
    cs.leftover = 0;
    cs.givenup = 0;
    cs.waitsince = framenum;
    /* An engine lets a player whose address connects again take his
     * slot without a disconnect first.  The bot that played his body
     * is gone now: he arrives as himself, not in bot or guide mode
     * (else his ClientBegin would look for that bot and he would never
     * enter the game). */
    cs.botmode = 0;
    cs.guide = 0;
}

void humanConnectsAgain(int c)
{
    clientslot_t &cs = clientslots[c];
    cs.botmode = 0;
    cs.guide = 0;
    cs.needconnect = 0;
}

void humanReconnected(int c, const char *userinfo)
{
    copyUserinfo(clientslots[c].userinfo, userinfo);
    clientslots[c].connected = 1;
}

void humanEntersGame(int c)
{
    setSlotInGame(&clientslots[c], 1);
}

void humanBegins(int c)
{
    clientslots[c].begun = 1;
    clientslots[c].givenup = 0;
}

void humanEnds(int c)
{
    clientslots[c].begun = 0;
}

void humanLeaves(int c)
{
    clientslot_t &cs = clientslots[c];
    cs.connected = 0;
    setSlotInGame(&cs, 0);
    cs.bot = 0;
    watchSignOn();
}

void keepHumanUserinfo(int c, const char *userinfo)
{
    copyUserinfo(clientslots[c].userinfo, userinfo);
}

void keepHumanInput(int c, const usercmd_t *cmd)
{
    clientslot_t &cs = clientslots[c];
    cs.lightlevel = cmd->lightlevel;
    for (int i = 0; i < 3; i++)
        cs.viewangles[i] = (float)(cmd->angles[i] * (360.0 / 65536));
}
