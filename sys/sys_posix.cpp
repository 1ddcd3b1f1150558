/*
 * sys_posix.cpp -- the operating system services on POSIX systems: shared
 * libraries through dlopen, directory search and listing, and ini-style
 * profile files kept as plain text.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* dladdr */
#endif
/* 64-bit file offsets and inode numbers on 32-bit targets too: stat and
 * readdir fail with EOVERFLOW on file systems with large inode numbers. */
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#include <dlfcn.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "sys.h"
#include "sys_profile.h"

/* ---- shared libraries ---- */

const char *sys_libSuffix(void)
{
    return ".so";
}

sys_library_t sys_loadLibrary(const char *path)
{
    if (!path || !path[0])
        return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void *sys_getProcAddress(sys_library_t lib, const char *name)
{
    if (!lib || !name)
        return nullptr;
    return dlsym(lib, name);
}

void sys_freeLibrary(sys_library_t lib)
{
    if (lib)
        dlclose(lib);
}

int sys_libraryFileName(const void *address, char *out, int outsize)
{
    if (!out || outsize <= 0)
        return 0;
    out[0] = 0;

    Dl_info info;
    memset(&info, 0, sizeof info);
    if (!dladdr(address, &info) || !info.dli_fname || !info.dli_fname[0])
        return 0;

    /* an address inside the program itself is not in a shared library */
    char *lib = realpath(info.dli_fname, nullptr);
    char *exe = realpath("/proc/self/exe", nullptr);
    int inprogram = !lib || (exe && strcmp(lib, exe) == 0);
    free(exe);
    if (inprogram) {
        free(lib);
        return 0;
    }

    /* the name it was loaded by, which a link may give it */
    const char *slash = strrchr(info.dli_fname, '/');
    const char *base = slash ? slash + 1 : info.dli_fname;
    size_t len = strlen(base);
    int result = 0;
    if (len > 0 && len < (size_t)outsize) {
        memcpy(out, base, len + 1);
        result = (int)len;
    }
    free(lib);
    return result;
}

int sys_libraryPath(const void *address, char *out, int outsize)
{
    if (!out || outsize <= 0)
        return 0;
    out[0] = 0;
    Dl_info info;
    memset(&info, 0, sizeof info);
    if (!dladdr(address, &info) || !info.dli_fname || !info.dli_fname[0])
        return 0;
    char *lib = realpath(info.dli_fname, nullptr);
    char *exe = realpath("/proc/self/exe", nullptr);
    int ok = lib && !(exe && strcmp(lib, exe) == 0) && strlen(lib) < (size_t)outsize;
    if (ok)
        strcpy(out, lib);
    free(lib);
    free(exe);
    return ok ? (int)strlen(out) : 0;
}

int sys_isDirectory(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int sys_canWriteDirectory(const char *path)
{
    return sys_isDirectory(path) && access(path, W_OK | X_OK) == 0;
}

int sys_sameLibrary(const void *a, const void *b)
{
    Dl_info ia, ib;
    memset(&ia, 0, sizeof ia);
    memset(&ib, 0, sizeof ib);
    if (!a || !b || !dladdr(a, &ia) || !dladdr(b, &ib))
        return 0;
    return ia.dli_fbase && ia.dli_fbase == ib.dli_fbase;
}

/* ---- files and directories ---- */

static int isRegularFile(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int sys_searchPath(const char *dirlist, const char *name, const char *ext, char *out, int outsize)
{
    if (!out || outsize <= 0)
        return 0;
    out[0] = 0;
    if (!dirlist || !name || !name[0])
        return 0;

    /* the extension is added when the last component of the name has none */
    const char *last = strrchr(name, '/');
    last = last ? last + 1 : name;
    const char *suffix = (ext && !strchr(last, '.')) ? ext : "";

    const char *p = dirlist;
    for (;;) {
        const char *end = strchr(p, ';');
        size_t dirlen = end ? (size_t)(end - p) : strlen(p);
        if (dirlen > 0) {
            size_t need = dirlen + 1 + strlen(name) + strlen(suffix);
            if (need < (size_t)outsize) {
                memcpy(out, p, dirlen);
                out[dirlen] = '/';
                strcpy(out + dirlen + 1, name);
                strcat(out, suffix);
                if (isRegularFile(out))
                    return (int)need;
            }
        }
        if (!end)
            break;
        p = end + 1;
    }
    out[0] = 0;
    return 0;
}

struct sys_find_s {
    DIR *dir;
    char *path;
    char *ext;
};

static int endsWith(const char *s, const char *ext)
{
    size_t n = strlen(s), e = strlen(ext);
    return n >= e && memcmp(s + n - e, ext, e) == 0;
}

/* the next matching regular file of the listing, copied into name */
static int nextMatch(sys_find_t find, char *name, int namesize)
{
    struct dirent *d;
    while ((d = readdir(find->dir)) != nullptr) {
        const char *n = d->d_name;
        if (!endsWith(n, find->ext))
            continue;
        size_t len = strlen(n);
        if (len >= (size_t)namesize)
            continue; /* a cut name would name another file */
        size_t full = strlen(find->path) + 1 + len + 1;
        char *path = static_cast<char *>(malloc(full));
        if (!path)
            return 0;
        snprintf(path, full, "%s/%s", find->path, n);
        int regular = isRegularFile(path);
        free(path);
        if (!regular)
            continue;
        memcpy(name, n, len + 1);
        return 1;
    }
    return 0;
}

sys_find_t sys_findFirst(const char *dir, const char *ext, char *name, int namesize)
{
    if (!dir || !name || namesize <= 0)
        return nullptr;
    name[0] = 0;
    sys_find_t find = static_cast<sys_find_t>(calloc(1, sizeof(struct sys_find_s)));
    if (!find)
        return nullptr;
    find->path = strdup(dir);
    find->ext = strdup(ext ? ext : "");
    find->dir = opendir(dir);
    if (!find->path || !find->ext || !find->dir || !nextMatch(find, name, namesize)) {
        name[0] = 0;
        sys_findClose(find);
        return nullptr;
    }
    return find;
}

int sys_findNext(sys_find_t find, char *name, int namesize)
{
    if (!find || !find->dir || !name || namesize <= 0)
        return 0;
    name[0] = 0;
    return nextMatch(find, name, namesize);
}

void sys_findClose(sys_find_t find)
{
    if (!find)
        return;
    if (find->dir)
        closedir(find->dir);
    free(find->path);
    free(find->ext);
    free(find);
}

void sys_createDirectory(const char *path)
{
    if (path && path[0])
        (void)mkdir(path, 0755);
}

int sys_fileTime(const char *path, long long *mtime)
{
    struct stat st;
    if (!path || stat(path, &st) != 0) {
        if (mtime)
            *mtime = 0;
        return 0;
    }
    if (mtime)
        *mtime = (long long)st.st_mtime;
    return 1;
}

/* ---- profile files ---- */

/* A profile file as lines: the text is split in place, each line without
 * its CR LF or LF. */
struct inifile_t {
    char *text;
    char **lines;
    int count;
};

static void freeIni(inifile_t *ini)
{
    free(ini->text);
    free(ini->lines);
    ini->text = nullptr;
    ini->lines = nullptr;
    ini->count = 0;
}

/* 1 when read (a missing file reads as empty), 0 on a read error */
static int readIni(const char *file, inifile_t *ini)
{
    ini->text = nullptr;
    ini->lines = nullptr;
    ini->count = 0;

    FILE *f = fopen(file, "rb");
    if (!f)
        return errno == ENOENT ? 1 : 0;

    size_t cap = 4096, len = 0;
    char *text = static_cast<char *>(malloc(cap));
    if (!text) {
        fclose(f);
        return 0;
    }
    for (;;) {
        if (cap - len < 2) {
            if (cap > ((size_t)-1) / 2) {
                free(text);
                fclose(f);
                return 0;
            }
            char *bigger = static_cast<char *>(realloc(text, cap * 2));
            if (!bigger) {
                free(text);
                fclose(f);
                return 0;
            }
            text = bigger;
            cap *= 2;
        }
        size_t got = fread(text + len, 1, cap - len - 1, f);
        len += got;
        if (got == 0)
            break;
    }
    int failed = ferror(f);
    fclose(f);
    if (failed) {
        free(text);
        return 0;
    }
    text[len] = 0;

    size_t nlines = 0;
    for (size_t i = 0; i < len; i++)
        if (text[i] == '\n')
            nlines++;
    if (len > 0 && text[len - 1] != '\n')
        nlines++;

    char **lines = static_cast<char **>(malloc((nlines ? nlines : 1) * sizeof(char *)));
    if (!lines || nlines > (size_t)INT_MAX) {
        free(lines);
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

static int isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

/* a line's text between the blanks around it */
static void trimSpan(const char *s, size_t len, const char **start, size_t *outlen)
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

enum { LINE_OTHER, LINE_BLANK, LINE_COMMENT, LINE_SECTION, LINE_KEY };

struct iniline_t {
    int type;
    const char *name; /* section or key name */
    size_t namelen;
    const char *value; /* key lines */
    size_t valuelen;
};

static iniline_t parseLine(const char *line)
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
        }
    }
    return r;
}

static int sameName(const char *name, size_t namelen, const char *want)
{
    return strlen(want) == namelen && strncasecmp(name, want, namelen) == 0;
}

/* lines [*first, *end) of the first section of that name; 0 when missing */
static int findSection(const inifile_t *ini, const char *section, int *header, int *end)
{
    for (int i = 0; i < ini->count; i++) {
        iniline_t l = parseLine(ini->lines[i]);
        if (l.type != LINE_SECTION || !sameName(l.name, l.namelen, section))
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

static int copyOut(char *out, int outsize, const char *s, size_t len)
{
    if (len > (size_t)(outsize - 1))
        len = (size_t)(outsize - 1);
    memcpy(out, s, len);
    out[len] = 0;
    return (int)len;
}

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
    int have = file && section && readIni(file, &ini);
    int found = have && findSection(&ini, section, &header, &end);

    if (key) {
        int result = -1;
        for (int i = found ? header + 1 : 0; found && i < end && result < 0; i++) {
            iniline_t l = parseLine(ini.lines[i]);
            if (l.type == LINE_KEY && sameName(l.name, l.namelen, key))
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

static int writeLine(FILE *f, const char *a, const char *b, const char *c)
{
    if (fputs(a, f) < 0)
        return 0;
    if (b && fputs(b, f) < 0)
        return 0;
    if (c && fputs(c, f) < 0)
        return 0;
    return fputs("\r\n", f) >= 0;
}

/* a new file in the same directory as file, opened for writing */
static FILE *createTemp(const char *file, char **tmpname)
{
    size_t size = strlen(file) + 32;
    char *name = static_cast<char *>(malloc(size));
    if (!name)
        return nullptr;
    static unsigned counter;
    for (int tries = 0; tries < 100; tries++) {
        snprintf(name, size, "%s.%ld.%u.tmp", file, (long)getpid(), counter++);
        int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        struct stat st;
        if (stat(file, &st) == 0)
            (void)fchmod(fd, st.st_mode & 07777);
        FILE *f = fdopen(fd, "wb");
        if (!f) {
            close(fd);
            unlink(name);
            break;
        }
        *tmpname = name;
        return f;
    }
    free(name);
    return nullptr;
}

int sys_writeProfileString(const char *file, const char *section, const char *key, const char *value)
{
    /* a name or value that would read back as other lines is refused */
    if (!file || !file[0] || !sys_profileWritable(section, key, value))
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
            if (key && keyline < 0 && l.type == LINE_KEY && sameName(l.name, l.namelen, key))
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
                ok = writeLine(f, key, "=", value);
        } else {
            ok = writeLine(f, ini.lines[i], nullptr, nullptr);
        }
        if (ok && found && key && value && keyline < 0 && i == lastcontent)
            ok = writeLine(f, key, "=", value);
    }
    if (ok && !found && key && value) {
        if (ini.count > 0 && parseLine(ini.lines[ini.count - 1]).type != LINE_BLANK)
            ok = writeLine(f, "", nullptr, nullptr);
        if (ok)
            ok = writeLine(f, "[", section, "]");
        if (ok)
            ok = writeLine(f, key, "=", value);
    }
    freeIni(&ini);

    if (fflush(f) != 0 || fsync(fileno(f)) != 0)
        ok = 0;
    if (fclose(f) != 0)
        ok = 0;
    if (ok && rename(tmpname, file) != 0)
        ok = 0;
    if (!ok)
        unlink(tmpname);
    free(tmpname);
    return ok;
}
