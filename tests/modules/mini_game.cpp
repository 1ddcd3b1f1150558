/*
 * mini_game.cpp -- a tiny game module for the engine's own tests.
 *
 * It keeps edicts and clients in tagged memory, spawns the inline models
 * of the entity string, greets clients, and answers server commands that
 * make it use one engine service at a time ("sv error boom", "sv leak" ...).
 * Every entry announces itself on the console ("mini: Init", ...), so a test
 * reads back which entries the engine called and in which order.
 *
 * Server commands (word 1):
 *   error <text>            gi.error("%s", text)
 *   shutdownerror           the next Shutdown calls gi.error
 *   cs <index> <text>       gi.configstring
 *   leak                    a TAG_GAME block the game never frees
 *   badfree                 TagFree of an address the engine never gave out
 *   doublefree              TagFree of one block twice
 *   print <client> <text>   gi.cprintf to the client's edict (-1: null)
 *   center <client> <text>  gi.centerprintf
 *   bprint <text>           gi.bprintf at PRINT_HIGH
 *   mcast <kind> <x> <y> <z>  a temp entity message multicast from the point
 *   layout <client> <text>  svc_layout unicast, reliable
 *   unsent                  a write that is never sent
 *   emptycast               multicast with nothing written
 *   addcmd <text>           gi.AddCommandString(text + "\n")
 *   cvar <name> <value> <flags>, cvarset <name> <value>, cvarforce <name> <value>
 *   args                    prints argc, argv(0..2) and args
 *   place <client> <x> <y> <z>  moves the client's body and links it
 * Client commands: "args" (prints the words back), "stats" (thinks, ping).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quake2.h"

#define MINI_EXPORT __attribute__((visibility("default")))

struct mini_client {
    gclient_t c;
    char name[32];
    int thinks;
};

struct mini_edict {
    edict_t e;
    int kind;
};

static game_import_t gi;
static game_export_t ge;
static mini_edict *edicts;
static mini_client *clients;
static int maxclients;
static int shutdown_error;
static const int MINI_MAX_EDICTS = 64;

static edict_t *edictNum(int n) {
    return &edicts[n].e;
}

static void miniInit(void) {
    gi.dprintf("mini: Init\n");
    maxclients = (int)gi.cvar("maxclients", "1", CVAR_SERVERINFO | CVAR_LATCH)->value;
    edicts = (mini_edict *)gi.TagMalloc(MINI_MAX_EDICTS * (int)sizeof(mini_edict), TAG_GAME);
    clients = (mini_client *)gi.TagMalloc(maxclients * (int)sizeof(mini_client), TAG_GAME);
    ge.edicts = &edicts[0].e;
    ge.edict_size = sizeof(mini_edict);
    ge.num_edicts = maxclients + 1;
    ge.max_edicts = MINI_MAX_EDICTS;
}

static void miniShutdown(void) {
    gi.dprintf("mini: Shutdown\n");
    if (shutdown_error) {
        shutdown_error = 0;
        gi.error("error in Shutdown");
    }
    gi.TagFree(edicts);
    gi.TagFree(clients);
    edicts = nullptr;
    clients = nullptr;
}

/* the next quoted or bare word of an entity string */
static const char *entWord(const char *p, char *out, int size) {
    while (*p && (unsigned char)*p <= ' ')
        p++;
    if (!*p)
        return nullptr;
    int n = 0;
    if (*p == '"') {
        p++;
        while (*p && *p != '"') {
            if (n < size - 1)
                out[n++] = *p;
            p++;
        }
        if (*p)
            p++;
    } else {
        while ((unsigned char)*p > ' ') {
            if (n < size - 1)
                out[n++] = *p;
            p++;
        }
    }
    out[n] = 0;
    return p;
}

static void miniSpawnEntities(char *mapname, char *entities, char *spawnpoint) {
    memset(edicts, 0, MINI_MAX_EDICTS * sizeof(mini_edict));
    for (int i = 0; i < maxclients; i++) {
        edicts[i + 1].e.client = &clients[i].c;
        edicts[i + 1].e.s.number = i + 1;
    }
    edicts[0].e.inuse = 1;
    ge.num_edicts = maxclients + 1;
    int count = 0;
    char word[256];
    const char *p = entities;
    edict_t *cur = nullptr;
    while (p && (p = entWord(p, word, sizeof word)) != nullptr) {
        if (!strcmp(word, "{")) {
            count++;
            cur = nullptr;
            continue;
        }
        if (!strcmp(word, "}"))
            continue;
        char value[256];
        p = entWord(p, value, sizeof value);
        if (!p)
            break;
        if (!strcmp(word, "model") && value[0] == '*' && ge.num_edicts < MINI_MAX_EDICTS) {
            cur = edictNum(ge.num_edicts);
            cur->s.number = ge.num_edicts++;
            cur->inuse = 1;
            cur->solid = SOLID_BSP;
            gi.setmodel(cur, value);
            gi.linkentity(cur);
        }
    }
    (void)cur;
    gi.dprintf("mini: SpawnEntities %s (%d entities) spawnpoint [%s]\n", mapname, count, spawnpoint);
}

