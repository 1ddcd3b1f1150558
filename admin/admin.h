/*
 * admin.h -- command dispatch and the command set.
 */
#ifndef SORVEX_ADMIN_H
#define SORVEX_ADMIN_H

#include "quake2.h"

/* load: the player who holds the bot admin role, until his client leaves */
extern edict_t *bot_admin;
/* game: the bots @fill keeps (carried across a loaded game) */
extern int fill_target;
/* level: the game is paused (@pause) */
extern int paused;

/* the player ent leaves: the bot admin role goes with him */
void dropBotAdmin(edict_t *ent);
/* the listen server's own player holds it from the start */
void grantBotAdmin(edict_t *ent);
void dispatchServerCommand(void);
void dispatchClientCommand(edict_t *ent);
int dispatchAdminCommand(edict_t *ent);
/* dispatch.cpp's own state */
void resetDispatchState(void);

/* the conventions of the @ commands: argument base and count */
int cmdBase(const edict_t *ent);
int cmdCount(const edict_t *ent);
const char *cmdChannel(const edict_t *ent); /* "sv" or "cmd" */
/* at the end of every frame: what waits for each client, within his
 * frame's share; a new frame's share starts after it */
void sendWaitingReplies(void);
/* slot c has a new occupant: nothing of the old one's waits */
void clearReplies(int c);
/* the rate the engine gives a client of this userinfo (bytes a second) */
int replyRate(const char *userinfo);
/* the replies' own state; it registers their pacing (reply.h) */
void resetReplyState(void);

/* roster commands */
void cmd_select(edict_t *ent);
void cmd_next(edict_t *ent);
void cmd_prev(edict_t *ent);
void cmd_new(edict_t *ent);
void cmd_add(edict_t *ent);
void cmd_fill(edict_t *ent);
void cmd_remove(edict_t *ent);
void cmd_clear(edict_t *ent);
void removeOneBot(edict_t *ent, const char *name);
/* roster.cpp's own state */
void resetRosterState(void);

/* info commands */
void cmd_uset(edict_t *ent);
void cmd_uclr(edict_t *ent);
void cmd_bset(edict_t *ent);
void cmd_bclr(edict_t *ent);
void cmd_mset(edict_t *ent);
void cmd_tset(edict_t *ent);
void cmd_sset(edict_t *ent);
void cmd_load(edict_t *ent);
void cmd_save(edict_t *ent);

/* version, @cmd and pause */
void cmd_version(edict_t *ent);
void cmd_cmd(edict_t *ent);
void cmd_pause(edict_t *ent);
void togglePause(edict_t *ent);
/* the game is paused as ent enters it: he sees the pause, frozen */
void freezePlayer(edict_t *ent);
void pauseMainMenu(edict_t *ent);
/* control.cpp's own state */
void resetControlState(void);

/* player commands */
void cmd_bots(edict_t *ent);
void cmd_bot(edict_t *ent);
void cmd_be(edict_t *ent);
void cmd_guide(edict_t *ent);
void cmd_do(edict_t *ent);
void cmd_do_team(edict_t *ent);
void cmd_sorvex(edict_t *ent);
void botModeSay(edict_t *ent);

/* ---- helpers shared by the command handlers ---- */

/* engine argv(n), never null */
const char *cmdArgv(int n);
/* Command words: equal without regard to letter case (ASCII). */
int cmdWordEquals(const char *a, const char *b);
/* Reads a decimal integer at the start of s (leading blanks, an optional
 * sign, digits; text after the digits is ignored), clamped to the int
 * range.  Returns 1 when a number was read; otherwise 0 with *value 0. */
int cmdInteger(const char *s, int *value);
/* findBot, with the number form read clamped to the int range so that a
 * huge number can never wrap around onto a real bot number. */
int cmdFindBot(const char *s);
/* integer value of a console variable, 0 when it is not registered */
int cmdCvarInt(const cvar_t *var);
/* equal strings, compared in a time that does not depend on where they differ */
int cmdSecretEquals(const char *given, const char *secret);

#endif
