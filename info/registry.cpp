/*
 * registry.cpp -- the five kinds of bot info: reading and writing one key
 * under the protection rules, the notifications of the game and the bots,
 * the defaults of a new bot, listing and writing an info string, and the
 * moduleinfo and teaminfo tables.
 */
#include <math.h>
#include <string.h>

#include "capture.h"
#include "clients.h"
#include "cvars.h"
#include "edicts.h"
#include "info.h"
#include "reply.h"
#include "sys.h"
#include "sys_profile.h"
#include "tables.h"

/* game (info.h) */
char moduleinfo[MAX_MODULEINFO][MAX_INFO_STRING];
char teaminfo[MAX_TEAMINFO][MAX_INFO_STRING];

/* game: the last server key asked for and its value, good while
 * serverinfo_version stays what it was */
serveranswer_t last_server_answer;

/* game: the info of every bot record, 0 the template; there from the bot
 * table's making to its freeing (openBotInfo, closeBotInfo) */
static botinfo_t bot_infos[MAX_CLIENTS + 1];
static int infos_open;
/* load: what the registry asks of the bots (setInfoWatch) */
static const infowatch_t *info_watch;

void resetRegistryState(void)
{
    memset(moduleinfo, 0, sizeof(moduleinfo));
    memset(teaminfo, 0, sizeof(teaminfo));
    memset(&last_server_answer, 0, sizeof last_server_answer);
    memset(bot_infos, 0, sizeof bot_infos);
    infos_open = 0;
    info_watch = nullptr;
}

void setInfoWatch(const infowatch_t *watch)
{
    info_watch = watch;
}

int botInfoOpen(void)
{
    return infos_open;
}

void openBotInfo(void)
{
    memset(bot_infos, 0, sizeof bot_infos);
    infos_open = 1;
}

void closeBotInfo(void)
{
    memset(bot_infos, 0, sizeof bot_infos);
    infos_open = 0;
}

static inline int validRecord(int b)
{
    return b >= 0 && b <= MAX_CLIENTS;
}

const botinfo_t *botInfo(int b)
{
    static const botinfo_t none = {};
    return infos_open && validRecord(b) ? &bot_infos[b] : &none;
}

static char *stringOf(int b, int type)
{
    if (!infos_open || !validRecord(b))
        return nullptr;
    return type == INFO_USER ? bot_infos[b].userinfo : type == INFO_BOT ? bot_infos[b].botinfo : nullptr;
}

void storeInfoKey(int b, int type, const char *key, const char *value)
{
    if (char *info = stringOf(b, type))
        infoSetValue(info, key, value);
}

void storeInfoString(int b, int type, const char *text)
{
    if (char *info = stringOf(b, type))
        snprintf(info, MAX_INFO_STRING, "%s", text ? text : "");
}

void setBotProfile(int b, const char *path)
{
    if (infos_open && validRecord(b))
        snprintf(bot_infos[b].profile, sizeof bot_infos[b].profile, "%s", path ? path : "");
}

void copyBotInfo(int to, int from)
{
    if (!infos_open || !validRecord(to) || !validRecord(from) || to == from)
        return;
    botinfo_t *t = &bot_infos[to];
    const botinfo_t *f = &bot_infos[from];
    memcpy(t->userinfo, f->userinfo, sizeof t->userinfo);
    memcpy(t->botinfo, f->botinfo, sizeof t->botinfo);
    memcpy(t->profile, f->profile, sizeof t->profile);
}

void putBotInfo(int b, const botinfo_t *info)
{
    if (infos_open && validRecord(b) && info)
        bot_infos[b] = *info;
}

void clearBotInfo(int b)
{
    if (infos_open && validRecord(b))
        memset(&bot_infos[b], 0, sizeof bot_infos[b]);
}

static inline const char *orEmpty(const char *s)
{
    return s ? s : "";
}

/* Anything but a module name's own marks could name another place: a
 * separator or a drive, "..", and the ';' that divides the search list
 * (the name is written into it), where "x;/dir" would search /dir. */
int moduleNameValid(const char *name)
{
    if (!name || !name[0] || strlen(name) > MODULE_NAME_MAX)
        return 0;
    for (const char *p = name; *p; p++) {
        char c = *p;
        int alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (p == name ? !alnum : !(alnum || c == '_' || c == '-' || c == '.'))
            return 0;
    }
    return name[strlen(name) - 1] != '.';
}

