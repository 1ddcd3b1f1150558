/*
 * paths.cpp -- the trees files are looked for in.
 */
#include <stdio.h>
#include <string.h>

#include "cvars.h"
#include "paths.h"
#include "sys.h"
#include "tables.h"

/* module paths are built in 128 bytes */
static constexpr int PATH_SIZE = 128;

const char *gameDir(void)
{
    if (game && game->string && game->string[0])
        return game->string;
    return "baseq2";
}

/* load: the tree this library sits in, the parent of its game directory.
 * An engine started with its data somewhere else than basedir says
 * (Yamagi's -datadir, q2pro's libdir), has the proxy's own files there;
 * own_tree_told: that was said on the console. */
static char own_tree[PATH_SIZE];
static int own_tree_told;

void findOwnTree(void)
{
    own_tree[0] = 0;
    own_tree_told = 0;
    char path[PATH_SIZE];
    if (!sys_libraryPath(reinterpret_cast<const void *>(&findOwnTree), path, sizeof path))
        return;
    for (int up = 0; up < 2; up++) {
        char *slash = strrchr(path, '/');
        if (!slash)
            return;
        *slash = 0;
    }
    if (!path[0] || strcmp(path, cvarString(basedir)) == 0)
        return;
    memcpy(own_tree, path, strlen(path) + 1);
}

const char *fallbackTree(void)
{
    return own_tree[0] ? own_tree : nullptr;
}

void usingFallbackTree(void)
{
    if (own_tree_told || !own_tree[0])
        return;
    own_tree_told = 1;
    engine_import.dprintf("Sorvex: basedir \"%s\" lacks some of its files: using \"%s\", the tree this library is in\n",
                          cvarString(basedir), own_tree);
}

const char *writeTree(void)
{
    char dir[2 * PATH_SIZE];
    snprintf(dir, sizeof dir, "%s/%s", cvarString(basedir), gameDir());
    if (sys_isDirectory(dir) || !own_tree[0])
        return cvarString(basedir);
    snprintf(dir, sizeof dir, "%s/%s", own_tree, gameDir());
    if (!sys_isDirectory(dir))
        return cvarString(basedir);
    usingFallbackTree();
    return own_tree;
}

void resetPathState(void)
{
    own_tree[0] = 0;
    own_tree_told = 0;
}
