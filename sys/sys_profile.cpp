/*
 * sys_profile.cpp -- profile (ini) files, read and written the same way on
 * every platform with C stdio: what one platform writes, every platform
 * reads back into the same pairs.
 *
 * The format:
 *   - lines end in CR LF (written) or LF (read as well);
 *   - blank lines, and lines starting with ';' or "//", hold nothing;
 *   - "[name]" starts a section; section names compare without regard to
 *     letter case (hand-written files say [UserInfo] as well as [userinfo]);
 *   - "key=value" holds a pair: the key is the text before the first '=',
 *     the value the text after it, both without the blanks around them, so
 *     that "name = Bob" still reads as the pair name, Bob.  Keys compare
 *     exactly: "name" and "NAME" are two keys;
 *   - a value read between one pair of double quotes loses those quotes, so
 *     that blanks at its ends can be kept: the writer puts a value in quotes
 *     when it starts or ends with a blank, or starts and ends with a quote,
 *     and writes every other value as it is.
 * The first section of a name and the first line of a key in it count;
 * text after a section's ']' is ignored.
 *
 * A file is rewritten whole into a temporary file beside it that then
 * takes its place (sys_profile.h), so a failed write never leaves half a
 * file; a file that exists but cannot be read is not written.
 */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sys.h"
#include "sys_profile.h"

