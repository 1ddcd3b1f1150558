/*
 * entry.cpp -- the module entry: GetGameAPI, the console variables, the
 * proxy chain, loading the next module and the two interposition tables.
 */
#include <string.h>
#include <stdio.h>
#include <ctype.h>

#include "admin.h"
#include "args.h"
#include "bots.h"
#include "capture.h"
#include "clients.h"
#include "configstrings.h"
#include "cvars.h"
#include "frame.h"
#include "info.h"
#include "paths.h"
#include "proxy.h"
#include "reply.h"
#include "sys.h"
#include "tables.h"

/* ---- module-wide state of the module entry (load: see proxy.h) ---- */

sys_library_t game_library;

/* the chain buffers hold 127 characters and the terminator */
static constexpr int CHAIN_SIZE = 128;
/* module paths are built in 128 bytes */
static constexpr int PATH_SIZE = 128;

static void forceSet(const char *name, const char *value)
{
    engine_import.cvar_forceset(name, value);
}

/* ---- loading the next module ---- */

/* The file name the proxy itself was loaded from (every module of the
 * chain carries the same name), or serfmod with the platform suffix; 0
 * when the proxy is not in a library of its own. */
static int moduleFileName(char *out, int outsize)
{
    if (sys_libraryFileName(reinterpret_cast<const void *>(&GetGameAPI), out, outsize) > 0)
        return 1;
    snprintf(out, (size_t)outsize, "serfmod%s", sys_libSuffix());
    return 0;
}

/* load: the proxy was loaded from a library file under a name of its own */
static int own_file_name;

/* ---- loading the next module ---- */

/* The usual file names of a game library here, tried after the proxy's
 * own name when a directory holds no library under that name. */
static const char *const game_library_names[] = {
#if defined(_WIN32)
    "gamex86.dll", "game.dll",
#elif defined(__x86_64__)
    "game.so", "gamex86_64.so",
#elif defined(__i386__)
    "game.so", "gamei386.so",
#else
    "game.so",
#endif
};

/* Load <tree>/<dir>/<file> as the next module, announcing the attempt. */
static int tryCandidate(const char *announce, const char *tree, const char *dir, const char *file)
{
    char path[PATH_SIZE];
    int len = snprintf(path, sizeof path, "%s/%s/%s", tree, dir, file);
    if (len < 0 || len >= (int)sizeof path) {
        /* path holds the first 127 characters */
        engine_import.dprintf("loadGameModule: path too long - \"%s...\"\n", path);
        return 0;
    }
    engine_import.dprintf(announce, path);
    int loaded = 0;
    sys_library_t lib = sys_loadLibrary(path);
    if (lib) {
        /* A candidate that is this very library (installed as the game
         * directory's own module, or a link to it) would load itself
         * again and again, and one that is the module that loaded this
         * one (a chained proxy falling back to the game directory's
         * module, the engine's proxy) would be entered again while it
         * is still setting up: both count as a failed load. */
        void *entry = sys_getProcAddress(lib, "GetGameAPI");
        if (entry == reinterpret_cast<void *>(&GetGameAPI) ||
            sys_sameLibrary(entry, reinterpret_cast<const void *>(engine_import.bprintf))) {
            sys_freeLibrary(lib);
        } else {
            game_library = lib;
            loaded = 1;
        }
    }
    engine_import.dprintf("%s", loaded ? "ok\n" : "failed\n");
    return loaded;
}

static int fileIn(const char *tree, const char *dir, const char *file)
{
    char path[PATH_SIZE];
    int len = snprintf(path, sizeof path, "%s/%s/%s", tree, dir, file);
    return len > 0 && len < (int)sizeof path && sys_fileTime(path, nullptr);
}

/* A candidate directory: the proxy's own file name under basedir, else
 * (when the directory holds no file of that name) the other usual names
 * there that exist; then the same under the tree of this library. */
static int loadCandidate(const char *announce, const char *dir, const char *file)
{
    const char *trees[2] = {cvarString(basedir), fallbackTree()};
    for (int t = 0; t < 2; t++) {
        if (!trees[t])
            continue;
        if ((t == 0 || fileIn(trees[t], dir, file)) && tryCandidate(announce, trees[t], dir, file)) {
            if (t)
                usingFallbackTree();
            return 1;
        }
        if (!own_file_name || fileIn(trees[t], dir, file))
            continue;
        for (const char *other : game_library_names) {
            if (strcmp(other, file) == 0 || !fileIn(trees[t], dir, other))
                continue;
            if (tryCandidate(announce, trees[t], dir, other)) {
                if (t)
                    usingFallbackTree();
                return 1;
            }
        }
    }
    return 0;
}

