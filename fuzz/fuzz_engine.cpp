/*
 * fuzz_engine.cpp -- the stub engine of the fuzz targets (fuzz_engine.h).
 */
#include "fuzz_engine.h"
#include "proxy.h"
#include "tables.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

// Stands in for the engine behind the proxy: fuzzEngineStart fills engine_import with the e_
// functions, which log prints, errors, message writes and live blocks in process-wide state that a
// target reads back through the fuzz accessors. Message writes become lines of text, so a target
// can compare a whole replay as a list of strings. e_error does not return: it jumps to fuzz_jump,
// so a target must call setjmp and then set fuzz_armed before any call that may end in an error.
// Console variables and their values carry over from one input to the next.
std::jmp_buf fuzz_jump;
volatile int fuzz_armed;

namespace {

std::string console_text;
std::string last_error;
std::vector<std::string> writes;
// Blocks handed out by e_TagMalloc and not yet freed; fuzzBlocks reports their number, so a target
// can detect a leak.
std::set<void *> blocks;
/* never destroyed: the variables live as long as the process */
std::map<std::string, cvar_t *> &cvars = *new std::map<std::string, cvar_t *>;

std::string vformat(const char *fmt, va_list ap)
{
    char buf[4096];
    // Cuts text beyond 4,095 characters; a null format gives an empty string.
    vsnprintf(buf, sizeof buf, fmt ? fmt : "", ap);
    return buf;
}

void e_dprintf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    console_text += vformat(fmt, ap);
    va_end(ap);
}

void e_bprintf(int, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    console_text += vformat(fmt, ap);
    va_end(ap);
}

void e_cprintf(edict_t *, int, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    console_text += vformat(fmt, ap);
    va_end(ap);
}

void e_centerprintf(edict_t *, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    console_text += vformat(fmt, ap);
    va_end(ap);
}

void e_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    last_error = vformat(fmt, ap);
    va_end(ap);
    // Unarmed, fuzz_jump may be unset or belong to a function that has already returned, so the
    // process aborts instead of jumping.
    if (!fuzz_armed) {
        fprintf(stderr, "error() called where no error may happen: %s\n", last_error.c_str());
        abort();
    }
    // One arming covers one error; a second needs a new setjmp and arming.
    fuzz_armed = 0;
    std::longjmp(fuzz_jump, 1);
}

void *e_TagMalloc(int size, int tag)
{
    if (size < 0 || tag != TAG_SORVEX)
        fuzzFail("TagMalloc(%d, %d)", size, tag);
    // A size of 0 still gets one byte, so each block has its own non-null address in the set.
    void *p = calloc(1, size ? (size_t)size : 1);
    if (!p)
        abort();
    blocks.insert(p);
    return p;
}

void e_TagFree(void *p)
{
    // erase returns 0 for an address not in the set, null included, so a double free is reported
    // before free sees it.
    if (!blocks.erase(p))
        fuzzFail("TagFree of a block that was not handed out or was freed already: %p", p);
    free(p);
}

void e_FreeTags(int)
{
    // The tag can be ignored because e_TagMalloc accepts only TAG_SORVEX.
    fuzzFreeAllBlocks();
}

cvar_t *e_cvar(const char *name, const char *value, int flags)
{
    // The value counts only when the variable is new; flags are added to those already set.
    cvar_t *v = fuzzCvar(name, value);
    if (v)
        v->flags |= flags;
    return v;
}

cvar_t *e_cvar_set(const char *name, const char *value)
{
    cvar_t *v = fuzzCvar(name, value);
    if (v) {
        free(v->string);
        // The cvar_t itself stays in place, so pointers held to the variable see the new value.
        v->string = strdup(value ? value : "");
        v->value = (float)atof(v->string);
    }
    return v;
}

void record(const std::string &w)
{
    writes.push_back(w);
}

std::string floatBits(float f)
{
    uint32_t u;
    // Comparing bits keeps NaNs comparable and tells -0 from 0; 1.0f becomes "3f800000".
    memcpy(&u, &f, sizeof u);
    char buf[16];
    snprintf(buf, sizeof buf, "%08x", u);
    return buf;
}

