/*
 * configstrings.cpp -- the proxy's copy of the configstrings.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "configstrings.h"

char configstrings[MAX_CONFIGSTRINGS][CONFIGSTRING_SIZE];

void resetConfigstringState(void)
{
    memset(configstrings, 0, sizeof configstrings);
}

void keepConfigstring(int index, const char *text, size_t len)
{
    if (len > (size_t)CONFIGSTRING_PIECE)
        len = CONFIGSTRING_PIECE;
    memset(configstrings[index], 0, CONFIGSTRING_SIZE);
    memcpy(configstrings[index], text, len);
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
        keepConfigstring(CS_MODELS, name, strlen(name));
        return;
    }

    /* Model 1 is the world, named by its map file, and brush model *n is
     * model n + 1, as the engines index them (entry CS_MODELS, model 0,
     * stays empty). */
    memset(configstrings[CS_MODELS], 0, (size_t)(CS_LIGHTS - CS_MODELS) * CONFIGSTRING_SIZE);
    char mapfile[CONFIGSTRING_SIZE];
    snprintf(mapfile, sizeof mapfile, "maps/%s.bsp", name);
    keepConfigstring(CS_MODELS + 1, mapfile, strlen(mapfile));

    if (!entities)
        return;
    for (const char *p = strstr(entities, "\"model\""); p; p = strstr(p + 7, "\"model\"")) {
        int n = brushModelNumber(p);
        if (n > 0) {
            char brush[16];
            snprintf(brush, sizeof brush, "*%d", n);
            keepConfigstring(CS_MODELS + 1 + n, brush, strlen(brush));
        }
    }
}
