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

Engine eng;
std::jmp_buf eng_jumps[ENG_MAX_DEPTH];
int eng_depth = 0;

void engFault(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = strVPrintf(fmt, ap);
    va_end(ap);
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    eng.faults.push_back(s);
    conPrintf("FAULT: %s\n", s.c_str());
}

/* an error the engine finds itself (no game to leave: nothing to unwind) */
static void engineError(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void engineError(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    eng.lastError = strVPrintf(fmt, ap);
    va_end(ap);
    conPrintf("Error: %s\n", eng.lastError.c_str());
}

/* ---- helpers ---- */

edict_t *edictOfNum(int n) {
    game_export_t *ge = eng.ge;
    if (!ge || !ge->edicts || ge->edict_size <= 0 || n < 0)
        return nullptr;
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
    if (d < 0 || d % ge->edict_size)
        return -1;
    long n = (long)(d / ge->edict_size);
    int limit = ge->max_edicts > ge->num_edicts ? ge->max_edicts : ge->num_edicts;
    if (n >= limit)
        return -1;
    return (int)n;
}

int clientOfEdict(const edict_t *ent) {
    int n = numOfEdict(ent);
    if (n < 1 || n > eng.maxclients)
        return -1;
    return n - 1;
}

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
        if (n == 2 && p[0] == '.' && p[1] == '.')
            return false;
        p += n;
        if (*p == '/')
            p++;
    }
    return true;
}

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
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/* ---- the game library ---- */

