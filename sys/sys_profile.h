/*
 * sys_profile.h -- what the profile-file code (sys_profile.cpp, the same
 * on every platform) asks of the platform layer: a temporary file beside
 * the profile, and putting it in the place of the profile in one step.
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

#endif