static void miniWriteGame(char *filename, qboolean autosave) {
}

static void miniReadGame(char *filename) {
}

static void miniWriteLevel(char *filename) {
}

static void miniReadLevel(char *filename) {
    gi.dprintf("mini: ReadLevel %s\n", filename);
}

static const char *infoValue(const char *info, const char *key) {
    static char value[256];
    size_t klen = strlen(key);
    const char *p = info;
    while (*p == '\\') {
        const char *k = p + 1;
        const char *ke = strchr(k, '\\');
        if (!ke)
            break;
        const char *v = ke + 1;
        const char *ve = strchr(v, '\\');
        size_t vlen = ve ? (size_t)(ve - v) : strlen(v);
        if ((size_t)(ke - k) == klen && !strncmp(k, key, klen)) {
            if (vlen >= sizeof value)
                vlen = sizeof value - 1;
            memcpy(value, v, vlen);
            value[vlen] = 0;
            return value;
        }
        p = v + vlen;
    }
    return "";
}

static int clientNum(edict_t *ent) {
    return (int)(((mini_edict *)ent) - edicts) - 1;
}

static qboolean miniClientConnect(edict_t *ent, char *userinfo) {
    int c = clientNum(ent);
    gi.dprintf("mini: ClientConnect %d\n", c);
    if (infoValue(userinfo, "refuse")[0]) {
        strcat(userinfo, "\\rejmsg\\go away");
        return 0;
    }
    snprintf(clients[c].name, sizeof clients[c].name, "%s", infoValue(userinfo, "name"));
    ent->client = &clients[c].c;
    ent->inuse = 1;
    return 1;
}

static void miniClientBegin(edict_t *ent) {
    int c = clientNum(ent);
    gi.dprintf("mini: ClientBegin %d\n", c);
    ent->client = &clients[c].c;
    ent->inuse = 1;
    gi.bprintf(PRINT_HIGH, "%s entered the game\n", clients[c].name);
}

static void miniClientUserinfoChanged(edict_t *ent, char *userinfo) {
    int c = clientNum(ent);
    snprintf(clients[c].name, sizeof clients[c].name, "%s", infoValue(userinfo, "name"));
    gi.dprintf("mini: ClientUserinfoChanged %d %s\n", c, clients[c].name);
}

static void miniClientDisconnect(edict_t *ent) {
    int c = clientNum(ent);
    gi.dprintf("mini: ClientDisconnect %d\n", c);
    gi.unlinkentity(ent);
    ent->inuse = 0;
}

static void miniClientCommand(edict_t *ent) {
    const char *cmd = gi.argv(0);
    mini_client *cl = &clients[clientNum(ent)];
    if (!strcmp(cmd, "args"))
        gi.cprintf(ent, PRINT_HIGH, "argc %d [%s] [%s] [%s] args [%s]\n", gi.argc(), gi.argv(0), gi.argv(1),
                   gi.argv(2), gi.args());
    else if (!strcmp(cmd, "stats"))
        gi.cprintf(ent, PRINT_HIGH, "thinks %d ping %d\n", cl->thinks, ent->client->ping);
    else
        gi.cprintf(ent, PRINT_HIGH, "Unknown command %s\n", cmd);
}

static void miniClientThink(edict_t *ent, usercmd_t *cmd) {
    clients[clientNum(ent)].thinks++;
}

static void miniRunFrame(void) {
}

static edict_t *clientEdict(const char *arg) {
    int c = atoi(arg);
    return c < 0 ? nullptr : edictNum(c + 1);
}

