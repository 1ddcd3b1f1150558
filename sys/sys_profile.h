/*
 * sys_profile.h -- what the profile-file code (sys_profile.cpp, the same
 * on every platform) asks of the platform layer: a temporary file beside
 * the profile, and putting it in the place of the profile in one step;
 * and what it offers for writing a whole profile file that replaces an
 * older one only once it is complete.
 */
#ifndef SORVEX_SYS_PROFILE_H
#define SORVEX_SYS_PROFILE_H

#include <stddef.h>
#include <stdio.h>

/* Create the file of the given try for a replacement of file, named after
 * file, this process and serial, opened "wb"; only when no file of that
 * name exists (null with errno EEXIST then, so that the caller tries the
 * next serial).  The name is written into name.  Null on any failure. */
FILE *sys_profileOpenTemp(const char *file, unsigned serial, char *name, size_t namesize);

/* Write what the stream holds through to the disk, before it is closed;
 * 0 on failure. */
int sys_profileSync(FILE *f);

/* Move the closed file from over to, replacing it in one step; 0 on
 * failure, when to is left as it was. */
int sys_profileMove(const char *from, const char *to);

/* ---- what sys_profile.cpp offers beside sys_writeProfileString ---- */

/* 1 when sys_writeProfileString would take key=value into the section as
 * far as their form goes (no file is touched). */
int sys_profileStorable(const char *section, const char *key, const char *value);

/* Start a new file in the place of file without touching file yet: a
 * temporary file beside it that holds only text (may be null), synced and
 * closed; its name is written into name (namesize bytes; at least the
 * length of file and 48 more).  0 on failure, when no file is left. */
int sys_profileBegin(const char *file, const char *text, char *name, size_t namesize);

/* Finish what sys_profileBegin started: with keep, the temporary file name
 * takes the place of file in one step; otherwise it is removed.  0 when
 * keep was asked and the move failed: name is then removed as well and
 * file left as it was. */
int sys_profileEnd(const char *name, const char *file, int keep);

#endif
