/*
 * serverinfo.cpp -- the serverinfo that bots read: eleven built-in keys from
 * the proxy's console variables, up to 80 added keys (sorvex.ini or @sset),
 * refreshed at most once per frame.
 */
#include <stdio.h>
#include <string.h>

#include "cvars.h"
#include "frame.h"
#include "info.h"
#include "paths.h"
#include "tables.h"

/* game (info.h) */
char serverinfo[MAX_INFO_STRING];
serverinfokey_t serverinfokeys[MAX_SERVERINFOKEYS];
int numserverinfokeys;
unsigned int serverinfo_frame;
unsigned int serverinfo_version;

void resetServerInfoState(void)
{
    memset(serverinfo, 0, sizeof(serverinfo));
    memset(serverinfokeys, 0, sizeof(serverinfokeys));
    numserverinfokeys = 0;
    serverinfo_frame = 0;
    serverinfo_version = 0;
}

/* the built-in keys, in the order in which a rebuild sets them */
static const char *const builtin_keys[] = {"mapname", "maxclients", "game",     "timelimit", "fraglimit", "dmflags",
                                           "cheats",  "deathmatch", "coop",     "gamename",  "gamedate"};
static constexpr int NUM_BUILTIN_KEYS = sizeof(builtin_keys) / sizeof(builtin_keys[0]);
static_assert(NUM_BUILTIN_KEYS == 11, "eleven built-in server info keys");

static void setFromCvar(const char *key, const cvar_t *var)
{
    infoSetValue(serverinfo, key, cvarString(var));
}

void rebuildServerInfo(void)
{
    serverinfo_version++;
    serverinfo[0] = 0;
    setFromCvar("mapname", mapname);
    setFromCvar("maxclients", maxclients);
    const char *g = cvarString(game);
    infoSetValue(serverinfo, "game", *g ? g : "baseq2");
    setFromCvar("timelimit", timelimit);
    setFromCvar("fraglimit", fraglimit);
    setFromCvar("dmflags", dmflags);
    setFromCvar("cheats", cheats);
    setFromCvar("deathmatch", deathmatch);
    setFromCvar("coop", coop);
    if (framenum > 1) {
        setFromCvar("gamename", gamename);
        setFromCvar("gamedate", gamedate);
    }
}

void resetServerInfoKeys(void)
{
    numserverinfokeys = 0;
    memset(serverinfokeys, 0, sizeof(serverinfokeys));
    rebuildServerInfo();
}

void refreshServerInfo(void)
{
    if (framenum == serverinfo_frame)
        return;
    serverinfo_frame = framenum;
    serverinfo_version++;
    setFromCvar("timelimit", timelimit);
    setFromCvar("fraglimit", fraglimit);
    setFromCvar("dmflags", dmflags);
    for (int i = 0; i < numserverinfokeys; i++) {
        serverinfokey_t *k = &serverinfokeys[i];
        if (!k->cvar && engine_import.cvar)
            k->cvar = engine_import.cvar(k->name, "", 0);
        if (!k->cvar)
            continue; /* looked up again at the next refresh */
        infoSetValue(serverinfo, k->cvar->name ? k->cvar->name : k->name, cvarString(k->cvar));
    }
}

int addServerInfoKey(const char *name)
{
    if (!name || !*name || strlen(name) > sizeof(serverinfokeys[0].name) - 1) {
        /* a table entry holds 1 to 63 characters */
        engine_import.dprintf("addServerInfoKey: bad key name - \"%s\"\n", name ? name : "");
        return 0;
    }
    for (int i = 0; i < NUM_BUILTIN_KEYS; i++) {
        if (!strcmp(name, builtin_keys[i]))
            return 1;
    }
    for (int i = 0; i < numserverinfokeys; i++) {
        if (!strcmp(name, serverinfokeys[i].name))
            return 1;
    }
    if (numserverinfokeys >= MAX_SERVERINFOKEYS) {
        engine_import.dprintf("addServerInfoKey: too many serverinfo keys!\n");
        return 0;
    }
    serverinfo_frame = 0; /* the next read refreshes */
    serverinfokey_t *k = &serverinfokeys[numserverinfokeys++];
    strcpy(k->name, name);
    k->cvar = nullptr;
    return 1;
}

/* whitespace of the ini file: signed code 32 or less (bytes 128-255 too) */
static inline int isIniSpace(char c)
{
    return (signed char)c <= 32;
}

static inline int startsComment(const char *p)
{
    return p[0] == '/' && p[1] == '/';
}

/* one line of sorvex.ini: 1 when it is valid (a comment or one added key) */
static int parseIniLine(const char *p)
{
    char name[64];

    while (*p && isIniSpace(*p))
        p++;
    if (!*p || startsComment(p))
        return 1;

    const char *start = p;
    while (*p && !isIniSpace(*p) && !startsComment(p))
        p++;
    size_t len = (size_t)(p - start);
    if (len >= sizeof(name))
        return 0;
    memcpy(name, start, len);
    name[len] = 0;
    if (!addServerInfoKey(name))
        return 0;

    while (*p && isIniSpace(*p))
        p++;
    return !*p || startsComment(p);
}

void loadServerInfoKeys(void)
{
    char path[128];
    char line[1024];

    /* under basedir, else under the tree of the proxy */
    const char *trees[2] = {cvarString(basedir), fallbackTree()};
    FILE *f = nullptr;
    for (int t = 0; t < 2 && !f; t++) {
        if (!trees[t])
            continue;
        int n = snprintf(path, sizeof(path), "%s/%s/sorvex.ini", trees[t], gameDir());
        if (n < 0 || n >= (int)sizeof(path))
            continue; /* too long a path: as if there were no ini file */
        f = fopen(path, "r");
        if (f && t)
            usingFallbackTree();
    }
    if (!f)
        return;
    engine_import.dprintf("reading \"%s\" ... \n", path);

    /* a line longer than 1,023 characters is read in pieces, each a line */
    int lineno = 0;
    while (fgets(line, sizeof(line), f)) {
        lineno++;
        if (!parseIniLine(line)) {
            fclose(f);
            resetServerInfoKeys();
            engine_import.dprintf("loadServerInfoKeys: error in sorvex.ini (line %d)\n", lineno);
            return;
        }
    }
    fclose(f);
    engine_import.dprintf("%d server info-keys added\n", numserverinfokeys);
}
