/*
 * lifecycle.cpp -- the game lifecycle around the game's own: Init,
 * Shutdown, SpawnEntities, ReadLevel and the frame loop with its bot state
 * bracket.
 */
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <strings.h>
#include <limits.h>
#include <time.h>

#include "admin.h"
#include "bots.h"
#include "capture.h"
#include "clients.h"
#include "configstrings.h"
#include "cvars.h"
#include "edicts.h"
#include "frame.h"
#include "info.h"
#include "paths.h"
#include "proxy.h"
#include "sys.h"
#include "tables.h"

/* ---- module-wide state of the lifecycle and the frame loop (lifetimes:
 * proxy.h) ---- */


/* Console aliases carry no arguments: an alias stands for a command only
 * where it does all that command does without arguments.  For the others
 * it says how to type them. */
#define ARGS_ALIAS(c) "alias " c " \"echo " c " takes arguments: type sv " c " ...\";"
static const char launcher_aliases[] =
    "alias @next \"sv @select +\";alias @prev \"sv @select -\";"
    "alias @new \"sv @select 0; sv @uset !; sv @bset !\";alias @clear \"sv @clear\";"
    "alias @uclr \"sv @uset !\";alias @bclr \"sv @bset !\";alias @pause \"sv @pause\";"
    "alias @bots \"sv bots\";" ARGS_ALIAS("@select") ARGS_ALIAS("@add") ARGS_ALIAS("@fill")
        ARGS_ALIAS("@remove") ARGS_ALIAS("@uset") ARGS_ALIAS("@bset") ARGS_ALIAS("@tset") ARGS_ALIAS("@mset")
            ARGS_ALIAS("@sset") ARGS_ALIAS("@save") ARGS_ALIAS("@version");

/* the game's own frame, counted on the level's clock */
static void runGameFrame(void)
{
    countLevelFrame();
    game_export_saved.RunFrame();
}

static void freeTables(void)
{
    if (bot_entstring) {
        engine_import.TagFree(bot_entstring);
        bot_entstring = nullptr;
    }
    closeBotTables();
}

/* ---- bots carried across a loaded game ----
 *
 * Loading a saved game starts a new game: the engine shuts the game down
 * and loads the library again, proxy included, and then reads the saved
 * game.  The bots of the server go on as after a level change: Shutdown
 * leaves a description of each connected bot (its userinfo without the
 * instance number, its botinfo) and the fill target in the engine's
 * variable sx_carry, the next load takes it at Init, and a level read from
 * a saved game brings them back.  Any other start drops it once the level
 * serves bots. */

/* game: the description taken at Init (TAG_SORVEX), until the level
 * serves bots */
static char *carried;

static void dropCarried(void)
{
    if (carried) {
        engine_import.TagFree(carried);
        carried = nullptr;
    }
}

static void appendCarry(char *text, size_t size, size_t *used, const char *part)
{
    size_t n = strlen(part);
    if (*used + n + 1 < size) {
        memcpy(text + *used, part, n + 1);
        *used += n;
    }
}

static void leaveCarry(void)
{
    if (!botslots || !engine_import.cvar_forceset)
        return;
    int mc = maxClients();
    size_t size = (size_t)(mc + 1) * (2 * MAX_INFO_STRING + 2) + 32;
    char *text = static_cast<char *>(engine_import.TagMalloc((int)size, TAG_SORVEX));
    if (!text)
        return;
    size_t used = 0;
    text[0] = 0;
    char line[32];
    snprintf(line, sizeof line, "fill=%d\n", fill_target);
    appendCarry(text, size, &used, line);
    for (int b = 1; b <= mc; b++) {
        const botslot_t &bs = botslots[b];
        if (!bs.inuse || !bs.connected || bs.hosted)
            continue;
        char user[MAX_INFO_STRING], bot[MAX_INFO_STRING];
        memcpy(user, botInfo(b)->userinfo, sizeof user);
        memcpy(bot, botInfo(b)->botinfo, sizeof bot);
        if (sx_enumerate && sx_enumerate->value != 0.0f) {
            /* the instance number goes: the bot gets its number again */
            char name[MAX_INFO_STRING];
            snprintf(name, sizeof name, "%s", infoValue(user, "name"));
            size_t len = strlen(name);
            if (len >= 3)
                name[len - 3] = 0;
            infoSetValue(user, "name", name);
        }
        infoRemoveKey(bot, "client");
        infoRemoveKey(bot, "guide");
        appendCarry(text, size, &used, user);
        appendCarry(text, size, &used, "\t");
        appendCarry(text, size, &used, bot);
        appendCarry(text, size, &used, "\n");
    }
    engine_import.cvar_forceset("sx_carry", text);
    engine_import.TagFree(text);
}

