/*
 * engine.h -- the stand-in Quake II engine.
 *
 * A small engine that loads a game library from a file (or takes an
 * in-process GetGameAPI), hands it the 44 services, runs frames and keeps a
 * console and scripted human clients.  It records what the console and every
 * client would see, so tests and the demo can read it back.
 *
 * Like a real engine it knows only the clients that connected through it;
 * a bot is a game entity, never an engine client.
 *
 * Every entry below that may call into the game catches the game's `error`
 * (which never returns to its caller): the game is shut down, unloaded and
 * eng_lastError() tells why.
 */
#ifndef SORVEX_ENGINE_H
#define SORVEX_ENGINE_H

#include <string>
#include <utility>
#include <vector>
#include "quake2.h"

/* ---- lifecycle ---- */

/* Start a fresh engine.  Arguments are a server command line: "+set name
 * value" pairs are applied before anything else, then every other "+cmd
 * args" is queued as a console command (e.g. "+map q2dm1"). */
void eng_init(int argc, const char **argv);
/* Shut the running game down (its Shutdown), unload it, and drop all engine
 * state.  Reports blocks still held under TAG_GAME into the console. */
void eng_quit(void);
/* File name of the game library under <basedir>/<gamedir>/ (default
 * "game.so" or "game.dll"). */
void eng_setGameLibraryName(const char *name);
/* Use an in-process GetGameAPI instead of loading the library file; null
 * to load from the file again. */
void eng_setGameAPI(GetGameAPI_t getapi);
/* Echo everything the console shows to stdout as it is printed. */
void eng_setEcho(int on);
/* The table of the 44 services the engine hands the game (valid from
 * eng_init to eng_quit); for tests that drive game or proxy routines
 * directly. */
game_import_t *eng_import(void);

/* eng_setGameLibraryName, eng_setGameAPI and eng_setEcho keep their setting
 * until eng_quit, which restores the defaults; they may be called before
 * or after eng_init.  eng_quit keeps what was recorded (console, faults,
 * calls, what clients received) readable until the next eng_init. */

/* ---- console ---- */

/* Append a line to the command buffer, as typed at the server console; it
 * runs at the start of the next frame.  A '\n' is added when missing. */
void eng_command(const char *text);
/* Append a line and run the whole command buffer now. */
void eng_execute(const char *text);
/* Run the command buffer now, as at the start of a frame. */
void eng_execBuffer(void);
/* The console command `quit` ran: the game is shut down; a driver should
 * call eng_quit and stop. */
int eng_quitRequested(void);
/* Run frames: the command buffer, the clients' movement commands
 * (ClientThink), the game's RunFrame, pings; 10 frames per game second. */
void eng_frame(void);
void eng_frames(int n);
/* frames run since eng_init */
unsigned eng_frameCount(void);

/* Console commands the engine itself knows: set, map (starts a new game:
 * the game library is shut down and loaded again), gamemap (changes the
 * level of the running game), load <name> (like gamemap, through the
 * game's ReadLevel), exec <file> (under <basedir>/<gamedir>, then
 * <basedir>/baseq2), alias, wait, echo, quit, kick <n>, status, and
 * "sv ..." which reaches the game's ServerCommand with "sv" as word 0.
 * Anything else is an alias, a console variable (its name alone shows it,
 * its name and a value set it like `set`) or "Unknown command".
 *
 * The buffer splits lines on '\n' and on ';' outside double quotes.  A
 * command line is split into words as Quake II does: blanks separate
 * words, a double-quoted string is one word, "//" starts a comment.
 * argc/argv/args answer for the command being run; args is the text after
 * word 0 (for "sv x y": argv 0 "sv", argv 1 "x", args "x y").  An alias
 * runs its text; words after an alias name are dropped, as in Quake II.
 * A map name may carry a spawn point: "map q2dm1$spot".
 *
 * map: the running game's Shutdown, the library unloaded, latched
 * variables applied, the library loaded again (<basedir>/<game or
 * baseq2>/<libname>, else <basedir>/baseq2/<libname>), GetGameAPI, Init,
 * SpawnEntities; engine clients are dropped without ClientDisconnect (a new
 * game).  gamemap: SpawnEntities in the running game, then ClientBegin for
 * every engine client (never ClientConnect again).  load: SpawnEntities,
 * ReadLevel("<basedir>/<gamedir>/save/current/<name>.sav"), ClientBegin for
 * every client.  gamemap and load start a new game first when none runs.
 * exec refuses absolute paths and paths through "..".  `set` obeys
 * CVAR_NOSET ("%s is write protected.") and CVAR_LATCH ("%s will be changed
 * for next game."; while no game runs a latched variable changes at once);
 * "+set" on the command line and cvar_forceset obey neither. */

