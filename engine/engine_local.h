/*
 * engine_local.h -- state and routines shared by the engine's own files.
 *
 * The engine is one module-wide record (`eng`).  Everything a test reads
 * back after eng_quit (console, faults, calls, what clients received) lives
 * in it beside the running state; eng_init clears all of it, eng_quit only
 * the running state.
 */
#ifndef SORVEX_ENGINE_LOCAL_H
#define SORVEX_ENGINE_LOCAL_H

#include <csetjmp>
#include <cstdarg>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine.h"

/* the game library's file name unless eng_setGameLibraryName says otherwise:
 * the classic names of the platforms */
#ifdef _WIN32
#define ENG_DEFAULT_LIBNAME "gamex86.dll"
#else
#define ENG_DEFAULT_LIBNAME "game.so"
#endif

/* ---- clients ---- */

struct EngClient {
    int state = ENG_CS_FREE;
    std::string userinfo; /* the server's copy: what the game left of it */
    std::string sent;     /* what the client itself sends, for a reconnect */
    std::string name;
    usercmd_t cmd{};
    bool moving = false;
    int ping = 50;
    std::vector<eng_msg_t> received;

    /* sign-on: a free slot whose client reconnects at `due` (after a new
     * game), or a connected client that asks to begin at `due` */
    bool reconnecting = false;
    bool beginPending = false;
    unsigned due = 0;
    bool hold = false; /* stays connected until eng_begin */

    /* the reliable stream of the frame: bytes queued since the last send,
     * and where this frame's messages start in `received` */
    int reliableBytes = 0;
    bool overflowed = false;
    size_t unsentFrom = 0;
};

/* one typed write of the message being built */
struct EngWrite {
    int type; /* 0 char .. 8 angle, as in the list of writes */
    int i;
    float v[3];
    bool null;
    std::string s;
};

struct EngRoom {
    float mins[3], maxs[3];
};

struct EngBrushModel {
    bool defined = false;
    float mins[3], maxs[3];
};

struct EngPortal {
    int a, b; /* the rooms it joins */
    bool open;
};

struct EngBlock {
    int tag;
    int size;
};

struct EngAlias {
    std::string name, text;
};

struct Engine {
    bool initialized = false;

    /* records, kept readable after eng_quit */
    std::string console;
    std::vector<std::string> faults;
    std::vector<std::string> calls;
    EngClient clients[MAX_CLIENTS];
    std::string lastError;
    std::string rejmsg;

    /* settings kept until eng_quit */
    bool echo = false;
    std::string libname = ENG_DEFAULT_LIBNAME;
    GetGameAPI_t inproc = nullptr;

    /* console variables: handles stay where they are until eng_quit */
    std::map<std::string, cvar_t *> cvars;
    cvar_t *cvarList = nullptr;

    /* command buffer and the words of the command being run */
    std::string cbuf;
    bool waitFlag = false;
    bool bufferRunning = false;
    int expansions = 0;
    bool quitRequested = false;
    std::vector<EngAlias> aliases;
    std::vector<std::string> argv;
    std::string args;

    /* the server: its state, the game, the game library */
    int state = ENG_SS_DEAD;
    game_import_t gi{};
    void *lib = nullptr;
    game_export_t *ge = nullptr;
    bool inError = false;       /* `error` is shutting the server down */
    bool noWorld = false;       /* a level failed to load: no map to test PVS and PHS on */
    bool staleImportUsed = false;
    int maxclients = 1;
    std::string mapname;

    /* the world */
    std::vector<EngRoom> rooms;
    std::vector<std::vector<char>> hear;
    std::vector<EngPortal> portals; /* portal n is portals[n - 1] */
    std::vector<char> linked; /* by edict number */
    std::vector<EngBrushModel> brushModels; /* by inline model number */
    std::string configstrings[MAX_CONFIGSTRINGS];

    /* the message being built */
    std::vector<EngWrite> msg;

    /* tagged memory: user pointer -> block */
    std::unordered_map<void *, EngBlock> blocks;
    long tagAllocs = 0;
    int debugGraphs = 0;

    unsigned frame = 0;
};

extern Engine eng;

/* ---- the jump points of the engine's entries into the game ----
 * `error` shuts the server down first (the game's Shutdown runs while the
 * failing call is still on the stack, as in real engines), then longjmps
 * to the innermost jump point.  Every call into the game goes through
 * engGuard, which sets one; the frames between the setjmp and the game
 * (engGuard itself and the lambda) hold nothing with a destructor. */

constexpr int ENG_MAX_DEPTH = 32;
extern std::jmp_buf eng_jumps[ENG_MAX_DEPTH];
extern int eng_depth;

