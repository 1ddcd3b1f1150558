/*
 * frame.cpp -- the frame and level state.
 */
#include "frame.h"

unsigned int framenum;
int level_wait;
int intermission;
char *bot_entstring;
int game_shutdown;
/* level: the game frames run since the level started, or since it was read */
static unsigned int level_frames;

unsigned int levelFrames(void)
{
    return level_frames;
}

void startLevelClock(void)
{
    level_frames = 0;
}

void countLevelFrame(void)
{
    level_frames++;
}

void resetFrameState(void)
{
    framenum = 0;
    level_frames = 0;
    level_wait = 0;
    intermission = 0;
    /* an earlier load's engine memory is not ours to free */
    bot_entstring = nullptr;
    game_shutdown = 0;
}