static void takeCarry(void)
{
    dropCarried();
    cvar_t *v = engine_import.cvar("sx_carry", "", 0);
    if (!v || !v->string || !v->string[0])
        return;
    size_t len = strlen(v->string);
    if (len < (size_t)INT_MAX)
        carried = static_cast<char *>(engine_import.TagMalloc((int)len + 1, TAG_SORVEX));
    if (carried)
        memcpy(carried, v->string, len + 1);
    engine_import.cvar_forceset("sx_carry", "");
}

/* a level read from a saved game: the carried bots come back */
static void bringCarried(void)
{
    if (!carried || !botslots)
        return;
    botinfo_t saved = *botInfo(0);
    int n = 0;
    char *p = carried;
    while (*p) {
        char *end = strchr(p, '\n');
        if (!end)
            break;
        *end = 0;
        if (!strncmp(p, "fill=", 5)) {
            fill_target = atoi(p + 5);
        } else if (char *tab = strchr(p, '\t')) {
            *tab = 0;
            storeInfoString(0, INFO_USER, p);
            storeInfoString(0, INFO_BOT, tab + 1);
            if (freeClientSlots() > 0 && allocBot())
                n++;
        }
        p = end + 1;
    }
    putBotInfo(0, &saved);
    dropCarried();
    if (n)
        engine_import.dprintf("bots back with the loaded game: %d\n", n);
}

/* ---- the game's feature bits ----
 *
 * Engines of the q2pro kind register the variable g_features themselves,
 * read-only to all but the game, and read from it what the game asks of
 * them; among it GMF_WANT_ALL_DISCONNECTS: ClientDisconnect also for a
 * client that leaves before he entered the game.  Other engines have no
 * such variable and never tell the game of such a departure. */

/* their flag of a variable that only the engine and the game set */
constexpr int ENGINE_READONLY_CVAR = 128;

/* game: the variable, and whether the engine registered it */
static cvar_t *features_var;
static int engine_features;
/* game: the bits the next module asked for itself */
static int game_features;
/* game: the engine called ClientDisconnect for a client that never entered */
static int unbegun_departures;

/* before the game's Init: what an earlier load of the proxy set is not
 * the new game's own (an engine of the q2pro kind clears it itself) */
static void prepareFeatures(void)
{
    features_var = engine_import.cvar("g_features", "0", 0);
    engine_features = features_var && (features_var->flags & ENGINE_READONLY_CVAR) != 0;
    if (features_var && !engine_features && engine_import.cvar_forceset)
        engine_import.cvar_forceset("g_features", "0");
}

/* after it: the game's own bits, and every departure asked for besides */
static void askForAllDepartures(void)
{
    if (!features_var)
        return;
    game_features = (int)features_var->value;
    char text[16];
    snprintf(text, sizeof text, "%d", game_features | GMF_WANT_ALL_DISCONNECTS);
    if (engine_import.cvar_forceset)
        engine_import.cvar_forceset("g_features", text);
}

int engineTellsDepartures(void)
{
    if (unbegun_departures)
        return 1;
    return engine_features && features_var && ((int)features_var->value & GMF_WANT_ALL_DISCONNECTS);
}

int gameWantsAllDisconnects(void)
{
    return (game_features & GMF_WANT_ALL_DISCONNECTS) != 0;
}

void noteDepartureOfUnbegun(void)
{
    unbegun_departures = 1;
}

/* ---- the operator's launcher ---- */

/* The engine runs bots/launcher.cfg from its own file system, which knows
 * basedir (and the engine's home directory) only.  An install whose files
 * are all in the tree of this library (q2pro's libdir) has its launcher
 * there: the proxy hands its text to the engine itself. */
static void runLauncher(void)
{
    char path[256];
    const char *other = fallbackTree();
    int inBase = 0;
    const char *dirs[2] = {gameDir(), "baseq2"};
    for (const char *dir : dirs) {
        snprintf(path, sizeof path, "%s/%s/bots/launcher.cfg", basedir && basedir->string ? basedir->string : ".", dir);
        inBase |= sys_fileTime(path, nullptr);
    }
    if (!inBase && other) {
        for (const char *dir : dirs) {
            int len = snprintf(path, sizeof path, "%s/%s/bots/launcher.cfg", other, dir);
            if (len <= 0 || len >= (int)sizeof path)
                continue;
            FILE *f = fopen(path, "rb");
            if (!f)
                continue;
            /* a launcher is a few lines; what passes 64 KB is not run */
            static char text[65536 + 2];
            size_t n = fread(text, 1, sizeof text - 2, f);
            int whole = feof(f);
            fclose(f);
            if (!whole) {
                engine_import.dprintf("runLauncher: \"%s\" is too long\n", path);
                return;
            }
            text[n] = '\n';
            text[n + 1] = 0;
            usingFallbackTree();
            engine_import.dprintf("execing \"%s\"\n", path);
            engine_import.AddCommandString(text);
            return;
        }
    }
    engine_import.AddCommandString("exec bots/launcher.cfg\n");
}