void engFault(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* what a real engine ends the process on: a fault, the console line, and
 * the process exits with status 1 */
[[noreturn]] void engFatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Runs fn (a call into the game); false when the game called `error`, in
 * which case the server has been shut down and the game unloaded.
 *
 * Nested entries (an eng_* entry called from inside a call into the game)
 * get a jump point of their own.  An error caught at an inner one goes on
 * to the next outer one: `error` returns to no code of the game, so the
 * outer call into the game ends too. */
template <class F> bool engGuard(F &&fn) {
    if (eng_depth >= ENG_MAX_DEPTH) {
        engFault("game calls nested too deep: called without a jump point");
        fn();
        return true;
    }
    volatile int depth = eng_depth;
    if (setjmp(eng_jumps[depth]) == 0) {
        eng_depth = depth + 1;
        fn();
        eng_depth = depth;
        return true;
    }
    eng_depth = depth;
    if (depth > 0)
        std::longjmp(eng_jumps[depth - 1], 1);
    eng.msg.clear(); /* what the game was writing dies with it */
    return false;
}

/* ---- console (engine_console.cpp) ---- */

void conPrint(const char *text);
void conPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string strPrintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string strVPrintf(const char *fmt, va_list ap);

cvar_t *cvarGet(const char *name, const char *value, int flags);
cvar_t *cvarSet(const char *name, const char *value, bool force);
cvar_t *cvarFind(const char *name);
void cvarApplyLatched(void);
void cvarFreeAll(void);
void registerEngineCvars(void);

std::vector<std::string> tokenize(const char *text, std::string *args);
void setCommandLine(const char *line); /* tokenize into eng.argv / eng.args */
void cbufAppend(const char *text);
void cbufInsert(const char *text);
void cbufExecute(void);

/* ---- the game (engine.cpp) ---- */

edict_t *edictOfNum(int n);            /* null when the game has no such edict */
int numOfEdict(const edict_t *ent);    /* -1 when ent is no edict of the game */
int clientOfEdict(const edict_t *ent); /* client number, -1 when not a client edict */
void cmdMap(const char *name, int kind); /* 0 map, 1 gamemap, 2 load */
void cmdKick(const char *who);
void cmdStatus(void);
/* SV_Shutdown: every client gets `finalmsg` and a reconnect (reconnect
 * true: they come back into the next game) or a disconnect; the game's
 * Shutdown, the library unloaded, clients and level gone */
bool serverShutdown(const char *finalmsg, bool reconnect); /* false: Shutdown ended in `error` */
void cmdKillserver(void);
/* the client leaves: ClientDisconnect when it was in the game; false when
 * that call ended in `error` */
bool dropClient(int c);
const char *gameDirName(void);
std::string infoValueOf(const std::string &info, const char *key);
bool safeRelativePath(const char *path);

/* ---- services (engine_services.cpp) ---- */

void fillImport(game_import_t *gi);
/* the import table as it reads once GetGameAPI returned: every entry
 * records a fault (once per game) and goes on to the service */
void fillStaleImport(game_import_t *gi);
void clientReceive(int c, const eng_msg_t &m);
/* `bytes` more on client c's reliable stream this frame */
void reliableQueue(int c, int bytes);
void broadcastPrint(int level, const char *text); /* in-game clients and the console */
void enginePrint(int c, const char *text);        /* a reliable PRINT_HIGH the engine sends client c */
void checkUnsentMessage(void);
void freeAllBlocks(void);
int tagBlockCount(int tag);
void configstringsClear(void);
void setupModelTable(const char *mapname);

/* ---- the world (engine_world.cpp) ---- */

void worldClearLinks(void);
void linkEdict(edict_t *ent);
void unlinkEdict(edict_t *ent);
trace_t worldTrace(const float *start, const float *mins, const float *maxs, const float *end, edict_t *passent,
                   int contentmask);
int worldPointContents(const float *p);
int worldInPVS(const float *p1, const float *p2);
int worldInPHS(const float *p1, const float *p2);
int worldAreaOf(const float *p);
int worldAreasConnected(int a, int b); /* -1: an area that does not exist */
void worldSetPortal(int portal, bool open); /* caller checks the number */
void worldClosePortals(void);
int worldBoxEdicts(const float *mins, const float *maxs, edict_t **list, int maxcount, int areatype);
void worldPmove(pmove_t *pm);
/* the entity string of a level and its inline models */
std::string loadEntities(const char *mapname);
/* a level of that name can be loaded: a map file, the built-in arena's
 * q2dm and base names, or a picture or cinematic */
bool mapExists(const char *mapname);

/* engine_scenario.cpp: what the players did, looked at after each frame */
void scenarioReset(void);
void scenarioSample(void);

#endif
