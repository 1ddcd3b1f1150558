/*
 * g_main.cpp -- q2dm entry point, game lifecycle, the frame, the rules,
 * server commands and the save files.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "g_local.h"

// Hands the engine the game's callbacks, runs one tenth of a second of play per RunFrame, applies
// the time and frag limits, and saves and restores the game. GetGameAPI comes first and stores the
// import table in gi; InitGame then reads the settings and allocates the edicts and clients, and
// spawnLevel can fill them. The globals game and level hold the state every callback shares, and
// globals shows the engine the edict array. Several callbacks treat a null game.ents as "no game"
// and return. An intermission stops entities and players until a gamemap command is queued.
game_import_t gi;
game_export_t globals;
game_locals_t game;
level_locals_t level;

static const char statusbar[] =
    "yb -24 xv 0 hnum xv 50 pic 0 "
    "yt 2 xr -50 num 3 14 "
    "yt 26 xr -66 string \"frags\" "
    "if 13 yb -50 xv 0 string2 \"scores\" endif ";

// sizeof counts the closing zero, so this holds from 65 characters of text on.
static_assert(sizeof(statusbar) > 65, "the status bar spans more than one configstring");

void copyString(char *dst, const char *src, int size)
{
    // With no room even for the closing zero, dst is left untouched.
    if (size <= 0)
        return;
    if (!src)
        src = "";
    // Stops one short of size to keep a byte for the zero: size 4 with "abcdef" gives "abc".
    int i = 0;
    for (; i < size - 1 && src[i]; i++)
        dst[i] = src[i];
    dst[i] = 0;
}

void appendString(char *dst, int size, const char *fmt, ...)
{
    // dst must already be a terminated string. With size 8 and "abcde" in it, 3 bytes remain, so
    // at most 2 characters and the zero are added; a longer text is cut.
    int len = (int)strlen(dst);
    if (len >= size - 1)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(dst + len, size - len, fmt, ap);
    va_end(ap);
}

/* ---- Init and Shutdown ---- */

/* the edicts and clients of the game, fresh, under TAG_GAME */
static void allocateEdicts(const char *who)
{
    // game.maxentities and game.maxclients must be set before this call, since they size both
    // arrays.
    game.ents = (gent_t *)gi.TagMalloc((int)(game.maxentities * sizeof(gent_t)), TAG_GAME);
    game.clients = (gplayer_t *)gi.TagMalloc((int)(game.maxclients * sizeof(gplayer_t)), TAG_GAME);
    if (!game.ents || !game.clients)
        gi.error("%s: out of memory\n", who);
    memset(game.ents, 0, game.maxentities * sizeof(gent_t));
    memset(game.clients, 0, game.maxclients * sizeof(gplayer_t));

    // An edict's number is its index in the array; later wipes of an edict have to put it back.
    for (int n = 0; n < game.maxentities; n++)
        game.ents[n].e.s.number = n;
    // Edict 0 is the world, so client c owns edict c + 1: client 0 has edict 1.
    for (int c = 0; c < game.maxclients; c++)
        game.ents[c + 1].e.client = &game.clients[c].base;

    globals.edicts = &game.ents[0].e;
    // The engine steps through the array by this size, because a gent_t is larger than the edict_t
    // it holds.
    globals.edict_size = (int)sizeof(gent_t);
    // The world and all client slots count from the start: 4 clients give 5. Map entities come
    // after them.
    globals.num_edicts = game.maxclients + 1;
    globals.max_edicts = game.maxentities;
}

