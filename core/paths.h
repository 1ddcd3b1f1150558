/*
 * paths.h -- the trees and the game directory files are looked for in.
 */
#ifndef SORVEX_PATHS_H
#define SORVEX_PATHS_H

/* the game directory: game, or "baseq2" when it is empty */
const char *gameDir(void);

/* Files are looked for under basedir first, then under the tree this
 * library sits in (the parent of its game directory), which an engine
 * started with its data elsewhere (Yamagi's -datadir, q2pro's libdir) has
 * apart from basedir: null when there is no other tree. */
const char *fallbackTree(void);
/* a file was found under the other tree: said once on the console */
void usingFallbackTree(void);
/* the tree whose game directory receives what the proxy writes: basedir,
 * unless only the other tree has the game directory */
const char *writeTree(void);
/* at load, once basedir is registered: the tree this library sits in */
void findOwnTree(void);
/* the trees' own state */
void resetPathState(void);

#endif
