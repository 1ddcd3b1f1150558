/*
 * engine.cpp -- the stand-in engine's life cycle: the game library, levels,
 * the frame, the engine's clients and the jump points that catch `error`.
 */
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine_local.h"

// Plays the server's part around one game library, with its state in the single eng object.
// eng_init queues the command line, eng_frame runs the queue, serves the clients and runs the
// game's frame, and cmdMap loads the library and spawns levels. Calls into the game run under
// engGuard, except a Shutdown made while an engine error is being handled. When a guarded call
// returns false the server has gone down, so callers stop instead of using eng.ge or the client
// slots. A client goes from free to connected to spawned, and its due frame decides when a waiting
// step is taken.
Engine eng;
std::jmp_buf eng_jumps[ENG_MAX_DEPTH];
int eng_depth = 0;

void engFault(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = strVPrintf(fmt, ap);
    va_end(ap);
    // Trailing newlines come off so that a fault is stored and printed the same way whether or not
    // its text brought one.
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    eng.faults.push_back(s);
    conPrintf("FAULT: %s\n", s.c_str());
}

[[noreturn]] void engFatal(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = strVPrintf(fmt, ap);
    va_end(ap);
    engFault("%s: the process ends", s.c_str());
    conPrintf("Error: %s\n", s.c_str());
    fprintf(stderr, "q2 engine: %s\n", s.c_str());
    // _Exit flushes no stdio buffers, so the last console lines would be lost without these two
    // calls. It also skips static destructors and atexit handlers, so no code of a library still
    // loaded runs on the way out.
    fflush(stdout);
    fflush(stderr);
    std::_Exit(1);
}

/* an error the engine finds itself outside every call into the game:
 * nothing to unwind, but the server goes down as for any error */
static void engineError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void engineError(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    eng.lastError = strVPrintf(fmt, ap);
    va_end(ap);
    conPrintf("Error: %s\n", eng.lastError.c_str());
    // serverShutdown reads this flag and then unloads the game without opening a guard of its own.
    // It is cleared only after the shutdown is complete, so that the next one is guarded again.
    eng.inError = true;
    serverShutdown(("Server crashed: " + eng.lastError + "\n").c_str(), false);
    eng.inError = false;
}

/* ---- helpers ---- */

edict_t *edictOfNum(int n) {
    game_export_t *ge = eng.ge;
    if (!ge || !ge->edicts || ge->edict_size <= 0 || n < 0)
        return nullptr;
    // The larger of the two counts is the bound, so a table whose max_edicts is still 0 is
    // measured by num_edicts. With max_edicts 1024 and num_edicts 40, edict 1023 is found and 1024
    // gives null.
    int limit = ge->max_edicts > ge->num_edicts ? ge->max_edicts : ge->num_edicts;
    if (n >= limit)
        return nullptr;
    return (edict_t *)((char *)ge->edicts + (size_t)n * (size_t)ge->edict_size);
}

int numOfEdict(const edict_t *ent) {
    game_export_t *ge = eng.ge;
    if (!ent || !ge || !ge->edicts || ge->edict_size <= 0)
        return -1;
    ptrdiff_t d = (const char *)ent - (const char *)ge->edicts;
    // A pointer before the array or into the middle of an edict is no edict: with edict_size 1000,
    // offset 2000 is edict 2 and offset 2004 gives -1.
    if (d < 0 || d % ge->edict_size)
        return -1;
    long n = (long)(d / ge->edict_size);
    int limit = ge->max_edicts > ge->num_edicts ? ge->max_edicts : ge->num_edicts;
    if (n >= limit)
        return -1;
    return (int)n;
}

// Clients hold edicts 1 to maxclients, edict 0 being the world. With 4 slots, edict 4 is client 3
// and edict 5 gives -1; a failed lookup is -1 already and falls under the same test.
int clientOfEdict(const edict_t *ent) {
    int n = numOfEdict(ent);
    if (n < 1 || n > eng.maxclients)
        return -1;
    return n - 1;
}

// Walks the pairs of a \key\value text from the front. For "rate" in \name\Bob\rate\5000 it skips
// the first backslash, passes name and Bob, then returns 5000. The first of two equal keys wins. A
// missing key, a key without a value and an empty value all give "", so the caller cannot tell
// them apart.
std::string infoValueOf(const std::string &info, const char *key) {
    const char *s = info.c_str();
    if (*s == '\\')
        s++;
    while (*s) {
        const char *k = s;
        while (*s && *s != '\\')
            s++;
        std::string thisKey(k, (size_t)(s - k));
        if (!*s)
            return "";
        s++;
        const char *v = s;
        while (*s && *s != '\\')
            s++;
        if (thisKey == key)
            return std::string(v, (size_t)(s - v));
        if (*s)
            s++;
    }
    return "";
}

/* a relative path that stays below the directory it is read from */
bool safeRelativePath(const char *path) {
    if (!path || !path[0] || path[0] == '/' || strchr(path, '\\') || strchr(path, ':'))
        return false;
    const char *p = path;
    while (*p) {
        const char *e = strchr(p, '/');
        size_t n = e ? (size_t)(e - p) : strlen(p);
        // Only a whole component of two dots is refused: "a/../b" fails while "a..b/c" passes.
        if (n == 2 && p[0] == '.' && p[1] == '.')
            return false;
        p += n;
        if (*p == '/')
            p++;
    }
    return true;
}

// Only the result falls back to baseq2; the variable keeps its text, so the message is printed
// again at every call while the value stays unusable.
const char *gameDirName(void) {
    const char *g = eng_cvarString("game");
    if (!g[0])
        return "baseq2";
    if (strchr(g, '/') || strchr(g, '\\') || strstr(g, "..") || strchr(g, ':')) {
        conPrint("Gamedir should be a single filename, not a path\n");
        return "baseq2";
    }
    return g;
}