#ifdef _WIN32
static void *libOpen(const char *path) {
    std::string native = path;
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
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
static void *libSymbol(void *lib, const char *name) {
    return dlsym(lib, name);
}
static void libClose(void *lib) {
    dlclose(lib);
}
static std::string libError(void) {
    const char *why = dlerror();
    return why ? why : "";
}
#endif

static void dropAllClients(void) {
    for (EngClient &cl : eng.clients) {
        cl.state = 0;
        cl.moving = false;
        cl.ping = 50;
        cl.userinfo.clear();
    }
}

void shutdownGame(void) {
    game_export_t *ge = eng.ge;
    if (ge && !eng.inShutdown) {
        eng.inShutdown = true;
        if (ge->Shutdown)
            engGuard([&] { ge->Shutdown(); });
        eng.inShutdown = false;
    }
    eng.ge = nullptr;
    if (eng.lib) {
        libClose(eng.lib);
        eng.lib = nullptr;
    }
    dropAllClients();
    worldClearLinks();
    eng.msg.clear();
}

void engGameErrored(void) {
    eng.msg.clear(); /* what the game was writing dies with it */
    if (eng.inShutdown) /* an error inside Shutdown: the shutdown in progress finishes */
        return;
    shutdownGame();
}

static bool gameTableComplete(const game_export_t *ge) {
    return ge->Init && ge->Shutdown && ge->SpawnEntities && ge->WriteGame && ge->ReadGame && ge->WriteLevel &&
           ge->ReadLevel && ge->ClientConnect && ge->ClientBegin && ge->ClientUserinfoChanged &&
           ge->ClientDisconnect && ge->ClientCommand && ge->ClientThink && ge->RunFrame && ge->ServerCommand;
}

static bool loadGame(void) {
    GetGameAPI_t getapi = eng.inproc;
    if (!getapi) {
        const char *gd = gameDirName();
        std::string base = eng_cvarString("basedir");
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
    game_import_t *gi = &eng.gi;
    if (!engGuard([&] { ret = getapi(gi); }))
        return false;
    if (!ret) {
        shutdownGame();
        engineError("GetGameAPI returned no table");
        return false;
    }
    if (ret->apiversion != GAME_API_VERSION) {
        shutdownGame(); /* a table of another layout: not called at all */
        engineError("game is version %d, not %d", ret->apiversion, GAME_API_VERSION);
        return false;
    }
    if (!gameTableComplete(ret)) {
        shutdownGame();
        engineError("the game's table lacks entries");
        return false;
    }
    eng.ge = ret;
    if (!engGuard([&] { ret->Init(); }))
        return false;
    return eng.ge != nullptr;
}

/* a level name: one file name, optionally with a '$' and a spawn point */
static bool safeLevelName(const char *name) {
    return name[0] && !strchr(name, '/') && !strchr(name, '\\') && !strstr(name, "..") && !strchr(name, ':');
}

void cmdMap(const char *name, int kind) {
    std::string level = name, spawnpoint;
    size_t dollar = level.find('$');
    if (dollar != std::string::npos) {
        spawnpoint = level.substr(dollar + 1);
        level.resize(dollar);
    }
    if (!safeLevelName(level.c_str())) {
        conPrintf("bad level name \"%s\"\n", name);
        return;
    }
    if (kind == 0 || !eng.ge) {
        /* a new game: the running one ends, latched variables apply, the
         * library is loaded again */
        shutdownGame();
        cvarApplyLatched();
        int mc = (int)eng_cvar("maxclients")->value;
        if (mc < 1 || mc > MAX_CLIENTS) {
            mc = mc < 1 ? 1 : MAX_CLIENTS;
            cvarSet("maxclients", std::to_string(mc).c_str(), true);
        }
        eng.maxclients = mc;
        if (!loadGame())
            return;
    }

    /* the level: clients wait to enter, the world starts empty */
    for (int c = 0; c < eng.maxclients; c++)
        if (eng.clients[c].state == 2)
            eng.clients[c].state = 1;
    eng.mapname = level;
    cvarSet("mapname", level.c_str(), true);
    configstringsClear();
    worldClearLinks();
    std::string ents = loadEntities(level.c_str());
    setupModelTable(level.c_str());

    std::vector<char> mapbuf(level.begin(), level.end()), entbuf(ents.begin(), ents.end()),
        spotbuf(spawnpoint.begin(), spawnpoint.end());
    mapbuf.push_back(0);
    entbuf.push_back(0);
    spotbuf.push_back(0);
    char *m = mapbuf.data(), *e = entbuf.data(), *s = spotbuf.data();
    game_export_t *ge = eng.ge;
    if (!engGuard([&] { ge->SpawnEntities(m, e, s); }))
        return;

    if (kind == 2) {
        std::string path = std::string(eng_cvarString("basedir")) + "/" + gameDirName() + "/save/current/" + level +
                           ".sav";
        std::vector<char> pathbuf(path.begin(), path.end());
        pathbuf.push_back(0);
        char *p = pathbuf.data();
        if (!engGuard([&] { ge->ReadLevel(p); }))
            return;
    }
    if (kind != 0) {
        for (int c = 0; c < eng.maxclients && eng.ge; c++) {
            if (eng.clients[c].state != 1)
                continue;
            eng.clients[c].state = 2;
            edict_t *ent = edictOfNum(c + 1);
            if (ent)
                engGuard([&] { ge->ClientBegin(ent); });
        }
    }
}

/* ---- commands about clients ---- */

void cmdKick(const char *who) {
    int c = -1;
    bool digits = who[0] != 0;
    for (const char *p = who; *p; p++)
        if (*p < '0' || *p > '9')
            digits = false;
    if (digits) {
        c = atoi(who);
        if (c >= eng.maxclients || eng.clients[c].state == 0)
            c = -1;
    } else {
        for (int i = 0; i < eng.maxclients; i++)
            if (eng.clients[i].state && !strcasecmp(infoValueOf(eng.clients[i].userinfo, "name").c_str(), who))
                c = i;
    }
    if (c < 0) {
        conPrintf("kick: no client %s\n", who);
        return;
    }
    std::string line = infoValueOf(eng.clients[c].userinfo, "name") + " was kicked\n";
    broadcastPrint(PRINT_HIGH, line.c_str());
    eng_msg_t m{};
    m.kind = MSG_PRINT;
    m.level = PRINT_HIGH;
    m.reliable = 1;
    m.text = "You were kicked from the game\n";
    m.frame = eng.frame;
    clientReceive(c, m);
    eng_disconnect(c);
}

void cmdStatus(void) {
    conPrintf("map              : %s\n", eng.ge ? eng.mapname.c_str() : "(no game)");
    conPrint("num ping name\n--- ---- ---------------\n");
    for (int c = 0; c < eng.maxclients; c++) {
        const EngClient &cl = eng.clients[c];
        if (!cl.state)
            continue;
        if (cl.state == 1)
            conPrintf("%3d CNCT %s\n", c, infoValueOf(cl.userinfo, "name").c_str());
        else
            conPrintf("%3d %4d %s\n", c, cl.ping, infoValueOf(cl.userinfo, "name").c_str());
    }
}

/* ---- lifecycle entries ---- */

static void resetRunningState(void) {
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
    eng.inShutdown = false;
    eng.maxclients = 1;
    eng.mapname.clear();
    eng.rooms.clear();
    eng.hear.clear();
    eng.linked.assign(MAX_EDICTS, 0);
    eng.brushModels.clear();
    configstringsClear();
    eng.msg.clear();
    eng_depth = 0;
}

static std::string quoteWord(const std::string &w) {
    if (!w.empty() && w.find_first_of(" \t;") == std::string::npos)
        return w;
    return "\"" + w + "\"";
}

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
    resetRunningState();
    eng.initialized = true;
    fillImport(&eng.gi);
    registerEngineCvars();

    /* "+set name value" first, then every other "+command args" in order */
    std::vector<std::vector<std::string>> groups;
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
    shutdownGame();
    int held = tagBlockCount(TAG_GAME);
    if (held)
        conPrintf("%d blocks still held under tag %d\n", held, TAG_GAME);
    freeAllBlocks();
    cvarFreeAll();
    dropAllClients();
    resetRunningState();
    eng.echo = false;
    eng.libname = ENG_DEFAULT_LIBNAME;
    eng.inproc = nullptr;
    eng.initialized = false;
}

void eng_setGameLibraryName(const char *name) {
    eng.libname = name && name[0] ? name : ENG_DEFAULT_LIBNAME;
}

void eng_setGameAPI(GetGameAPI_t getapi) {
    eng.inproc = getapi;
}

void eng_setEcho(int on) {
    eng.echo = on != 0;
}

game_import_t *eng_import(void) {
    return &eng.gi;
}

/* ---- frames ---- */

void eng_frame(void) {
    if (!eng.initialized)
        return;
    checkUnsentMessage();
    cbufExecute();
    for (int c = 0; c < eng.maxclients && eng.ge; c++) {
        EngClient &cl = eng.clients[c];
        edict_t *ent = edictOfNum(c + 1);
        if (cl.state != 2 || !cl.moving || !ent)
            continue;
        usercmd_t cmd = cl.cmd;
        game_export_t *ge = eng.ge;
        engGuard([&] { ge->ClientThink(ent, &cmd); });
    }
    for (int c = 0; c < eng.maxclients && eng.ge; c++) {
        edict_t *ent = edictOfNum(c + 1);
        if (eng.clients[c].state == 2 && ent && ent->client)
            ent->client->ping = eng.clients[c].ping;
    }
    if (game_export_t *ge = eng.ge)
        engGuard([&] { ge->RunFrame(); });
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

static edict_t *connectedEdict(int c, const char *what) {
    if (!validClient(c) || c >= eng.maxclients || eng.clients[c].state == 0 || !eng.ge) {
        conPrintf("%s: client %d is not connected\n", what, c);
        return nullptr;
    }
    edict_t *ent = edictOfNum(c + 1);
    if (!ent)
        conPrintf("%s: the game has no edict for client %d\n", what, c);
    return ent;
}

int eng_connect(const char *userinfo) {
    eng.rejmsg.clear();
    game_export_t *ge = eng.ge;
    if (!eng.initialized || !ge) {
        eng.rejmsg = "no game running";
        conPrint("Connection refused: no game running\n");
        return -1;
    }
    int c = 0;
    while (c < eng.maxclients && eng.clients[c].state)
        c++;
    if (c == eng.maxclients) {
        eng.rejmsg = "Server is full.";
        conPrint("Server is full.\n");
        return -1;
    }
    edict_t *ent = edictOfNum(c + 1);
    if (!ent) {
        eng.rejmsg = "no edict for the client";
        conPrintf("Connection refused: the game has no edict %d\n", c + 1);
        return -1;
    }
    ent->s.number = c + 1;
    char info[MAX_INFO_STRING];
    snprintf(info, sizeof info, "%s", userinfo ? userinfo : "");
    eng.clients[c].received.clear();
    qboolean ok = 0;
    if (!engGuard([&] { ok = ge->ClientConnect(ent, info); }))
        return -1;
    if (!ok) {
        eng.rejmsg = infoValueOf(info, "rejmsg");
        if (eng.rejmsg.empty())
            conPrint("Connection refused.\n");
        else
            conPrintf("Connection refused: %s\n", eng.rejmsg.c_str());
        return -1;
    }
    EngClient &cl = eng.clients[c];
    cl.state = 1;
    cl.userinfo = info;
    cl.moving = false;
    return c;
}

const char *eng_rejectMessage(void) {
    return eng.rejmsg.c_str();
}

void eng_begin(int c) {
    edict_t *ent = connectedEdict(c, "eng_begin");
    if (!ent)
        return;
    if (eng.clients[c].state == 2) {
        conPrintf("eng_begin: client %d is in the game already\n", c);
        return;
    }
    eng.clients[c].state = 2;
    game_export_t *ge = eng.ge;
    engGuard([&] { ge->ClientBegin(ent); });
}

int eng_join(const char *userinfo) {
    int c = eng_connect(userinfo);
    if (c < 0)
        return -1;
    eng_begin(c);
    return eng.clients[c].state == 2 ? c : -1;
}

void eng_clientCommand(int c, const char *line) {
    edict_t *ent = connectedEdict(c, "eng_clientCommand");
    if (!ent)
        return;
    setCommandLine(line ? line : "");
    if (eng.argv.empty())
        return;
    game_export_t *ge = eng.ge;
    engGuard([&] { ge->ClientCommand(ent); });
}

void eng_move(int c, const usercmd_t *cmd) {
    if (!validClient(c) || !cmd)
        return;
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
    eng.clients[c].userinfo = info;
    game_export_t *ge = eng.ge;
    if (engGuard([&] { ge->ClientUserinfoChanged(ent, info); }))
        eng.clients[c].userinfo = info;
}

void eng_disconnect(int c) {
    edict_t *ent = connectedEdict(c, "eng_disconnect");
    if (!ent)
        return;
    game_export_t *ge = eng.ge;
    if (!engGuard([&] { ge->ClientDisconnect(ent); }))
        return; /* the game is gone and every client with it */
    EngClient &cl = eng.clients[c];
    cl.state = 0;
    cl.moving = false;
    cl.ping = 50;
    cl.userinfo.clear();
}

int eng_clientState(int c) {
    return validClient(c) ? eng.clients[c].state : 0;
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
    static const std::vector<eng_msg_t> none;
    return validClient(c) ? eng.clients[c].received : none;
}

void eng_clearReceived(int c) {
    if (validClient(c))
        eng.clients[c].received.clear();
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
    return eng.configstrings[index].c_str();
}

int eng_debugGraphs(void) {
    return eng.debugGraphs;
}