static void miniServerCommand(void) {
    const char *cmd = gi.argv(1);
    static char foreign[64];
    if (!strcmp(cmd, "error")) {
        gi.error("%s", gi.argv(2));
    } else if (!strcmp(cmd, "shutdownerror")) {
        shutdown_error = 1;
    } else if (!strcmp(cmd, "cs")) {
        gi.configstring(atoi(gi.argv(2)), gi.argv(3));
    } else if (!strcmp(cmd, "leak")) {
        gi.TagMalloc(100, TAG_GAME);
    } else if (!strcmp(cmd, "badfree")) {
        gi.TagFree(foreign + 32);
    } else if (!strcmp(cmd, "doublefree")) {
        void *p = gi.TagMalloc(8, TAG_LEVEL);
        gi.TagFree(p);
        gi.TagFree(p);
    } else if (!strcmp(cmd, "print")) {
        gi.cprintf(clientEdict(gi.argv(2)), PRINT_HIGH, "%s\n", gi.argv(3));
    } else if (!strcmp(cmd, "center")) {
        gi.centerprintf(clientEdict(gi.argv(2)), "%s", gi.argv(3));
    } else if (!strcmp(cmd, "bprint")) {
        gi.bprintf(PRINT_HIGH, "%s\n", gi.argv(2));
    } else if (!strcmp(cmd, "mcast")) {
        vec3_t org = {(float)atof(gi.argv(3)), (float)atof(gi.argv(4)), (float)atof(gi.argv(5))};
        gi.WriteByte(svc_temp_entity);
        gi.WriteByte(1);
        gi.WritePosition(org);
        gi.multicast(org, (multicast_t)atoi(gi.argv(2)));
    } else if (!strcmp(cmd, "layout")) {
        gi.WriteByte(svc_layout);
        gi.WriteString(gi.argv(3));
        gi.unicast(clientEdict(gi.argv(2)), 1);
    } else if (!strcmp(cmd, "unsent")) {
        gi.WriteByte(svc_nop);
    } else if (!strcmp(cmd, "emptycast")) {
        gi.multicast(nullptr, MULTICAST_ALL);
    } else if (!strcmp(cmd, "addcmd")) {
        char text[256];
        snprintf(text, sizeof text, "%s\n", gi.argv(2));
        gi.AddCommandString(text);
    } else if (!strcmp(cmd, "cvar")) {
        cvar_t *v = gi.cvar(gi.argv(2), gi.argv(3), atoi(gi.argv(4)));
        gi.dprintf("cvar %s = %s flags %d\n", v->name, v->string, v->flags);
    } else if (!strcmp(cmd, "cvarset")) {
        cvar_t *v = gi.cvar_set(gi.argv(2), gi.argv(3));
        gi.dprintf("cvar %s = %s\n", v->name, v->string);
    } else if (!strcmp(cmd, "cvarforce")) {
        cvar_t *v = gi.cvar_forceset(gi.argv(2), gi.argv(3));
        gi.dprintf("cvar %s = %s\n", v->name, v->string);
    } else if (!strcmp(cmd, "args")) {
        gi.dprintf("argc %d [%s] [%s] [%s] args [%s]\n", gi.argc(), gi.argv(0), gi.argv(1), gi.argv(2), gi.args());
    } else if (!strcmp(cmd, "place")) {
        edict_t *ent = clientEdict(gi.argv(2));
        for (int i = 0; i < 3; i++)
            ent->s.origin[i] = (float)atof(gi.argv(3 + i));
        ent->solid = SOLID_BBOX;
        gi.linkentity(ent);
    } else {
        gi.dprintf("mini: unknown server command %s\n", cmd);
    }
}

extern "C" MINI_EXPORT game_export_t *GetGameAPI(game_import_t *import) {
    gi = *import;
    shutdown_error = 0;
    edicts = nullptr;
    clients = nullptr;
    memset(&ge, 0, sizeof ge);
    ge.apiversion = GAME_API_VERSION;
    ge.Init = miniInit;
    ge.Shutdown = miniShutdown;
    ge.SpawnEntities = miniSpawnEntities;
    ge.WriteGame = miniWriteGame;
    ge.ReadGame = miniReadGame;
    ge.WriteLevel = miniWriteLevel;
    ge.ReadLevel = miniReadLevel;
    ge.ClientConnect = miniClientConnect;
    ge.ClientBegin = miniClientBegin;
    ge.ClientUserinfoChanged = miniClientUserinfoChanged;
    ge.ClientDisconnect = miniClientDisconnect;
    ge.ClientCommand = miniClientCommand;
    ge.ClientThink = miniClientThink;
    ge.RunFrame = miniRunFrame;
    ge.ServerCommand = miniServerCommand;
    return &ge;
}
