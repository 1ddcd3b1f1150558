/*
 * fuzz_engine.h -- the smallest engine the proxy's routines need under a
 * fuzz target: the services they call, recording what they were given.
 *
 * `error` never returns: it longjmps to the jump point of fuzzGuard, or
 * aborts the run when no jump point is set (an `error` nobody expected is a
 * finding).  Tagged memory is tracked: a TagFree of a block that was not
 * handed out, or was freed already, aborts.
 */
#ifndef SORVEX_FUZZ_ENGINE_H
#define SORVEX_FUZZ_ENGINE_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "info_check.h" /* infoStringFault */

/* fill engine_import with the stubs and zero the proxy's module-wide state */
void fuzzEngineStart(void);

/* everything dprintf, cprintf and bprintf printed since the last clear */
std::string &fuzzConsole(void);
/* the message of the last `error`, "" when none */
std::string &fuzzLastError(void);
/* writes the engine received, in order: "byte 200", "string (null)", ... */
std::vector<std::string> &fuzzWrites(void);
/* tagged blocks held right now */
size_t fuzzBlocks(void);
/* free every block still held (the end of a game) */
void fuzzFreeAllBlocks(void);
/* console variable, created with value "" when missing */
cvar_t *fuzzCvar(const char *name, const char *value);

/* a new private directory under $TMPDIR (or /tmp), for files of a target */
std::string fuzzTempDir(const char *name);

/* abort the run with a message: a property of the target does not hold */
[[noreturn]] void fuzzFail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#define FUZZ_CHECK(cond, ...)                                                                                       \
    do {                                                                                                            \
        if (!(cond))                                                                                                \
            fuzzFail(__VA_ARGS__);                                                                                  \
    } while (0)

/* The jump point of `error`.  Use only as
 *     if (setjmp(fuzz_jump) == 0) { fuzz_armed = 1; ...; } fuzz_armed = 0;
 * in a frame that holds nothing with a destructor across the call. */
extern std::jmp_buf fuzz_jump;
extern volatile int fuzz_armed;


/* A cursor over the fuzzer's input. */
struct FuzzInput {
    const uint8_t *data;
    size_t size;
    size_t pos;
    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= (uint32_t)byte() << (8 * i);
        return v;
    }
    /* n bytes (fewer at the end of the input) as text, NULs taken as 'x' */
    std::string text(size_t n)
    {
        std::string s;
        while (n-- && more()) {
            char c = (char)byte();
            s += c ? c : 'x';
        }
        return s;
    }
};

#endif
