/*
 * args.cpp -- the command line override.
 */
#include <string.h>

#include "args.h"
#include "tables.h"

// While this is set, the proxy_ readers answer from the fake_ buffers, otherwise from
// engine_import; endArgOverride clears this flag alone, so old words stay until overwritten.
int fake_active;
int fake_argc;
char fake_argv[FAKE_MAX_ARGS][128];
char fake_args[1024];

void resetArgState(void)
{
    fake_active = 0;
    fake_argc = 0;
    memset(fake_argv, 0, sizeof fake_argv);
    memset(fake_args, 0, sizeof fake_args);
}

/* src cut to size - 1 characters */
static void copyWord(char *dest, size_t size, const char *src)
{
    size_t len = strlen(src);
    // A 130-character word for a 128-byte slot keeps its first 127, leaving the last byte for the
    // zero.
    if (len > size - 1)
        len = size - 1;
    memcpy(dest, src, len);
    dest[len] = 0;
}

void startArgOverride(const char *command, const char *args)
{
    fake_active = 1;
    copyWord(fake_args, sizeof fake_args, args);
    copyWord(fake_argv[0], sizeof fake_argv[0], command);
    // Slot 0 alone is rewritten here; words left from an earlier line stay hidden because
    // proxy_argv checks n against this count.
    fake_argc = 1;
}

int addArgWord(const char *word)
{
    if (fake_argc >= FAKE_MAX_ARGS)
        return 0;
    copyWord(fake_argv[fake_argc], sizeof fake_argv[0], word);
    fake_argc++;
    return 1;
}

void endArgOverride(void)
{
    fake_active = 0;
}

int proxy_argc(void)
{
    if (fake_active) {
        if (fake_argc < 0)
            return 0;
        return fake_argc > FAKE_MAX_ARGS ? FAKE_MAX_ARGS : fake_argc;
    }
    return engine_import.argc();
}

char *proxy_argv(int n)
{
    static char empty[1]; /* call: the empty word handed out */
    if (fake_active) {
        if (n >= 0 && n < fake_argc && n < FAKE_MAX_ARGS)
            return fake_argv[n];
        // The caller gets a writable pointer, so whatever it stored there earlier is wiped before
        // the next use.
        empty[0] = 0;
        return empty;
    }
    return engine_import.argv(n);
}

char *proxy_args(void)
{
    if (fake_active)
        return fake_args;
    return engine_import.args();
}
