/*
 * frame.h -- the frame and level state: where the game is in its frames
 * and levels.  The frame loop and the level entries (proxy/lifecycle.cpp,
 * proxy/hooks.cpp) write it; every other part only reads it.
 */
#ifndef SORVEX_FRAME_H
#define SORVEX_FRAME_H

extern unsigned int framenum; /* load: frames run since the load */
extern int level_wait;        /* level: frames until the level serves bots; -1: it never does */
extern int intermission;      /* level: every human in the game sees the intermission */
extern char *bot_entstring;   /* level: the level's entity string (TAG_SORVEX) for SXM_BEGIN */
extern int game_shutdown;     /* load: the game's Shutdown has begun */

/* the game frames run since the level started or was read from a saved
 * game: the level's own clock, as the game counts level.time */
unsigned int levelFrames(void);
/* the level's clock starts again (a new level, a level read) */
void startLevelClock(void);
/* one game frame has run on the level */
void countLevelFrame(void);
/* the frame state's own state */
void resetFrameState(void);

#endif