static bool fileExists(const std::string &path) {
    struct stat st;
    // A directory that happens to bear the library's name does not count, while a link to a
    // regular file does, because stat follows links.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/* ---- the game library ---- */

#ifdef _WIN32
static void *libOpen(const char *path) {
    std::string native = path;
    // LoadLibrary expects backslashes in a path, while the paths are built with forward slashes.
    for (char &ch : native)
        if (ch == '/')
            ch = '\\';
    return (void *)LoadLibraryA(native.c_str());
}
static void *libSymbol(void *lib, const char *name) {
    return (void *)GetProcAddress((HMODULE)lib, name);
}
static void libClose(void *lib) {
    FreeLibrary((HMODULE)lib);
}
static std::string libError(void) {
    return strPrintf("error %lu", (unsigned long)GetLastError());
}
#else
static void *libOpen(const char *path) {
    // RTLD_NOW resolves every function at once, so a missing one makes the load fail here and not
    // in the middle of a game. RTLD_LOCAL keeps the library's symbols from being used to resolve
    // those of libraries opened later.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
static void *libSymbol(void *lib, const char *name) {
    return dlsym(lib, name);
}
static void libClose(void *lib) {
    dlclose(lib);
}
static std::string libError(void) {
    // dlerror gives null when no error is pending, and a std::string must not be built from null.
    // The call also clears the error, so it is made once and its result kept.
    const char *why = dlerror();
    return why ? why : "";
}
#endif

/* ---- clients ---- */

static void freeSlot(EngClient &cl) {
    // reconnecting, sent, received and hold are left alone on purpose: a client told to reconnect
    // comes back with the userinfo in sent, and what it received can still be read after it has
    // gone.
    cl.state = ENG_CS_FREE;
    cl.moving = false;
    cl.ping = 50;
    cl.userinfo.clear();
    cl.name.clear();
    cl.beginPending = false;
    cl.reliableBytes = 0;
    cl.overflowed = false;
}

// Frees slot c, which must be a valid index. The game hears of it through ClientDisconnect only if
// the client had spawned; a client that was merely connected goes without a call. False means that
// ClientDisconnect ended in an error. The shutdown has then freed the slots already, and a caller
// looping over clients must stop.
bool dropClient(int c) {
    EngClient &cl = eng.clients[c];
    if (cl.state == ENG_CS_SPAWNED) {
        edict_t *ent = edictOfNum(c + 1);
        game_export_t *ge = eng.ge;
        if (ent && ge && !engGuard([&] { ge->ClientDisconnect(ent); }))
            return false; /* the server is gone and every client with it */
    }
    cl.reconnecting = false;
    freeSlot(cl);
    return true;
}

/* ---- the game library and the server ---- */

static void unloadGame(void) {
    game_export_t *ge = eng.ge;
    if (ge) {
        /* as SV_ShutdownGameProgs: the table stays set while Shutdown runs,
         * so an error inside it shuts it down again */
        if (ge->Shutdown)
            ge->Shutdown();
        // The table usually lies in the library's own memory, so the pointer is cleared before the
        // library is closed. With an in-process game eng.lib is null and there is nothing to
        // close.
        eng.ge = nullptr;
        if (eng.lib) {
            libClose(eng.lib);
            eng.lib = nullptr;
        }
    }
}

// Tells the clients finalmsg, frees their slots and unloads the game, without a ClientDisconnect
// for any of them. With reconnect set, the slots taken are marked to come back, and a free slot
// keeps a mark it got earlier; otherwise the marks are cleared. The result is false only when a
// guarded unload ended in an error. One made while inError is set counts as clean.
bool serverShutdown(const char *finalmsg, bool reconnect) {
    for (int c = 0; c < MAX_CLIENTS; c++) {
        EngClient &cl = eng.clients[c];
        if (cl.state == ENG_CS_FREE) {
            if (!reconnect)
                cl.reconnecting = false; /* there is no server to come back to */
            continue;
        }
        // The message goes out first, as freeSlot wipes the client's state right after.
        enginePrint(c, finalmsg);
        cl.reconnecting = reconnect;
        freeSlot(cl);
    }
    bool clean = true;
    if (eng.ge) {
        /* a call of the game now may end in `error`: it needs a jump point
         * unless `error` is already shutting the server down */
        if (eng.inError)
            unloadGame();
        else
            clean = engGuard([&] { unloadGame(); });
    }
    eng.state = ENG_SS_DEAD;
    worldClearLinks();
    eng.msg.clear();
    return clean;
}

// Every entry is checked once at load, so the rest of the engine can call through the table
// without testing for null.
static bool gameTableComplete(const game_export_t *ge) {
    return ge->Init && ge->Shutdown && ge->SpawnEntities && ge->WriteGame && ge->ReadGame && ge->WriteLevel &&
           ge->ReadLevel && ge->ClientConnect && ge->ClientBegin && ge->ClientUserinfoChanged &&
           ge->ClientDisconnect && ge->ClientCommand && ge->ClientThink && ge->RunFrame && ge->ServerCommand;
}

/* the import table GetGameAPI is handed: a temporary, as in real engines */
static game_import_t importTemporary;

// Closes the library without calling Shutdown, for a library whose table never became eng.ge. It
// does nothing once unloadGame has closed it.
static void dropLibrary(void) {
    if (eng.lib) {
        libClose(eng.lib);
        eng.lib = nullptr;
    }
}

// Gets a table from the in-process entry, or else from the first library file that opens and has
// GetGameAPI, checks it and runs Init. On true, eng.ge is set and Init has returned. On false no
// level may be started.
static bool loadGame(void) {
    if (eng.lib) /* left loaded by an error inside GetGameAPI */
        engFatal("the game library is loaded already: GetGameAPI without unloading the game");
    fillImport(&eng.gi);
    GetGameAPI_t getapi = eng.inproc;
    if (!getapi) {
        const char *gd = gameDirName();
        std::string base = eng_cvarString("basedir");
        // The game directory is tried first and baseq2 second. When the game directory is baseq2
        // itself, both paths are the same and npaths is 1. A file that is there but does not open,
        // or lacks the symbol, is reported and the search goes on.
        std::string paths[2] = {base + "/" + gd + "/" + eng.libname, base + "/baseq2/" + eng.libname};
        int npaths = strcmp(gd, "baseq2") ? 2 : 1;
        for (int i = 0; i < npaths && !getapi; i++) {
            if (!fileExists(paths[i]))
                continue;
            void *h = libOpen(paths[i].c_str());
            if (!h) {
                conPrintf("LoadLibrary(\"%s\") failed: %s\n", paths[i].c_str(), libError().c_str());
                continue;
            }
            void *sym = libSymbol(h, "GetGameAPI");
            if (!sym) {
                conPrintf("%s has no GetGameAPI\n", paths[i].c_str());
                libClose(h);
                continue;
            }
            conPrintf("LoadLibrary (%s)\n", paths[i].c_str());
            eng.lib = h;
            getapi = (GetGameAPI_t)sym;
        }
        if (!getapi) {
            engineError("couldn't load the game library %s", eng.libname.c_str());
            return false;
        }
    }
    game_export_t *ret = nullptr;
    // The game is handed a copy, so that fillStaleImport can overwrite it after GetGameAPI while
    // eng.gi stays whole. A game that kept the pointer instead of copying the contents meets the
    // overwritten entries from then on.
    importTemporary = eng.gi;
    eng.staleImportUsed = false;
    game_import_t *gi = &importTemporary;
    bool returned = engGuard([&] { ret = getapi(gi); });
    fillStaleImport(&importTemporary);
    if (!returned)
        return false; /* the library stays loaded: there was no table to shut down */
    if (!ret) {
        dropLibrary();
        engineError("GetGameAPI returned no table");
        return false;
    }
    if (ret->apiversion != GAME_API_VERSION) {
        dropLibrary(); /* a table of another layout: not called at all */
        engineError("game is version %d, not %d", ret->apiversion, GAME_API_VERSION);
        return false;
    }
    if (!gameTableComplete(ret)) {
        dropLibrary();
        engineError("the game's table lacks entries");
        return false;
    }
    // Set before Init runs, because edict lookups go through eng.ge, and because a shutdown after
    // an error in Init has to find the table to call Shutdown.
    eng.ge = ret;
    if (!engGuard([&] { ret->Init(); }))
        return false;
    return eng.ge != nullptr;
}

/* a level name: one file name, optionally with a '$' and a spawn point */
static bool safeLevelName(const char *name) {
    // cmdMap has cut off the spawn point by now. What is left goes into the map's path and the
    // save file's path, so separators, a colon or two dots in a row refuse it, as does an empty
    // name.
    return name[0] && !strchr(name, '/') && !strchr(name, '\\') && !strstr(name, "..") && !strchr(name, ':');
}

static std::string savePath(const std::string &file) {
    return std::string(eng_cvarString("basedir")) + "/" + gameDirName() + "/save/current/" + file;
}

static void makeSaveDirectory(void) {
    std::string dir = std::string(eng_cvarString("basedir")) + "/" + gameDirName();
    const char *parts[2] = {"/save", "/current"};
    // mkdir makes one level at a time, so the first pass makes save and the second save/current.
    // The results are ignored, since failing on a directory that exists already is the usual case.
    for (const char *p : parts) {
        dir += p;
#ifdef _WIN32
        mkdir(dir.c_str());
#else
        mkdir(dir.c_str(), 0777);
#endif
    }
}

/* a writable copy of a text for a call into the game */
static std::vector<char> writable(const std::string &s) {
    // The terminator is not part of the string's range and has to be added by hand. The caller
    // must keep the vector alive for as long as the game uses its data.
    std::vector<char> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

static void writeLevelOfRunningGame(void) {
    game_export_t *ge = eng.ge;
    // A picture or a dead server has no level worth keeping, so only a level in play is written.
    if (!ge || eng.state != ENG_SS_GAME)
        return;
    makeSaveDirectory();
    std::vector<char> path = writable(savePath(eng.mapname + ".sav"));
    char *p = path.data();
    /* clients come back at spawn points, not into saved bodies */
    bool inuse[MAX_CLIENTS] = {};
    // The flags are remembered slot by slot and cleared just for the write, then put back below,
    // because the game runs on with the same edicts after a level change.
    for (int c = 0; c < eng.maxclients; c++)
        if (edict_t *ent = edictOfNum(c + 1)) {
            inuse[c] = ent->inuse != 0;
            ent->inuse = 0;
        }
    // After an error there is nothing to put back: the game has been shut down and its edicts went
    // with it.
    if (!engGuard([&] { ge->WriteLevel(p); }))
        return;
    for (int c = 0; c < eng.maxclients; c++)
        if (edict_t *ent = edictOfNum(c + 1))
            ent->inuse = inuse[c];
}

static unsigned dueAfter(int frames) {
    // The current frame counts as the first: at frame 10 a delay of 1 gives 10 and a delay of 3
    // gives 12. So a delay of 1 set by a queued command is met in the same eng_frame, whose
    // readClients runs after the commands. frames must be at least 1, since 0 at frame 0 would
    // wrap to the largest unsigned value.
    return eng.frame + (unsigned)frames - 1;
}

// Starts a level in one of three ways. Kind 1 saves the level being left and keeps the running
// game, kind 2 loads the library afresh and reads the saved game and level, and any other kind
// begins a new game. The clients are not in the level when this returns; readClients brings them
// in over the next frames.
void cmdMap(const char *name, int kind) {
    std::string level = name, spawnpoint;
    // "base2$start" becomes level "base2" and spawn point "start"; without a '$' the spawn point
    // is empty.
    size_t dollar = level.find('$');
    if (dollar != std::string::npos) {
        spawnpoint = level.substr(dollar + 1);
        level.resize(dollar);
    }
    if (!safeLevelName(level.c_str())) {
        conPrintf("bad level name \"%s\"\n", name);
        return;
    }
    if (kind == 1)
        writeLevelOfRunningGame();
    // eng.ge is looked at after the save, so kind 1 also starts a new game when none was running
    // or when WriteLevel has just ended in an error.
    if (kind != 1 || !eng.ge) {
        /* a new game: the clients are told to reconnect, the running game
         * ends, latched variables apply, the library is loaded again */
        if (!serverShutdown("Server restarted\n", true))
            return; /* the game's Shutdown ended in `error` */
        // Latched values may change only while no game runs, and must be in place before loadGame,
        // which picks the library by the game variable.
        cvarApplyLatched();
        // A value of 0 becomes 1 and one above MAX_CLIENTS becomes MAX_CLIENTS. The corrected
        // number is written back so that the game, reading maxclients in its Init, counts the same
        // slots as eng.maxclients.
        int mc = (int)eng_cvar("maxclients")->value;
        if (mc < 1 || mc > MAX_CLIENTS) {
            mc = mc < 1 ? 1 : MAX_CLIENTS;
            cvarSet("maxclients", std::to_string(mc).c_str(), true);
        }
        eng.maxclients = mc;
        for (int c = mc; c < MAX_CLIENTS; c++)
            eng.clients[c].reconnecting = false; /* no such slot in the new game */
        if (!loadGame())
            return;
        // The delay counts from a successful load. Until it has passed, the slots are free but
        // marked, and eng_connect gives them to nobody else.
        for (int c = 0; c < eng.maxclients; c++)
            if (eng.clients[c].reconnecting)
                eng.clients[c].due = dueAfter(ENG_RECONNECT_DELAY);
        if (kind == 2) {
            // The game's save is read before any level exists; the level's own save follows after
            // SpawnEntities.
            std::vector<char> path = writable(savePath("game.ssv"));
            char *p = path.data();
            game_export_t *ge = eng.ge;
            if (!engGuard([&] { ge->ReadGame(p); }))
                return;
        }
    }

    /* the level: clients in the game sign on again, the world starts empty */
    eng.state = ENG_SS_LOADING;
    // After a fresh load the slots are free, so this concerns a level change. The clients stay
    // connected without another ClientConnect and only go through ClientBegin again when due.
    for (int c = 0; c < eng.maxclients; c++) {
        EngClient &cl = eng.clients[c];
        if (cl.state == ENG_CS_SPAWNED)
            cl.state = ENG_CS_CONNECTED;
        if (cl.state == ENG_CS_CONNECTED) {
            cl.beginPending = true;
            cl.due = dueAfter(ENG_BEGIN_DELAY);
        }
    }
    if (!mapExists(level.c_str())) {
        /* the old map is gone before the new one fails to load */
        eng.noWorld = true;
        engineError("Couldn't load maps/%s.bsp", level.c_str());
        return;
    }
    eng.noWorld = false;
    eng.mapname = level;
    // The old level's records go before SpawnEntities, whose calls into the engine fill them anew.
    // Clearing them later would wipe the new level's own entries.
    configstringsClear();
    worldClearLinks();
    worldClosePortals();
    std::string ents = loadEntities(level.c_str());
    setupModelTable(level.c_str());

    std::vector<char> mapbuf = writable(level), entbuf = writable(ents), spotbuf = writable(spawnpoint);
    char *m = mapbuf.data(), *e = entbuf.data(), *s = spotbuf.data();
    game_export_t *ge = eng.ge;
    if (!engGuard([&] { ge->SpawnEntities(m, e, s); }))
        return;
    /* two frames to let everything settle */
    for (int i = 0; i < 2; i++)
        if (!engGuard([&] { ge->RunFrame(); }))
            return;
    // The saved level is laid over the freshly spawned one. It is read after the settling frames,
    // so that those do not advance the restored state.
    if (kind == 2) {
        std::vector<char> path = writable(savePath(level + ".sav"));
        char *p = path.data();
        if (!engGuard([&] { ge->ReadLevel(p); }))
            return;
    }
    // A name with a dot, such as "victory.pcx", is a picture and not a map. Clients stay connected
    // there, as readClients and eng_begin ask for ENG_SS_GAME.
    eng.state = strchr(level.c_str(), '.') ? ENG_SS_PIC : ENG_SS_GAME;
    cvarSet("mapname", level.c_str(), true);
    // Unless the server is dedicated, a new game or a level change writes the game's state at
    // once, the 1 telling the game that it is an autosave. A loaded game is left out, as its file
    // has just been read.
    if (kind != 2 && eng_cvar("dedicated")->value == 0) {
        makeSaveDirectory();
        std::vector<char> path = writable(savePath("game.ssv"));
        char *p = path.data();
        engGuard([&] { ge->WriteGame(p, 1); });
    }
}

void cmdKillserver(void) {
    if (!eng.ge)
        return;
    serverShutdown("Server was killed.\n", false);
}

/* ---- commands about clients ---- */

void cmdKick(const char *who) {
    int c = -1;
    // An argument of digits only is a slot number, never a name: "12" means slot 12 even if a
    // player is called that.
    bool digits = who[0] != 0;
    for (const char *p = who; *p; p++)
        if (*p < '0' || *p > '9')
            digits = false;
    if (digits) {
        c = atoi(who);
        if (c >= eng.maxclients || eng.clients[c].state == ENG_CS_FREE)
            c = -1;
    } else {
        // The search does not stop at a match, so among equal names, compared without regard to
        // case, the highest slot is taken.
        for (int i = 0; i < eng.maxclients; i++)
            if (eng.clients[i].state && !strcasecmp(eng.clients[i].name.c_str(), who))
                c = i;
    }
    if (c < 0) {
        conPrintf("kick: no client %s\n", who);
        return;
    }
    if (eng.clients[c].state == ENG_CS_SPAWNED && !eng.clients[c].name.empty()) {
        std::string line = eng.clients[c].name + " was kicked\n";
        broadcastPrint(PRINT_HIGH, line.c_str());
    }
    // The client has to be told before dropClient frees its slot.
    enginePrint(c, "You were kicked from the game\n");
    dropClient(c);
}

void cmdStatus(void) {
    conPrintf("map              : %s\n", eng.ge ? eng.mapname.c_str() : "(no game)");
    conPrint("num ping name\n--- ---- ---------------\n");
    for (int c = 0; c < eng.maxclients; c++) {
        const EngClient &cl = eng.clients[c];
        if (!cl.state)
            continue;
        if (cl.state == ENG_CS_CONNECTED)
            conPrintf("%3d CNCT %s\n", c, cl.name.c_str());
        else
            conPrintf("%3d %4d %s\n", c, cl.ping, cl.name.c_str());
    }
}

/* ---- lifecycle entries ---- */

static void resetRunningState(void) {
    // Pointers are simply forgotten here, with no Shutdown and no closing of the library, so a
    // running game must have been shut down first, as eng_quit does. The console, faults and calls
    // are not touched: they can still be read after eng_quit, and the next eng_init clears them.
    eng.cbuf.clear();
    eng.waitFlag = false;
    eng.bufferRunning = false;
    eng.expansions = 0;
    eng.quitRequested = false;
    eng.aliases.clear();
    eng.argv.clear();
    eng.args.clear();
    eng.ge = nullptr;
    eng.lib = nullptr;
    eng.state = ENG_SS_DEAD;
    eng.inError = false;
    eng.staleImportUsed = false;
    eng.maxclients = 1;
    eng.mapname.clear();
    eng.rooms.clear();
    eng.hear.clear();
    eng.portals.clear();
    eng.linked.assign(MAX_EDICTS, 0);
    eng.brushModels.clear();
    configstringsClear();
    eng.msg.clear();
    eng_depth = 0;
}

static std::string quoteWord(const std::string &w) {
    // An unquoted blank would split the word in two when the line is parsed again, a semicolon
    // would begin another command, and an empty word would vanish.
    if (!w.empty() && w.find_first_of(" \t;") == std::string::npos)
        return w;
    return "\"" + w + "\"";
}

// Brings the engine to a fresh start, ending an earlier run first. The state is cleared before the
// engine's variables are registered, and these exist before the command line sets any. Commands
// other than +set are only queued here and run when eng_frame executes the buffer.
void eng_init(int argc, const char **argv) {
    if (eng.initialized)
        eng_quit();
    eng.console.clear();
    eng.faults.clear();
    eng.calls.clear();
    for (EngClient &cl : eng.clients)
        cl = EngClient();
    eng.lastError.clear();
    eng.rejmsg.clear();
    eng.tagAllocs = 0;
    eng.debugGraphs = 0;
    eng.frame = 0;
    scenarioReset();
    resetRunningState();
    eng.initialized = true;
    fillImport(&eng.gi);
    registerEngineCvars();

    /* "+set name value" first, then every other "+command args" in order */
    std::vector<std::vector<std::string>> groups;
    // A word with a plus opens a group and the following words join it: "+set" "dedicated" "1"
    // "+map" "base1" gives {set, dedicated, 1} and {map, base1}. Words ahead of the first plus are
    // reported and skipped.
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i] ? argv[i] : "";
        if (a[0] == '+')
            groups.push_back({a + 1});
        else if (!groups.empty())
            groups.back().push_back(a);
        else
            conPrintf("command line: \"%s\" ignored\n", a);
    }
    for (const auto &g : groups) {
        if (strcasecmp(g[0].c_str(), "set"))
            continue;
        // The value has to be exactly one argument, so a value with blanks must arrive as a single
        // argv entry.
        if (g.size() != 3) {
            conPrint("usage: +set <name> <value>\n");
            continue;
        }
        cvarSet(g[1].c_str(), g[2].c_str(), true);
    }
    for (const auto &g : groups) {
        if (!strcasecmp(g[0].c_str(), "set"))
            continue;
        std::string line = g[0];
        for (size_t i = 1; i < g.size(); i++)
            line += " " + quoteWord(g[i]);
        cbufAppend((line + "\n").c_str());
    }
}

void eng_quit(void) {
    if (!eng.initialized)
        return;
    checkUnsentMessage();
    // The server goes down while blocks and variables still exist, because the game's Shutdown may
    // use both. Freeing them first would leave it with dangling pointers.
    serverShutdown("Server quit\n", false);
    dropLibrary(); /* one an error inside GetGameAPI left loaded */
    // The game's Shutdown has run, so what is counted here the game never freed. The count has to
    // come before freeAllBlocks.
    int held = tagBlockCount(TAG_GAME);
    if (held)
        conPrintf("%d blocks still held under tag %d\n", held, TAG_GAME);
    freeAllBlocks();
    cvarFreeAll();
    for (EngClient &cl : eng.clients) {
        cl.reconnecting = false;
        freeSlot(cl);
    }
    resetRunningState();
    eng.echo = false;
    eng.libname = ENG_DEFAULT_LIBNAME;
    eng.inproc = nullptr;
    eng.initialized = false;
}

void eng_setGameLibraryName(const char *name) {
    // Null or an empty name restores the default. The name is read at the next loadGame; a library
    // already loaded stays.
    eng.libname = name && name[0] ? name : ENG_DEFAULT_LIBNAME;
}

void eng_setGameAPI(GetGameAPI_t getapi) {
    // While this is set loadGame opens no file; null returns to the library on disk. A running
    // game is not affected.
    eng.inproc = getapi;
}

void eng_setEcho(int on) {
    eng.echo = on != 0;
}

game_import_t *eng_import(void) {
    return &eng.gi;
}

int eng_serverState(void) {
    return eng.state;
}

/* ---- frames ---- */

static int connectInto(int c, const char *userinfo, bool fresh);
static void beginClient(int c);

/* what the clients' packets bring this frame: reconnects and begins */
static void readClients(void) {
    // eng.ge is tested on every pass, because a connect or begin may end in an error that takes
    // the game away in the middle of the loop.
    for (int c = 0; c < eng.maxclients && eng.ge; c++) {
        EngClient &cl = eng.clients[c];
        if (cl.reconnecting && eng.frame >= cl.due) {
            cl.reconnecting = false;
            // connectInto assigns to cl.sent, so it is given a copy and not a pointer into the
            // string it overwrites.
            std::string sent = cl.sent;
            if (connectInto(c, sent.c_str(), false) >= 0) {
                // The begin waits for a delay of its own, counted from the connect, and is left to
                // a later branch of this loop, so one pass never does both.
                eng.clients[c].beginPending = true;
                eng.clients[c].due = dueAfter(ENG_BEGIN_DELAY);
            }
        } else if (cl.state == ENG_CS_CONNECTED && cl.beginPending && !cl.hold && eng.frame >= cl.due &&
                   eng.state == ENG_SS_GAME) {
            beginClient(c);
        }
    }
}

/* the end of the frame: a client whose reliable stream overflowed is dropped */
static void sendClients(void) {
    for (int c = 0; c < MAX_CLIENTS; c++) {
        EngClient &cl = eng.clients[c];
        if (cl.overflowed && cl.state != ENG_CS_FREE) {
            // The name is copied into the line before dropClient clears it.
            std::string line = cl.name + " overflowed\n";
            cl.overflowed = false;
            broadcastPrint(PRINT_HIGH, line.c_str());
            if (!dropClient(c))
                return;
        }
        // The reliable bytes are counted per frame, so the next frame starts with an empty budget,
        // and the mark for unsent messages moves to the end of the list.
        cl.reliableBytes = 0;
        cl.overflowed = false;
        cl.unsentFrom = cl.received.size();
    }
}

// Runs one server frame: queued commands, connects and begins, movement, pings, the game's frame
// and then the drops for overflow. The frame number rises last, so every due frame in a call is
// compared with the same number.
void eng_frame(void) {
    if (!eng.initialized)
        return;
    checkUnsentMessage();
    cbufExecute();
    readClients();
    for (int c = 0; c < eng.maxclients && eng.ge; c++) {
        EngClient &cl = eng.clients[c];
        edict_t *ent = edictOfNum(c + 1);
        if (cl.state != ENG_CS_SPAWNED || !cl.moving || !ent)
            continue;
        // The game gets a copy, so a change it makes to the command does not carry over into the
        // next frame, where cl.cmd is used again.
        usercmd_t cmd = cl.cmd;
        game_export_t *ge = eng.ge;
        engGuard([&] { ge->ClientThink(ent, &cmd); });
    }
    // The pings are stored ahead of RunFrame so that the game sees this frame's values. An edict
    // may have no client structure yet, hence the test.
    for (int c = 0; c < eng.maxclients && eng.ge; c++) {
        edict_t *ent = edictOfNum(c + 1);
        if (eng.clients[c].state == ENG_CS_SPAWNED && ent && ent->client)
            ent->client->ping = eng.clients[c].ping;
    }
    if (game_export_t *ge = eng.ge)
        engGuard([&] { ge->RunFrame(); });
    sendClients();
    scenarioSample();
    eng.frame++;
}

void eng_frames(int n) {
    for (int i = 0; i < n; i++)
        eng_frame();
}

unsigned eng_frameCount(void) {
    return eng.frame;
}

/* ---- clients ---- */

static bool validClient(int c) {
    return c >= 0 && c < MAX_CLIENTS;
}

// The common check for calls that act on a client: it gives the client's edict, or prints why
// there is none and returns null. Slots from maxclients up are refused although the array holds
// MAX_CLIENTS.
static edict_t *connectedEdict(int c, const char *what) {
    if (!validClient(c) || c >= eng.maxclients || eng.clients[c].state == ENG_CS_FREE || !eng.ge) {
        conPrintf("%s: client %d is not connected\n", what, c);
        return nullptr;
    }
    edict_t *ent = edictOfNum(c + 1);
    if (!ent)
        conPrintf("%s: the game has no edict for client %d\n", what, c);
    return ent;
}

/* Info_SetValueForKey for the one key the engine adds */
static void setInfoKey(char *info, const char *key, const char *value) {
    // Rebuilds the text without the key and puts the new pair at the end, so a value the client
    // sent under that key is replaced: key a set to 9 in \a\1\b\2 gives \b\2\a\9. Pairs with an
    // empty key are dropped as well.
    std::string s = info, out;
    const char *p = s.c_str();
    while (*p) {
        if (*p == '\\')
            p++;
        const char *k = p;
        while (*p && *p != '\\')
            p++;
        std::string thisKey(k, (size_t)(p - k));
        if (*p)
            p++;
        const char *v = p;
        while (*p && *p != '\\')
            p++;
        if (thisKey != key && !thisKey.empty())
            out += "\\" + thisKey + "\\" + std::string(v, (size_t)(p - v));
    }
    out += std::string("\\") + key + "\\" + value;
    // The buffer holds MAX_INFO_STRING bytes including the terminator. A result that does not fit
    // is reported, and info stays as it was.
    if (out.size() >= MAX_INFO_STRING) {
        conPrint("Info string length exceeded\n");
        return;
    }
    memcpy(info, out.c_str(), out.size() + 1);
}

// Takes a client through ClientConnect and ClientUserinfoChanged into slot c, for new clients and
// returning ones alike. It returns c, or -1 when there is no edict, the game refuses or a call
// ends in an error. The caller sees to it that a game is running and the slot is free.
static int connectInto(int c, const char *userinfo, bool fresh) {
    game_export_t *ge = eng.ge;
    edict_t *ent = edictOfNum(c + 1);
    if (!ent) {
        eng.rejmsg = "no edict for the client";
        conPrintf("Connection refused: the game has no edict %d\n", c + 1);
        return -1;
    }
    ent->s.number = c + 1;
    EngClient &cl = eng.clients[c];
    cl.sent = userinfo;
    char info[MAX_INFO_STRING];
    snprintf(info, sizeof info, "%s", userinfo);
    char ip[32];
    snprintf(ip, sizeof ip, "10.0.0.%d:27901", c + 1);
    setInfoKey(info, "ip", ip);
    // A returning client keeps its record of received messages and its hold; a new one must not
    // inherit them from the slot's last owner.
    if (fresh) {
        cl.received.clear();
        cl.unsentFrom = 0;
        cl.moving = false;
        cl.hold = false;
    }
    qboolean ok = 0;
    if (!engGuard([&] { ok = ge->ClientConnect(ent, info); }))
        return -1;
    if (!ok) {
        // The game gives its reason by writing a rejmsg key into the userinfo it was passed, so it
        // is read from info and not from the client's own text.
        eng.rejmsg = infoValueOf(info, "rejmsg");
        if (eng.rejmsg.empty())
            conPrint("Connection refused.\n");
        else
            conPrintf("Connection refused: %s\n", eng.rejmsg.c_str());
        return -1;
    }
    cl.state = ENG_CS_CONNECTED;
    cl.beginPending = false;
    cl.reliableBytes = 0;
    cl.overflowed = false;
    cl.userinfo = info;
    if (!engGuard([&] { ge->ClientUserinfoChanged(ent, info); }))
        return -1;
    // Stored a second time because ClientUserinfoChanged may edit the text in place; the name is
    // then taken from the edited form.
    cl.userinfo = info;
    cl.name = infoValueOf(cl.userinfo, "name");
    return c;
}

int eng_connect(const char *userinfo) {
    eng.rejmsg.clear();
    if (!eng.initialized || !eng.ge) {
        eng.rejmsg = "no game running";
        conPrint("Connection refused: no game running\n");
        return -1;
    }
    int c = 0;
    // A slot waiting for its client to return is free by state but still passed over. With slot 0
    // spawned, 1 reconnecting and 2 free, the new client gets 2.
    while (c < eng.maxclients && (eng.clients[c].state != ENG_CS_FREE || eng.clients[c].reconnecting))
        c++;
    if (c == eng.maxclients) {
        eng.rejmsg = "Server is full.";
        conPrint("Server is full.\n");
        return -1;
    }
    return connectInto(c, userinfo ? userinfo : "", true);
}

const char *eng_rejectMessage(void) {
    return eng.rejmsg.c_str();
}

static void beginClient(int c) {
    edict_t *ent = edictOfNum(c + 1);
    game_export_t *ge = eng.ge;
    if (!ent || !ge)
        return;
    // The state changes before the call, so the client counts as spawned during ClientBegin.
    // Setting it afterwards would mark a slot as spawned that an error inside the call had just
    // freed.
    eng.clients[c].state = ENG_CS_SPAWNED;
    eng.clients[c].beginPending = false;
    engGuard([&] { ge->ClientBegin(ent); });
}

void eng_begin(int c) {
    // A client due to reconnect is connected right away, ahead of its due frame, and then begins
    // in the same call.
    if (validClient(c) && c < eng.maxclients && eng.clients[c].reconnecting && eng.ge) {
        eng.clients[c].reconnecting = false;
        std::string sent = eng.clients[c].sent;
        if (connectInto(c, sent.c_str(), false) < 0)
            return;
    }
    edict_t *ent = connectedEdict(c, "eng_begin");
    if (!ent)
        return;
    if (eng.clients[c].state == ENG_CS_SPAWNED) {
        conPrintf("eng_begin: client %d is in the game already\n", c);
        return;
    }
    if (eng.state != ENG_SS_GAME) {
        conPrintf("eng_begin: no level to enter: client %d stays connected\n", c);
        return;
    }
    beginClient(c);
}

void eng_hold(int c, int on) {
    // A hold keeps readClients from beginning the client by itself; reconnecting still happens,
    // and eng_begin disregards the hold.
    if (validClient(c))
        eng.clients[c].hold = on != 0;
}

int eng_join(const char *userinfo) {
    int c = eng_connect(userinfo);
    if (c < 0)
        return -1;
    eng_begin(c);
    // The state is read again because the begin may not have happened: -1 can also mean a client
    // that is connected with no level in play.
    return eng.clients[c].state == ENG_CS_SPAWNED ? c : -1;
}

/* the engine's own client commands: never the game's */
static bool engineClientCommand(int c, const std::string &cmd) {
    static const char *const own[] = {"new", "configstrings", "baselines", "begin", "nextserver", "download",
                                      "nextdl"};
    // True means that the line is used up and the game does not see it. After "disconnect" the
    // slot may be free, so the caller returns at once.
    if (cmd == "disconnect") {
        dropClient(c);
        return true;
    }
    if (cmd == "info") {
        std::string text = "Server info settings:\n";
        for (cvar_t *v = eng.cvarList; v; v = v->next)
            if (v->flags & CVAR_SERVERINFO)
                text += strPrintf("%-20s%s\n", v->name, v->string);
        enginePrint(c, text.c_str());
        return true;
    }
    for (const char *o : own) {
        if (cmd != o)
            continue;
        if (eng.clients[c].state == ENG_CS_SPAWNED && (cmd == "new" || cmd == "begin"))
            conPrint("New not valid -- already spawned\n");
        return true;
    }
    return false;
}

void eng_clientCommand(int c, const char *line) {
    edict_t *ent = connectedEdict(c, "eng_clientCommand");
    if (!ent)
        return;
    // The words are left in eng.argv, the first of them deciding whether the engine or the game
    // handles the line. An empty line stops here.
    setCommandLine(line ? line : "");
    if (eng.argv.empty())
        return;
    if (engineClientCommand(c, eng.argv[0]))
        return;
    if (eng.state != ENG_SS_GAME)
        return;
    game_export_t *ge = eng.ge;
    engGuard([&] { ge->ClientCommand(ent); });
}

void eng_move(int c, const usercmd_t *cmd) {
    if (!validClient(c) || !cmd)
        return;
    // The command stays in force: eng_frame hands it to the game each frame while the client is
    // spawned, until another replaces it or eng_stop ends it.
    eng.clients[c].cmd = *cmd;
    eng.clients[c].moving = true;
}

void eng_stop(int c) {
    if (validClient(c))
        eng.clients[c].moving = false;
}

void eng_userinfo(int c, const char *userinfo) {
    edict_t *ent = connectedEdict(c, "eng_userinfo");
    if (!ent)
        return;
    char info[MAX_INFO_STRING];
    snprintf(info, sizeof info, "%s", userinfo ? userinfo : "");
    // sent keeps the client's own text, cut to the buffer's size, and userinfo the form the game
    // may have edited. A reconnect starts again from sent.
    eng.clients[c].sent = info;
    eng.clients[c].userinfo = info;
    game_export_t *ge = eng.ge;
    if (engGuard([&] { ge->ClientUserinfoChanged(ent, info); })) {
        eng.clients[c].userinfo = info;
        eng.clients[c].name = infoValueOf(eng.clients[c].userinfo, "name");
    }
}

void eng_disconnect(int c) {
    if (connectedEdict(c, "eng_disconnect"))
        dropClient(c);
}

void eng_timeout(int c) {
    // A client between two games holds no connected slot, so there is nothing to drop or announce;
    // clearing the mark opens the slot to others.
    if (validClient(c) && eng.clients[c].reconnecting) {
        eng.clients[c].reconnecting = false; /* it never comes back */
        return;
    }
    if (!connectedEdict(c, "eng_timeout"))
        return;
    std::string line = eng.clients[c].name + " timed out\n";
    broadcastPrint(PRINT_HIGH, line.c_str());
    dropClient(c);
}

int eng_clientState(int c) {
    return validClient(c) ? eng.clients[c].state : ENG_CS_FREE;
}

int eng_clientReconnecting(int c) {
    return validClient(c) && eng.clients[c].reconnecting ? 1 : 0;
}

void eng_setPing(int c, int ping) {
    if (validClient(c))
        eng.clients[c].ping = ping;
}

const char *eng_clientUserinfo(int c) {
    return validClient(c) ? eng.clients[c].userinfo.c_str() : "";
}

/* ---- records ---- */

const std::vector<eng_msg_t> &eng_received(int c) {
    // The result is a reference, so an invalid slot needs a vector that outlives the call.
    static const std::vector<eng_msg_t> none;
    return validClient(c) ? eng.clients[c].received : none;
}

void eng_clearReceived(int c) {
    if (validClient(c)) {
        eng.clients[c].received.clear();
        // unsentFrom is an index into received and has to return to 0 with it.
        eng.clients[c].unsentFrom = 0;
    }
}

std::string eng_printed(int c) {
    std::string s;
    for (const eng_msg_t &m : eng_received(c))
        if (m.kind == MSG_PRINT || m.kind == MSG_CENTERPRINT)
            s += m.text;
    return s;
}

const std::vector<std::string> &eng_faults(void) {
    return eng.faults;
}

const std::vector<std::string> &eng_calls(void) {
    return eng.calls;
}

void eng_clearCalls(void) {
    eng.calls.clear();
}

int eng_running(void) {
    return eng.ge ? 1 : 0;
}

const char *eng_lastError(void) {
    return eng.lastError.c_str();
}

game_export_t *eng_game(void) {
    return eng.ge;
}

edict_t *eng_edict(int n) {
    return edictOfNum(n);
}

const char *eng_configstring(int index) {
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        return "";
    // The pointer leads into the stored string and holds only until that entry changes.
    return eng.configstrings[index].c_str();
}

int eng_debugGraphs(void) {
    return eng.debugGraphs;
}
