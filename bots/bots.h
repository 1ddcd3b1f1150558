/*
 * bots.h -- the bot and client tables, bot connection and module loading,
 * spawning and removal, the services offered to bot modules, typing and
 * the command queues.
 */
#ifndef SORVEX_BOTS_H
#define SORVEX_BOTS_H

#include <stdint.h>
#include "quake2.h"
#include "sorvex_bot.h"
#include "sys.h"
#include "clients.h"
#include "edicts.h"
#include "tables.h"

/* one queued command line or movement of a bot */
typedef struct qcommand_s {
    int iscommand; /* 1 command line, 0 movement */
    unsigned int due;
    union {
        char text[1024];
        botmove_t move; /* angles already relative to delta_angles */
    };
    struct qcommand_s *next;
} qcommand_t;

typedef struct {
    int inuse;
    int ingame;
    int connected;
    int hosted;
    int leaving; /* removed by a command: leaves in one of the next frames */
    int clientnum;
    int spawndelay;
    int instance;
    int typing;
    int moved;
    short angles[3];
    qcommand_t *cmdq_head, *cmdq_tail;
    sys_library_t hmodule;
    bot_export_t *export_; /* "export" is a C++ keyword */
    module_t *moduledata;
    bot_t *botdata;
    int saved_ping;
    byte saved_pmflags;
    int saved_pmtype;
} botslot_t;

typedef struct {
    int connected;
    int ingame;
    int bot;
    byte lightlevel;
    int guide;
    int botmode;
    /* The engine client of the slot has entered the current level (its
     * ClientBegin came since its ClientConnect or the level's start);
     * waitsince is the frame it started signing on. */
    int begun;
    unsigned int waitsince;
    /* the game must hear the human's ClientConnect again before his
     * ClientBegin: his body was handed back while he was not there */
    int needconnect;
    /* the client entity is a body a saved level brought back that nobody
     * plays: the slot is free for whoever comes (until the next level) */
    int leftover;
    /* the human of the slot was taken for gone while he signed on (an
     * engine that does not tell): bots take the slot last, and his
     * userinfo stays in case he enters after all */
    int givenup;
    char userinfo[MAX_INFO_STRING];
    float viewangles[3];
} clientslot_t;


/* game: client slots whose ingame is set; ingame changes through
 * setSlotInGame only, so that the frame loop can skip work while nobody is
 * in the game */
extern int slots_in_game;
/* game: set wherever a client slot may start to wait for its human to
 * enter (a connect, a level change, a bot taking or leaving a slot);
 * cleared by the signing-on check when no slot waits */
extern int signon_watch;
inline void watchSignOn(void)
{
    signon_watch = 1;
}
inline void setSlotInGame(clientslot_t *cs, int on)
{
    on = on ? 1 : 0;
    slots_in_game += on - (cs->ingame ? 1 : 0);
    cs->ingame = on;
}

/* ---- bot table ---- */

/* game: the tables (TAG_SORVEX) from Init to Shutdown, and what they hold */
extern botslot_t *botslots;     /* maxclients + 1 records; 0 is the template */
extern clientslot_t *clientslots; /* maxclients records */
extern int numbots;             /* connected bots */
extern int selected_bot;        /* the bot the info commands act on; 0 the template */
/* call: the bot whose module is being called (selectBot) */
extern int current_bot;

/* ---- the client slot of an edict ----
 * -1 unless the edict is a client's (number 1 .. maxclients) and the client
 * table is there; the slot's number is below MAX_CLIENTS */

/* fast form (edictNum) */
inline int clientNum(const edict_t *e)
{
    if (!clientslots)
        return -1;
    int c = edictNum(e) - 1;
    return c >= 0 && c < maxClients() ? c : -1;
}

/* checked form (validEdictNum) */
inline int validClientNum(const edict_t *e)
{
    if (!clientslots)
        return -1;
    int c = validEdictNum(e) - 1;
    return c >= 0 && c < maxClients() ? c : -1;
}

/* connected: inuse and connected; live: also ingame */
inline int botConnected(int b)
{
    return botslots && b >= 1 && b <= maxClients() && botslots[b].inuse && botslots[b].connected;
}
inline int botLive(int b)
{
    return botConnected(b) && botslots[b].ingame;
}

/* ---- calls into bot modules (calls.cpp) ----
 * Each call makes its bot the current one first. */

/* make bot b the one whose module is called (current_bot 0 for a number
 * outside the table); the only writer of current_bot */
inline void selectBot(int b)
{
    if (!botslots || b < 0 || b > maxClients()) {
        current_bot = 0;
        return;
    }
    current_bot = b;
    botslot_t *bs = &botslots[b];
    if (bs->export_) {
        bs->export_->botdata = bs->botdata;
        if (bs->moduledata && game_export)
            bs->moduledata->num_edicts = game_export->num_edicts;
    }
}
bot_export_t *callGetBotAPI(int b, GetBotAPI_t getapi, bot_import_t *bi);
/* a message to bot b's module, when its export record has the entry (every
 * event delivered takes this way: inline) */