/* the name shown with '?' for what cannot be printed */
void refuseModuleName(edict_t *to, const char *who, const char *name)
{
    char shown[MODULE_NAME_MAX + 8];
    size_t n = 0;
    for (const char *p = name ? name : ""; *p && n < sizeof shown - 4; p++)
        shown[n++] = (*p >= ' ' && *p < 127) ? *p : '?';
    shown[n] = 0;
    if (name && strlen(name) > n)
        strcat(shown, "...");
    char line[2 * MAX_INFO_STRING];
    snprintf(line, sizeof line,
             "%s: bad module name \"%s\": a module name is one directory name of letters, digits, "
             "'_', '-' and '.' (%d at most)\n",
             who, shown, MODULE_NAME_MAX);
    if (to)
        reply(to, "%s", line);
    else
        engine_import.dprintf("%s", line);
}

/* the refusals of setInfo show only while the integer part of sx_debug is odd */
static int refusalsShown(void)
{
    if (!sx_debug)
        return 0;
    double v = sx_debug->value;
    if (isnan(v))
        return 0;
    return fmod(trunc(v), 2.0) != 0.0;
}

static int enumerating(void)
{
    return sx_enumerate && sx_enumerate->value != 0.0f;
}

/* a real bot in the game: only these are told about changes */
static int inGame(int b)
{
    return info_watch && b >= 1 && info_watch->state(b) == BOT_IN_GAME;
}

/* a connected bot, in the game or not */
static int connectedBot(int b)
{
    return info_watch && b >= 1 && info_watch->state(b) >= BOT_CONNECTED;
}

static inline int tableIndex(int index, int size)
{
    return index >= 0 && index < size ? index : 0;
}

/* the info string that a request of that type reads; null for an unknown type */
static char *infoOf(int bot, int type)
{
    switch (type) {
    case INFO_USER:
        return bot_infos[bot].userinfo;
    case INFO_BOT:
        return bot_infos[bot].botinfo;
    case INFO_MODULE:
        return moduleinfo[tableIndex(bot_infos[bot].moduleindex, MAX_MODULEINFO)];
    case INFO_TEAM:
        return teaminfo[tableIndex(bot_infos[bot].teamindex, MAX_TEAMINFO)];
    case INFO_SERVER:
        refreshServerInfo();
        return serverinfo;
    default:
        return nullptr;
    }
}

/* copy at most size - 1 characters and terminate */
static void copyBounded(char *dest, const char *src, size_t size)
{
    size_t n = strlen(src);
    if (n > size - 1)
        n = size - 1;
    memcpy(dest, src, n);
    dest[n] = 0;
}

size_t getServerInfo(char *buffer, const char *key)
{
    refreshServerInfo();
    long held = lastServerAnswer(buffer, key);
    if (held >= 0)
        return (size_t)held;
    copyBounded(buffer, infoValue(serverinfo, key), 64);
    size_t n = strlen(buffer), k = strlen(key);
    serveranswer_t *a = &last_server_answer;
    if (k < sizeof a->key) {
        a->version = serverinfo_version;
        memcpy(a->key, key, k + 1);
        memset(a->value, 0, sizeof a->value);
        memcpy(a->value, buffer, n + 1);
        a->len = n;
    }
    return n;
}

char *getInfo(char *buffer, int bot, const char *key, int type)
{
    if (!buffer)
        return buffer;
    if (type != INFO_USER && type != INFO_BOT && type != INFO_MODULE && type != INFO_TEAM && type != INFO_SERVER) {
        engine_import.dprintf("getInfo: unknown info type - %d\n", type);
        return buffer;
    }
    key = orEmpty(key);
    if (type == INFO_SERVER) {
        getServerInfo(buffer, key);
        return buffer;
    }
    if (!infos_open || !validRecord(bot)) {
        buffer[0] = 0;
        return buffer;
    }
    /* callers' buffers hold 64 bytes: enough for any stored value */
    copyBounded(buffer, infoValue(infoOf(bot, type), key), 64);
    return buffer;
}

