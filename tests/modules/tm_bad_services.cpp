/*
 * tm_bad_services.cpp -- a test bot module that calls the proxy's services
 * with everything a careless module may hand them: null texts, null and
 * stray entity pointers, out-of-range configstring indices and entity
 * numbers, null movements and commands, bad info types, null keys and
 * values, null blocks to free.
 *
 * On its first SXM_THINK it runs every call once and appends one line per
 * call with the result to the file named by TM_BAD_LOG ("done" at the end).
 * With the botinfo key tm_error set to "null" it calls api_error with a null
 * format instead, which ends the game.
 */
#include <math.h>

#define TM_LOG_ENV "TM_BAD_LOG"
#include "tm_common.h"

static int done;

static const char *text(const char *s)
{
    return s ? s : "(null)";
}

static void abuse(void)
{
    module_t *md = ex.moduledata;
    char *edicts = (char *)md->edicts;
    /* pointers that are no entity of the game */
    edict_t *past = (edict_t *)(edicts + (size_t)md->edict_size * (size_t)md->max_edicts);
    edict_t *far = (edict_t *)(edicts + (size_t)md->edict_size * 5000);
    edict_t *misaligned = (edict_t *)(edicts + md->edict_size + 1);
    edict_t *before = (edict_t *)(edicts - md->edict_size);
    int local = 0;
    edict_t *stack = (edict_t *)&local;
    edict_t *world = md->edicts;

    bi.api_dprintf(nullptr);
    record("dprintf(null) returned");
    record("mprintf(self, null)=%d", bi.api_mprintf(MPRINT_SELF, nullptr));
    record("mprintf(-1)=%d", bi.api_mprintf(-1, "x"));
    record("mprintf(4096)=%d", bi.api_mprintf(4096, "x"));
    record("mprintf(-2147483648)=%d", bi.api_mprintf(-2147483647 - 1, "x"));

    static const int indices[] = {-1, 2080, 2147483647, -2147483647 - 1, 0, 2079};
    for (int i : indices)
        record("configstring(%d)=%s", i, bi.api_configstring(i) ? "set" : "null");

    static const int entnums[] = {-1, 1024, 5000, -2147483647 - 1, 2147483647, 0, 1023};
    for (int n : entnums)
        record("entvalue(%d)=%d", n, bi.api_entvalue(n));

    struct {
        const char *name;
        edict_t *e;
    } ents[] = {{"null", nullptr}, {"past", past}, {"far", far},   {"misaligned", misaligned},
                {"before", before}, {"stack", stack}, {"world", world}};
    for (const auto &e : ents) {
        record("lightlevel(%s)=%d", e.name, bi.api_lightlevel(e.e));
        record("islinked(%s)=%d", e.name, bi.api_islinked(e.e));
        record("samemodule(%s)=%d", e.name, bi.api_samemodule(e.e));
    }

    vec3_t v = {0, 0, 0}, mins = {-16, -16, -24}, maxs = {16, 16, 32};
    trace_t tr = bi.api_trace(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    record("trace(null)=%g", tr.fraction);
    tr = bi.api_trace(v, nullptr, nullptr, nullptr, nullptr, 0);
    record("trace(no end)=%g", tr.fraction);
    record("pointcontents(null)=%d", bi.api_pointcontents(nullptr));
    record("inPVS(null)=%d", bi.api_inPVS(nullptr, v));
    record("inPHS(null)=%d", bi.api_inPHS(v, nullptr));
    record("BoxEdicts(null)=%d", bi.api_BoxEdicts(nullptr, nullptr, nullptr, 10, 1));
    record("BoxEdicts(no list)=%d", bi.api_BoxEdicts(mins, maxs, nullptr, 10, 1));

    record("TagMalloc(-1)=%s", bi.api_TagMalloc(-1) ? "block" : "null");
    bi.api_TagFree(nullptr);
    record("TagFree(null) returned");

    float value = 7;
    const char *got = bi.api_info_get(99, "name", &value);
    record("info_get(99)=\"%s\" %g", text(got), value);
    value = 7;
    got = bi.api_info_get(INFO_USER, nullptr, &value);
    record("info_get(null key)=\"%s\" %g", text(got), value);
    got = bi.api_info_get(INFO_USER, "skin", nullptr);
    record("info_get(skin, no value)=\"%s\"", text(got));

    bi.api_info_set(INFO_USER, nullptr, "x");
    bi.api_info_set(INFO_USER, "skin", nullptr);
    bi.api_info_set(INFO_BOT, nullptr, nullptr);
    bi.api_info_set(99, "k", "v");
    bi.api_info_set(INFO_SERVER, "mapname", "evil");
    bi.api_info_set(INFO_BOT, "client", "7");
    bi.api_info_set(INFO_BOT, "ping", "999");
    bi.api_info_set(INFO_BOT, "team", "");
    bi.api_info_set(INFO_BOT, "team", "\xff\x80");
    bi.api_info_set(INFO_USER, "skin", "\x81");
    /* api_info_get hands out one buffer: each value is copied at once */
    char values[5][64];
    const int types[5] = {INFO_USER, INFO_BOT, INFO_BOT, INFO_BOT, INFO_SERVER};
    const char *const keys[5] = {"skin", "client", "ping", "team", "mapname"};
    for (int i = 0; i < 5; i++)
        snprintf(values[i], sizeof values[i], "%s", text(bi.api_info_get(types[i], keys[i], nullptr)));
    record("after info_set: skin=%s client=%s ping=%s team=%s map=%s", values[0], values[1], values[2], values[3],
           values[4]);

    record("argc=%d argv(-1)=\"%s\" argv(1000)=\"%s\" args=\"%s\"", bi.api_argc(), text(bi.api_argv(-1)),
           text(bi.api_argv(1000)), text(bi.api_args()));

    bi.api_ClientThink(nullptr);
    bi.api_ClientCommand(nullptr);
    bi.api_DebugGraph(NAN, -1);
    record("null move and command returned");

    /* texts longer than every buffer they pass through */
    static char huge[5000];
    memset(huge, 'h', sizeof huge - 1);
    bi.api_ClientCommand(huge);
    record("mprintf(self, huge)=%d", bi.api_mprintf(MPRINT_SELF, "%s", huge));
    record("done");
}

static void BotMessage(int kind, intptr_t data)
{
    if (kind != SXM_THINK || done)
        return;
    done = 1;
    const char *mode = bi.api_info_get(INFO_BOT, "tm_error", nullptr);
    if (mode && !strcmp(mode, "null")) {
        record("error(null)");
        bi.api_error(nullptr);
        record("error returned");
        return;
    }
    abuse();
}

extern "C" TM_EXPORT bot_export_t *GetBotAPI(bot_import_t *import)
{
    bi = *import;
    done = 0;
    return tm_messageOnlyExport(BotMessage);
}
