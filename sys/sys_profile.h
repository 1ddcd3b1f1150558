/*
 * sys_profile.h -- the rule both profile-file layers apply before they
 * write: a section, key or value that would read back as other lines (a
 * line break, a ']' closing the section name, a key that holds '=' or reads
 * as a section header or a comment) is refused.
 */
#ifndef SORVEX_SYS_PROFILE_H
#define SORVEX_SYS_PROFILE_H

#include <string.h>

static inline int sys_profileHasLineBreak(const char *s)
{
    return s && (strchr(s, '\n') || strchr(s, '\r'));
}

/* 1 when key=value can be written into the section; key and value may be
 * null (removing a section or a key) */
static inline int sys_profileWritable(const char *section, const char *key, const char *value)
{
    if (!section || !section[0])
        return 0;
    if (sys_profileHasLineBreak(section) || strchr(section, ']') || sys_profileHasLineBreak(key) ||
        sys_profileHasLineBreak(value))
        return 0;
    if (key) {
        const char *k = key;
        while (*k == ' ' || *k == '\t' || *k == '\v' || *k == '\f')
            k++;
        if (!*k || strchr(key, '=') || *k == '[' || *k == ';' || (k[0] == '/' && k[1] == '/'))
            return 0;
    }
    return 1;
}

#endif