static void refuse(const char *fmt, const char *name, const char *key)
{
    if (refusalsShown())
        engine_import.dprintf(fmt, name, key);
}

/* tell every bot in the game that shares the entry, in ascending number */
static void notifyShared(int kind, int index, int isModule)
{
    int maxc = maxClients();
    for (int b = 1; b <= maxc; b++) {
        if (!inGame(b))
            continue;
        if ((isModule ? bot_infos[b].moduleindex : bot_infos[b].teamindex) == index)
            postQevent(b, kind, nullptr, 0);
    }
}

void setInfo(int bot, const char *key, const char *value, int type)
{
    char botname[MAX_INFO_STRING];
    char enumerated[128];

    if (!infos_open || !validRecord(bot))
        return;
    key = orEmpty(key);
    value = orEmpty(value);
    botinfo_t *rec = &bot_infos[bot];
    copyBounded(botname, infoValue(rec->userinfo, "name"), sizeof(botname));

    switch (type) {
    case INFO_USER:
        if (bot && enumerating() && !strcmp(key, "name") && strlen(value) < 64) {
            /* Longer names stay as they are and are refused for their
             * length.  The game keeps GAME_NAME_CHARS characters of a name:
             * the name gives way so that the number always shows. */
            Com_sprintf(enumerated, sizeof(enumerated), "%.*s%.3d", GAME_NAME_CHARS - 3, value, info_watch ? info_watch->instance(bot) : 0);
            value = enumerated;
        }
        infoSetValue(rec->userinfo, key, value);
        if (bot && inGame(bot)) {
            info_watch->userinfoChanged(bot, rec->userinfo);
            postQevent(bot, SXM_USERINFO, nullptr, 0);
        }
        return;

    case INFO_BOT:
        if (!strcmp(key, "client") || (bot && (!strcmp(key, "module") || !strcmp(key, "guide")))) {
            refuse("setInfo [%s]: can't modify key \"%s\"\n", botname, key);
            return;
        }
        if (!strcmp(key, "module") && !moduleNameValid(value)) {
            /* the template's module: a name the loader would refuse (or one
             * that would search elsewhere) is refused here, and removing
             * the key too, so that the template keeps a module it can load */
            if (refusalsShown()) {
                char who[128];
                Com_sprintf(who, sizeof(who), "setInfo [%.100s]", botname);
                refuseModuleName(nullptr, who, value);
            }
            return;
        }
        if (!*value && (!strcmp(key, "ping") || !strcmp(key, "team"))) {
            refuse("setInfo [%s]: can't remove key \"%s\"\n", botname, key);
            return;
        }
        infoSetValue(rec->botinfo, key, value);
        if (!strcmp(key, "team"))
            assignTeamInfo(bot);
        if (bot && inGame(bot))
            postQevent(bot, SXM_BOTINFO, nullptr, 0);
        return;

    case INFO_MODULE: {
        if (!strcmp(key, "module")) {
            refuse("setInfo [%s]: can't modify key \"%s\"\n", botname, key);
            return;
        }
        int index = tableIndex(rec->moduleindex, MAX_MODULEINFO);
        infoSetValue(moduleinfo[index], key, value);
        notifyShared(SXM_MODULEINFO, index, 1);
        return;
    }

    case INFO_TEAM: {
        if (!strcmp(key, "team")) {
            refuse("setInfo [%s]: can't modify key \"%s\"\n", botname, key);
            return;
        }
        int index = tableIndex(rec->teamindex, MAX_TEAMINFO);
        infoSetValue(teaminfo[index], key, value);
        notifyShared(SXM_TEAMINFO, index, 0);
        return;
    }

    case INFO_SERVER:
        if (bot) {
            if (refusalsShown())
                engine_import.dprintf("setInfo [%s]: bots can't modify serverinfo\n", botname);
            return;
        }
        infoSetValue(serverinfo, key, value);
        serverinfo_version++;
        return;

    default:
        if (refusalsShown())
            engine_import.dprintf("setInfo [%s]: unknown info type - %d\n", bot ? botname : "???", type);
        return;
    }
}

/* walks the pairs of an info string; a last key without a value counts
 * with an empty value */
