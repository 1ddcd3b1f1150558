/*
 * configstrings.h -- the proxy's copy of the configstrings, which bot
 * modules read: prepared at each level's start and kept by the game's
 * calls (proxy/interpose.cpp).
 */
#ifndef SORVEX_CONFIGSTRINGS_H
#define SORVEX_CONFIGSTRINGS_H

#include <stddef.h>

#include "quake2.h"

/* level: one entry of 64 characters and the terminator each */
#define CONFIGSTRING_SIZE 65
/* the payload of one entry; byte 64 stays zero */
constexpr int CONFIGSTRING_PIECE = CONFIGSTRING_SIZE - 1;
extern char configstrings[MAX_CONFIGSTRINGS][CONFIGSTRING_SIZE];

/* store a text in entry index, cut to 64 characters, zero-padded */
void keepConfigstring(int index, const char *text, size_t len);
/* level preparation of the copy, before the game's SpawnEntities */
void prepareConfigstrings(const char *levelname, const char *entities);
/* the copy's own state */
void resetConfigstringState(void);

#endif