inline void callBotMessage(int b, int kind, intptr_t data)
{
    selectBot(b);
    bot_export_t *ex = botslots[b].export_;
    if (ex && ex->BotMessage)
        ex->BotMessage(kind, data);
}
void callBotInit(int b);
void callBotShutdown(int b);
void callBotCommand(int b, edict_t *e);
/* calls made for the module: no bot data, what the module takes its own */
void callModuleInit(int b);
void callModuleShutdown(int b);
typedef void (*moduleframe_t)(unsigned int framenum);
void callModuleFrame(int b, moduleframe_t frame);
/* the calls' own state */
void resetCallState(void);
int botForEdict(const edict_t *ent);
int findBot(const char *s);
int nextBot(int n);
int prevBot(int n);
int moduleInstance(const char *module);
int allocBot(void);
int countClients(void);
/* client slot c is free for a bot: nobody holds it, and its entity is not
 * in use, or is a body left from a saved level */
int clientSlotFreeForBot(int c);
/* the client slot a new bot takes: the highest free one, one given up on
 * only when there is no other; -1 when none is free */
int clientSlotForBot(void);
/* client slots neither held nor promised to a bot waiting to connect */
int freeClientSlots(void);
/* write numbots into sx_count */
void updateBotCount(void);
/* the edict of bot b: its bot_t ent, else the edict of its client slot
 * while it is connected; null otherwise */
edict_t *botEdict(int b);

extern int connect_num; /* game: bots allocated that wait for their connection */
extern int reenter_num; /* level: connected bots still to enter the level */

/* Init: the tables for mc client slots (0: out of memory); Shutdown:
 * freed, with the bots' queues and info */
int openBotTables(int mc);
void closeBotTables(void);
/* the game's client record of bot b, or null */
gclient_t *botGameClient(int b);
/* the bot the info commands act on from now */
void setSelectedBot(int b);
/* one more connected bot waits to enter the level (its human left it) */
void expectReentry(void);
/* the bots still waiting to connect go */
void dropPendingBots(void);
/* a level ends: nobody is in the game any more */
void leaveLevel(void);
/* The saved level brought back the client entities in use when it was
 * saved: the bodies of the players of that time, bots among them.  Those
 * nobody holds now are free for whoever comes, bots included. */
void markLeftoverBodies(void);
/* The bot state bracket around every call into the game: each live bot's
 * ping and movement as the game last left them, and as they must look to
 * the engine.  It runs around the humans' calls too: without bots it costs
 * one test (inline). */
void restoreLiveBotStates(void);
void saveLiveBotStates(void);
inline void restoreBotStates(void)
{
    if (numbots > 0 && botslots)
        restoreLiveBotStates();
}
inline void saveBotStates(void)
{
    if (numbots > 0 && botslots && clientslots)
        saveLiveBotStates();
}

/* the tables' own state */
void resetTableState(void);

/* ---- connection and module loading ---- */


sys_library_t loadBotModule(const char *module);
int BotConnect(int b, int c);
int connectBot(int b);
void disconnectBot(int b);
void unloadBot(int b);
void removeAllBots(void);
/* Removals by command go a few a frame, so that the prints and
 * configstrings of a mass removal never fill a signing-on client's
 * reliable buffer: mark a connected bot, and remove what this frame's
 * share allows (also called once a frame). */
#define BOT_REMOVALS_PER_FRAME 4
void markLeaving(int b);
void removeLeavingBots(void);
const char *moduleDir(int b);
const char *botSavePath(int b);
int soleModuleBot(int b);
/* the file name of a bot module: "pawnmod" and the platform suffix */
const char *botModuleFileName(void);

/* ---- spawning and removal ---- */

void enterNewBot(int b);
void spawnBot(int b);
/* a new level: every connected bot saves and waits to enter it */
void holdBotsForLevel(void);
/* One connected bot waiting to re-enter after a level change counts
 * down; one allocated bot waiting for its connection counts down. */
void countDownReentry(void);
void countDownNewBot(void);
/* connect.cpp's own state */
void resetConnectState(void);
void resetTypingState(void);
/* a queue record back to the spares (or the engine) */
void freeQcommand(qcommand_t *q);
/* bot b's queued commands and movements go, and it types no more */
void flushQcommands(int bot);
/* the spare queue records back to the engine */
void releaseQcommands(void);
/* the human of client slot c is kicked: his slot leaves bot and guide mode */
void kickHuman(int c);
int becomeBot(edict_t *e);
void guideBot(edict_t *e);
void leaveBot(edict_t *e);

/* ---- the human side of the client table (slots.cpp) ---- */

/* The human of client slot c is gone without the game hearing of it (he
 * left before entering the game): his slot ends as a disconnect would end
 * it, the bot admin role and a bot playing his body included. */
void humanGone(int c);
/* Once a second, on an engine that does not tell of every departure
 * (engineTells 0): a human who has not entered the game for longer than
 * the engine keeps a silent client is taken for gone (his slot is the
 * bots' last choice, and his ClientBegin, should it come, gives it back to
 * him). */
