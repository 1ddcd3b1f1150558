/*
 * sys_search.cpp -- sys_searchPath on every platform: the list is split
 * here and each of its directories tried in turn by the platform layer
 * (sys_search.h).
 */
#include <string.h>

#include "sys.h"
#include "sys_search.h"

int sys_searchPath(const char *dirlist, const char *name, const char *ext, char *out, int outsize)
{
    if (!out || outsize <= 0)
        return 0;
    out[0] = 0;
    if (!dirlist || !name || !name[0])
        return 0;

    /* empty entries (";;", a ';' at either end) name no directory */
    const char *p = dirlist;
    for (;;) {
        const char *end = strchr(p, ';');
        size_t dirlen = end ? (size_t)(end - p) : strlen(p);
        if (dirlen > 0) {
            int n = sys_searchDirectory(p, dirlen, name, ext, out, outsize);
            if (n > 0)
                return n;
        }
        if (!end)
            break;
        p = end + 1;
    }
    out[0] = 0;
    return 0;
}