static const char *nextPair(const char *s, char *key, char *value, size_t size)
{
    if (*s == '\\')
        s++;
    if (!*s)
        return nullptr;
    size_t n = 0;
    while (*s && *s != '\\') {
        if (n < size - 1)
            key[n++] = *s;
        s++;
    }
    key[n] = 0;
    n = 0;
    if (*s == '\\') {
        s++;
        while (*s && *s != '\\') {
            if (n < size - 1)
                value[n++] = *s;
            s++;
        }
    }
    value[n] = 0;
    return s;
}

void listInfo(edict_t *who, const char *info, const char *file, const char *section)
{
    char key[MAX_INFO_STRING];
    char value[MAX_INFO_STRING];
    const char *s = orEmpty(info);

    if (!file) {
        while ((s = nextPair(s, key, value, sizeof(key))) != nullptr)
            reply(who, "%-20s%s\n", key, value);
        return;
    }
    writeInfoSection(info, file, section, nullptr, 0);
}

/* append "key" to a list of them, ", " between two; the list ends in
 * ", ..." when the next one does not fit */
static void appendKey(char *list, size_t size, const char *key)
{
    size_t used = strlen(list);
    if (used >= 3 && !strcmp(list + used - 3, "..."))
        return;
    const char *sep = used ? ", " : "";
    if (used + strlen(sep) + strlen(key) + 2 < size) {
        strcat(list, sep);
        strcat(list, "\"");
        strcat(list, key);
        strcat(list, "\"");
    } else if (used + strlen(sep) + 3 < size) {
        strcat(list, sep);
        strcat(list, "...");
    }
}

int writeInfoSection(const char *info, const char *file, const char *section, char *failed, size_t failedsize)
{
    char key[MAX_INFO_STRING];
    char value[MAX_INFO_STRING];
    const char *s = orEmpty(info);
    int refused = 0;

    /* the profile writer: the sections of a .bot file */
    section = orEmpty(section);
    int isUser = !strcmp(section, "userinfo");
    int isBot = !strcmp(section, "botinfo");
    while ((s = nextPair(s, key, value, sizeof(key))) != nullptr) {
        if (isUser && !strcmp(key, "name") && info_watch && info_watch->selected() && enumerating()) {
            /* drop the instance number that setInfo appended */
            size_t len = strlen(value);
            if (len >= 3)
                value[len - 3] = 0;
        }
        if (isBot) {
            if (!strcmp(key, "client") || !strcmp(key, "guide"))
                continue;
            if (!strcmp(key, "module") && !value[0])
                strcpy(value, "default");
        }
        if (!sys_profileStorable(section, key, value)) {
            refused++;
            if (failed && failedsize > 0)
                appendKey(failed, failedsize, key);
        } else if (!sys_writeProfileString(file, section, key, value)) {
            return -1; /* the file itself could not be written */
        }
    }
    return refused;
}

void setDefaultUserinfo(int bot)
{
    char name[64];

    if (!infos_open || !validRecord(bot))
        return;
    botinfo_t *rec = &bot_infos[bot];
    rec->userinfo[0] = 0;
    if (bot && enumerating())
        Com_sprintf(name, sizeof(name), "bot%.3d", info_watch ? info_watch->instance(bot) : 0);
    else
        strcpy(name, "bot");
    infoSetValue(rec->userinfo, "name", name);
    infoSetValue(rec->userinfo, "skin", "cyborg/oni911");
    infoSetValue(rec->userinfo, "gender", "male");
    infoSetValue(rec->userinfo, "hand", "0");
    infoSetValue(rec->userinfo, "fov", "90");
}

void setDefaultBotinfo(int bot)
{
    char module[MAX_INFO_STRING];
    char client[MAX_INFO_STRING];
    char guide[MAX_INFO_STRING];

    if (!infos_open || !validRecord(bot))
        return;
    botinfo_t *rec = &bot_infos[bot];
    if (bot) {
        copyBounded(module, infoValue(rec->botinfo, "module"), sizeof(module));
        copyBounded(client, infoValue(rec->botinfo, "client"), sizeof(client));
        copyBounded(guide, infoValue(rec->botinfo, "guide"), sizeof(guide));
    } else {
        strcpy(module, "default");
        strcpy(client, "new");
        strcpy(guide, "0");
    }
    rec->botinfo[0] = 0;
    infoSetValue(rec->botinfo, "module", module);
    infoSetValue(rec->botinfo, "client", client);
    infoSetValue(rec->botinfo, "guide", guide);
    infoSetValue(rec->botinfo, "ping", "0");
    infoSetValue(rec->botinfo, "team", "none");
}

