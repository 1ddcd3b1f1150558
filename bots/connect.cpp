/*
 * connect.cpp -- bot connection and module loading.
 *
 * Turns an allocated bot record into a connected bot: finds and loads the
 * bot's module library, checks the record its GetBotAPI returns, shares or
 * creates the module data, creates the bot data and asks the game to accept
 * the bot as a client.  Also the way back (disconnection, unloading, removal
 * of all bots) and the two paths the module messages carry: the module's
 * directory and the bot's save file.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "bots.h"
#include "capture.h"
#include "clients.h"
#include "cvars.h"
#include "edicts.h"
#include "frame.h"
#include "info.h"
#include "paths.h"
#include "sys.h"
#include "tables.h"

/* call: paths handed out by moduleDir and botSavePath; the next call overwrites */
#define BOT_PATH_SIZE 128

static char moduledir_path[BOT_PATH_SIZE];
static char botsave_path[BOT_PATH_SIZE];
/* load: a directory the server cannot write to was named on the console */
static int told_moduledir, told_savedir;
/* call: what the last loadBotModule did, for the message: the directories
 * it searched, and the file it found but could not load */
static char searched_dirs[4 * BOT_PATH_SIZE];
static char load_found[BOT_PATH_SIZE];
static enum { LOAD_BADNAME, LOAD_MISSING, LOAD_FAILED } load_outcome;

void resetConnectState(void)
{
    moduledir_path[0] = 0;
    botsave_path[0] = 0;
    told_moduledir = told_savedir = 0;
    searched_dirs[0] = 0;
    load_found[0] = 0;
    load_outcome = LOAD_BADNAME;
}

/* Once a load: bots that save into a directory the server cannot write to
 * lose what they save, and the operator hears where. */
static void checkWritable(const char *dir, int *told, const char *who)
{
    if (*told || sys_canWriteDirectory(dir))
        return;
    *told = 1;
    engine_import.dprintf("%s: can't write to \"%s\": bots lose what they save there\n", who, dir);
}

/* ---- small helpers ---- */

/* the botinfo "module" of a bot into a buffer of MAX_INFO_STRING bytes */
static char *botModuleName(int b, char *out)
{
    const char *v = infoValue(botInfo(b)->botinfo, "module");
    snprintf(out, MAX_INFO_STRING, "%s", v ? v : "");
    return out;
}

/* another connected bot (not b) that shares b's module data */
static int otherModuleBot(int b)
{
    int n = maxClients();
    for (int o = 1; o <= n; o++) {
        if (o == b)
            continue;
        if (botslots[o].inuse && botslots[o].connected && botInfo(o)->moduleindex == botInfo(b)->moduleindex)
            return o;
    }
    return 0;
}


/* what a module left behind when its bot or its last bot went, for the
 * module's developer */
static void tellLeftBlocks(const char *who, int n, const char *owner)
{
    if (n && (debugBits() & 1))
        engine_import.dprintf("%s [%s]: freed %d block(s) that the module took for %s and did not free\n", who,
                              currentBotName(), n, owner);
}

/* The module data of bot b's module goes: ModuleShutdown (no bot data
 * during it), the block, and what the module took for itself. */
static void shutdownModule(int b, const char *who)
{
    botslot_t *bot = &botslots[b];
    callModuleShutdown(b);
    engine_import.TagFree(bot->moduledata);
    bot->export_->moduledata = nullptr;
    bot->moduledata = nullptr;
    int m = botInfo(b)->moduleindex;
    tellLeftBlocks(who, freeModuleBlocks(m), "itself");
    extModuleGone(m);
}

/* How far a bot's connection got: each step holds what the ones before
 * it hold. */
enum {
    HELD_RECORD,     /* an allocated record only */
    HELD_LIBRARY,    /* its module's library */
    HELD_EXPORT,     /* what GetBotAPI returned, and the blocks it took */
    HELD_MODULEINFO, /* its moduleinfo entry */
    HELD_MODULEDATA, /* the module data, shared or its own */
    HELD_TEAMINFO,   /* its teaminfo entry */
    HELD_BOTDATA,    /* its bot data, BotInit done */
    HELD_CLIENT      /* a connected bot: its client slot and its count */
};

