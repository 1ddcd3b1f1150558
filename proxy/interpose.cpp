/*
 * interpose.cpp -- the engine services the proxy answers in between: the
 * configstrings, the indexes and models, which its copy of the
 * configstrings keeps, and the area portals.
 */
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <errno.h>

#include "capture.h"
#include "configstrings.h"
#include "edicts.h"
#include "proxy.h"
#include "tables.h"

/* ---- configstring copy ---- */

void proxy_configstring(int index, const char *value)
{
    if (index >= 0 && index < MAX_CONFIGSTRINGS) {
        if (!value || !value[0]) {
            configstrings[index][0] = 0;
        } else {
            size_t len = strlen(value);
            for (size_t pos = 0, k = 0; pos < len; pos += CONFIGSTRING_PIECE, k++) {
                if ((size_t)index + k >= (size_t)MAX_CONFIGSTRINGS)
                    break;
                keepConfigstring(index + (int)k, value + pos, len - pos);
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
    keepConfigstring(index, name, strlen(name));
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
