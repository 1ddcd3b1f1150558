/*
 * sys_win32.cpp -- the operating system services on Windows: libraries
 * through LoadLibraryA, directory search with SearchPathA, listings with
 * FindFirstFileA, and the part of the profile files that is the platform's
 * (sys_profile.cpp holds the rest).
 *
 * Paths handed out by this layer use '/' like every other path of the
 * module; paths handed in may use either separator.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "sys.h"
#include "sys_profile.h"
#include "sys_search.h"

/* ---- small helpers ---- */

/* copy src into dst (size dstsize) with every '/' turned into '\';
 * 0 when it does not fit */
static int toBackslashes(const char *src, char *dst, size_t dstsize)
{
    size_t n = strlen(src);
    if (n >= dstsize)
        return 0;
    for (size_t i = 0; i <= n; i++)
        dst[i] = src[i] == '/' ? '\\' : src[i];
    return 1;
}

static void toSlashes(char *s)
{
    for (; *s; s++)
        if (*s == '\\')
            *s = '/';
}

/* ---- shared libraries ---- */

const char *sys_libSuffix(void)
{
    return ".dll";
}

typedef BOOL(WINAPI *SetThreadErrorMode_t)(DWORD, LPDWORD);

/* the reason of the last failed load (sys_loadError) */
static char load_error[512];

/* the system's text for an error code, with the code, into load_error */
static void keepLoadError(DWORD code)
{
    char text[400];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    if (n >= sizeof text)
        n = 0;
    text[n] = 0;
    /* the text ends in a line break (and often a full stop) */
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
        text[--n] = 0;
    /* texts may name the file as an insert, which is not filled here */
    char *insert = strstr(text, "%1");
    if (insert) {
        char rest[sizeof text];
        snprintf(rest, sizeof rest, "%s", insert + 2);
        snprintf(insert, sizeof text - (size_t)(insert - text), "the file%s", rest);
    }
    if (n)
        snprintf(load_error, sizeof load_error, "%s (error %lu)", text, (unsigned long)code);
    else
        snprintf(load_error, sizeof load_error, "error %lu", (unsigned long)code);
}

sys_library_t sys_loadLibrary(const char *path)
{
    if (!path || !path[0]) {
        snprintf(load_error, sizeof load_error, "no library named");
        return nullptr;
    }
    /* the loader wants backslashes in a path */
    char native[MAX_PATH];
    if (!toBackslashes(path, native, sizeof native)) {
        snprintf(load_error, sizeof load_error, "path too long");
        return nullptr;
    }

    /* A file that is not a loadable library must fail quietly instead of
     * stopping the server on a message box.  The mode of this thread only:
     * the process's own error mode belongs to the engine. */
    static SetThreadErrorMode_t setMode = reinterpret_cast<SetThreadErrorMode_t>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetThreadErrorMode")));
    DWORD oldMode = 0;
    int restore = setMode && setMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE lib = LoadLibraryA(native);
    DWORD code = lib ? 0 : GetLastError();
    if (restore)
        setMode(oldMode, nullptr);
    if (!lib)
        keepLoadError(code);
    return reinterpret_cast<sys_library_t>(lib);
}

const char *sys_loadError(void)
{
    return load_error;
}

void *sys_getProcAddress(sys_library_t lib, const char *name)
{
    if (!lib || !name)
        return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

void sys_freeLibrary(sys_library_t lib)
{
    if (lib)
        FreeLibrary(static_cast<HMODULE>(lib));
}

int sys_libraryFileName(const void *address, char *out, int outsize)
{
    if (!out || outsize <= 0)
        return 0;
    out[0] = 0;

    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module) ||
        !module)
        return 0;
    /* an address inside the program itself is not in a library */
    if (module == GetModuleHandleA(nullptr))
        return 0;

    char path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    if (n == 0 || n >= sizeof path)
        return 0;
    path[n] = 0;

    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    size_t len = strlen(base);
    if (len == 0 || len >= (size_t)outsize)
        return 0;
    memcpy(out, base, len + 1);
    return (int)len;
}

static HMODULE moduleOf(const void *address)
{
    HMODULE module = nullptr;
    if (!address ||
        !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return nullptr;
    return module;
}

int sys_libraryPath(const void *address, char *out, int outsize)
{
    if (!out || outsize <= 0)
        return 0;
    out[0] = 0;
    HMODULE module = moduleOf(address);
    if (!module || module == GetModuleHandleA(nullptr))
        return 0;
    char path[MAX_PATH + 1];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    if (n == 0 || n >= sizeof path || (int)n >= outsize)
        return 0;
    for (DWORD i = 0; i < n; i++)
        out[i] = path[i] == '\\' ? '/' : path[i];
    out[n] = 0;
    return (int)n;
}

int sys_isDirectory(const char *path)
{
    if (!path)
        return 0;
    DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

int sys_canWriteDirectory(const char *path)
{
    if (!sys_isDirectory(path))
        return 0;
    /* the only sure test: create a file there */
    char probe[MAX_PATH + 1];
    if (!GetTempFileNameA(path, "sx", 0, probe))
        return 0;
    DeleteFileA(probe);
    return 1;
}

int sys_sameLibrary(const void *a, const void *b)
{
    HMODULE ma = moduleOf(a);
    return ma && ma == moduleOf(b);
}

/* ---- files and directories ---- */

/* one directory of a search list (sys_search.h): SearchPathA on that
 * directory alone, so that a directory of the name is passed over like a
 * missing file and the search goes on */
int sys_searchDirectory(const char *dir, size_t dirlen, const char *name, const char *ext, char *out, int outsize)
{
    if (dirlen >= MAX_PATH)
        return 0;
    char path[MAX_PATH];
    memcpy(path, dir, dirlen);
    path[dirlen] = 0;
    const char *defext = ext && ext[0] ? ext : nullptr;
    char *filepart = nullptr;
    DWORD n = SearchPathA(path, name, defext, (DWORD)outsize, out, &filepart);
    if (n == 0 || n >= (DWORD)outsize)
        return 0;
    DWORD attrs = GetFileAttributesA(out);
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY))
        return 0;
    toSlashes(out);
    return (int)n;
}

