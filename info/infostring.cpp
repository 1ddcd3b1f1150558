/*
 * infostring.cpp -- info strings (\key\value pairs in 512 bytes), the
 * bounded formatter, the token parser and two small helpers.
 *
 * Everything here works in place on fixed buffers and allocates nothing.
 * Problems are console lines through the engine's dprintf; no routine
 * returns a status.  Null texts from a caller count as empty texts.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "info.h"
#include "tables.h"

/* call: the results handed out, each valid until a later call overwrites it */

/* two lookup results used alternately, so two values can be compared */
static char value_buffers[2][MAX_INFO_STRING];
static int value_index;
/* the shared "not found" result, never one of the two buffers */
static char empty_value[1];

/* the token of parseToken: 128 characters and the terminator */
#define TOKEN_MAX 128
static char token_buffer[TOKEN_MAX + 1];

/* the scratch area of Com_sprintf: static, it is too large for the stack */
#define SPRINTF_SCRATCH 65536
static char sprintf_scratch[SPRINTF_SCRATCH];

void resetInfoStringState(void)
{
    memset(value_buffers, 0, sizeof(value_buffers));
    value_index = 0;
    empty_value[0] = 0;
    memset(token_buffer, 0, sizeof(token_buffer));
    memset(sprintf_scratch, 0, sizeof(sprintf_scratch));
}

static inline const char *orEmpty(const char *s)
{
    return s ? s : "";
}

/*
 * Reads the next pair of an info string: the key up to the next backslash
 * into key, the value up to the next backslash or the end into value (both
 * cut to size - 1 characters; *keycut is set when the key was cut).  On entry
 * s points at the key (its leading backslash already skipped).  Returns the
 * position after the value (on a backslash or the terminator), or null when
 * the string ends inside the key.
 */
static const char *readPair(const char *s, char *key, int *keycut, char *value, int size)
{
    int n = 0;
    *keycut = 0;
    while (*s != '\\') {
        if (!*s)
            return nullptr;
        if (n < size - 1)
            key[n++] = *s;
        else
            *keycut = 1;
        s++;
    }
    key[n] = 0;
    s++; /* the backslash between key and value */
    n = 0;
    while (*s && *s != '\\') {
        if (n < size - 1)
            value[n++] = *s;
        s++;
    }
    value[n] = 0;
    return s;
}

/* The pairs as readPair reads them, with the keys compared in place and only
 * the value found copied: bot modules look values up on every message. */
char *infoValue(const char *s, const char *key)
{
    value_index ^= 1;
    char *value = value_buffers[value_index];
    s = orEmpty(s);
    key = orEmpty(key);
    size_t keylen = strlen(key);

    if (*s == '\\')
        s++;
    for (;;) {
        const char *kend = strchr(s, '\\');
        if (!kend)
            return empty_value; /* the string ends inside the key */
        /* a key cut to MAX_INFO_STRING - 1 characters matches nothing */
        size_t klen = (size_t)(kend - s);
        int match =
            klen == keylen && klen < MAX_INFO_STRING && (klen == 0 || *s == *key) && memcmp(s, key, klen) == 0;
        s = kend + 1; /* the backslash between key and value */
        const char *vend = strchr(s, '\\');
        if (match) {
            size_t vlen = vend ? (size_t)(vend - s) : strlen(s);
            if (vlen > MAX_INFO_STRING - 1)
                vlen = MAX_INFO_STRING - 1;
            memcpy(value, s, vlen);
            value[vlen] = 0;
            return value;
        }
        if (!vend)
            return empty_value;
        s = vend + 1;
    }
}

void infoRemoveKey(char *s, const char *key)
{
    char pkey[MAX_INFO_STRING];
    char value[MAX_INFO_STRING];
    int keycut;

    if (!s)
        return;
    key = orEmpty(key);
    if (strchr(key, '\\'))
        return;

    char *start = s; /* where the current pair begins */
    const char *p = s;
    if (*p == '\\')
        p++;
    for (;;) {
        const char *end = readPair(p, pkey, &keycut, value, MAX_INFO_STRING);
        if (!end)
            return;
        if (!keycut && !strcmp(pkey, key)) {
            /* the rest moves down over the pair; the areas overlap */
            memmove(start, end, strlen(end) + 1);
            return;
        }
        if (!*end)
            return;
        start = s + (end - s);
        p = end + 1;
    }
}

/* append a key or value reduced to printable 7-bit characters */
static char *appendReduced(char *out, const char *text, int iskey)
{
    for (; *text; text++) {
        int c = *text & 127;
        if (c < 32 || c > 126 || c == '\\' || c == '"' || (iskey && c == ';'))
            continue;
        *out++ = (char)c;
    }
    return out;
}

