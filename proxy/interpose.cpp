/*
 * interpose.cpp -- the engine services the proxy answers in between: the
 * command line override and the proxy's copy of the configstrings.
 */
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <errno.h>

#include "sorvex.h"

/* lifetimes: proxy.h */
int fake_active;
int fake_argc;
char fake_argv[FAKE_MAX_ARGS][128];
char fake_args[1024];

char configstrings[MAX_CONFIGSTRINGS][CONFIGSTRING_SIZE];

void resetInterposeState(void)
{
    fake_active = 0;
    fake_argc = 0;
    memset(fake_argv, 0, sizeof fake_argv);
    memset(fake_args, 0, sizeof fake_args);
    memset(configstrings, 0, sizeof configstrings);
}

/* the payload of one configstring entry; byte 64 stays zero */
static constexpr int CS_PIECE = CONFIGSTRING_SIZE - 1;

/* ---- command line override ---- */

int proxy_argc(void)
{
    if (fake_active) {
        if (fake_argc < 0)
            return 0;
        return fake_argc > FAKE_MAX_ARGS ? FAKE_MAX_ARGS : fake_argc;
    }
    return engine_import.argc();
}

char *proxy_argv(int n)
{
    static char empty[1]; /* call: the empty word handed out */
    if (fake_active) {
        if (n >= 0 && n < fake_argc && n < FAKE_MAX_ARGS)
            return fake_argv[n];
        empty[0] = 0;
        return empty;
    }
    return engine_import.argv(n);
}

char *proxy_args(void)
{
    if (fake_active)
        return fake_args;
    return engine_import.args();
}

/* ---- configstring copy ---- */

/* store a name in one entry, cut to 64 characters, zero-padded */
static void storeEntry(int index, const char *text, size_t len)
{
    if (len > (size_t)CS_PIECE)
        len = CS_PIECE;
    memset(configstrings[index], 0, CONFIGSTRING_SIZE);
    memcpy(configstrings[index], text, len);
}

void proxy_configstring(int index, const char *value)
{
    if (index >= 0 && index < MAX_CONFIGSTRINGS) {
        if (!value || !value[0]) {
            configstrings[index][0] = 0;
        } else {
            size_t len = strlen(value);
            for (size_t pos = 0, k = 0; pos < len; pos += CS_PIECE, k++) {
                if ((size_t)index + k >= (size_t)MAX_CONFIGSTRINGS)
                    break;
                storeEntry(index + (int)k, value + pos, len - pos);
            }
        }
    }
    engine_import.configstring(index, value);
}

/* the name indexed in a block, recorded the first time at a level */
static void recordName(int block, int i, const char *name)
{
    /* index 0 is no name's: the engine refused it (too long, or no room) */
    if (!name || i <= 0 || i >= 256)
        return;
    int index = block + i;
    if (configstrings[index][0])
        return;
    storeEntry(index, name, strlen(name));
}

int proxy_modelindex(const char *name)
{
    int i = engine_import.modelindex(name);
    recordName(CS_MODELS, i, name);
    return i;
}

int proxy_soundindex(const char *name)
{
    int i = engine_import.soundindex(name);
    recordName(CS_SOUNDS, i, name);
    return i;
}

int proxy_imageindex(const char *name)
{
    int i = engine_import.imageindex(name);
    recordName(CS_IMAGES, i, name);
    return i;
}

void proxy_SetAreaPortalState(int portalnum, qboolean open)
{
    engine_import.SetAreaPortalState(portalnum, open);
    forgetVisibility();
}

void proxy_setmodel(edict_t *ent, const char *name)
{
    engine_import.setmodel(ent, name);
    if (!name)
        return;
    if (name[0] == '*') {
        int n = linkIndex(ent);
        if (n >= 0)
            recordLinkPlace(n, ent);
    }
    int i = engine_import.modelindex(name);
    recordName(CS_MODELS, i, name);
}

/* ---- level preparation ---- */

/* At a "model" key: the number n of a value "*n", or -1. */
static int brushModelNumber(const char *p)
{
    static const char key[] = "\"model\"";
    p += sizeof key - 1;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        p++;
    if (p[0] != '"' || p[1] != '*')
        return -1;
    p += 2;
    const char *digits = p;
    if (*digits == '+' || *digits == '-')
        digits++;
    if (*digits < '0' || *digits > '9')
        return -1;
    char *end = nullptr;
    errno = 0;
    long n = strtol(p, &end, 10);
    if (errno || *end != '"')
        return -1;
    if (n < 0 || n > 254)
        return -1;
    return (int)n;
}

void prepareConfigstrings(const char *levelname, const char *entities)
{
    const char *name = levelname ? levelname : "";

    if (strchr(name, '.')) {
        storeEntry(CS_MODELS, name, strlen(name));
        return;
    }

    /* Model 1 is the world, named by its map file, and brush model *n is
     * model n + 1, as the engines index them (entry CS_MODELS, model 0,
     * stays empty). */
    memset(configstrings[CS_MODELS], 0, (size_t)(CS_LIGHTS - CS_MODELS) * CONFIGSTRING_SIZE);
    char mapfile[CONFIGSTRING_SIZE];
    snprintf(mapfile, sizeof mapfile, "maps/%s.bsp", name);
    storeEntry(CS_MODELS + 1, mapfile, strlen(mapfile));

    if (!entities)
        return;
    for (const char *p = strstr(entities, "\"model\""); p; p = strstr(p + 7, "\"model\"")) {
        int n = brushModelNumber(p);
        if (n > 0) {
            char brush[16];
            snprintf(brush, sizeof brush, "*%d", n);
            storeEntry(CS_MODELS + 1 + n, brush, strlen(brush));
        }
    }
}