void checkSigningOn(int engineTells);
/* A level starts: every human signs on to it again. */
void humansSignOn(void);
/* what a higher part does when a human's slot ends (the bot admin role
 * goes with it) */
void onHumanSlotEnd(void (*ended)(edict_t *ent));
/* the bot that plays the body of the human of slot c, or 0 */
int hostedBot(int c);
/* a human holds slot c: his own, or one whose body his bot plays */
int humanSlotInUse(int c);
/* a bot plays in slot c, and not for the engine's client there */
int strangerInSlot(int c);
/* The human of slot c leaves while his bot b plays his body: the bot
 * keeps the body as an ordinary bot.  His userinfo stays in the slot
 * unless surely gone. */
void keepBodyAsBot(int c, int b, int surely);
/* what the client entries report of slot c: a connection (accepted or
 * not); a human who enters without the game having heard of his
 * connection, before the game hears it again and once it accepted him */
void humanConnects(int c, int accepted, const char *userinfo);
void humanConnectsAgain(int c);
void humanReconnected(int c, const char *userinfo);
void humanBegins(int c);
void humanEntersGame(int c);
void humanEnds(int c);
void humanLeaves(int c);
/* his userinfo as the engine gave it (null: none) */
void keepHumanUserinfo(int c, const char *userinfo);
void keepHumanInput(int c, const usercmd_t *cmd);
/* the human side's own state */
void resetSlotState(void);

/* ---- bot services ---- */

#define CMD_MAX_ARGS 80
/* level: the value of each entity for api_entvalue, cleared at each level's start */
extern int entvalues[MAX_EDICTS];
/* call: the words of the command a bot's BotCommand runs */
extern int cmd_argc;
extern char cmd_argv[CMD_MAX_ARGS][128];
extern char cmd_args[1024];

/* the userinfo name of the current bot */
const char *currentBotName(void);
/* fill a bot_import_t with the 24 services in their order */
void fillBotImport(bot_import_t *bi);
/* the bot services' own state */
void resetServiceState(void);

void api_dprintf(const char *fmt, ...);
int api_mprintf(int target, const char *fmt, ...);
void api_error(const char *fmt, ...);
const char *api_configstring(int index);
trace_t api_trace(vec3_t start, vec3_t mins, vec3_t maxs, vec3_t end, edict_t *passent, int contentmask);
int api_pointcontents(vec3_t point);
int api_inPVS(vec3_t p1, vec3_t p2);
int api_inPHS(vec3_t p1, vec3_t p2);
int api_entvalue(int n);
int api_AreasConnected(int area1, int area2);
int api_islinked(edict_t *ent);
int api_BoxEdicts(vec3_t mins, vec3_t maxs, edict_t **list, int maxcount, int areatype);
int api_lightlevel(edict_t *ent);
void *api_TagMalloc(int size);
void api_TagFree(void *block);
const char *api_info_get(int type, const char *key, float *value);
void api_info_set(int type, const char *key, const char *value);
int api_argc(void);
const char *api_argv(int n);
const char *api_args(void);
void api_ClientThink(botmove_t *move);
void api_ClientCommand(const char *command);
int api_samemodule(edict_t *ent);
void api_DebugGraph(float value, int color);

/* ---- typing and command queues ---- */

/* a command line or a movement queued for the current bot */
void addQcommand(const char *text, int extra);
/* the same for bot b */
void queueBotCommand(int b, const char *text, int extra);
void addQusercmd(const botmove_t *move);
int typingDelay(const char *text);
/* the per-bot step of the frame loop */
void runBotQueue(int b);
void botCommand(edict_t *e, int b);
/* one command line through the game's ClientCommand for ent, the line
 * standing in for the engine's arguments */
void fakeClientCommand(edict_t *ent, const char *text);
/* the same for bot b's body, once it is in the game */
void botClientCommand(int bot, const char *text);

/* ---- module memory (services.cpp) ----
 * The blocks modules take with api_TagMalloc, by owner: moduleCall marks
 * the calls that serve no bot (ModuleInit, ModuleShutdown and the frame
 * call), whose blocks are the module's; the others free what an owner left
 * and return how many blocks that was. */
void moduleCall(int on);
int freeBotBlocks(int b);
int freeModuleBlocks(int moduleindex);
int freeStrayBlocks(void);

/* ---- the extension tables (extensions.cpp) ---- */

void resetExtensionState(void);
/* the table GetBotAPI gets for bot b, with the lookup after the 24
 * services; a bot connecting past BotInit; the module of that index gone
 * with its last bot */
void fillBotImportExt(bot_import_ext_t *bi, int b);
void extConnected(int b);
void extModuleGone(int moduleindex);
/* for the frame loop: the frame call of bot b's module when it is due in
 * this frame (it is had from then on), the inventory's upkeep before a
 * bot's turn, the look at what the game sent before it is delivered, and a
 * level's start */
moduleframe_t extFrameDue(int b);
void extBotTurn(int b);
void extFrameSent(void);
void extLevelStart(void);

#endif
