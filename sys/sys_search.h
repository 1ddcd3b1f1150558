/*
 * sys_search.h -- what the walk of a search list (sys_search.cpp, the same
 * on every platform) asks of the platform layer: looking for the file in
 * one directory of the list.
 */
#ifndef SORVEX_SYS_SEARCH_H
#define SORVEX_SYS_SEARCH_H

#include <stddef.h>

/* Look for name in the directory of the dirlen characters at dir (not
 * NUL-terminated), adding ext (with its dot) when the name has none, as
 * sys_searchPath says.  Writes the full path with '/' separators into out
 * and returns its length when a file (not a directory) of that path exists
 * and the path fits in outsize - 1 characters; 0 otherwise, when out may
 * hold anything. */
int sys_searchDirectory(const char *dir, size_t dirlen, const char *name, const char *ext, char *out,
                        int outsize);

#endif
