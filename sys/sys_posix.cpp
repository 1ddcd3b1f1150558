/*
 * sys_posix.cpp -- the operating system services on POSIX systems: shared
 * libraries through dlopen, directory search and listing, and the part of
 * the profile files that is the platform's (sys_profile.cpp holds the rest).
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
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "sys.h"
#include "sys_profile.h"
#include "sys_search.h"

/* ---- shared libraries ---- */

const char *sys_libSuffix(void)
{
    return ".so";
}

/* the reason of the last failed load (sys_loadError) */
static char load_error[512];

sys_library_t sys_loadLibrary(const char *path)
{
    if (!path || !path[0]) {
        snprintf(load_error, sizeof load_error, "no library named");
        return nullptr;
    }
    (void)dlerror(); /* an older failure must not be taken for this one's */
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *why = dlerror();
        snprintf(load_error, sizeof load_error, "%s", why ? why : "");
    }
    return lib;
}

const char *sys_loadError(void)
{
    return load_error;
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

/* The library holding address: the name it was loaded by (which a link
 * may give it) and its real path (malloc'ed, for the caller to free);
 * null when the loader cannot tell or the address is in the program. */
static char *libraryOf(const void *address, const char **loadedAs)
{
    Dl_info info;
    memset(&info, 0, sizeof info);
    if (!dladdr(address, &info) || !info.dli_fname || !info.dli_fname[0])
        return nullptr;
    char *lib = realpath(info.dli_fname, nullptr);
    char *exe = realpath("/proc/self/exe", nullptr);
    int inprogram = !lib || (exe && strcmp(lib, exe) == 0);
    free(exe);
    if (inprogram) {
        free(lib);
        return nullptr;
    }
    *loadedAs = info.dli_fname;
    return lib;
}

int sys_libraryFileName(const void *address, char *out, int outsize)
{
    if (!out || outsize <= 0)
        return 0;
    out[0] = 0;
    const char *loadedAs = nullptr;
    char *lib = libraryOf(address, &loadedAs);
    if (!lib)
        return 0;
    const char *slash = strrchr(loadedAs, '/');
    const char *base = slash ? slash + 1 : loadedAs;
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
    const char *loadedAs = nullptr;
    char *lib = libraryOf(address, &loadedAs);
    if (!lib)
        return 0;
    int ok = strlen(lib) < (size_t)outsize;
    if (ok)
        strcpy(out, lib);
    free(lib);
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

/* one directory of a search list (sys_search.h) */
int sys_searchDirectory(const char *dir, size_t dirlen, const char *name, const char *ext, char *out, int outsize)
{
    /* the extension is added when the last component of the name has none */
    const char *last = strrchr(name, '/');
    last = last ? last + 1 : name;
    const char *suffix = (ext && !strchr(last, '.')) ? ext : "";

    size_t need = dirlen + 1 + strlen(name) + strlen(suffix);
    if (need >= (size_t)outsize)
        return 0;
    memcpy(out, dir, dirlen);
    out[dirlen] = '/';
    strcpy(out + dirlen + 1, name);
    strcat(out, suffix);
    return isRegularFile(out) ? (int)need : 0;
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

/* ---- profile files: the platform's part (sys_profile.h) ---- */

FILE *sys_profileOpenTemp(const char *file, unsigned serial, char *name, size_t namesize)
{
    snprintf(name, namesize, "%s.%ld.%u.tmp", file, (long)getpid(), serial);
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0)
        return nullptr;
    /* the replacement keeps the permissions of the file it replaces */
    struct stat st;
    if (stat(file, &st) == 0)
        (void)fchmod(fd, st.st_mode & 07777);
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(name);
        errno = EIO;
    }
    return f;
}

int sys_profileSync(FILE *f)
{
    return fsync(fileno(f)) == 0;
}

int sys_profileMove(const char *from, const char *to)
{
    return rename(from, to) == 0;
}
