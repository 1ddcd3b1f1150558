/*
 * posix_compat.cpp -- setenv, unsetenv, link, mkdir and the dlopen family for the
 * Windows build of the test program (posix_compat.h, dlfcn.h).
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dlfcn.h"
#include "posix_compat.h"

/* ---- environment ---- */

/* The C library's environment is the one getenv reads, in the program and
 * in every module (they share msvcrt.dll); the process's is kept alike. */
int setenv(const char *name, const char *value, int overwrite) {
    if (!name || !name[0] || strchr(name, '='))
        return -1;
    if (!overwrite && getenv(name))
        return 0;
    if (!value || !value[0]) /* the C library cannot hold an empty value */
        return unsetenv(name);
    std::string pair = std::string(name) + "=" + value;
    if (_putenv(pair.c_str()) != 0)
        return -1;
    SetEnvironmentVariableA(name, value);
    return 0;
}

int unsetenv(const char *name) {
    if (!name || !name[0] || strchr(name, '='))
        return -1;
    std::string pair = std::string(name) + "=";
    if (_putenv(pair.c_str()) != 0)
        return -1;
    SetEnvironmentVariableA(name, nullptr);
    return 0;
}

/* ---- files ---- */

int link(const char *existing, const char *newpath) {
    return existing && newpath && CreateHardLinkA(newpath, existing, nullptr) ? 0 : -1;
}

int mkdir(const char *path, int mode) {
    (void)mode;
    return path && CreateDirectoryA(path, nullptr) ? 0 : -1;
}

/* ---- the loader ---- */

static std::string lastError;

static void failed(const char *what, const char *name) {
    char code[32];
    snprintf(code, sizeof code, ": error %lu", (unsigned long)GetLastError());
    lastError = std::string(what) + " " + (name ? name : "(null)") + code;
}

void *dlopen(const char *path, int mode) {
    if (!path)
        return (void *)GetModuleHandleA(nullptr);
    std::string native = path;
    for (char &c : native)
        if (c == '/')
            c = '\\';
    HMODULE h = nullptr;
    if (mode & RTLD_NOLOAD) {
        if (!GetModuleHandleExA(0, native.c_str(), &h))
            h = nullptr;
    } else {
        h = LoadLibraryA(native.c_str());
    }
    if (!h)
        failed("cannot load", path);
    return (void *)h;
}

void *dlsym(void *lib, const char *name) {
    void *p = lib && name ? (void *)GetProcAddress((HMODULE)lib, name) : nullptr;
    if (!p)
        failed("no export", name);
    return p;
}

int dlclose(void *lib) {
    return lib && FreeLibrary((HMODULE)lib) ? 0 : -1;
}

char *dlerror(void) {
    static std::string shown;
    if (lastError.empty())
        return nullptr;
    shown = lastError;
    lastError.clear();
    return &shown[0];
}