/* ---- reset ---- */

void resetLifecycleState(void)
{
    carried = nullptr;
    features_var = nullptr;
    engine_features = 0;
    game_features = 0;
    unbegun_departures = 0;
}

/* ---- Init and Shutdown ---- */

void Init(void)
{
    engine_import.dprintf("==== Init (Sorvex) ====\n");

    clearBuffer();

    /* a second Init without Shutdown must not leak the first tables */
    freeTables();

    if (!openBotTables(latchMaxClients())) {
        freeTables();
        engine_import.error("%s", "InitSorvex: out of memory.\n");
        return;
    }

    resetBotInfo(0);

    resetServerInfoKeys();
    loadServerInfoKeys();

    infoSetValue(teaminfo[0], "team", "none");
    infoSetValue(moduleinfo[0], "module", "default");

    engine_import.cvar_forceset("sx_count", "0");
    takeCarry();

    srand((unsigned)time(nullptr));

    prepareFeatures();
    if (game_export_saved.Init)
        game_export_saved.Init();
    askForAllDepartures();
}

void Shutdown(void)
{
    fill_target = 0;
    game_shutdown = 1;
    /* A game ended by a capture overrun leaves the buffer full: what it
     * writes while it shuts down starts a fresh message instead of
     * overrunning again and cutting the shutdown short. */
    clearBuffer();

    reportVisibilityMemo();
    leaveCarry();
    if (botslots && clientslots)
        removeAllBots();
    freeProfiles();
    dropCarried();
    engine_import.cvar_forceset("sx_count", "");

    /* Nothing of the proxy's stays allocated across the game's Shutdown:
     * the library is unloaded after it, and nobody else frees the proxy's
     * blocks.  Events posted while the bots left go with them, and nothing
     * is queued from now on. */
    flushGlobalQevents();
    level_wait = -1;
    releaseEventPool();
    releaseQcommands();
    freeTables();

    if (game_export_saved.Shutdown)
        game_export_saved.Shutdown();
    if (game_library) {
        sys_freeLibrary(game_library);
        game_library = nullptr;
    }
    game_export = nullptr;

    engine_import.dprintf("=== Shutdown (Sorvex) ===\n");
}

/* ---- levels ---- */

void SpawnEntities(char *levelname, char *entities, char *spawnpoint)
{
    const char *name = levelname ? levelname : "";

    level_wait = 40;
    startLevelClock();
    intermission = 0;
    paused = 0;
    extLevelStart();

    leaveLevel();
    humansSignOn();

    reportVisibilityMemo();
    forgetVisibility();
    memset(entlinks, 0, sizeof entlinks);
    memset(entvalues, 0, sizeof entvalues);

    int refused = 0;
    if (!strchr(name, '.')) {
        /* The info rules refuse some names (a backslash, a quote, 64
         * characters or more): bots are never told the previous level's
         * name for this one, and get no level they cannot name. */
        infoSetValue(serverinfo, "mapname", name);
        const char *held = infoValue(serverinfo, "mapname");
        if (strcmp(held ? held : "", name) != 0) {
            refused = 1;
            infoRemoveKey(serverinfo, "mapname");
            engine_import.dprintf("SpawnEntities: the server info can't hold the level name \"%s\": "
                                  "no bots on this level\n",
                                  name);
        }
        serverinfo_version++;

        prepareConfigstrings(name, entities);

        if (bot_entstring) {
            engine_import.TagFree(bot_entstring);
            bot_entstring = nullptr;
        }
        const char *ents = entities ? entities : "";
        size_t len = strlen(ents);
        if (len < (size_t)INT_MAX)
            bot_entstring = static_cast<char *>(engine_import.TagMalloc((int)len + 1, TAG_SORVEX));
        if (!bot_entstring) {
            engine_import.error("%s", "SpawnEntities: can't allocate bot_entstring.\n");
            return;
        }
        memcpy(bot_entstring, ents, len + 1);

        holdBotsForLevel();
        flushGlobalQevents();
        if (refused)
            level_wait = -1;
    } else {
        prepareConfigstrings(name, entities);
        if (strcasecmp(name, "victory.pcx") == 0 && botslots && clientslots)
            removeAllBots();
        level_wait = -1;
    }

    game_export_saved.SpawnEntities(levelname, entities, spawnpoint);
}