static void InitGame(void)
{
    gi.dprintf("==== InitGame ====\n");

    game.deathmatch = gi.cvar("deathmatch", "1", CVAR_LATCH);
    // The cvar is latched, so an ordinary set would wait; cvar_forceset puts the 1 in place at
    // once.
    if (game.deathmatch && game.deathmatch->value == 0)
        game.deathmatch = gi.cvar_forceset("deathmatch", "1");
    game.fraglimit = gi.cvar("fraglimit", "0", CVAR_SERVERINFO);
    game.timelimit = gi.cvar("timelimit", "0", CVAR_SERVERINFO);
    game.maxclients_cvar = gi.cvar("maxclients", "4", CVAR_SERVERINFO | CVAR_LATCH);
    game.password = gi.cvar("password", "", CVAR_USERINFO);
    game.dmflags = gi.cvar("dmflags", "0", CVAR_SERVERINFO);

    int maxclients = game.maxclients_cvar ? (int)game.maxclients_cvar->value : 4;
    // An out-of-range number is replaced by 4, not moved to the nearest bound: 0 becomes 4, not 1.
    if (maxclients < 1 || maxclients > MAX_CLIENTS) {
        gi.dprintf("InitGame: maxclients %d out of range, using 4\n", maxclients);
        maxclients = 4;
    }
    game.maxclients = maxclients;
    game.maxentities = GAME_MAX_ENTITIES;
    allocateEdicts("InitGame");
}

static void ShutdownGame(void)
{
    gi.dprintf("==== ShutdownGame ====\n");
    /* like every game: all memory of the level and of the game goes */
    gi.FreeTags(TAG_LEVEL);
    gi.FreeTags(TAG_GAME);
    // The freed pointers are cleared with the rest, so a later RunFrame or SpawnEntities finds
    // game.ents null and returns.
    memset(&game, 0, sizeof(game));
    memset(&level, 0, sizeof(level));
    globals.edicts = nullptr;
    globals.num_edicts = 0;
    globals.max_edicts = 0;
}

static void SpawnEntities(char *mapname, char *entities, char *spawnpoint)
{
    if (!game.ents)
        return;
    // A map loaded the normal way starts its clock at frame 0; ReadLevel passes the saved frame
    // instead.
    spawnLevel(mapname, entities, 0);
}

/* ---- rules and intermission ---- */

void startIntermission(const char *why)
{
    // The first reason wins: a second call neither prints again nor restarts the wait.
    if (level.intermission)
        return;
    level.intermission = true;
    level.intermission_frame = level.framenum;
    level.exit_issued = false;
    gi.bprintf(PRINT_HIGH, "%s", why);
    for (int c = 0; c < game.maxclients; c++) {
        gent_t *ent = entOf(c + 1);
        if (playerInGame(ent))
            moveToIntermission(ent);
    }
}

static void checkRules(void)
{
    if (level.intermission)
        return;
    // The limit is in minutes and level.time in seconds: a timelimit of 10 ends the level at 600
    // seconds, about frame 6000.
    if (game.timelimit && game.timelimit->value > 0 && level.time >= game.timelimit->value * 60) {
        startIntermission("Timelimit hit.\n");
        return;
    }
    if (game.fraglimit && game.fraglimit->value != 0) {
        // The fraction is dropped, so 0.5 becomes 0; the limit > 0 test below then keeps it, or a
        // negative value, from ending the level at once.
        int limit = (int)game.fraglimit->value;
        for (int c = 0; c < game.maxclients; c++) {
            gent_t *ent = entOf(c + 1);
            if (playerInGame(ent) && limit > 0 && playerOf(ent)->frags >= limit) {
                startIntermission("Fraglimit hit.\n");
                return;
            }
        }
    }
}

