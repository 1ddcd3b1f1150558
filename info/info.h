/*
 * info.h -- info strings, the info registry, bot profiles, server info keys.
 */
#ifndef SORVEX_INFO_H
#define SORVEX_INFO_H

#include "quake2.h"
#include "sorvex_bot.h"
#include "frame.h"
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

/* the characters of a player's name that the game keeps and shows */
#define GAME_NAME_CHARS 15
/* The longest module name: the directory's name, and the front of the
 * bot's save file name. */
#define MODULE_NAME_MAX 63
/* A module name is one directory name under bots: letters, digits, '_',
 * '-' and '.', a letter or digit first and no '.' last.  Checked where the
 * botinfo's "module" is set and again where a module is loaded (a profile
 * written by hand reaches the botinfo as it stands). */
int moduleNameValid(const char *name);
/* the line that refuses a bad module name, who ("BotConnect") in front:
 * to the client to (null: the server console) */
void refuseModuleName(edict_t *to, const char *who, const char *name);

/* game: the info of a bot record (0 is the template new bots are made
 * from), the registry's own: it alone changes it */
typedef struct {
    char userinfo[MAX_INFO_STRING];
    char botinfo[MAX_INFO_STRING];
    char profile[128];
    int moduleindex;
    int teamindex;
} botinfo_t;
/* the info of record b, to read; an empty one outside the table or
 * while there is none */
const botinfo_t *botInfo(int b);
/* the records are there: from the bot table's making to its freeing */
int botInfoOpen(void);
void openBotInfo(void);
void closeBotInfo(void);
/* a key of b's userinfo (INFO_USER) or botinfo (INFO_BOT) stored as it
 * is, or the whole string: no protection, nobody told */
void storeInfoKey(int b, int type, const char *key, const char *value);
void storeInfoString(int b, int type, const char *text);
void setBotProfile(int b, const char *path);
/* record to gets from's userinfo, botinfo and profile */
void copyBotInfo(int to, int from);
/* record b as a whole: put back as taken, or cleared */
void putBotInfo(int b, const botinfo_t *info);
void clearBotInfo(int b);

/* What the registry asks of the bots, which register it (bots/table.cpp) */
enum { BOT_FREE, BOT_PENDING, BOT_CONNECTED, BOT_IN_GAME };
typedef struct {
    int (*state)(int b);                                /* BOT_ */
    int (*instance)(int b);                             /* its number within its module */
    int (*selected)(void);                              /* the bot the info commands act on */
    void (*userinfoChanged)(int b, char *userinfo); /* the game hears of b's new userinfo (it may mend it) */
} infowatch_t;
void setInfoWatch(const infowatch_t *watch);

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