/* Give back what bot b holds, as far as its connection got (held): the
 * one way out for a connection that fails at any step and for a bot that
 * leaves.  The bot's data goes with BotShutdown, the module data with
 * ModuleShutdown when no other connected bot shares it.  A connected bot's
 * record ends zero; a failed connection's record ends free, its info kept
 * for the operator to look at.  who names the caller in the reports of
 * blocks a module left. */
static void releaseBot(int b, int held, const char *who)
{
    botslot_t *bot = &botslots[b];
    if (held >= HELD_BOTDATA && bot->botdata) {
        callBotShutdown(b);
        engine_import.TagFree(bot->botdata);
        bot->botdata = nullptr;
        bot->export_->botdata = nullptr; /* no dangling bot data during ModuleShutdown */
        tellLeftBlocks(who, freeBotBlocks(b), "the bot");
    }
    if (held >= HELD_MODULEDATA && bot->moduledata) {
        if (!otherModuleBot(b))
            shutdownModule(b, who);
        bot->moduledata = nullptr;
    }
    if (held >= HELD_EXPORT)
        freeBotBlocks(b); /* what GetBotAPI took; none left when the bot data went */
    if (held >= HELD_MODULEINFO)
        releaseModuleInfo(b);
    if (held >= HELD_TEAMINFO)
        releaseTeamInfo(b);
    if (held >= HELD_LIBRARY)
        sys_freeLibrary(bot->hmodule);
    bot->hmodule = nullptr;
    bot->export_ = nullptr;
    forgetBotEvents(b);
    flushQcommands(b);
    if (held >= HELD_CLIENT) {
        if (selected_bot == b) {
            int p = prevBot(b);
            selected_bot = (p == b) ? 0 : p;
        }
        memset(bot, 0, sizeof *bot);
        clearBotInfo(b);
        numbots--;
        updateBotCount();
    } else {
        bot->inuse = 0;
        bot->connected = 0;
        selectBot(0);
    }
    if (held >= HELD_BOTDATA && !numbots)
        freeStrayBlocks(); /* no module is loaded that could use them */
}

/* Format a path into a 128-byte buffer; 0 (and an empty buffer) when it
 * would not fit in 127 characters. */