struct sys_find_s {
    HANDLE handle;
    char ext[32];
};

static int endsWithNoCase(const char *s, const char *ext)
{
    size_t n = strlen(s), e = strlen(ext);
    return n >= e && _stricmp(s + n - e, ext) == 0;
}

/* the current entry of the listing, or the next one that matches: a
 * regular file whose long name ends in the extension (a pattern also
 * matches short 8.3 names) and fits in name */
static int takeMatch(sys_find_t find, WIN32_FIND_DATAA *data, int advance, char *name, int namesize)
{
    for (;;) {
        if (advance && !FindNextFileA(find->handle, data))
            return 0;
        advance = 1;
        if (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        if (!endsWithNoCase(data->cFileName, find->ext))
            continue;
        size_t len = strlen(data->cFileName);
        if (len >= (size_t)namesize)
            continue; /* a cut name would name another file */
        memcpy(name, data->cFileName, len + 1);
        return 1;
    }
}

sys_find_t sys_findFirst(const char *dir, const char *ext, char *name, int namesize)
{
    if (!dir || !name || namesize <= 0)
        return nullptr;
    name[0] = 0;
    if (!ext)
        ext = "";
    if (strlen(ext) >= sizeof(((sys_find_s *)nullptr)->ext))
        return nullptr;

    char pattern[MAX_PATH];
    int len = snprintf(pattern, sizeof pattern, "%s/*%s", dir, ext);
    if (len < 0 || len >= (int)sizeof pattern)
        return nullptr;

    sys_find_t find = static_cast<sys_find_t>(calloc(1, sizeof(struct sys_find_s)));
    if (!find)
        return nullptr;
    strcpy(find->ext, ext);
    WIN32_FIND_DATAA data;
    find->handle = FindFirstFileA(pattern, &data);
    if (find->handle == INVALID_HANDLE_VALUE || !takeMatch(find, &data, 0, name, namesize)) {
        name[0] = 0;
        sys_findClose(find);
        return nullptr;
    }
    return find;
}

int sys_findNext(sys_find_t find, char *name, int namesize)
{
    if (!find || find->handle == INVALID_HANDLE_VALUE || !name || namesize <= 0)
        return 0;
    name[0] = 0;
    WIN32_FIND_DATAA data;
    return takeMatch(find, &data, 1, name, namesize);
}

void sys_findClose(sys_find_t find)
{
    if (!find)
        return;
    if (find->handle && find->handle != INVALID_HANDLE_VALUE)
        FindClose(find->handle);
    free(find);
}

void sys_createDirectory(const char *path)
{
    if (path && path[0])
        (void)CreateDirectoryA(path, nullptr);
}

int sys_fileTime(const char *path, long long *mtime)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !path[0] || !GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
        if (mtime)
            *mtime = 0;
        return 0;
    }
    /* 100-nanosecond steps since 1601 to seconds since 1970 */
    unsigned long long t = ((unsigned long long)data.ftLastWriteTime.dwHighDateTime << 32) |
                           data.ftLastWriteTime.dwLowDateTime;
    const unsigned long long epoch = 116444736000000000ULL;
    long long seconds = t >= epoch ? (long long)((t - epoch) / 10000000ULL)
                                   : -(long long)((epoch - t + 9999999ULL) / 10000000ULL);
    if (mtime)
        *mtime = seconds;
    return 1;
}

/* ---- profile files: the platform's part (sys_profile.h) ----
 *
 * The Win32 profile API cannot serve here: it matches keys without regard
 * to letter case and drops the blanks and quotes around values, so a file
 * would not read back into the pairs it was written from. */

FILE *sys_profileOpenTemp(const char *file, unsigned serial, char *name, size_t namesize)
{
    snprintf(name, namesize, "%s.%lu.%u.tmp", file, (unsigned long)GetCurrentProcessId(), serial);
    int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    FILE *f = _fdopen(fd, "wb");
    if (!f) {
        _close(fd);
        remove(name);
        errno = EIO;
    }
    return f;
}

int sys_profileSync(FILE *f)
{
    return _commit(_fileno(f)) == 0;
}

int sys_profileMove(const char *from, const char *to)
{
    char src[MAX_PATH], dst[MAX_PATH];
    return toBackslashes(from, src, sizeof src) && toBackslashes(to, dst, sizeof dst) &&
           MoveFileExA(src, dst, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
