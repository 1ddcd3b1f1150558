/*
 * hooks.cpp -- the client entries the engine calls for its human players.
 */
#include <string.h>

#include "sorvex.h"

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
static int hostedBot(int c)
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
static void releaseHostedBot(int c, int b, int surely)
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
        reenter_num++;
    }
}

static void endHumanSlot(int c, int surely)
{
    clientslot_t &cs = clientslots[c];
    edict_t *e = edictOf(c + 1);
    if (e && e == bot_admin)
        bot_admin = nullptr;
    int b = hostedBot(c);
    if (b) {
        releaseHostedBot(c, b, surely);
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
static int humanSlotInUse(int c)
{
    const clientslot_t &cs = clientslots[c];
    return cs.connected && (!cs.bot || hostedBot(c));
}

/* A bot plays in the slot of the engine's client c, and not for him: the
 * human signs on into a slot given up on.  What he sends is not the bot's
 * to act on. */
static int strangerInSlot(int c)
{
    const clientslot_t &cs = clientslots[c];
    return cs.bot && !cs.botmode && !cs.guide;
}

void checkSigningOn(void)
{
    if (!clientslots || !signon_watch || framenum % 10 != 0)
        return;
    /* An engine that tells the game of every client it drops leaves
     * nothing to guess: a slot ends when it says so. */
    if (engineTellsDepartures()) {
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

qboolean ClientConnect(edict_t *ent, char *userinfo)
{
    /* A slot that still looks taken: its human left while he was not in
     * the game (engines tell the game of those departures only when he
     * had entered it), so his slot ends first, bot admin role included. */
    int old = clientNum(ent);
    if (old >= 0 && humanSlotInUse(old))
        humanGone(old);
    if (old >= 0)
        clearReplies(old);

    if (paused) {
        if (userinfo)
            infoSetValue(userinfo, "rejmsg", "server is paused");
        return 0;
    }

    int b = botForEdict(ent);
    if (b) {
        /* the arriving player takes the slot from the bot */
        disconnectBot(b);
        unloadBot(b);
    }

    qboolean accepted = game_export_saved.ClientConnect(ent, userinfo);

    int c = clientNum(ent);
    if (c >= 0) {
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
    return accepted;
}

void ClientBegin(edict_t *ent)
{
    int c = clientNum(ent);
    if (c < 0) {
        restoreBotStates();
        game_export_saved.ClientBegin(ent);
        saveBotStates();
        return;
    }
    clientslot_t &cs = clientslots[c];

    if (!cs.connected || cs.needconnect || strangerInSlot(c)) {
        /* The engine's client of this slot enters: a human the proxy had
         * given up on arrives after all, or one whose body was handed back
         * while he signed on.  A bot in his slot leaves it first (he never
         * plays a bot's body), and the game hears his own ClientConnect
         * again. */
        int b = botForEdict(ent);
        if (b) {
            disconnectBot(b);
            unloadBot(b);
        }
        cs.botmode = 0;
        cs.guide = 0;
        cs.needconnect = 0;
        restoreBotStates();
        qboolean accepted = game_export_saved.ClientConnect(ent, cs.userinfo);
        saveBotStates();
        if (!accepted) {
            kickHuman(c);
            return;
        }
        cs.connected = 1;
    }
    cs.begun = 1;
    cs.givenup = 0;

    if (!cs.botmode && !cs.guide) {
        setSlotInGame(&cs, 1);
        restoreBotStates();
        game_export_saved.ClientBegin(ent);
        saveBotStates();
    } else {
        /* the slot hosts this human's bot: the bot enters in his place */
        restoreBotStates();
        spawnBot(cs.bot);
        saveBotStates();
        level_wait = 0;
    }

    if (paused && ent && ent->client) {
        gclient_t *cl = ent->client;
        cs.saved_pmtype = (int)cl->ps.pmove.pm_type;
        cs.saved_pmflags = cl->ps.pmove.pm_flags;

        restoreBotStates();
        fakeClientCommand(ent, "putaway");
        saveBotStates();

        cl->ps.stats[STAT_LAYOUTS] = 1;
        cl->ps.pmove.pm_type = PM_FREEZE;
        cl->ps.pmove.pm_flags |= PMF_NO_PREDICTION;

        engine_import.WriteByte(svc_layout);
        engine_import.WriteString("yv 128 xv 109 picn pause ");
        engine_import.unicast(ent, 1);
        engine_import.centerprintf(ent, "%s", "type '@pause' to resume game");
    }
}

void ClientUserinfoChanged(edict_t *ent, char *userinfo)
{
    int c = clientNum(ent);
    if (c >= 0)
        copyUserinfo(clientslots[c].userinfo, userinfo);

    if (c < 0 || (!clientslots[c].botmode && !strangerInSlot(c))) {
        restoreBotStates();
        game_export_saved.ClientUserinfoChanged(ent, userinfo);
        saveBotStates();
    }
}

void ClientDisconnect(edict_t *ent)
{
    if (ent && ent == bot_admin)
        bot_admin = nullptr;

    int c = clientNum(ent);
    if (c < 0) {
        restoreBotStates();
        game_export_saved.ClientDisconnect(ent);
        saveBotStates();
        return;
    }
    clientslot_t &cs = clientslots[c];

    if (!cs.begun) {
        /* An engine that tells the game of every departure (the proxy asks
         * for that): a human who had not entered this level.  The game
         * hears of it only when it asked for such departures itself, and
         * only for a slot no bot plays in (a bot in bot mode has the body). */
        noteDepartureOfUnbegun();
        int tell = gameWantsAllDisconnects() && cs.connected && !cs.bot;
        if (humanSlotInUse(c))
            humanGone(c);
        if (tell) {
            restoreBotStates();
            game_export_saved.ClientDisconnect(ent);
            saveBotStates();
            cs.userinfo[0] = 0;
        }
        return;
    }
    cs.begun = 0;

    int b = hostedBot(c);
    if (b) {
        /* the human leaves; his bot keeps the body as an ordinary bot */
        releaseHostedBot(c, b, 1);
        return;
    }

    cs.connected = 0;
    setSlotInGame(&cs, 0);
    cs.bot = 0;
    watchSignOn();
    restoreBotStates();
    game_export_saved.ClientDisconnect(ent);
    saveBotStates();
    cs.userinfo[0] = 0;
}

void ClientThink(edict_t *ent, usercmd_t *cmd)
{
    int c = clientNum(ent);
    if (c >= 0 && cmd) {
        clientslot_t &cs = clientslots[c];
        cs.lightlevel = cmd->lightlevel;
        for (int i = 0; i < 3; i++)
            cs.viewangles[i] = (float)(cmd->angles[i] * (360.0 / 65536));
    }

    if (paused)
        return;

    if (c >= 0 && clientslots[c].botmode) {
        /* the bot plays this body; the human only watches */
        if (ent->client) {
            ent->client->ps.pmove.pm_type = PM_FREEZE;
            ent->client->ps.pmove.pm_flags |= PMF_NO_PREDICTION;
        }
        return;
    }

    restoreBotStates();
    game_export_saved.ClientThink(ent, cmd);
    saveBotStates();
}

void ClientCommand(edict_t *ent)
{
    endArgOverride();
    if (!ent || !ent->client)
        return;
    int c = clientNum(ent);
    if (c >= 0 && strangerInSlot(c))
        return;
    restoreBotStates();
    dispatchClientCommand(ent);
    saveBotStates();
}

void ServerCommand(void)
{
    endArgOverride();
    restoreBotStates();
    dispatchServerCommand();
    saveBotStates();
}
