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
/* Shut the running game down as `quit` does (clients get "Server quit" and
 * a disconnect, the game's Shutdown), unload it, and drop all engine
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
/* The engine's table of the 44 services (valid from eng_init to eng_quit;
 * DebugGraph null from the first game load on a dedicated server); for
 * tests that drive game or proxy routines directly.  GetGameAPI is handed
 * a temporary copy of it. */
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

/* Console commands the engine itself knows: set, map, gamemap, load,
 * killserver, exec <file> (under <basedir>/<gamedir>, then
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
 * The server runs through the states of eng_serverState(): dead (no game),
 * loading (inside a level load: configstrings reach no client), game (a
 * normal level), pic (a level named with a '.': a picture or cinematic;
 * no client enters it and client commands do not reach the game).
 *
 * map (a new game): every client gets "Server restarted" and a reconnect,
 * and its slot is free; the running game's Shutdown, the library
 * unloaded, latched variables applied, the library loaded again
 * (<basedir>/<game or baseq2>/<libname>, else <basedir>/baseq2/<libname>),
 * GetGameAPI, Init, then the level as for gamemap.  The clients come back
 * by themselves: ClientConnect and ClientUserinfoChanged in the
 * ENG_RECONNECT_DELAY-th frame after the map, ClientBegin ENG_BEGIN_DELAY
 * frames after that (unless held: eng_hold).  No ClientDisconnect.
 * gamemap (the next level of the running game; a new game first when none
 * runs): when a normal level runs, its WriteLevel
 * ("<basedir>/<gamedir>/save/current/<old level>.sav", the client edicts
 * marked not in use meanwhile); clients in the game go back to connected;
 * state loading, configstrings cleared, SpawnEntities, two RunFrames,
 * state game (or pic).  Each connected client then asks to begin
 * ENG_BEGIN_DELAY frames later (ClientBegin), unless held.
 * On a listen server (dedicated 0) map and gamemap end with the game's
 * WriteGame("<...>/save/current/game.ssv", autosave 1).
 * load <level> (a saved game): a new game as for map, then the game's
 * ReadGame("<basedir>/<gamedir>/save/current/game.ssv"), SpawnEntities,
 * two RunFrames, ReadLevel("<...>/save/current/<level>.sav").
 * killserver: every client gets "Server was killed." and a disconnect; the
 * game's Shutdown and the library unloaded; no ClientDisconnect.
 * exec refuses absolute paths and paths through "..".  `set` obeys
 * CVAR_NOSET ("%s is write protected.") and CVAR_LATCH ("%s will be changed
 * for next game."; while no game runs a latched variable changes at once);
 * "+set" on the command line and cvar_forceset obey neither.
 *
 * `error` (from the game, or what the engine finds wrong in a call of the
 * game): "Error: <text>" on the console, every client gets "Server
 * crashed: <text>" and is gone (no ClientDisconnect), the game's Shutdown
 * runs while the failing call is still on the stack, the library is
 * unloaded, and only then the call unwinds.  An `error` during that
 * Shutdown ends the process ("recursive error", exit status 1), as real
 * engines do.  An `error` inside GetGameAPI leaves the library loaded
 * (the engine had no table to shut down); loading a game again while it
 * is loaded ends the process as well.
 *
 * dedicated 1 (a dedicated server; "+set dedicated 1"): the import table's
 * DebugGraph is null and chat reaches the console; dedicated 0: a listen
 * server. */

/* server states (eng_serverState) */
enum { ENG_SS_DEAD, ENG_SS_LOADING, ENG_SS_GAME, ENG_SS_PIC };
int eng_serverState(void);
/* frames between a map and the clients' reconnect, and between a client's
 * (re)connect or a level change and its ClientBegin */
constexpr int ENG_RECONNECT_DELAY = 2;
constexpr int ENG_BEGIN_DELAY = 2;

/* ---- scripted human clients ---- */

/* client states (eng_clientState) */
enum { ENG_CS_FREE, ENG_CS_CONNECTED, ENG_CS_SPAWNED };

/* Connect a client into the lowest slot the engine holds free (a slot a bot
 * plays in is free for the engine; a slot whose client is reconnecting is
 * kept for it).  The engine adds the key "ip" (10.0.0.<slot+1>:27901) to a
 * writable 512-byte copy of the userinfo and calls the game's
 * ClientConnect with it; when accepted, ClientUserinfoChanged with what
 * ClientConnect left.  Returns the client number, or -1 when the server is
 * full or the game refused (then eng_rejectMessage() holds "rejmsg" and
 * the console "Connection refused: <rejmsg>").  The client stays connected
 * until eng_begin.
 *
 * What reaches whom: bprintf and unreliable messages only clients in the
 * game; prints, centre prints, reliable unicasts and reliable multicasts
 * connected clients too.  A client's reliable stream holds 1,384 bytes a
 * frame (prints: text + 3, centre prints: text + 2, messages: their writes,
 * configstring changes: text + 4); more, and the console shows
 * "SZ_GetSpace: overflow", that frame's reliable messages are lost, and at
 * the end of the frame everybody reads "<name> overflowed" and the client
 * is dropped (ClientDisconnect when it was in the game). */