void infoSetValue(char *s, const char *key, const char *value)
{
    char newi[MAX_INFO_STRING];

    if (!s)
        return;
    key = orEmpty(key);
    value = orEmpty(value);

    if (strchr(key, '\\') || strchr(value, '\\')) {
        engine_import.dprintf("Can't use keys or values with a \\\n");
        return;
    }
    if (strchr(key, ';')) {
        engine_import.dprintf("Can't use keys or values with a semicolon\n");
        return;
    }
    if (strchr(key, '"') || strchr(value, '"')) {
        engine_import.dprintf("Can't use keys or values with a \"\n");
        return;
    }
    if (strlen(key) > 63 || strlen(value) > 63) {
        engine_import.dprintf("Keys and values must be < 64 characters.\n");
        return;
    }

    /* only printable 7-bit characters are stored; a byte that the reduction
     * turns into a separator (a backslash, a quote, a semicolon in the key)
     * is dropped as well, so that it cannot split the pair.  The key and
     * value are reduced before anything else, so that the pair removed is
     * the one the reduced key names (no key twice); a key or value that
     * reduces to nothing is refused like the others (no empty value, and
     * no way round the protection of keys that may not be removed). */
    char rkey[64], rvalue[64];
    *appendReduced(rkey, key, 1) = 0;
    *appendReduced(rvalue, value, 0) = 0;
    if ((*key && !*rkey) || (*value && !*rvalue)) {
        engine_import.dprintf("Can't use keys or values without a printable character\n");
        return;
    }

    infoRemoveKey(s, rkey);
    if (!*rvalue)
        return;

    Com_sprintf(newi, sizeof(newi), "\\%s\\%s", rkey, rvalue);
    size_t len = strlen(s);
    if (len + strlen(newi) >= MAX_INFO_STRING) {
        engine_import.dprintf("Info string length exceeded\n");
        return;
    }
    memcpy(s + len, newi, strlen(newi) + 1);
}

void Com_sprintf(char *dest, int size, const char *fmt, ...)
{
    va_list argptr;

    if (!dest || size <= 0)
        return;
    if (!fmt) {
        dest[0] = 0;
        return;
    }
    va_start(argptr, fmt);
    int len = vsnprintf(sprintf_scratch, sizeof(sprintf_scratch), fmt, argptr);
    va_end(argptr);
    if (len < 0) {
        /* an encoding error: nothing usable was formatted */
        len = 0;
        sprintf_scratch[0] = 0;
    }
    if (len >= size)
        engine_import.dprintf("Com_sprintf: overflow of %i in %i\n", len, size);

    /* the scratch holds at most SPRINTF_SCRATCH - 1 characters */
    int n = len;
    if (n > SPRINTF_SCRATCH - 1)
        n = SPRINTF_SCRATCH - 1;
    if (n > size - 1)
        n = size - 1;
    memcpy(dest, sprintf_scratch, (size_t)n);
    dest[n] = 0;
}

/* whitespace of the parser: signed code 32 or less (bytes 128-255 too) */
static inline int isParseSpace(char c)
{
    return (signed char)c <= 32;
}

char *parseToken(const char **cursor)
{
    token_buffer[0] = 0;
    if (!cursor || !*cursor) {
        return token_buffer;
    }
    const char *data = *cursor;

    for (;;) {
        while (isParseSpace(*data)) {
            if (!*data) {
                *cursor = nullptr;
                return token_buffer;
            }
            data++;
        }
        if (data[0] == '/' && data[1] == '/') {
            while (*data && *data != '\n')
                data++;
            continue;
        }
        break;
    }

    int len = 0;
    if (*data == '"') {
        data++;
        while (*data && *data != '"') {
            if (len < TOKEN_MAX)
                token_buffer[len++] = *data;
            data++;
        }
        token_buffer[len] = 0;
        if (*data == '"')
            data++;
        *cursor = data;
        return token_buffer;
    }

    while (!isParseSpace(*data)) {
        if (len < TOKEN_MAX)
            token_buffer[len] = *data;
        len++;
        data++;
    }
    /* a run of 128 characters or more gives an empty token */
    token_buffer[len < TOKEN_MAX ? len : 0] = 0;
    *cursor = data;
    return token_buffer;
}

void defaultExtension(char *path, const char *extension)
{
    if (!path || !extension)
        return;
    size_t len = strlen(path);
    if (len) {
        const char *src = path + len - 1;
        while (*src != '/' && src != path) {
            if (*src == '.')
                return; /* the last component has an extension */
            src--;
        }
    }
    strcat(path, extension);
}

void vectorScale(const vec3_t in, float scale, vec3_t out)
{
    out[0] = in[0] * scale;
    out[1] = in[1] * scale;
    out[2] = in[2] * scale;
}