/* ---- scripted human clients ---- */

/* Connect a client into the lowest slot the engine holds free (a slot a bot
 * plays in is free for the engine); calls the game's ClientConnect with a
 * writable 512-byte copy of the userinfo.  Returns the client number, or -1
 * when the server is full or the game refused (then eng_rejectMessage()
 * holds "rejmsg" and the console "Connection refused: <rejmsg>").  Prints,
 * centre prints and unicasts reach connected clients; bprintf and
 * multicasts only clients in the game. */
int eng_connect(const char *userinfo);
const char *eng_rejectMessage(void);
/* The client enters the game: the game's ClientBegin. */
void eng_begin(int c);
/* eng_connect and eng_begin together; -1 when refused. */
int eng_join(const char *userinfo);
/* A client command line, split into words as the engine does. */
void eng_clientCommand(int c, const char *line);
/* The movement command the client sends from now on, once every frame. */
void eng_move(int c, const usercmd_t *cmd);
/* Stop sending movement commands. */
void eng_stop(int c);
/* A userinfo change: the game's ClientUserinfoChanged. */
void eng_userinfo(int c, const char *userinfo);
/* The client leaves: the game's ClientDisconnect. */
void eng_disconnect(int c);
/* The engine's own view of a slot: 0 free, 1 connected, 2 in the game. */
int eng_clientState(int c);
/* ping the engine reports for its clients (default 50) */
void eng_setPing(int c, int ping);
/* the userinfo the engine holds for a client ("" for a free slot) */
const char *eng_clientUserinfo(int c);

/* ---- what clients and the console see ---- */

enum eng_msgkind_t {
    MSG_PRINT,       /* bprintf/cprintf: level, text */
    MSG_CENTERPRINT, /* centerprintf: text */
    MSG_LAYOUT,      /* svc_layout message: text */
    MSG_STUFFTEXT,   /* svc_stufftext message: text */
    MSG_OTHER        /* any other message: writes */
};

struct eng_msg_t {
    int kind;
    int level;      /* print level of MSG_PRINT */
    int reliable;   /* prints and centre prints are reliable */
    /* the text of a print, centre print, layout or stufftext; for MSG_OTHER
     * the writes joined by ", " */
    std::string text;
    /* for messages built from writes: every write in order, as text:
     * "char -3", "byte 200", "short -2", "long 7", "float 1.5",
     * "string hello", "string (null)", "pos 1.5 -2 3", "dir 0 0 1",
     * "dir (null)", "angle 90" */
    std::vector<std::string> writes;
    unsigned frame;
};

/* A message built from writes is MSG_LAYOUT when its first write is byte
 * (or char) 4 and its second a string, MSG_STUFFTEXT likewise with 11; the
 * text is that string.  `writes` is filled for every message built from
 * writes.  Writes keep the value sent, cut to the width of the write (a
 * char, byte or short); floats print with "%g". */