void loadGameModule(const char *kind, const char *name)
{
    if (!kind)
        kind = "";
    if (!name)
        name = "";

    char file[PATH_SIZE];
    own_file_name = moduleFileName(file, sizeof file);

    char dir[PATH_SIZE];
    const char *announce;
    int len;

    if (!name[0] || strchr(name, '\\') || strchr(name, '/') || strstr(name, "..")) {
        forceSet("nextproxy", "");
        len = snprintf(dir, sizeof dir, "baseq2");
        announce = "...loading default game module \"%s\": ";
    } else if (kind[0]) {
        len = snprintf(dir, sizeof dir, "%s/%s", kind, name);
        announce = "...loading proxy module \"%s\": ";
    } else {
        len = snprintf(dir, sizeof dir, "%s", name);
        announce = "...loading game module \"%s\": ";
    }

    int loaded = 0;
    if (len < 0 || len >= (int)sizeof dir) {
        /* the start of the path, cut to the size of a module path */
        char path[2 * PATH_SIZE + 8];
        snprintf(path, sizeof path, "%.*s/%s", PATH_SIZE, cvarString(basedir), dir);
        engine_import.dprintf("loadGameModule: path too long - \"%.*s...\"\n", PATH_SIZE - 1, path);
    } else {
        loaded = loadCandidate(announce, dir, file);
    }
    if (loaded)
        return;

    if (kind[0]) {
        forceSet("nextproxy", "");
        loadGameModule("", cvarString(game));
    } else if (name[0]) {
        loadGameModule("", "");
    }
}

/* ---- the proxy chain ---- */

