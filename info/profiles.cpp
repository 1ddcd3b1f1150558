/*
 * profiles.cpp -- .bot profiles: the list of unused profile files for the
 * random picks, loading a profile into the template record (bot 0), and
 * reading the userinfo and botinfo sections of a profile file.
 *
 * Paths use '/' and hold at most 127 characters; a longer composed path is
 * treated as a missing file.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "cvars.h"
#include "info.h"
#include "paths.h"
#include "reply.h"
#include "sys.h"
#include "tables.h"

#define PROFILE_PATH 128 /* 127 characters and the terminator */

/* game (info.h) */
profilenode_t *profile_cursor;
int profile_count;

void resetProfileState(void)
{
    /* the nodes of an earlier load went with that load's engine */
    profile_cursor = nullptr;
    profile_count = 0;
}

/* format a path into a PROFILE_PATH buffer; 0 when the result would not fit */
static int composePath(char *out, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
static int composePath(char *out, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(out, PROFILE_PATH, fmt, args);
    va_end(args);
    if (n < 0 || n >= PROFILE_PATH) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

/* <tree>/<dir>/bots under basedir, or under the proxy's own tree when
 * only that one has it */
static int profileDir(char *out, const char *dir)
{
    if (!composePath(out, "%s/%s/bots", cvarString(basedir), dir))
        return 0;
    const char *other = fallbackTree();
    if (sys_isDirectory(out) || !other)
        return 1;
    char there[PROFILE_PATH];
    if (composePath(there, "%s/%s/bots", other, dir) && sys_isDirectory(there)) {
        usingFallbackTree();
        memcpy(out, there, sizeof there);
    }
    return 1;
}

/* the game's profile directory: game/bots, baseq2/bots for an empty game */
static int gameProfileDir(char *out)
{
    const char *g = cvarString(game);
    return profileDir(out, *g ? g : "baseq2");
}

static int baseProfileDir(char *out)
{
    return profileDir(out, "baseq2");
}

/* append the .bot files of a directory to the list */
static void listDirectory(const char *dir, profilenode_t **tail)
{
    char name[256];
    char path[PROFILE_PATH];

    sys_find_t find = sys_findFirst(dir, ".bot", name, sizeof(name));
    if (!find)
        return;
    do {
        if (!composePath(path, "%s/%s", dir, name))
            continue; /* too long a path counts as a missing file */
        profilenode_t *node = (profilenode_t *)engine_import.TagMalloc(sizeof(profilenode_t), TAG_SORVEX);
        if (!node) {
            sys_findClose(find);
            engine_import.error("loadProfiles: out of memory.\n");
            return;
        }
        memcpy(node->path, path, sizeof(node->path));
        if (*tail) {
            node->next = (*tail)->next;
            (*tail)->next = node;
        } else {
            node->next = node;
            profile_cursor = node;
        }
        *tail = node;
        profile_count++;
    } while (sys_findNext(find, name, sizeof(name)));
    sys_findClose(find);
}

int loadProfiles(void)
{
    char dir[PROFILE_PATH];

    if (profile_cursor && profile_count > 0)
        return profile_count;

    profile_count = 0;
    profile_cursor = nullptr;
    profilenode_t *tail = nullptr;
    if (gameProfileDir(dir))
        listDirectory(dir, &tail);

    const char *g = cvarString(game);
    if (!profile_count && *g && strcasecmp(g, "baseq2") != 0 && baseProfileDir(dir))
        listDirectory(dir, &tail);
    return profile_count;
}

static void profileNotFound(edict_t *who, const char *name)
{
    reply(who, "profile not found - \"%s\"\n", name ? name : "");
}

void randomProfile(edict_t *who)
{
    char path[PROFILE_PATH];

    if (!loadProfiles())
        return;
    int r = rand() % profile_count;
    for (int i = 0; i < r; i++)
        profile_cursor = profile_cursor->next;

    /* the chosen node leaves the cycle before it is used */
    profilenode_t *chosen = profile_cursor->next;
    memcpy(path, chosen->path, sizeof(path));
    profile_cursor->next = chosen->next;
    profile_count--;
    if (!profile_count)
        profile_cursor = nullptr;
    engine_import.TagFree(chosen);

    /* a full path from the list is used as it is */
    FILE *f = fopen(path, "r");
    if (!f) {
        profileNotFound(who, path);
        return;
    }
    fclose(f);
    loadProfileFile(path);
}

int profileNameUnsafe(const char *name)
{
    if (!name || !*name)
        return 1;
    if (name[0] == '/' || name[0] == '\\')
        return 1;
    return strchr(name, ':') || strstr(name, "..");
}

int applyProfileByName(edict_t *who, const char *name)
{
    char gamedir[PROFILE_PATH];
    char basedirpath[PROFILE_PATH];
    char list[2 * PROFILE_PATH + 1];
    char path[PROFILE_PATH];

    if (profileNameUnsafe(name)) {
        profileNotFound(who, name);
        return 0;
    }

    /* the game's profile directory first, then baseq2's */
    list[0] = 0;
    int haveBase = baseProfileDir(basedirpath);
    if (*cvarString(game) && gameProfileDir(gamedir))
        strcpy(list, gamedir);
    if (haveBase) {
        if (list[0])
            strcat(list, ";");
        strcat(list, basedirpath);
    }

    if (!list[0] || !sys_searchPath(list, name, ".bot", path, sizeof(path))) {
        profileNotFound(who, name);
        return 0;
    }
    loadProfileFile(path);
    return 1;
}

void loadProfileFile(const char *path)
{
    /* the sys layer ends the list with an empty name; two more NULs make sure */
    char keys[512 + 2];

    /* a path that the profile field cannot hold counts as a missing file */
    if (!botInfoOpen() || !path || strlen(path) > PROFILE_PATH - 1)
        return;
    resetBotInfo(0);
    setBotProfile(0, path);

    static const struct {
        const char *section;
        int type;
    } sections[] = {{"userinfo", INFO_USER}, {"botinfo", INFO_BOT}};
    for (const auto &sec : sections) {
        memset(keys, 0, sizeof(keys));
        sys_getProfileString(path, sec.section, nullptr, "", keys, 512);
        keys[512] = keys[513] = 0;
        if (!keys[0])
            continue;
        char info[MAX_INFO_STRING];
        snprintf(info, sizeof info, "%s", sec.type == INFO_USER ? botInfo(0)->userinfo : botInfo(0)->botinfo);
        loadInfoSection(info, sec.section, path, keys);
        storeInfoString(0, sec.type, info);
    }
}

void loadInfoSection(char *info, const char *section, const char *path, const char *keys)
{
    char value[64];

    if (!info || !keys)
        return;
    for (const char *key = keys; *key; key += strlen(key) + 1) {
        value[0] = 0;
        sys_getProfileString(path, section, key, "", value, sizeof(value));
        value[sizeof(value) - 1] = 0;
        if (value[0])
            infoSetValue(info, key, value);
    }
}

void freeProfiles(void)
{
    profilenode_t *node = profile_cursor;
    for (int i = 0; node && i < profile_count; i++) {
        profilenode_t *next = node->next;
        engine_import.TagFree(node);
        node = next;
    }
    profile_cursor = nullptr;
    profile_count = 0;
}
