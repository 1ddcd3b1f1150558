/*
 * services.cpp -- the services the proxy offers every bot module.
 *
 * All services act for the current bot (current_bot), which selectBot sets
 * before every call into a module.  A service that needs a bot and finds
 * none, or is handed a null pointer, does nothing and returns its "nothing"
 * result (0, -1, null or empty text).  Talking, moving and commanding are
 * in typing.cpp.
 */
#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bots.h"
#include "capture.h"
#include "clients.h"
#include "configstrings.h"
#include "cvars.h"
#include "edicts.h"
#include "info.h"
#include "tables.h"

/* level and call (bots.h) */
int entvalues[MAX_EDICTS];
int cmd_argc;
char cmd_argv[CMD_MAX_ARGS][128];
char cmd_args[1024];

/* call: the value buffer of api_info_get, valid until its next call */
static char info_value[MAX_INFO_STRING];
/* call: the bot name handed out by currentBotName */
static char bot_name[MAX_INFO_STRING];

/* the blocks modules take (api_TagMalloc, below) */
typedef struct moduleblock_s {
    struct moduleblock_s *prev, *next;
    struct moduleblock_s **list; /* the owner's list */
} moduleblock_t;
/* the head keeps the engine's alignment for the module's part */
typedef union {
    moduleblock_t block;
    max_align_t align;
} blockhead_t;
static_assert(sizeof(blockhead_t) % alignof(max_align_t) == 0, "the head keeps the block aligned");

/* game: the blocks modules hold, by owner; freed by the owner's going */
static moduleblock_t *bot_blocks[MAX_CLIENTS + 1];
static moduleblock_t *module_blocks[MAX_MODULEINFO];
static moduleblock_t *stray_blocks;
/* call: ModuleInit or ModuleShutdown runs (moduleCall) */
static int module_call;

void resetServiceState(void)
{
    memset(entvalues, 0, sizeof entvalues);
    cmd_argc = 0;
    memset(cmd_argv, 0, sizeof cmd_argv);
    cmd_args[0] = 0;
    info_value[0] = 0;
    bot_name[0] = 0;
    /* empty: Shutdown unloaded every bot and freed what they held */
    memset(bot_blocks, 0, sizeof bot_blocks);
    memset(module_blocks, 0, sizeof module_blocks);
    stray_blocks = nullptr;
    module_call = 0;
    resetExtensionState();
}

const char *currentBotName(void)
{
    bot_name[0] = 0;
    if (botslots && current_bot >= 0 && current_bot <= maxClients()) {
        const char *v = infoValue(botInfo(current_bot)->userinfo, "name");
        if (v)
            snprintf(bot_name, sizeof bot_name, "%s", v);
    }
    return bot_name;
}

/* the current bot is a real bot record in use */
static int haveBot(void)
{
    return botslots && current_bot >= 1 && current_bot <= maxClients() && botslots[current_bot].inuse;
}

void fillBotImport(bot_import_t *bi)
{
    bi->api_dprintf = api_dprintf;
    bi->api_mprintf = api_mprintf;
    bi->api_error = api_error;
    bi->api_configstring = api_configstring;
    bi->api_trace = api_trace;
    bi->api_pointcontents = api_pointcontents;
    bi->api_inPVS = api_inPVS;
    bi->api_inPHS = api_inPHS;
    bi->api_entvalue = api_entvalue;
    bi->api_AreasConnected = api_AreasConnected;
    bi->api_islinked = api_islinked;
    bi->api_BoxEdicts = api_BoxEdicts;
    bi->api_lightlevel = api_lightlevel;
    bi->api_TagMalloc = api_TagMalloc;
    bi->api_TagFree = api_TagFree;
    bi->api_info_get = api_info_get;
    bi->api_info_set = api_info_set;
    bi->api_argc = api_argc;
    bi->api_argv = api_argv;
    bi->api_args = api_args;
    bi->api_ClientThink = api_ClientThink;
    bi->api_ClientCommand = api_ClientCommand;
    bi->api_samemodule = api_samemodule;
    bi->api_DebugGraph = api_DebugGraph;
}

/* ---- diagnostics ---- */

void api_dprintf(const char *fmt, ...)
{
    if (!(debugBits() & 2) || !fmt)
        return;
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    engine_import.dprintf("[debug]%s: %s", currentBotName(), text);
}

void api_error(const char *fmt, ...)
{
    char text[1024];
    text[0] = 0;
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
    }
    engine_import.error("%s: %s\n", currentBotName(), text);
}

void api_DebugGraph(float value, int color)
{
    /* a dedicated server draws no graph, and some never set the service */
    if (dedicated && dedicated->value != 0.0f)
        return;
    if ((debugBits() & 2) && engine_import.DebugGraph)
        engine_import.DebugGraph(value, color);
}

/* ---- configstrings and engine queries ---- */

const char *api_configstring(int index)
{
    if (index >= 0 && index < MAX_CONFIGSTRINGS)
        return configstrings[index];
    if (debugBits() & 1)
        engine_import.dprintf("api_configstring [%s]: index out of range - %d\n", currentBotName(), index);
    return nullptr;
}