/* The map name goes into the console buffer: only a plain name may. */
static bool safeMapName(const char *name)
{
    if (!name[0] || strstr(name, ".."))
        return false;
    // A semicolon or a newline would split the queued line into a second console command, and a
    // space would start another argument; none of them is in the list.
    for (const char *p = name; *p; p++) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '/' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

static void checkIntermissionExit(void)
{
    if (!level.intermission || level.exit_issued)
        return;
    if (level.framenum < level.intermission_frame + INTERMISSION_FRAMES)
        return;
    // Set before the name is checked, so an unusable name is reported once and not again at each
    // frame.
    level.exit_issued = true;
    if (!safeMapName(level.mapname)) {
        gi.dprintf("RunFrame: map name \"%s\" not usable for gamemap\n", level.mapname);
        return;
    }
    // "gamemap ", the newline and the closing zero need 10 of the 16 extra bytes.
    char cmd[MAX_QPATH + 16];
    snprintf(cmd, sizeof(cmd), "gamemap %s\n", level.mapname);
    // This only queues the command; the level change happens after this frame's code has returned.
    gi.AddCommandString(cmd);
}

static void RunFrame(void)
{
    if (!game.ents)
        return;
    level.framenum++;
    // Computed from the frame count, not summed up, so rounding errors do not pile up: frame 25 is
    // 2.5 seconds.
    level.time = level.framenum * 0.1f;

    if (level.intermission) {
        checkIntermissionExit();
    } else {
        // The rules are checked last, so frags gained in the two calls before count in the same
        // frame.
        runEntities();
        runPlayers();
        checkRules();
    }

    // Runs during an intermission too, and after the rules, so the stats of its first frame
    // already reflect it.
    for (int c = 0; c < game.maxclients; c++) {
        gent_t *ent = entOf(c + 1);
        if (!playerInGame(ent))
            continue;
        updatePlayerStats(ent);
        gplayer_t *cl = playerOf(ent);
        if (cl->showscores && level.framenum % SCOREBOARD_REFRESH == 0)
            sendScoreboard(ent, false);
    }
}

/* ---- server commands ---- */

static void ServerCommand(void)
{
    // Argument 0 is the sv command itself; the subcommand follows it.
    const char *cmd = gi.argv(1);
    if (!cmd)
        cmd = "";
    if (strcmp(cmd, "test") == 0)
        gi.cprintf(nullptr, PRINT_HIGH, "ServerCommand test\n");
    else
        gi.cprintf(nullptr, PRINT_HIGH, "Unknown server command \"%s\"\n", cmd);
}

/* ---- save files ---- */

static void WriteGame(char *filename, qboolean autosave)
{
    FILE *f = filename ? fopen(filename, "w") : nullptr;
    if (!f) {
        gi.dprintf("WriteGame: cannot write %s\n", filename ? filename : "(null)");
        return;
    }
    // ReadGame parses the first three values in this order, so a change here needs the same change
    // there.
    fprintf(f, "q2dm game 1\nmaxclients %d\nframenum %d\nautosave %d\n", game.maxclients, level.framenum,
            autosave ? 1 : 0);
    fclose(f);
}

/* As baseq2 does: every block of the game goes (whoever allocated it under
 * TAG_GAME), the edicts and clients are made again and read back. */
static void ReadGame(char *filename)
{
    gi.FreeTags(TAG_GAME);
    // Cleared before the file is opened, so no failure below leaves pointers to freed memory.
    game.ents = nullptr;
    game.clients = nullptr;
    globals.edicts = nullptr;
    FILE *f = filename ? fopen(filename, "r") : nullptr;
    if (!f) {
        gi.error("Couldn't open %s", filename ? filename : "(null)");
        return;
    }
    int version = 0, maxclients = 0, framenum = 0;
    // The blanks in the format also match the newlines WriteGame puts there. The frame number is
    // only parsed here; the level clock comes back through ReadLevel.
    bool ours = fscanf(f, "q2dm game %d maxclients %d framenum %d", &version, &maxclients, &framenum) == 3 &&
                version == 1;
    fclose(f);
    if (!ours) {
        gi.error("ReadGame: %s is not a q2dm game file\n", filename);
        return;
    }
    // A different count is only reported: the arrays are sized by the running game's maxclients.
    if (maxclients != game.maxclients)
        gi.dprintf("ReadGame: %s was saved with maxclients %d\n", filename, maxclients);
    allocateEdicts("ReadGame");
}

static void WriteLevel(char *filename)
{
    // Binary mode keeps the bytes on disk equal to the length in the header; text mode on Windows
    // would lengthen each newline.
    FILE *f = filename ? fopen(filename, "wb") : nullptr;
    if (!f) {
        gi.dprintf("WriteLevel: cannot write %s\n", filename ? filename : "(null)");
        return;
    }
    const char *ents = level.entstring ? level.entstring : "";
    // "-" stands for an empty map name, because the %s that reads it back needs at least one
    // character.
    fprintf(f, "q2dm level 1\nmap %s\nframenum %d\nentities %d\n", level.mapname[0] ? level.mapname : "-",
            level.framenum, (int)strlen(ents));
    fwrite(ents, 1, strlen(ents), f);
    fclose(f);
}

/* Reads the level back: the level is spawned again from the saved entity
 * string and the level time goes on from the saved frame. */
static void ReadLevel(char *filename)
{
    if (!game.ents)
        return;
    FILE *f = filename ? fopen(filename, "rb") : nullptr;
    if (!f) {
        gi.dprintf("ReadLevel: cannot read %s\n", filename ? filename : "(null)");
        return;
    }
    int version = 0, framenum = 0, length = 0;
    char map[MAX_QPATH];
    // %63s leaves room for the zero in map, and the length may be at most 4194304 bytes. fgetc
    // takes exactly one newline: a blank at the end of the format would also swallow leading white
    // space of the entity string and shift the count.
    if (fscanf(f, "q2dm level %d map %63s framenum %d entities %d", &version, map, &framenum, &length) != 4 ||
        version != 1 || framenum < 0 || length < 0 || length > (1 << 22) || fgetc(f) != '\n') {
        gi.dprintf("ReadLevel: %s is not a q2dm level file\n", filename);
        fclose(f);
        return;
    }
    // Not TAG_LEVEL: spawnLevel frees that tag before it copies this string.
    char *ents = (char *)gi.TagMalloc(length + 1, TAG_GAME);
    if (!ents) {
        fclose(f);
        gi.error("ReadLevel: out of memory\n");
        return;
    }
    size_t got = fread(ents, 1, (size_t)length, f);
    fclose(f);
    if (got != (size_t)length) {
        gi.dprintf("ReadLevel: %s is cut short\n", filename);
        gi.TagFree(ents);
        return;
    }
    ents[length] = 0;
    if (strcmp(map, "-") == 0)
        map[0] = 0;
    /* the level now in the world goes: the saved one takes its place */
    for (int n = game.maxclients + 1; n < globals.num_edicts; n++) {
        // spawnLevel wipes the edicts with memset, so those still linked must leave the world's
        // lists first. An item with state 0 was already unlinked when it was taken.
        gent_t *ent = entOf(n);
        if (ent->e.inuse && (ent->kind == KIND_DOOR || ent->kind == KIND_ROCKET ||
                             ((ent->kind == KIND_HEALTH || ent->kind == KIND_ITEM) && ent->state)))
            gi.unlinkentity(&ent->e);
    }
    // A saved frame of 300 resumes at 30 seconds. The string is copied in there, so it can be
    // freed right after.
    spawnLevel(map, ents, framenum);
    gi.TagFree(ents);
}

/* ---- entry ---- */

#ifdef _WIN32
#define GAME_EXPORT __declspec(dllexport)
#else
// Keeps GetGameAPI visible to the engine even when the library is built with hidden symbols.
#define GAME_EXPORT __attribute__((visibility("default")))
#endif

extern "C" GAME_EXPORT game_export_t *GetGameAPI(game_import_t *import)
{
    memset(&game, 0, sizeof(game));
    memset(&level, 0, sizeof(level));
    memset(&globals, 0, sizeof(globals));
    // Copied by value, so the engine's table need not outlive this call.
    gi = *import;

    globals.apiversion = GAME_API_VERSION;
    globals.Init = InitGame;
    globals.Shutdown = ShutdownGame;
    globals.SpawnEntities = SpawnEntities;
    globals.WriteGame = WriteGame;
    globals.ReadGame = ReadGame;
    globals.WriteLevel = WriteLevel;
    globals.ReadLevel = ReadLevel;
    globals.ClientConnect = ClientConnect;
    globals.ClientBegin = ClientBegin;
    globals.ClientUserinfoChanged = ClientUserinfoChanged;
    globals.ClientDisconnect = ClientDisconnect;
    globals.ClientCommand = ClientCommand;
    globals.ClientThink = ClientThink;
    globals.RunFrame = RunFrame;
    globals.ServerCommand = ServerCommand;
    globals.edict_size = (int)sizeof(gent_t);
    return &globals;
}

const char *statusBar(void)
{
    return statusbar;
}
