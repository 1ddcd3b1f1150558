/*
 * info.h -- info strings, the info registry, bot profiles, server info keys.
 */
#ifndef SORVEX_INFO_H
#define SORVEX_INFO_H

#include "quake2.h"
#include "sorvex_bot.h"
#include "proxy.h"
#include <string.h>

/* ---- info strings ---- */

char *infoValue(const char *s, const char *key);
void infoRemoveKey(char *s, const char *key);
void infoSetValue(char *s, const char *key, const char *value);
void Com_sprintf(char *dest, int size, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
char *parseToken(const char **cursor);
void defaultExtension(char *path, const char *extension);
void vectorScale(const vec3_t in, float scale, vec3_t out);
/* the info strings' own state (call: the results handed out) */
void resetInfoStringState(void);

/* ---- info registry ---- */

/* game: entry 0 set at Init, the others taken and given back with the bots */
#define MAX_MODULEINFO 256
#define MAX_TEAMINFO 256
extern char moduleinfo[MAX_MODULEINFO][MAX_INFO_STRING];
extern char teaminfo[MAX_TEAMINFO][MAX_INFO_STRING];

char *getInfo(char *buffer, int bot, const char *key, int type);
/* getInfo of a server key: the value's length; buffer holds 64 bytes */
size_t getServerInfo(char *buffer, const char *key);
void setInfo(int bot, const char *key, const char *value, int type);
/* without a file: list to who (null: console); with one: write the section */
void listInfo(edict_t *who, const char *info, const char *file, const char *section);
/* write the pairs of an info string into a section of a .bot file; the
 * number of pairs whose form the file cannot hold, left out and their keys
 * added to failed (when not null) as "key", "key"; -1 as soon as writing
 * the file fails (the file is then as it was before that pair) */
int writeInfoSection(const char *info, const char *file, const char *section, char *failed, size_t failedsize);
void setDefaultUserinfo(int bot);
void setDefaultBotinfo(int bot);
void resetBotInfo(int bot);
void assignModuleInfo(int bot);
void assignTeamInfo(int bot);
void releaseModuleInfo(int bot);
void releaseTeamInfo(int bot);
/* the registry's own state */
void resetRegistryState(void);

/* ---- bot profiles ---- */

int loadProfiles(void);
void randomProfile(edict_t *who);
int applyProfileByName(edict_t *who, const char *name);
void loadProfileFile(const char *path);
void loadInfoSection(char *info, const char *section, const char *path, const char *keys);
void freeProfiles(void);
/* a profile name from a command that would lead out of the profile directories */
int profileNameUnsafe(const char *name);
/* the profile list's own state */
void resetProfileState(void);

/* game: the profile list, a circular singly linked list of full paths
 * (TAG_SORVEX, read when a pick needs it, freed at Shutdown), with a cursor
 * (null when empty) and the number of nodes */
typedef struct profilenode_s {
    char path[128];
    struct profilenode_s *next;
} profilenode_t;

extern profilenode_t *profile_cursor;
extern int profile_count;

/* ---- server info keys ---- */

#define MAX_SERVERINFOKEYS 80
typedef struct {
    char name[64];
    cvar_t *cvar;
} serverinfokey_t;

/* game: the keys set up at Init (sorvex.ini) and by @sset, the string bots
 * read and the frame it was last refreshed in */
extern char serverinfo[MAX_INFO_STRING];
extern serverinfokey_t serverinfokeys[MAX_SERVERINFOKEYS];
extern int numserverinfokeys;
extern unsigned int serverinfo_frame;
/* game: counts the changes of serverinfo; whoever writes it counts one */
extern unsigned int serverinfo_version;

/* game: the last server key asked for and its value, good while
 * serverinfo_version stays what it was (registry) */
typedef struct {
    unsigned int version;
    size_t len;
    char key[64], value[64];
} serveranswer_t;
extern serveranswer_t last_server_answer;

/* getServerInfo when the last answer holds: serverinfo refreshed in this
 * frame already and key the last key; -1 otherwise (bot modules ask the
 * same key, maxclients, on every link) */
inline long lastServerAnswer(char *buffer, const char *key)
{
    const serveranswer_t *a = &last_server_answer;
    if (framenum != serverinfo_frame || a->version != serverinfo_version || !a->key[0] || strcmp(key, a->key) != 0)
        return -1;
    memcpy(buffer, a->value, sizeof a->value);
    return (long)a->len;
}

void rebuildServerInfo(void);
void resetServerInfoKeys(void);
void refreshServerInfo(void);
int addServerInfoKey(const char *name);
void loadServerInfoKeys(void);
/* the server info keys' own state */
void resetServerInfoState(void);

#endif