namespace {

/* A profile file as lines: the text is split in place, each line without
 * its CR LF or LF. */
struct inifile_t {
    char *text;
    char **lines;
    int count;
};

void freeIni(inifile_t *ini)
{
    free(ini->text);
    free(ini->lines);
    ini->text = nullptr;
    ini->lines = nullptr;
    ini->count = 0;
}

/* the whole file into a NUL-terminated buffer; *text stays null for a
 * missing file; 0 on a read error */
int readText(const char *file, char **text, size_t *length)
{
    *text = nullptr;
    *length = 0;
    FILE *f = fopen(file, "rb");
    if (!f)
        return errno == ENOENT ? 1 : 0;

    size_t cap = 4096, len = 0;
    char *buf = static_cast<char *>(malloc(cap));
    int ok = buf != nullptr;
    while (ok) {
        if (cap - len < 2) {
            char *bigger = cap > ((size_t)-1) / 2 ? nullptr : static_cast<char *>(realloc(buf, cap * 2));
            if (!bigger) {
                ok = 0;
                break;
            }
            buf = bigger;
            cap *= 2;
        }
        size_t got = fread(buf + len, 1, cap - len - 1, f);
        len += got;
        if (got == 0)
            break;
    }
    if (ferror(f))
        ok = 0;
    fclose(f);
    if (!ok) {
        free(buf);
        return 0;
    }
    buf[len] = 0;
    *text = buf;
    *length = len;
    return 1;
}

/* 1 when read (a missing file reads as empty), 0 on a read error */
int readIni(const char *file, inifile_t *ini)
{
    ini->text = nullptr;
    ini->lines = nullptr;
    ini->count = 0;

    char *text;
    size_t len;
    if (!readText(file, &text, &len))
        return 0;
    if (!text)
        return 1;

    size_t nlines = 0;
    for (size_t i = 0; i < len; i++)
        if (text[i] == '\n')
            nlines++;
    if (len > 0 && text[len - 1] != '\n')
        nlines++;

    char **lines = nlines > (size_t)INT_MAX ? nullptr
                                             : static_cast<char **>(malloc((nlines ? nlines : 1) * sizeof(char *)));
    if (!lines) {
        free(text);
        return 0;
    }
    size_t n = 0;
    char *p = text;
    char *end = text + len;
    while (p < end) {
        char *nl = static_cast<char *>(memchr(p, '\n', (size_t)(end - p)));
        char *stop = nl ? nl : end;
        if (stop > p && stop[-1] == '\r')
            stop[-1] = 0;
        *stop = 0;
        lines[n++] = p;
        p = nl ? nl + 1 : end;
    }
    ini->text = text;
    ini->lines = lines;
    ini->count = (int)n;
    return 1;
}

int isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

/* a piece of a line between the blanks around it */
void trimSpan(const char *s, size_t len, const char **start, size_t *outlen)
{
    while (len > 0 && isBlank(*s)) {
        s++;
        len--;
    }
    while (len > 0 && isBlank(s[len - 1]))
        len--;
    *start = s;
    *outlen = len;
}

/* 1 when the value is one the reader would change: blanks at an end, or
 * quotes at both ends */
int valueNeedsQuotes(const char *s, size_t len)
{
    if (len == 0)
        return 0;
    return isBlank(s[0]) || isBlank(s[len - 1]) || (len >= 2 && s[0] == '"' && s[len - 1] == '"');
}

enum { LINE_OTHER, LINE_BLANK, LINE_COMMENT, LINE_SECTION, LINE_KEY };

struct iniline_t {
    int type;
    const char *name; /* section or key name */
    size_t namelen;
    const char *value; /* key lines */
    size_t valuelen;
};

iniline_t parseLine(const char *line)
{
    iniline_t r;
    memset(&r, 0, sizeof r);
    const char *s;
    size_t len;
    trimSpan(line, strlen(line), &s, &len);
    if (len == 0) {
        r.type = LINE_BLANK;
    } else if (s[0] == ';' || (len >= 2 && s[0] == '/' && s[1] == '/')) {
        r.type = LINE_COMMENT;
    } else if (s[0] == '[') {
        const char *close = static_cast<const char *>(memchr(s + 1, ']', len - 1));
        size_t n = close ? (size_t)(close - (s + 1)) : len - 1;
        r.type = LINE_SECTION;
        trimSpan(s + 1, n, &r.name, &r.namelen);
    } else {
        const char *eq = static_cast<const char *>(memchr(s, '=', len));
        if (!eq) {
            r.type = LINE_OTHER;
        } else {
            r.type = LINE_KEY;
            trimSpan(s, (size_t)(eq - s), &r.name, &r.namelen);
            trimSpan(eq + 1, len - (size_t)(eq + 1 - s), &r.value, &r.valuelen);
            if (r.valuelen >= 2 && r.value[0] == '"' && r.value[r.valuelen - 1] == '"') {
                r.value++;
                r.valuelen -= 2;
            }
        }
    }
    return r;
}

int lowerAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

int sameSection(const char *name, size_t namelen, const char *want)
{
    if (strlen(want) != namelen)
        return 0;
    for (size_t i = 0; i < namelen; i++)
        if (lowerAscii((unsigned char)name[i]) != lowerAscii((unsigned char)want[i]))
            return 0;
    return 1;
}

int sameKey(const char *name, size_t namelen, const char *want)
{
    return strlen(want) == namelen && memcmp(name, want, namelen) == 0;
}

/* lines [*header, *end) of the first section of that name; 0 when missing */
int findSection(const inifile_t *ini, const char *section, int *header, int *end)
{
    for (int i = 0; i < ini->count; i++) {
        iniline_t l = parseLine(ini->lines[i]);
        if (l.type != LINE_SECTION || !sameSection(l.name, l.namelen, section))
            continue;
        int j = i + 1;
        while (j < ini->count && parseLine(ini->lines[j]).type != LINE_SECTION)
            j++;
        *header = i;
        *end = j;
        return 1;
    }
    return 0;
}

int copyOut(char *out, int outsize, const char *s, size_t len)
{
    if (len > (size_t)(outsize - 1))
        len = (size_t)(outsize - 1);
    memcpy(out, s, len);
    out[len] = 0;
    return (int)len;
}

int hasLineBreak(const char *s)
{
    return s && (strchr(s, '\n') || strchr(s, '\r'));
}

/* 1 when the name has no blank at either end (the reader would drop it) */
int untrimmed(const char *s)
{
    size_t len = strlen(s);
    return len > 0 && !isBlank(s[0]) && !isBlank(s[len - 1]);
}

/* 1 when key=value can be written into the section and read back as that
 * pair; key and value may be null (removing a section or a key) */
int writable(const char *section, const char *key, const char *value)
{
    if (!section || !untrimmed(section) || hasLineBreak(section) || strchr(section, ']'))
        return 0;
    if (key && (!untrimmed(key) || hasLineBreak(key) || strchr(key, '=') || key[0] == '[' || key[0] == ';' ||
                (key[0] == '/' && key[1] == '/')))
        return 0;
    return !hasLineBreak(value);
}

int writeText(FILE *f, const char *s)
{
    return fputs(s, f) >= 0;
}

int writeLineEnd(FILE *f)
{
    return writeText(f, "\r\n");
}

/* key=value, the value in quotes when the reader would change it bare */
int writePair(FILE *f, const char *key, const char *value)
{
    int quoted = valueNeedsQuotes(value, strlen(value));
    return writeText(f, key) && writeText(f, quoted ? "=\"" : "=") && writeText(f, value) &&
           (!quoted || writeText(f, "\"")) && writeLineEnd(f);
}

/* a new file beside file, opened for writing; *tmpname is allocated */
FILE *createTemp(const char *file, char **tmpname)
{
    size_t size = strlen(file) + 48;
    char *name = static_cast<char *>(malloc(size));
    if (!name)
        return nullptr;
    static unsigned serial;
    for (int tries = 0; tries < 100; tries++) {
        FILE *f = sys_profileOpenTemp(file, serial++, name, size);
        if (f) {
            *tmpname = name;
            return f;
        }
        if (errno != EEXIST)
            break;
    }
    free(name);
    return nullptr;
}

} // namespace

