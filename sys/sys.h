/*
 * sys.h -- the operating system services Sorvex relies on.
 *
 * One small interface with one implementation per platform (sys_posix.cpp,
 * sys_win32.cpp) and the parts shared by both: profile files
 * (sys_profile.cpp) and the walk of search lists (sys_search.cpp).
 * Everything above this layer is platform independent.
 * Paths use '/' on every platform.
 */
#ifndef SORVEX_SYS_H
#define SORVEX_SYS_H

typedef void *sys_library_t;

/* Platform suffix of shared libraries: ".so" or ".dll". */
const char *sys_libSuffix(void);

/* Load a shared library by path; null on failure.  Loading a library that
 * is loaded already returns the same library and adds a reference. */
sys_library_t sys_loadLibrary(const char *path);
/* Why the last sys_loadLibrary that failed failed, in the system's words
 * (dlerror, or the text of the Windows error code with the code); "" when
 * none failed since the library was loaded or the system did not say.
 * Valid until the next failure. */
const char *sys_loadError(void);
/* An export of a loaded library, or null. */
void *sys_getProcAddress(sys_library_t lib, const char *name);
/* Release one reference. */
void sys_freeLibrary(sys_library_t lib);

/* The file name (without directory) of the shared library that holds the
 * given address, e.g. "game.so"; 0 when the loader cannot tell. */
int sys_libraryFileName(const void *address, char *out, int outsize);

/* The full path of the shared library that holds the given address, with
 * '/' separators; 0 when the loader cannot tell or it does not fit. */
int sys_libraryPath(const void *address, char *out, int outsize);

/* 1 when the path names an existing directory. */
int sys_isDirectory(const char *path);
/* 1 when files can be created in the directory. */
int sys_canWriteDirectory(const char *path);

/* 1 when both addresses lie in the same loaded library (or both in the
 * program itself), 0 otherwise or when the loader cannot tell. */
int sys_sameLibrary(const void *a, const void *b);

/* Search a list of directories separated by ';' for a file; the default
 * extension (with its dot) is added only when the name has none.  Writes
 * the full path of the first existing file and returns its length, or 0
 * when none is found or the path would not fit in outsize - 1 characters. */
int sys_searchPath(const char *dirlist, const char *name, const char *ext, char *out, int outsize);

/* List the files of a directory whose name ends in the given extension
 * (with its dot), one by one, in the platform's order.  sys_findFirst
 * returns a handle and the first name, or null when there is none. */
typedef struct sys_find_s *sys_find_t;
sys_find_t sys_findFirst(const char *dir, const char *ext, char *name, int namesize);
int sys_findNext(sys_find_t find, char *name, int namesize);
void sys_findClose(sys_find_t find);

/* Create a directory; an existing one is no error, failures are ignored. */
void sys_createDirectory(const char *path);

/* Profile (ini) files, the same on every platform (sys_profile.cpp).
 * With a key: its value in the section, or def when absent; returns the
 * length.  With key null: the key names of the section as consecutive
 * NUL-terminated strings ended by an empty one; returns the length used
 * without the final terminator.  Lines may end in CR LF or LF. */
int sys_getProfileString(const char *file, const char *section, const char *key, const char *def, char *out,
                         int outsize);
/* Store key=value in the section, creating the section at the end of the
 * file when missing and replacing an existing line of the key.  Lines are
 * written with CR LF.  Returns 0 on failure.
 *
 * Keys compare exactly ("name" and "NAME" are two keys), section names
 * without regard to letter case.  A value reads back as it was written,
 * blanks and quotes included: one that starts or ends with a blank, or
 * starts and ends with '"', is written between quotes that the reader
 * takes off again; the reader drops the blanks around a bare value.  Lines
 * starting with ';' or "//" are comments.  As with the Windows profile
 * API, a null value removes the key and a null key the whole section.
 * What could not be read back as the same section, key or value is refused
 * (0) and the file is left as it was: a line break anywhere, a section
 * with ']' or blanks at an end, a key that is empty, holds '=', starts
 * with '[', ';' or "//", or has blanks at an end.  The file is rewritten
 * through a temporary file in its directory, so a failed write never
 * leaves half a file, and a file that cannot be read is not written. */
int sys_writeProfileString(const char *file, const char *section, const char *key, const char *value);

/* Modification time of a file as seconds since the epoch; 0 when the file
 * cannot be read. */
int sys_fileTime(const char *path, long long *mtime);

#endif