std::string vecBits(const float *v)
{
    if (!v)
        return "(null)";
    return floatBits(v[0]) + " " + floatBits(v[1]) + " " + floatBits(v[2]);
}

// These texts must match the ones model() and checkSend() build in fuzz_capture.cpp, which
// compares them exactly.
void e_WriteChar(int c) { record("char " + std::to_string(c)); }
void e_WriteByte(int c) { record("byte " + std::to_string(c)); }
void e_WriteShort(int c) { record("short " + std::to_string(c)); }
void e_WriteLong(int c) { record("long " + std::to_string(c)); }
void e_WriteFloat(float f) { record("float " + floatBits(f)); }
void e_WriteString(const char *s) { record(std::string("string ") + (s ? s : "(null)")); }
void e_WritePosition(vec3_t v) { record("pos " + vecBits(v)); }
void e_WriteDir(vec3_t v) { record("dir " + vecBits(v)); }
void e_WriteAngle(float f) { record("angle " + floatBits(f)); }
void e_multicast(vec3_t, multicast_t to) { record("multicast " + std::to_string((int)to)); }
void e_unicast(edict_t *, qboolean r) { record("unicast " + std::to_string((int)r)); }

int e_argc(void) { return 0; }
// Cleared on each call because the caller gets a writable pointer.
char *e_argv(int) { static char empty[1]; empty[0] = 0; return empty; }
char *e_args(void) { static char empty[1]; empty[0] = 0; return empty; }
void e_AddCommandString(const char *) {}
void e_configstring(int, const char *) {}

} // namespace

std::string &fuzzConsole(void) { return console_text; }
std::string &fuzzLastError(void) { return last_error; }
std::vector<std::string> &fuzzWrites(void) { return writes; }
size_t fuzzBlocks(void) { return blocks.size(); }

void fuzzFreeAllBlocks(void)
{
    for (void *p : blocks)
        free(p);
    blocks.clear();
}

cvar_t *fuzzCvar(const char *name, const char *value)
{
    if (!name)
        return nullptr;
    auto it = cvars.find(name);
    if (it != cvars.end())
        return it->second;
    cvar_t *v = static_cast<cvar_t *>(calloc(1, sizeof(cvar_t)));
    v->name = strdup(name);
    v->string = strdup(value ? value : "");
    v->value = (float)atof(v->string);
    cvars[name] = v;
    return v;
}

std::string fuzzTempDir(const char *name)
{
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/sorvex-fuzz-" + name + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        fuzzFail("cannot make a directory like %s", tmpl.c_str());
    return buf.data();
}

void fuzzFail(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "FUZZ PROPERTY BROKEN: ");
    vfprintf(stderr, fmt, ap);
    fprintf(stderr, "\n");
    va_end(ap);
    abort();
}

void fuzzEngineStart(void)
{
    // Comes before the table is filled, so nothing it resets can undo the assignments below.
    resetModuleState();
    fuzz_armed = 0;

    game_import_t &gi = engine_import;
    gi.bprintf = e_bprintf;
    gi.dprintf = e_dprintf;
    gi.cprintf = e_cprintf;
    gi.centerprintf = e_centerprintf;
    gi.error = e_error;
    gi.configstring = e_configstring;
    gi.WriteChar = e_WriteChar;
    gi.WriteByte = e_WriteByte;
    gi.WriteShort = e_WriteShort;
    gi.WriteLong = e_WriteLong;
    gi.WriteFloat = e_WriteFloat;
    gi.WriteString = e_WriteString;
    gi.WritePosition = e_WritePosition;
    gi.WriteDir = e_WriteDir;
    gi.WriteAngle = e_WriteAngle;
    gi.multicast = e_multicast;
    gi.unicast = e_unicast;
    gi.TagMalloc = e_TagMalloc;
    gi.TagFree = e_TagFree;
    gi.FreeTags = e_FreeTags;
    gi.cvar = e_cvar;
    gi.cvar_set = e_cvar_set;
    gi.cvar_forceset = e_cvar_set;
    gi.argc = e_argc;
    gi.argv = e_argv;
    gi.args = e_args;
    gi.AddCommandString = e_AddCommandString;

    console_text.clear();
    last_error.clear();
    writes.clear();
}