static int buildPath(char *out, const char *who, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

static int buildPath(char *out, const char *who, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int len = vsnprintf(out, BOT_PATH_SIZE, fmt, args);
    va_end(args);
    if (len < 0 || len >= BOT_PATH_SIZE) {
        out[0] = 0;
        engine_import.dprintf("%s: path too long\n", who);
        return 0;
    }
    return 1;
}

const char *botModuleFileName(void)
{
    static char name[32];
    snprintf(name, sizeof name, "pawnmod%s", sys_libSuffix());
    return name;
}

/* ---- module file search ---- */

sys_library_t loadBotModule(const char *module)
{
    searched_dirs[0] = 0;
    load_found[0] = 0;
    load_outcome = LOAD_BADNAME;
    if (!moduleNameValid(module))
        return nullptr;
    load_outcome = LOAD_MISSING;

    /* the directory list: the game's bots directory first, then baseq2's;
     * under basedir, then under the tree of the proxy */
    const char *trees[2] = {basedir ? basedir->string : ".", fallbackTree()};
    const char *gamestr = (game && game->string) ? game->string : "";
    char path[BOT_PATH_SIZE];
    for (int t = 0; t < 2; t++) {
        if (!trees[t])
            continue;
        char dirs[4 * BOT_PATH_SIZE];
        int len;
        if (gamestr[0])
            len = snprintf(dirs, sizeof dirs, "%s/%s/bots/%s;%s/baseq2/bots/%s", trees[t], gamestr, module, trees[t],
                           module);
        else
            len = snprintf(dirs, sizeof dirs, "%s/baseq2/bots/%s", trees[t], module);
        if (len < 0 || len >= (int)sizeof dirs)
            return nullptr;
        size_t used = strlen(searched_dirs);
        int more = snprintf(searched_dirs + used, sizeof searched_dirs - used, "%s%s", used ? ";" : "", dirs);
        if (more < 0 || (size_t)more >= sizeof searched_dirs - used)
            searched_dirs[used] = 0; /* the message names the directories that fit */

        /* the full path of the file found holds at most 127 characters */
        if (sys_searchPath(dirs, botModuleFileName(), "", path, sizeof path)) {
            if (t)
                usingFallbackTree();
            sys_library_t lib = sys_loadLibrary(path);
            if (!lib) {
                load_outcome = LOAD_FAILED;
                snprintf(load_found, sizeof load_found, "%s", path);
            }
            return lib;
        }
    }
    return nullptr;
}

/* the lines that say why loadBotModule found nothing to load */
static void reportLoadFailure(const char *module)
{
    engine_import.dprintf("BotConnect: can't load \"bots/%s/%s\"\n", module, botModuleFileName());
    switch (load_outcome) {
    case LOAD_BADNAME:
        refuseModuleName(nullptr, "BotConnect", module);
        break;
    case LOAD_FAILED: {
        /* found, but the system would not load it: its reason, not a search */
        const char *why = sys_loadError();
        if (!why[0])
            why = "the system gave no reason";
        if (strstr(why, load_found)) /* dlerror names the file itself */
            engine_import.dprintf("BotConnect: %s\n", why);
        else
            engine_import.dprintf("BotConnect: %s: %s\n", load_found, why);
        break;
    }
    default:
        if (searched_dirs[0])
            engine_import.dprintf("BotConnect: looked in %s\n", searched_dirs);
        break;
    }
}

/* ---- connection ---- */

int BotConnect(int b, int c)
{
    botslot_t *bot = &botslots[b];

    /* 1: no free client slot */
    if (c < 0) {
        engine_import.dprintf("server is full\n");
        releaseBot(b, HELD_RECORD, "BotConnect");
        return 0;
    }

    /* 2: the module and the bot's instance within it */
    char module[MAX_INFO_STRING];
    botModuleName(b, module);
    bot->instance = moduleInstance(module);

    /* 3: the name again, numbered by instance when enumerating */
    char name[MAX_INFO_STRING];
    const char *v = infoValue(botInfo(b)->userinfo, "name");
    snprintf(name, sizeof name, "%s", v ? v : "");
    setInfo(b, "name", name, INFO_USER);

    /* 4: the module library */
    bot->hmodule = loadBotModule(module);
    if (!bot->hmodule) {
        reportLoadFailure(module);
        releaseBot(b, HELD_RECORD, "BotConnect");
        return 0;
    }

    /* 5: its entry point */
    GetBotAPI_t getapi = (GetBotAPI_t)sys_getProcAddress(bot->hmodule, "GetBotAPI");
    if (!getapi) {
        engine_import.dprintf("BotConnect: can't get bot API\n");
        releaseBot(b, HELD_LIBRARY, "BotConnect");
        return 0;
    }

    /* 6: the services; the table is a temporary that the module copies */
    bot_import_ext_t bi;
    fillBotImportExt(&bi, b);
    bot->export_ = callGetBotAPI(b, getapi, &bi.v1);

    /* 7: the export record */
    bot_export_t *ex = bot->export_;
    const char *bad = nullptr;
    if (!ex || !ex->ModuleInit || !ex->ModuleShutdown || !ex->BotInit || !ex->BotShutdown || !ex->BotMessage ||
        !ex->BotCommand) {
        engine_import.dprintf("BotConnect: bad bot export struct\n");
        bad = "struct";
    } else if (ex->apiversion != BOT_API_VERSION) {
        engine_import.dprintf("BotConnect: apiversion is %d instead of %d\n", ex->apiversion, BOT_API_VERSION);
        bad = "version";
    } else if ((unsigned)ex->botsize < (unsigned)BOT_MIN_BOTSIZE ||
               (unsigned)ex->modulesize < (unsigned)BOT_MIN_MODULESIZE || ex->botsize < 0 || ex->modulesize < 0) {
        /* a negative size passes the unsigned test but is no block size */
        engine_import.dprintf("BotConnect: bad bot_t and/or module_t size\n");
        bad = "size";
    }
    if (bad) {
        releaseBot(b, HELD_EXPORT, "BotConnect");
        return 0;
    }

    /* 8: the moduleinfo entry */
    assignModuleInfo(b);

    /* 9: module data, shared with the other connected bots of the module */
    int other = otherModuleBot(b);
    if (other) {
        ex->moduledata = botslots[other].export_->moduledata;
        bot->moduledata = botslots[other].moduledata;
    } else {
        module_t *md = (module_t *)engine_import.TagMalloc(ex->modulesize, TAG_SORVEX);
        if (!md) {
            releaseBot(b, HELD_MODULEINFO, "BotConnect");
            engine_import.error("BotConnect: out of memory\n");
            return 0;
        }
        memset(md, 0, (size_t)ex->modulesize);
        md->moduleindex = botInfo(b)->moduleindex;
        md->edicts = game_export->edicts;
        md->edict_size = game_export->edict_size;
        md->num_edicts = game_export->num_edicts;
        md->max_edicts = game_export->max_edicts;
        bot->moduledata = md;
        ex->moduledata = md;
        callModuleInit(b);
    }

    /* 10: the teaminfo entry */
    assignTeamInfo(b);

    /* 11: the bot's own data */
    bot_t *bd = (bot_t *)engine_import.TagMalloc(ex->botsize, TAG_SORVEX);
    if (!bd) {
        /* the module data made for this bot alone goes too */
        releaseBot(b, HELD_TEAMINFO, "BotConnect");
        engine_import.error("BotConnect: out of memory\n");
        return 0;
    }
    memset(bd, 0, (size_t)ex->botsize);
    bd->botnum = b;
    bd->ent = nullptr;
    bot->botdata = bd;
    ex->botdata = bd;
    callBotInit(b);
    extConnected(b);

    /* 12: the game's own ClientConnect, not the proxy's hook */
    edict_t *ent = clientEdict(c);
    /* the game may write into the userinfo it is given (a reason for a
     * refusal): what it writes is kept */
    char userinfo[MAX_INFO_STRING];
    memcpy(userinfo, botInfo(b)->userinfo, sizeof userinfo);
    int result = game_export_saved.ClientConnect(ent, userinfo);
    storeInfoString(b, INFO_USER, userinfo);
    bot->connected = result;
    bot->inuse = result;

    if (result) {
        /* 13: accepted */
        char num[16];
        bot->clientnum = c;
        bot->botdata->ent = ent;
        flushQevents(b);
        flushQcommands(b);
        bot->typing = 0;
        clientslots[c].bot = b;
        watchSignOn();
        snprintf(num, sizeof num, "%d", c);
        storeInfoKey(b, INFO_BOT, "client", num);
        numbots++;
        updateBotCount();
        selected_bot = b;
        callBotMessage(b, SXM_CONNECT, 0);
        return result;
    }

    /* 14: rejected */
    const char *reason = infoValue(botInfo(b)->userinfo, "rejmsg");
    if (!reason || !reason[0])
        reason = "(reason unknown)";
    engine_import.dprintf("connect rejected: %s\n", reason);
    releaseBot(b, HELD_BOTDATA, "BotConnect");
    return 0;
}

int connectBot(int b)
{
    /* the highest client slot that nobody holds */
    int slot = clientSlotForBot();
    int result = BotConnect(b, slot);
    if (slot >= 0) {
        clientslots[slot].connected = result;
        if (result)
            clientslots[slot].leftover = 0;
    }
    watchSignOn();
    return result;
}

/* ---- disconnection and unloading ---- */

void disconnectBot(int b)
{
    botslot_t *bot = &botslots[b];

    callBotMessage(b, SXM_WRITEBOT, (intptr_t)botSavePath(b));
    if (soleModuleBot(b))
        callBotMessage(b, SXM_WRITEMODULE, (intptr_t)moduleDir(b));
    callBotMessage(b, SXM_DISCONNECT, 0);

    game_export_saved.ClientDisconnect(clientEdict(bot->clientnum));

    flushQevents(b);
    flushQcommands(b);

    clientslot_t *slot = &clientslots[bot->clientnum];
    if (!slot->botmode && !slot->guide) {
        slot->connected = 0;
        setSlotInGame(slot, 0);
    }
    slot->bot = 0;
    watchSignOn();
}

void unloadBot(int b)
{
    releaseBot(b, HELD_CLIENT, "unloadBot");
}

void markLeaving(int b)
{
    if (b >= 1 && b <= maxClients() && botslots[b].inuse && botslots[b].connected)
        botslots[b].leaving = 1;
}

void removeLeavingBots(void)
{
    if (!botslots || numbots == 0)
        return;
    int n = maxClients(), removed = 0;
    for (int b = 1; b <= n && removed < BOT_REMOVALS_PER_FRAME; b++) {
        botslot_t *bot = &botslots[b];
        if (!bot->inuse || !bot->leaving)
            continue;
        removed++;
        if (!bot->connected) {
            bot->leaving = 0;
            continue;
        }
        if (!bot->hosted) {
            disconnectBot(b);
            unloadBot(b);
        } else {
            /* the bot plays a human's body: the human gets it back */
            leaveBot(clientEdict(bot->clientnum));
        }
    }
}

void removeAllBots(void)
{
    if (!botslots)
        return;
    int n = maxClients();

    if (numbots != 0) {
        for (int b = 1; b <= n; b++) {
            botslot_t *bot = &botslots[b];
            if (!bot->inuse || !bot->connected)
                continue;
            if (!bot->hosted || game_shutdown) {
                disconnectBot(b);
                unloadBot(b);
            } else {
                leaveBot(clientEdict(bot->clientnum));
            }
        }
        selected_bot = 0;
    }

    for (int b = 1; b <= n; b++) {
        forgetBotEvents(b);
        memset(&botslots[b], 0, sizeof botslots[b]);
        clearBotInfo(b);
    }
    connect_num = 0;
    reenter_num = 0;
    flushGlobalQevents();
}

/* ---- paths ---- */

const char *moduleDir(int b)
{
    char module[MAX_INFO_STRING];
    botModuleName(b, module);
    if (!moduleNameValid(module)) {
        refuseModuleName(nullptr, "moduleDir", module);
        moduledir_path[0] = 0;
        return moduledir_path;
    }
    const char *base = writeTree();

    if (!buildPath(moduledir_path, "moduleDir", "%s/%s/bots", base, gameDir()))
        return moduledir_path;
    sys_createDirectory(moduledir_path);
    if (!buildPath(moduledir_path, "moduleDir", "%s/%s/bots/%s", base, gameDir(), module))
        return moduledir_path;
    sys_createDirectory(moduledir_path);
    checkWritable(moduledir_path, &told_moduledir, "moduleDir");
    return moduledir_path;
}

const char *botSavePath(int b)
{
    char module[MAX_INFO_STRING];
    botModuleName(b, module);
    if (!moduleNameValid(module)) {
        refuseModuleName(nullptr, "botSavePath", module);
        botsave_path[0] = 0;
        return botsave_path;
    }
    const char *base = writeTree();

    if (!buildPath(botsave_path, "botSavePath", "%s/%s/save", base, gameDir()))
        return botsave_path;
    sys_createDirectory(botsave_path);
    if (!buildPath(botsave_path, "botSavePath", "%s/%s/save/bots", base, gameDir()))
        return botsave_path;
    sys_createDirectory(botsave_path);
    checkWritable(botsave_path, &told_savedir, "botSavePath");
    buildPath(botsave_path, "botSavePath", "%s/%s/save/bots/%s%.3d.bsv", base, gameDir(), module,
              botslots[b].instance);
    return botsave_path;
}

int soleModuleBot(int b)
{
    int n = maxClients();
    for (int o = 1; o <= n; o++) {
        if (o == b)
            continue;
        if (botLive(o) && botInfo(o)->moduleindex == botInfo(b)->moduleindex)
            return 0;
    }
    return 1;
}
