/*
 * dlfcn.h -- the tests' view of the loader on Windows: the few dlopen
 * calls the tests make (load a library, look up an export, ask whether a
 * library is mapped with RTLD_NOLOAD), done with LoadLibraryA and
 * GetModuleHandleExA in posix_compat.cpp.  Only the Windows build of the
 * test program sees this directory.
 */
#ifndef SORVEX_TESTS_WIN32_DLFCN_H
#define SORVEX_TESTS_WIN32_DLFCN_H

#define RTLD_LAZY 0x1
#define RTLD_NOW 0x2
#define RTLD_LOCAL 0x0
#define RTLD_GLOBAL 0x100
#define RTLD_NOLOAD 0x4

/* RTLD_NOLOAD: the library only when it is mapped already, with one more
 * reference as dlopen takes one */
void *dlopen(const char *path, int mode);
void *dlsym(void *lib, const char *name);
int dlclose(void *lib);
/* the last failure, once; null when there was none */
char *dlerror(void);

#endif