void resetBotInfo(int bot)
{
    if (!infos_open || !validRecord(bot))
        return;
    bot_infos[bot].profile[0] = 0;
    setDefaultUserinfo(bot);
    setDefaultBotinfo(bot);
}

/* the entry of a table whose identifying key holds the name, made when
 * missing; -1 when the name has none and every entry is in use */
static int findOrMakeEntry(char (*table)[MAX_INFO_STRING], int size, const char *idkey, const char *name)
{
    for (int i = 0; i < size; i++) {
        if (table[i][0] && !strcmp(infoValue(table[i], idkey), name))
            return i;
    }
    for (int i = 0; i < size; i++) {
        if (!table[i][0]) {
            infoSetValue(table[i], idkey, name);
            return i;
        }
    }
    return -1;
}

/* whether a connected bot other than this one uses the entry */
static int entryShared(int bot, int index, int isModule)
{
    int maxc = maxClients();
    for (int b = 1; b <= maxc; b++) {
        if (b == bot || !connectedBot(b))
            continue;
        if ((isModule ? bot_infos[b].moduleindex : bot_infos[b].teamindex) == index)
            return 1;
    }
    return 0;
}

void assignModuleInfo(int bot)
{
    char name[64];

    if (!infos_open || !validRecord(bot))
        return;
    getInfo(name, bot, "module", INFO_BOT);
    /* Bots of one entry share their module's data: a bot without an entry
     * of its own cannot be run.  Entries live only while a connected bot
     * uses them, so the table fills only with more connected bots of
     * different modules than it has entries. */
    int index = findOrMakeEntry(moduleinfo, MAX_MODULEINFO, "module", name);
    if (index < 0)
        engine_import.error("assignModuleInfo: can't add new moduleinfo - \"%s\"\n", name);
    bot_infos[bot].moduleindex = index;
}

void assignTeamInfo(int bot)
{
    char name[64];

    if (!infos_open || !validRecord(bot))
        return;
    botinfo_t *rec = &bot_infos[bot];
    int old = tableIndex(rec->teamindex, MAX_TEAMINFO);
    getInfo(name, bot, "team", INFO_BOT);
    int index = findOrMakeEntry(teaminfo, MAX_TEAMINFO, "team", name);
    if (index < 0) {
        /* a full table refuses the new team: the bot stays in the team of
         * its entry, and its botinfo says so */
        if (!teaminfo[old][0])
            old = 0;
        const char *kept = old ? infoValue(teaminfo[old], "team") : "none";
        engine_import.dprintf("assignTeamInfo: can't add new teaminfo - \"%s\", \"%s\" kept\n", name, kept);
        infoSetValue(rec->botinfo, "team", kept);
        rec->teamindex = old;
        return;
    }
    rec->teamindex = index;
    /* the entry of the team left behind goes when no other bot (nor the
     * template, for a real bot) is in that team, so that changing teams
     * never fills the table */
    if (old != 0 && old != index && !entryShared(bot, old, 0) && (bot == 0 || bot_infos[0].teamindex != old))
        memset(teaminfo[old], 0, sizeof(teaminfo[old]));
}

void releaseModuleInfo(int bot)
{
    if (!infos_open || !validRecord(bot))
        return;
    int index = bot_infos[bot].moduleindex;
    if (index <= 0 || index >= MAX_MODULEINFO || entryShared(bot, index, 1))
        return;
    memset(moduleinfo[index], 0, sizeof(moduleinfo[index]));
    bot_infos[bot].moduleindex = 0;
}

void releaseTeamInfo(int bot)
{
    if (!infos_open || !validRecord(bot))
        return;
    int index = bot_infos[bot].teamindex;
    if (index <= 0 || index >= MAX_TEAMINFO || entryShared(bot, index, 0))
        return;
    memset(teaminfo[index], 0, sizeof(teaminfo[index]));
    bot_infos[bot].teamindex = 0;
}