/* The game reads the saved level with the time it had then, which stays
 * the game's: the level's clock starts again from the read. */
void ReadLevel(char *filename)
{
    if (level_wait != -1)
        level_wait = 140;
    startLevelClock();
    /* the engine has restored the saved level's area portals */
    forgetVisibility();
    game_export_saved.ReadLevel(filename);
    markLeftoverBodies();
    bringCarried();
}

/* ---- the frame loop ---- */

/* Reserve bots up to the fill target, about half the missing ones a frame. */
static void fillBots(void)
{
    /* the bound shrinks as connect_num grows: about half of them */
    for (int attempts = 0; attempts < fill_target - numbots - connect_num && freeClientSlots() > 0; attempts++) {
        randomProfile(nullptr);
        allocBot();
    }
}

/* A bot's scoreboard ping wanders around its botinfo ping. */
static void refreshPing(int b)
{
    char buf[MAX_INFO_STRING];
    buf[0] = 0;
    getInfo(buf, b, "ping", INFO_BOT);
    long v = strtol(buf, nullptr, 10);
    if (v > 100000)
        v = 100000;
    if (v < -100000)
        v = -100000;
    int p = (int)v;
    if (p != 0 && p / 3 != 0) {
        p += (rand() % (p / 3)) - p / 6;
        if (p < 0)
            p = 0;
        if (p > 999)
            p = 999;
    }
    gclient_t *cl = botGameClient(b);
    if (cl)
        cl->ping = p;
}

static void thinkBots(void)
{
    int mc = maxClients();
    int served = 0;
    for (int b = 1; b <= mc && served < numbots; b++) {
        if (!botLive(b))
            continue;
        served++;
        if (framenum % 16 == 0)
            refreshPing(b);
        if (moduleframe_t frame = extFrameDue(b)) {
            callModuleFrame(b, frame);
            if (!botLive(b))
                continue;
        }
        extBotTurn(b);
        callBotMessage(b, SXM_THINK, (intptr_t)framenum);
    }
}

static void runCommandQueues(void)
{
    int mc = maxClients();
    int served = 0;
    for (int b = 1; b <= mc && served < numbots; b++) {
        if (!botLive(b))
            continue;
        served++;
        runBotQueue(b);
    }
}

static void updateIntermission(void)
{
    /* nobody in the game: nothing to look at */
    if (intermission || !clientslots || slots_in_game <= 0)
        return;
    int mc = maxClients();
    int seen = 0, ingame = 0;
    for (int c = 0; c < mc && ingame < slots_in_game; c++) {
        if (!clientslots[c].ingame)
            continue;
        ingame++;
        if (!clientslots[c].connected)
            continue;
        seen++;
        edict_t *e = edictOf(c + 1);
        gclient_t *cl = e ? e->client : nullptr;
        if (!cl || cl->ps.pmove.pm_type != PM_FREEZE || !(cl->ps.stats[STAT_LAYOUTS] & 1))
            return;
    }
    if (seen)
        intermission = 1;
}

void RunFrame(void)
{
    if (paused) {
        sendWaitingReplies();
        return;
    }

    removeLeavingBots();

    if (framenum == 2) {
        registerGameCvars();
        rebuildServerInfo();
        if (dedicated && dedicated->value != 0.0f)
            engine_import.AddCommandString(launcher_aliases);
        else
            grantBotAdmin(edictOf(1));
        runLauncher();
    }

    if (level_wait != 0 || !botslots) {
        if (level_wait > 0)
            level_wait--;
        framenum++;
        runGameFrame();
    } else {
        /* the level serves bots: nothing carried comes back any more */
        if (carried)
            dropCarried();
        restoreBotStates();

        if (reenter_num != 0)
            countDownReentry();
        if (reenter_num == 0 && connect_num != 0)
            countDownNewBot();

        fillBots();

        framenum++;

        if (numbots) {
            thinkBots();
            runCommandQueues();
        }

        /* With no bot connected, what the game sends in its frame reaches
         * nobody: the events would be dropped at the end of the frame. */
        nobody_listens = numbots == 0;
        runGameFrame();
        nobody_listens = 0;

        if (numbots) {
            extFrameSent();
            deliverEvents();
        }
    }

    clearReportedLinks();

    checkSigningOn(engineTellsDepartures());
    sendWaitingReplies();

    flushGlobalQevents();
    /* the engine memory kept for the bots' events goes back once no bot is left */
    if (numbots == 0) {
        releaseEventPool();
        releaseQcommands();
    }

    updateIntermission();

    saveBotStates();
}