trace_t api_trace(vec3_t start, vec3_t mins, vec3_t maxs, vec3_t end, edict_t *passent, int contentmask)
{
    if (!start || !end) {
        /* nothing to trace: nothing hit */
        trace_t tr;
        memset(&tr, 0, sizeof tr);
        tr.fraction = 1.0f;
        return tr;
    }
    return engine_import.trace(start, mins, maxs, end, passent, contentmask);
}

int api_pointcontents(vec3_t point)
{
    return point ? engine_import.pointcontents(point) : 0;
}

int api_inPVS(vec3_t p1, vec3_t p2)
{
    return (p1 && p2) ? engine_import.inPVS(p1, p2) : 0;
}

int api_inPHS(vec3_t p1, vec3_t p2)
{
    return (p1 && p2) ? engine_import.inPHS(p1, p2) : 0;
}

int api_AreasConnected(int area1, int area2)
{
    return engine_import.AreasConnected(area1, area2);
}

int api_BoxEdicts(vec3_t mins, vec3_t maxs, edict_t **list, int maxcount, int areatype)
{
    if (!mins || !maxs || (!list && maxcount > 0))
        return 0;
    return engine_import.BoxEdicts(mins, maxs, list, maxcount, areatype);
}

/* ---- per-entity queries ---- */

int api_entvalue(int n)
{
    /* outside the table: how long the table GetBotAPI got is (sorvex_bot.h) */
    if (n == BOT_ENTVALUE_IMPORT_MEMBERS)
        return BOT_IMPORT_EXT_MEMBERS;
    return (n >= 0 && n < MAX_EDICTS) ? entvalues[n] : 0;
}

int api_islinked(edict_t *ent)
{
    int n = linkIndex(ent);
    return n >= 0 && entlinks[n].linked ? 1 : 0;
}

int api_lightlevel(edict_t *ent)
{
    if (!haveBot() || !clientslots)
        return -1;
    int c = validClientNum(ent);
    if (c < 0)
        return -1;
    int n = c + 1; /* below MAX_EDICTS: c is below MAX_CLIENTS */
    if (!ent->inuse || ent->s.modelindex == 0 || !ent->client)
        return -1;
    int pm = (int)ent->client->ps.pmove.pm_type;
    if (pm == PM_SPECTATOR || pm == PM_FREEZE)
        return -1;
    if (!entlinks[n].linked)
        return -1;
    edict_t *self = botEdict(current_bot);
    if (!self)
        return -1;
    if (!engine_import.inPVS(self->s.origin, ent->s.origin))
        return -1;
    return (int)clientslots[c].lightlevel;
}

int api_samemodule(edict_t *ent)
{
    if (!haveBot() || !clientslots)
        return 0;
    int c = validClientNum(ent);
    if (c < 0)
        return 0;
    int b = clientslots[c].bot;
    if (b < 1 || b > maxClients())
        return 0;
    if (b == current_bot)
        return 1;
    /* infoValue may hand out a shared buffer: keep the first value */
    char other[MAX_INFO_STRING];
    const char *v = infoValue(botInfo(b)->botinfo, "module");
    snprintf(other, sizeof other, "%s", v ? v : "");
    const char *mine = infoValue(botInfo(current_bot)->botinfo, "module");
    return strcmp(other, mine ? mine : "") == 0 ? 1 : 0;
}

/* ---- memory ----
 *
 * What a module takes with api_TagMalloc is the module's to free, but a
 * module that does not free everything must not leave it to the server:
 * the proxy's tag outlives the game's own memory.  So every such block
 * carries a head in front of it that ties it to its owner, and the proxy
 * frees what is left when the owner goes:
 *   - a block taken while a bot is served belongs to that bot (from its
 *     GetBotAPI to its BotShutdown) and goes when the bot is unloaded or
 *     its connection fails;
 *   - a block taken in ModuleInit or ModuleShutdown, the calls that serve
 *     no bot (botdata is null in them), belongs to the module and goes
 *     after the ModuleShutdown of its last bot;
 *   - a block taken with no bot current at all goes when no bot is left.
 * A module that keeps a bot's block beyond that bot keeps it in module
 * data it got in ModuleInit, which is the interface's own rule. */

void moduleCall(int on)
{
    module_call = on;
}

/* the record of the bot being served, in use or not: a refused bot's
 * module is called for it (BotShutdown, ModuleShutdown) after its record
 * was given up */
static botslot_t *servedRecord(void)
{
    return botslots && current_bot >= 1 && current_bot <= maxClients() ? &botslots[current_bot] : nullptr;
}

/* the list a block taken now goes into */
static moduleblock_t **ownerList(void)
{
    if (!servedRecord())
        return &stray_blocks;
    if (module_call) {
        int m = botInfo(current_bot)->moduleindex;
        return m >= 0 && m < MAX_MODULEINFO ? &module_blocks[m] : &stray_blocks;
    }
    return &bot_blocks[current_bot];
}

