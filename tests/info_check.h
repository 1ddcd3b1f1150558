/*
 * info_check.h -- the rules of an info string as infoSetValue writes it,
 * checked from outside: the hostile tests check every string the proxy
 * keeps after each command, the fuzz targets after each operation.
 */
#ifndef SORVEX_TESTS_INFO_CHECK_H
#define SORVEX_TESTS_INFO_CHECK_H

#include <cstring>
#include <set>
#include <string>

#include "quake2.h"

/* "" when s keeps every rule, else what is broken: terminated within
 * MAX_INFO_STRING, empty or "\key\value" pairs, no empty value, keys and
 * values under 64 characters of printable ASCII without '"', no ';' in a
 * key, no key twice */
inline std::string infoStringFault(const char *s)
{
    size_t len = strnlen(s, MAX_INFO_STRING);
    if (len >= MAX_INFO_STRING)
        return "longer than 511 characters";
    if (len == 0)
        return "";
    if (s[0] != '\\')
        return "does not start with a backslash";
    std::set<std::string> keys;
    const char *p = s + 1;
    for (;;) {
        const char *kend = strchr(p, '\\');
        if (!kend)
            return "a key without a value";
        std::string key(p, (size_t)(kend - p));
        const char *v = kend + 1;
        const char *vend = strchr(v, '\\');
        std::string value(v, vend ? (size_t)(vend - v) : strlen(v));
        if (value.empty())
            return "empty value of key \"" + key + "\"";
        if (key.size() > 63 || value.size() > 63)
            return "key or value of 64 characters or more: \"" + key + "\"";
        for (unsigned char c : key + value)
            if (c < 32 || c > 126 || c == '"')
                return "a character that may not be stored in \"" + key + "\"";
        if (key.find(';') != std::string::npos)
            return "a semicolon in the key \"" + key + "\"";
        if (!keys.insert(key).second)
            return "the key \"" + key + "\" twice";
        if (!vend)
            return "";
        p = vend + 1;
    }
}

#endif