static void copyCut(char *dst, const char *src, size_t n)
{
    if (n > (size_t)(CHAIN_SIZE - 1))
        n = CHAIN_SIZE - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

static void resolveChain(void)
{
    char first[CHAIN_SIZE] = "";
    char rest[CHAIN_SIZE] = "";

    if (cvarString(proxy)[0] && !cvarString(nextproxy)[0])
        forceSet("nextproxy", cvarString(proxy));

    /* everything is taken from s before nextproxy is set again */
    const char *s = cvarString(nextproxy);
    if (s[0] && strcmp(s, ":") != 0) {
        const char *c = strchr(s, ':');
        if (!c) {
            copyCut(first, s, strlen(s));
            forceSet("nextproxy", ":");
        } else {
            copyCut(first, s, (size_t)(c - s));
            const char *after = c + 1;
            const char *from = after;
            /* an empty first element repeats nothing */
            if (first[0]) {
                const char *m = strstr(after, first);
                if (m && m[-1] == ':') {
                    const char *t = m + strlen(first);
                    while (*t && isspace((unsigned char)*t))
                        t++;
                    if (*t == ':' || *t == 0) {
                        engine_import.dprintf("Warning: found a loop in proxy chain!\n");
                        from = c;
                    }
                }
            }
            size_t restlen = strlen(from);
            if (restlen > (size_t)(CHAIN_SIZE - 1)) {
                char cut[CHAIN_SIZE];
                copyCut(cut, from, restlen);
                engine_import.dprintf("proxy chain: rest of the chain too long - \"%s...\"\n", cut);
                /* the proxy that would carry it fails as a candidate */
                forceSet("nextproxy", "");
                loadGameModule("", cvarString(game));
                return;
            }
            memcpy(rest, from, restlen + 1);
            forceSet("nextproxy", rest[0] ? rest : ":");
        }
    }

    if (first[0] && strcmp(first, "..") != 0) {
        loadGameModule("proxy", first);
    } else {
        forceSet("nextproxy", "");
        loadGameModule("", cvarString(game));
    }
}

/* ---- the entry ---- */

/* GetGameAPI is running: a chain that leads back to this module must not
 * start it over while it sets up (its state would be reset under it).  The
 * engine's error never returns, so the flag is cleared before each.  It
 * lives for one call of GetGameAPI, around the resets: no reset routine
 * touches it. */
static int entering;

/* ---- reset ---- */

void resetEntryState(void)
{
    game_library = nullptr;
    own_file_name = 0;
}

void resetModuleState(void)
{
    /* bottom up: a part registers what the parts below it call back in its
     * own reset, after theirs */
    /* core */
    resetGameTablesState();
    resetCvarState();
    resetClientCountState();
    resetFrameState();
    resetPathState();
    resetConfigstringState();
    resetArgState();
    resetReplySinkState();
    /* capture */
    resetCaptureState();
    resetCellPoolState();
    resetQueueState();
    resetRelayState();
    resetDeliveryState();
    /* info */
    resetInfoStringState();
    resetRegistryState();
    resetProfileState();
    resetServerInfoState();
    /* bots */
    resetTableState();
    resetCallState();
    resetSlotState();
    resetConnectState();
    resetServiceState();
    resetTypingState();
    /* admin */
    resetDispatchState();
    resetRosterState();
    resetControlState();
    resetReplyState();
    /* the module entry and the lifecycle */
    resetEntryState();
    resetLifecycleState();
}

static game_export_t *getGameAPI(game_import_t *import);

extern "C" __attribute__((visibility("default"))) game_export_t *GetGameAPI(game_import_t *import)
{
    if (entering) {
        if (import && import->dprintf)
            import->dprintf("GetGameAPI: the proxy chain leads back to a module that is loading it\n");
        return nullptr;
    }
    entering = 1;
    game_export_t *ge = getGameAPI(import);
    entering = 0;
    return ge;
}

static game_export_t *getGameAPI(game_import_t *import)
{
    resetModuleState();

    if (!import)
        return nullptr;

    engine_import = *import;

    engine_import.dprintf("%s\n", SORVEX_BANNER);

    registerCvars();
    findOwnTree();

    forceSet("sx_version", SORVEX_VERSION);

    resolveChain();

    if (!game_library) {
        entering = 0;
        engine_import.error("%s", "game module not found");
        return nullptr;
    }

    GetGameAPI_t next = reinterpret_cast<GetGameAPI_t>(sys_getProcAddress(game_library, "GetGameAPI"));
    if (!next) {
        sys_freeLibrary(game_library);
        game_library = nullptr;
        entering = 0;
        engine_import.error("%s", "can't get game API");
        return nullptr;
    }

    game_import = *import;
    game_import.bprintf = proxy_bprintf;
    game_import.cprintf = proxy_cprintf;
    game_import.centerprintf = proxy_centerprintf;
    game_import.sound = proxy_sound;
    game_import.positioned_sound = proxy_positioned_sound;
    game_import.configstring = proxy_configstring;
    game_import.modelindex = proxy_modelindex;
    game_import.soundindex = proxy_soundindex;
    game_import.imageindex = proxy_imageindex;
    game_import.setmodel = proxy_setmodel;
    game_import.SetAreaPortalState = proxy_SetAreaPortalState;
    game_import.linkentity = proxy_linkentity;
    game_import.unlinkentity = proxy_unlinkentity;
    game_import.multicast = proxy_multicast;
    game_import.unicast = proxy_unicast;
    game_import.WriteChar = proxy_WriteChar;
    game_import.WriteByte = proxy_WriteByte;
    game_import.WriteShort = proxy_WriteShort;
    game_import.WriteLong = proxy_WriteLong;
    game_import.WriteFloat = proxy_WriteFloat;
    game_import.WriteString = proxy_WriteString;
    game_import.WritePosition = proxy_WritePosition;
    game_import.WriteDir = proxy_WriteDir;
    game_import.WriteAngle = proxy_WriteAngle;
    game_import.argc = proxy_argc;
    game_import.argv = proxy_argv;
    game_import.args = proxy_args;

    game_export = next(&game_import);
    if (!game_export) {
        sys_freeLibrary(game_library);
        game_library = nullptr;
        entering = 0;
        engine_import.error("%s", "game module returned no API");
        return nullptr;
    }

    if (strcmp(cvarString(nextproxy), ":") == 0)
        forceSet("nextproxy", "");

    game_export_saved = *game_export;

    game_export->Init = Init;
    game_export->Shutdown = Shutdown;
    game_export->SpawnEntities = SpawnEntities;
    game_export->ReadLevel = ReadLevel;
    game_export->ClientConnect = ClientConnect;
    game_export->ClientBegin = ClientBegin;
    game_export->ClientUserinfoChanged = ClientUserinfoChanged;
    game_export->ClientDisconnect = ClientDisconnect;
    game_export->ClientCommand = ClientCommand;
    game_export->ClientThink = ClientThink;
    game_export->RunFrame = RunFrame;
    game_export->ServerCommand = ServerCommand;

    return game_export;
}
