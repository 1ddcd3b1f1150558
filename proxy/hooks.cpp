/*
 * hooks.cpp -- the client entries the engine calls for its human players.
 */
#include <string.h>

#include "admin.h"
#include "args.h"
#include "bots.h"
#include "frame.h"
#include "info.h"
#include "proxy.h"
#include "tables.h"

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
    if (c >= 0)
        humanConnects(c, accepted, userinfo);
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
    const clientslot_t &cs = clientslots[c];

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
        humanConnectsAgain(c);
        char userinfo[MAX_INFO_STRING];
        memcpy(userinfo, cs.userinfo, sizeof userinfo);
        restoreBotStates();
        qboolean accepted = game_export_saved.ClientConnect(ent, userinfo);
        saveBotStates();
        if (!accepted) {
            kickHuman(c);
            return;
        }
        humanReconnected(c, userinfo);
    }
    humanBegins(c);

    if (!cs.botmode && !cs.guide) {
        humanEntersGame(c);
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
        restoreBotStates();
        freezePlayer(ent);
        saveBotStates();
    }
}

void ClientUserinfoChanged(edict_t *ent, char *userinfo)
{
    int c = clientNum(ent);
    if (c >= 0)
        keepHumanUserinfo(c, userinfo);

    if (c < 0 || (!clientslots[c].botmode && !strangerInSlot(c))) {
        restoreBotStates();
        game_export_saved.ClientUserinfoChanged(ent, userinfo);
        saveBotStates();
    }
}

void ClientDisconnect(edict_t *ent)
{
    if (ent)
        dropBotAdmin(ent);

    int c = clientNum(ent);
    if (c < 0) {
        restoreBotStates();
        game_export_saved.ClientDisconnect(ent);
        saveBotStates();
        return;
    }
    const clientslot_t &cs = clientslots[c];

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
            keepHumanUserinfo(c, nullptr);
        }
        return;
    }
    humanEnds(c);

    int b = hostedBot(c);
    if (b) {
        /* the human leaves; his bot keeps the body as an ordinary bot */
        keepBodyAsBot(c, b, 1);
        return;
    }

    humanLeaves(c);
    restoreBotStates();
    game_export_saved.ClientDisconnect(ent);
    saveBotStates();
    keepHumanUserinfo(c, nullptr);
}

void ClientThink(edict_t *ent, usercmd_t *cmd)
{
    int c = clientNum(ent);
    if (c >= 0 && cmd)
        keepHumanInput(c, cmd);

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