static void unlinkBlock(moduleblock_t *h)
{
    if (h->prev)
        h->prev->next = h->next;
    else
        *h->list = h->next;
    if (h->next)
        h->next->prev = h->prev;
}

/* the head of a block handed out, when it is in the list */
static moduleblock_t *findIn(moduleblock_t *list, const void *p)
{
    for (moduleblock_t *h = list; h; h = h->next)
        if ((const char *)h + sizeof(blockhead_t) == p)
            return h;
    return nullptr;
}

/* the head of a block handed out: first where a block of the current bot
 * would be, then everywhere */
static moduleblock_t *findBlock(const void *p)
{
    moduleblock_t *h = nullptr;
    if (servedRecord()) {
        h = findIn(bot_blocks[current_bot], p);
        int m = botInfo(current_bot)->moduleindex;
        if (!h && m >= 0 && m < MAX_MODULEINFO)
            h = findIn(module_blocks[m], p);
    }
    for (int b = 0; !h && b <= MAX_CLIENTS; b++)
        h = findIn(bot_blocks[b], p);
    for (int m = 0; !h && m < MAX_MODULEINFO; m++)
        h = findIn(module_blocks[m], p);
    return h ? h : findIn(stray_blocks, p);
}

static int freeList(moduleblock_t **list)
{
    int n = 0;
    while (*list) {
        moduleblock_t *h = *list;
        *list = h->next;
        engine_import.TagFree(h);
        n++;
    }
    return n;
}

int freeBotBlocks(int b)
{
    return b >= 1 && b <= MAX_CLIENTS ? freeList(&bot_blocks[b]) : 0;
}

int freeModuleBlocks(int moduleindex)
{
    return moduleindex >= 0 && moduleindex < MAX_MODULEINFO ? freeList(&module_blocks[moduleindex]) : 0;
}

int freeStrayBlocks(void)
{
    return freeList(&stray_blocks);
}

void *api_TagMalloc(int size)
{
    if (size < 0 || size > INT_MAX - (int)sizeof(blockhead_t))
        return nullptr;
    moduleblock_t *h = (moduleblock_t *)engine_import.TagMalloc(size + (int)sizeof(blockhead_t), TAG_SORVEX);
    if (!h)
        return nullptr;
    h->list = ownerList();
    h->prev = nullptr;
    h->next = *h->list;
    if (h->next)
        h->next->prev = h;
    *h->list = h;
    return (char *)h + sizeof(blockhead_t);
}

void api_TagFree(void *block)
{
    if (!block)
        return;
    moduleblock_t *h = findBlock(block);
    if (!h) {
        /* not one of api_TagMalloc's: the engine judges it, as before */
        engine_import.TagFree(block);
        return;
    }
    unlinkBlock(h);
    engine_import.TagFree(h);
}

/* ---- info keys ---- */

/* the leading decimal number of a text, 0 when it does not begin with one */
static float leadingNumber(const char *s)
{
    const char *p = s;
    while (*p == ' ' || *p == '\t')
        p++;
    const char *start = p;
    if (*p == '+' || *p == '-')
        p++;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        p++;
        digits++;
    }
    if (*p == '.') {
        p++;
        while (*p >= '0' && *p <= '9') {
            p++;
            digits++;
        }
    }
    if (digits == 0)
        return 0.0f;
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        if (*q == '+' || *q == '-')
            q++;
        if (*q >= '0' && *q <= '9') {
            while (*q >= '0' && *q <= '9')
                q++;
            p = q;
        }
    }
    char number[64];
    size_t len = (size_t)(p - start);
    if (len >= sizeof number)
        len = sizeof number - 1;
    memcpy(number, start, len);
    number[len] = 0;
    return strtof(number, nullptr);
}

const char *api_info_get(int type, const char *key, float *value)
{
    info_value[0] = 0;
    if (haveBot() && key) {
        if (type == INFO_SERVER) {
            long held = lastServerAnswer(info_value, key);
            if (held > 0 && !value)
                return info_value;
            if (held < 0)
                getServerInfo(info_value, key);
        } else
            getInfo(info_value, current_bot, key, type);
    }
    info_value[sizeof info_value - 1] = 0;
    if (!info_value[0]) {
        if (value)
            *value = 0.0f;
        return "";
    }
    if (value)
        *value = leadingNumber(info_value);
    return info_value;
}

void api_info_set(int type, const char *key, const char *value)
{
    if (!haveBot() || !key || !value)
        return;
    if (type == INFO_BOT && strcmp(key, "ping") == 0) {
        if (debugBits() & 1)
            engine_import.dprintf("api_info_set [%s]: can't modify key \"%s\"\n", currentBotName(), key);
        return;
    }
    setInfo(current_bot, key, value, type);
}

/* ---- command words (set while a bot's BotCommand runs) ---- */

int api_argc(void)
{
    return cmd_argc;
}

const char *api_argv(int n)
{
    if (n >= 0 && n < cmd_argc && n < CMD_MAX_ARGS)
        return cmd_argv[n];
    return "";
}

const char *api_args(void)
{
    return cmd_args;
}
