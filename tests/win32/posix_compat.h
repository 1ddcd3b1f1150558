/*
 * posix_compat.h -- the POSIX calls the tests make that the Windows C
 * library lacks: setenv, unsetenv, link and mkdir with a mode (the mode
 * is not used; posix_compat.cpp).  The Windows build of the test program
 * includes it in every source.
 */
#ifndef SORVEX_TESTS_WIN32_POSIX_COMPAT_H
#define SORVEX_TESTS_WIN32_POSIX_COMPAT_H

#ifdef __cplusplus
int setenv(const char *name, const char *value, int overwrite);
int unsetenv(const char *name);
int link(const char *existing, const char *newpath);
int mkdir(const char *path, int mode);
#endif

#endif