const std::vector<eng_msg_t> &eng_received(int c);
void eng_clearReceived(int c);
/* every print and centre print text client c received, concatenated */
std::string eng_printed(int c);
/* everything the console showed since eng_init or the last clear */
const std::string &eng_console(void);
void eng_clearConsole(void);
/* Faults: things a real engine would crash on or corrupt, one line each,
 * also shown in the console as "FAULT: ...": a cprintf, centerprintf or
 * unicast to a slot the engine has no client in or to an edict that is not
 * a client (the text follows), a centerprint to a null edict, a TagFree of
 * a block the engine did not hand out (or freed already), a message left
 * unsent at the next frame (or at eng_quit), a multicast or unicast with
 * nothing written, a multicast to a bad kind or (PHS/PVS) with no origin,
 * a message over 1400 bytes, sound values a real server stops on, a link,
 * unlink or setmodel of something that is not an edict, a trace with a
 * null start or end, `error` called outside every call into the game. */
const std::vector<std::string> &eng_faults(void);
/* Every call the game made to the sending services, in order, as text:
 * "WriteByte 4", "WriteString yv 128", "WritePosition 1.5 -2 3",
 * "multicast 1 2 3 5", "unicast 1 1", "bprintf 2 text", "cprintf 1 2 text",
 * "centerprintf 1 text", "sound 3 1 5 1 1 0", "configstring 5 text" ...
 * Edicts are given by number, "null" for a null edict; a null string or
 * vector is "(null)"; floats print with "%g"; texts are the formatted text
 * exactly (with their newlines).  The full set:
 *   WriteChar/WriteByte/WriteShort/WriteLong <int as passed>
 *   WriteFloat/WriteAngle <f>, WriteString <s>, WritePosition/WriteDir <x y z>
 *   multicast <x y z> <kind>, unicast <ent> <reliable>
 *   bprintf <level> <text>, cprintf <ent> <level> <text>,
 *   centerprintf <ent> <text>
 *   sound <ent> <channel> <index> <volume> <attenuation> <timeofs>
 *   positioned_sound <x y z> <ent> <channel> <index> <volume> <attn> <ofs>
 *   configstring <index> <text> */
const std::vector<std::string> &eng_calls(void);
void eng_clearCalls(void);

/* ---- state ---- */

int eng_running(void);             /* a game is loaded */
const char *eng_lastError(void);   /* message of the last `error`, "" if none */
game_export_t *eng_game(void);     /* the table the game returned */
edict_t *eng_edict(int n);
cvar_t *eng_cvar(const char *name);/* null when it does not exist */
const char *eng_cvarString(const char *name);
const char *eng_configstring(int index);
int eng_tagBlocks(int tag);        /* blocks held under a tag */
long eng_tagAllocs(void);          /* TagMalloc calls since eng_init */
int eng_isLinked(const edict_t *ent);
/* (tag, blocks held) for every tag that holds blocks, tags ascending */
std::vector<std::pair<int, int>> eng_tagCounts(void);
/* DebugGraph calls since eng_init */
int eng_debugGraphs(void);

/* ---- the world ----
 *
 * Levels: the entity string of map <name> is the file
 * <basedir>/<gamedir>/maps/<name>.ent, else <basedir>/baseq2/maps/<name>.ent,
 * else a built-in arena (worldspawn, four info_player_deathmatch, an
 * item_health, a func_door with model "*1").  A map file declares its
 * inline models in comment lines "// model *N x0 y0 z0 x1 y1 z1" (absolute
 * bounds); the game never sees comment lines.  The built-in "*1" spans
 * (240 -16 0) to (272 16 96).  At each level start every configstring is
 * cleared, model index 1 is "maps/<name>.bsp" and inline model N has model
 * index N + 1.  setmodel of "*N" sets the edict's mins and maxs to those
 * bounds and links it, as real engines do; an undeclared "*N" is an
 * `error`.  A level name with a '.' (a cinematic or picture) has no world
 * model and an empty entity string.
 */

/* Rooms: points in the same room are in each other's PVS and PHS; with no
 * room declared every point sees every other.  Rooms declared to hear each
 * other are in each other's PHS.  Returns the room number (from 0).
 * With rooms, a point outside every room sees nothing and is solid
 * (pointcontents), and a trace leaving its start point's room stops at the
 * room's boundary (ent = the world edict).  Rooms last until eng_quit. */
int eng_addRoom(const float mins[3], const float maxs[3]);
void eng_roomsHear(int a, int b);

#endif
