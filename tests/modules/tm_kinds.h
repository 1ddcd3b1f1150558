/*
 * tm_kinds.h -- the names of the bot messages, for the recording test
 * module's log and for the tests that read it back.
 *
 * The log names a message by its enumerator ("msg bot=1 SXM_READMODULE
 * <dir>"), so that an expectation reads as the message it means; a kind
 * outside the table is written "SXM_?<n>".
 */
#ifndef SORVEX_TESTS_TM_KINDS_H
#define SORVEX_TESTS_TM_KINDS_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sorvex_bot.h"

struct tm_kind_t {
    int kind;
    const char *name;
};

/* the enumerator and its own spelling, so that no name can drift from its number */
#define TM_KIND(k) {k, #k}
static constexpr tm_kind_t tm_kinds[] = {
    TM_KIND(SXM_THINK),      TM_KIND(SXM_CONNECT),          TM_KIND(SXM_DISCONNECT), TM_KIND(SXM_READMODULE),
    TM_KIND(SXM_WRITEMODULE), TM_KIND(SXM_READBOT),          TM_KIND(SXM_WRITEBOT),   TM_KIND(SXM_BEGIN),
    TM_KIND(SXM_PACKET),     TM_KIND(SXM_BPRINTF),          TM_KIND(SXM_CPRINTF),    TM_KIND(SXM_CENTERPRINTF),
    TM_KIND(SXM_SOUND),      TM_KIND(SXM_POSITIONEDSOUND),  TM_KIND(SXM_USERINFO),   TM_KIND(SXM_BOTINFO),
    TM_KIND(SXM_MODULEINFO), TM_KIND(SXM_TEAMINFO),         TM_KIND(SXM_LINK),       TM_KIND(SXM_UNLINK),
    TM_KIND(SXM_MOVETYPE),   TM_KIND(SXM_STATUSBAR),
};
#undef TM_KIND

constexpr int TM_KIND_COUNT = (int)(sizeof tm_kinds / sizeof tm_kinds[0]);

/* entry k holds kind k, for every kind from SXM_THINK to the last one */
constexpr bool tm_kindsInOrder(int i)
{
    return i == TM_KIND_COUNT || (tm_kinds[i].kind == i && tm_kindsInOrder(i + 1));
}
static_assert(TM_KIND_COUNT == SXM_STATUSBAR + 1, "a name for every bot message, SXM_THINK to SXM_STATUSBAR");
static_assert(tm_kindsInOrder(0), "the names stand in the order of their numbers");

/* the name of a kind; "SXM_?<n>" (in buf) for a kind outside the table */
static inline const char *tm_kindName(int kind, char *buf, size_t size)
{
    if (kind >= 0 && kind < TM_KIND_COUNT)
        return tm_kinds[kind].name;
    snprintf(buf, size, "SXM_?%d", kind);
    return buf;
}

/* the kind a name written by tm_kindName stands for; -1 for any other word */
static inline int tm_kindOf(const char *name)
{
    for (int i = 0; i < TM_KIND_COUNT; i++)
        if (strcmp(name, tm_kinds[i].name) == 0)
            return i;
    if (strncmp(name, "SXM_?", 5) == 0 && name[5]) {
        char *end;
        long n = strtol(name + 5, &end, 10);
        if (!*end)
            return (int)n;
    }
    return -1;
}

#endif