int sys_getProfileString(const char *file, const char *section, const char *key, const char *def, char *out,
                         int outsize)
{
    if (!out || outsize <= 0)
        return 0;
    out[0] = 0;
    if (outsize > 1)
        out[1] = 0;
    if (!def)
        def = "";

    inifile_t ini;
    int header = -1, end = -1;
    int have = file && file[0] && section && readIni(file, &ini);
    int found = have && findSection(&ini, section, &header, &end);

    if (key) {
        int result = -1;
        for (int i = found ? header + 1 : 0; found && i < end && result < 0; i++) {
            iniline_t l = parseLine(ini.lines[i]);
            if (l.type == LINE_KEY && sameKey(l.name, l.namelen, key))
                result = copyOut(out, outsize, l.value, l.valuelen);
        }
        if (result < 0)
            result = copyOut(out, outsize, def, strlen(def));
        if (have)
            freeIni(&ini);
        return result;
    }

    /* the key names, each with its terminator, and room for the final one */
    size_t used = 0;
    for (int i = found ? header + 1 : 0; found && i < end; i++) {
        iniline_t l = parseLine(ini.lines[i]);
        if (l.type != LINE_KEY || l.namelen == 0)
            continue;
        if (used + l.namelen + 1 > (size_t)(outsize - 1))
            break; /* a cut name would name another key */
        memcpy(out + used, l.name, l.namelen);
        used += l.namelen;
        out[used++] = 0;
    }
    out[used] = 0;
    if (have)
        freeIni(&ini);
    return (int)used;
}

int sys_profileStorable(const char *section, const char *key, const char *value)
{
    return writable(section, key, value);
}

int sys_profileBegin(const char *file, const char *text, char *name, size_t namesize)
{
    if (!file || !file[0] || !name || namesize < strlen(file) + 48)
        return 0;
    char *tmpname = nullptr;
    FILE *f = createTemp(file, &tmpname);
    if (!f)
        return 0;
    int ok = !text || writeText(f, text);
    if (fflush(f) != 0 || !sys_profileSync(f))
        ok = 0;
    if (fclose(f) != 0)
        ok = 0;
    if (ok)
        memcpy(name, tmpname, strlen(tmpname) + 1);
    else
        remove(tmpname);
    free(tmpname);
    return ok;
}

int sys_profileEnd(const char *name, const char *file, int keep)
{
    if (!name || !name[0])
        return 0;
    if (keep && file && file[0] && sys_profileMove(name, file))
        return 1;
    remove(name);
    return !keep;
}

int sys_writeProfileString(const char *file, const char *section, const char *key, const char *value)
{
    /* a name or value that would read back as other lines is refused */
    if (!file || !file[0] || !writable(section, key, value))
        return 0;

    inifile_t ini;
    if (!readIni(file, &ini))
        return 0;

    int header = -1, end = -1;
    int found = findSection(&ini, section, &header, &end);

    int keyline = -1, lastcontent = header;
    if (found) {
        for (int i = header + 1; i < end; i++) {
            iniline_t l = parseLine(ini.lines[i]);
            if (l.type != LINE_BLANK)
                lastcontent = i;
            if (key && keyline < 0 && l.type == LINE_KEY && sameKey(l.name, l.namelen, key))
                keyline = i;
        }
    }

    /* key null removes the section, value null the key; nothing to do
     * when they are not there */
    if ((!key && !found) || (key && !value && keyline < 0)) {
        freeIni(&ini);
        return 1;
    }

    char *tmpname = nullptr;
    FILE *f = createTemp(file, &tmpname);
    if (!f) {
        freeIni(&ini);
        return 0;
    }

    int ok = 1;
    for (int i = 0; i < ini.count && ok; i++) {
        if (!key && i >= header && i < end)
            continue;
        if (i == keyline) {
            if (value)
                ok = writePair(f, key, value);
        } else {
            ok = writeText(f, ini.lines[i]) && writeLineEnd(f);
        }
        if (ok && found && key && value && keyline < 0 && i == lastcontent)
            ok = writePair(f, key, value);
    }
    if (ok && !found && key && value) {
        if (ini.count > 0 && parseLine(ini.lines[ini.count - 1]).type != LINE_BLANK)
            ok = writeLineEnd(f);
        ok = ok && writeText(f, "[") && writeText(f, section) && writeText(f, "]") && writeLineEnd(f) &&
             writePair(f, key, value);
    }
    freeIni(&ini);

    if (fflush(f) != 0 || !sys_profileSync(f))
        ok = 0;
    if (fclose(f) != 0)
        ok = 0;
    if (ok && !sys_profileMove(tmpname, file))
        ok = 0;
    if (!ok)
        remove(tmpname);
    free(tmpname);
    return ok;
}