int eng_connect(const char *userinfo);
const char *eng_rejectMessage(void);
/* The client asks to begin now: the game's ClientBegin (in a normal level
 * only).  A client reconnecting after a map connects first. */
void eng_begin(int c);
/* Hold (on 1) a client in the sign-on: it stays connected, not in the game,
 * across level changes until eng_begin or eng_hold(c, 0). */
void eng_hold(int c, int on);
/* eng_connect and eng_begin together; -1 when refused. */
int eng_join(const char *userinfo);
/* A client command line, split into words as the engine does.  Works for a
 * connected client too (a client signing on may send commands).  The
 * engine's own commands (new, configstrings, baselines, begin, nextserver,
 * disconnect, info, download, nextdl) never reach the game; the rest
 * reaches ClientCommand only while a normal level runs. */
void eng_clientCommand(int c, const char *line);
/* The movement command the client sends from now on, once every frame
 * (ClientThink only while the client is in the game). */
void eng_move(int c, const usercmd_t *cmd);
/* Stop sending movement commands. */
void eng_stop(int c);
/* A userinfo change: the game's ClientUserinfoChanged. */
void eng_userinfo(int c, const char *userinfo);
/* The client leaves ("disconnect"): ClientDisconnect only when it was in
 * the game; a connected client just goes. */
void eng_disconnect(int c);
/* The client stops answering and times out: everybody reads "<name> timed
 * out"; ClientDisconnect only when it was in the game, so a client that
 * times out while connecting or signing on to a new level just vanishes.
 * A client waiting to reconnect never comes back. */
void eng_timeout(int c);
/* The engine's own view of a slot: ENG_CS_FREE, ENG_CS_CONNECTED (signing
 * on, or connected between levels), ENG_CS_SPAWNED (in the game). */
int eng_clientState(int c);
/* 1 while the slot's client waits to reconnect after a map */
int eng_clientReconnecting(int c);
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
 * null start or end, `error` called outside every call into the game, a
 * configstring (outside the status bar) or an index name of 64 characters
 * or more (refused), a call through the import table GetGameAPI was handed
 * after GetGameAPI returned (the table is a temporary of the engine's: the
 * game must copy it; recorded once per game), and what ends the process
 * (a recursive `error`, a second load with the library still loaded). */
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
 * else, for the names starting with "q2dm" or "base", a built-in arena (worldspawn,
 * four info_player_deathmatch, an item_health, a func_door with model
 * "*1").  Any other level without a file does not exist: loading it is
 * the engine's `error` "Couldn't load maps/<name>.bsp", raised after the
 * old map is gone, so that a multicast to a PVS or PHS and a sound during
 * the shutdown that follows are an `error` again, which ends the process
 * (as a real engine's collision map fails on the missing map).  A map file declares its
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
 * Areas: room r is area r + 1, a point outside every room area 0 (with no
 * rooms every point is in area 1); an edict's areanum is set when it is
 * linked.  Rooms that hear each other are connected areas; an area portal
 * joins two rooms and is closed at every level start until the game opens
 * it (SetAreaPortalState): a closed portal between two rooms disconnects
 * them (AreasConnected) and stops sight and hearing between them (inPVS,
 * inPHS, multicasts).  SetAreaPortalState of a portal that does not exist
 * and AreasConnected of an area that does not exist are an `error`.
 * With rooms, a point outside every room sees nothing and is solid
 * (pointcontents), and a trace leaving its start point's room stops at the
 * room's boundary (ent = the world edict).  Rooms last until eng_quit. */
int eng_addRoom(const float mins[3], const float maxs[3]);
void eng_roomsHear(int a, int b);
/* a portal between rooms a and b; returns its number (from 1), -1 for bad
 * rooms */
int eng_addPortal(int a, int b);
int eng_portalOpen(int portal);

/* ---- scenarios: what the players did ----
 *
 * After every frame the engine notes, for each client edict the game has
 * in use (humans and bots alike), the player's name (from his
 * configstring), a death when his movement type turns dead and a pickup
 * when his pickup string (status number 8) turns to a new item: that
 * configstring's text.  Kept by name from eng_init on. */
struct eng_player_t {
    int slot;
    std::string name;
    float origin[3];
    int health;      /* status number 1 */
    int frags;       /* status number 14 */
    int deaths;
    bool dead;
    bool human;      /* an engine client (else a bot of the game) */
    std::vector<std::string> pickups;
};
std::vector<eng_player_t> eng_players(void);
/* one line per player: "player <slot> <name> (human|bot): at x y z,
 * health h, frags f, deaths d[, dead], picked up: <items>|nothing" */
std::string eng_report(void);
/* Checks an expectation: 1 met, 0 not met, -1 not an expectation; `why`
 * (may be null) tells what was found instead, or the usage.
 *   at NAME X Y Z R         NAME is within R units of the point
 *   frags|deaths|health NAME OP N   OP one of == != < <= > >=
 *   picked NAME ITEM        NAME picked up ITEM (its pickup name, any case)
 *   said NAME TEXT          "NAME: TEXT" was said (console or any client)
 *   ingame NAME             NAME is in the game
 *   console TEXT / noconsole TEXT   the console shows TEXT / does not */
int eng_expect(const char *line, std::string *why);

#endif
