/*
 * infocmds.cpp -- showing and changing the info of the selected bot, its
 * module and team, the server info keys, and loading and saving profiles.
 */
#include <stdio.h>
#include <string.h>

#include "admin.h"
#include "bots.h"
#include "capture.h"
#include "clients.h"
#include "edicts.h"
#include "info.h"
#include "paths.h"
#include "reply.h"
#include "sys.h"
#include "sys_profile.h"
#include "tables.h"

namespace {

constexpr int PATH_SIZE = 128; /* composed paths hold at most 127 characters */

/* The record the info commands act on: the selected bot, or the template
 * (0).  -1 (after a reply) when the selection does not name a usable record. */
int selectedRecord(edict_t *ent)
{
    if (!botslots || selected_bot < 0 || selected_bot > maxClients()) {
        reply(ent, "no such bot - %d\n", selected_bot);
        return -1;
    }
    if (selected_bot != 0 && !botConnected(selected_bot)) {
        reply(ent, "no such bot - %d\n", selected_bot);
        return -1;
    }
    return selected_bot;
}

edict_t *recordEdict(int b)
{
    const botslot_t *slot = &botslots[b];
    if (slot->botdata && slot->botdata->ent)
        return slot->botdata->ent;
    return edictOf(slot->clientnum + 1);
}

void showProfile(edict_t *ent, int b)
{
    const char *profile = botInfo(b)->profile;
    if (profile[0])
        reply(ent, "\nProfile is %s\n", profile);
}

void showKey(edict_t *ent, const char *info, const char *key)
{
    const char *value = infoValue(info, key);
    if (value[0])
        reply(ent, "\"%s\" is \"%s\" for bot #%d\n", key, value, selected_bot);
    else
        reply(ent, "no such key - \"%s\"\n", key);
}

void clearUserinfo(int b)
{
    setBotProfile(b, "");
    setDefaultUserinfo(b);
    if (b != 0) {
        if (game_export_saved.ClientUserinfoChanged) {
            char userinfo[MAX_INFO_STRING];
            memcpy(userinfo, botInfo(b)->userinfo, sizeof userinfo);
            game_export_saved.ClientUserinfoChanged(recordEdict(b), userinfo);
            storeInfoString(b, INFO_USER, userinfo); /* as the game left it */
        }
        postQevent(b, SXM_USERINFO, nullptr, 0);
    }
}

void clearBotinfo(int b, bool withProfile)
{
    if (withProfile)
        setBotProfile(b, "");
    setDefaultBotinfo(b);
    if (b != 0)
        postQevent(b, SXM_BOTINFO, nullptr, 0);
}

/* @uset and @bset: an info string of the selected bot (or the template) */
struct OwnInfo {
    const char *command; /* "@uset" */
    const char *title;   /* "User": "User info settings for bot #1:" */
    char (botinfo_t::*info)[MAX_INFO_STRING];
    int type;              /* INFO_USER */
    void (*clear)(int b); /* what "<command> !" does */
};

const OwnInfo USERINFO = {"@uset", "User", &botinfo_t::userinfo, INFO_USER, clearUserinfo};
const OwnInfo BOTINFO = {"@bset", "Bot", &botinfo_t::botinfo, INFO_BOT, [](int b) { clearBotinfo(b, false); }};

void ownInfoCommand(edict_t *ent, const OwnInfo &what)
{
    int b = cmdBase(ent), n = cmdCount(ent);
    if (n < 1 || n > 3) {
        reply(ent, "USAGE: %s %s [<key> [<value>]]\n", cmdChannel(ent), what.command);
        return;
    }
    int slot = selectedRecord(ent);
    if (slot < 0)
        return;
    const char *info = botInfo(slot)->*what.info;
    if (n == 1) {
        reply(ent, "%s info settings for bot #%d:\n", what.title, selected_bot);
        listInfo(ent, info, nullptr, nullptr);
        showProfile(ent, slot);
    } else if (n == 2) {
        if (!strcmp(cmdArgv(b), "!"))
            what.clear(slot);
        else
            showKey(ent, info, cmdArgv(b));
    } else {
        const char *key = cmdArgv(b), *value = cmdArgv(b + 1);
        setInfo(selected_bot, key, value, what.type);
        /* setInfo's refusals show only while debugging; a module name that
         * no bot could be loaded from is told to whoever typed it */
        if (what.type == INFO_BOT && !strcmp(key, "module") && !moduleNameValid(value))
            refuseModuleName(ent, what.command, value);
    }
}

/* @mset and @tset: the info the selected bot shares with the other bots of
 * its module or team */
struct SharedInfo {
    const char *command; /* "@mset" */
    const char *title;   /* "Module": "Module info settings for module default:" */
    const char *owner;   /* "module": the botinfo key that names it, and the word in replies */
    int type;            /* INFO_MODULE */
    int botinfo_t::*index;
    char (*table)[MAX_INFO_STRING];
    int size;
};

const SharedInfo MODULEINFO = {"@mset", "Module", "module", INFO_MODULE, &botinfo_t::moduleindex, moduleinfo,
                               MAX_MODULEINFO};
const SharedInfo TEAMINFO = {"@tset", "Team", "team", INFO_TEAM, &botinfo_t::teamindex, teaminfo, MAX_TEAMINFO};

void sharedInfoCommand(edict_t *ent, const SharedInfo &what)
{
    int b = cmdBase(ent), n = cmdCount(ent);
    if (n < 1 || n > 3) {
        reply(ent, "USAGE: %s %s [<key> [<value>]]\n", cmdChannel(ent), what.command);
        return;
    }
    if (selected_bot == 0) {
        reply(ent, "no such bot - 0\n");
        return;
    }
    int slot = selectedRecord(ent);
    if (slot < 0)
        return;

    char name[MAX_INFO_STRING], value[MAX_INFO_STRING];
    getInfo(name, selected_bot, what.owner, INFO_BOT);
    if (n == 1) {
        int index = botInfo(slot)->*what.index;
        reply(ent, "%s info settings for %s %s:\n", what.title, what.owner, name);
        if (index >= 0 && index < what.size)
            listInfo(ent, what.table[index], nullptr, nullptr);
    } else if (n == 2) {
        const char *key = cmdArgv(b);
        value[0] = 0;
        getInfo(value, selected_bot, key, what.type);
        if (!value[0])
            reply(ent, "no such key - \"%s\"\n", key);
        else
            reply(ent, "\"%s\" is \"%s\" for %s \"%s\"\n", key, value, what.owner, name);
    } else {
        setInfo(selected_bot, cmdArgv(b), cmdArgv(b + 1), what.type);
    }
}

/* a name for @save that would lead out of the bots directory */
bool saveNameUnsafe(const char *name)
{
    if (!name[0] || profileNameUnsafe(name))
        return true;
    if (name[0] == '/' || name[0] == '\\' || strchr(name, ':') || strstr(name, ".."))
        return true;
    return false;
}

} // namespace

void cmd_uset(edict_t *ent)
{
    ownInfoCommand(ent, USERINFO);
}

void cmd_uclr(edict_t *ent)
{
    if (cmdCount(ent) != 1) {
        reply(ent, "USAGE: cmd @uclr\n");
        return;
    }
    int slot = selectedRecord(ent);
    if (slot >= 0)
        clearUserinfo(slot);
}

void cmd_bset(edict_t *ent)
{
    ownInfoCommand(ent, BOTINFO);
}

void cmd_bclr(edict_t *ent)
{
    if (cmdCount(ent) != 1) {
        reply(ent, "USAGE: cmd @bclr\n");
        return;
    }
    int slot = selectedRecord(ent);
    if (slot >= 0)
        clearBotinfo(slot, true);
}

void cmd_mset(edict_t *ent)
{
    sharedInfoCommand(ent, MODULEINFO);
}

void cmd_tset(edict_t *ent)
{
    sharedInfoCommand(ent, TEAMINFO);
}

void cmd_sset(edict_t *ent)
{
    int b = cmdBase(ent), n = cmdCount(ent);

    if (n == 1) {
        refreshServerInfo();
        reply(ent, "Server info settings for bots:\n");
        listInfo(ent, serverinfo, nullptr, nullptr);
    } else if (n == 2) {
        if (!strcmp(cmdArgv(b), "!"))
            resetServerInfoKeys();
        else
            addServerInfoKey(cmdArgv(b));
    } else {
        reply(ent, "USAGE: %s @sset [<cvar>]\n", cmdChannel(ent));
    }
}

void cmd_load(edict_t *ent)
{
    if (cmdCount(ent) != 2) {
        reply(ent, "USAGE: %s @load <profile>\n", cmdChannel(ent));
        return;
    }
    applyProfileByName(ent, cmdArgv(cmdBase(ent)));
}

void cmd_save(edict_t *ent)
{
    int b = cmdBase(ent), n = cmdCount(ent);
    char path[PATH_SIZE];

    if (n != 1 && n != 2) {
        reply(ent, "USAGE: %s @save [<profile>]\n", cmdChannel(ent));
        return;
    }
    int slot = selectedRecord(ent);
    if (slot < 0)
        return;
    const botinfo_t *info = botInfo(slot);

    if (n == 1) {
        if (!info->profile[0]) {
            reply(ent, "filename required\n");
            return;
        }
        snprintf(path, sizeof(path), "%s", info->profile);
    } else {
        const char *name = cmdArgv(b);
        char dir[1024], full[2048];
        snprintf(dir, sizeof(dir), "%s/%s/bots", writeTree(), gameDir());
        snprintf(full, sizeof(full) - 8, "%s/%s", dir, name);
        defaultExtension(full, ".bot");
        if (saveNameUnsafe(name) || strlen(full) >= sizeof(path)) {
            reply(ent, "can't create file \"%s\"\n", full);
            return;
        }
        sys_createDirectory(dir);
        memcpy(path, full, strlen(full) + 1);
    }

    /* The profile is written whole into a new file beside it, which takes
     * its place only once every section is in: a write that fails part-way
     * (a full disk) leaves the older profile as it was.  Profile files end
     * their lines in CR LF on every platform. */
    char temp[PATH_SIZE + 64];
    if (!sys_profileBegin(path, "// generated by Sorvex, do not modify\r\n", temp, sizeof(temp))) {
        reply(ent, "can't create file \"%s\"\n", path);
        return;
    }

    /* every key in quotes with ", " between them: at most twice the length
     * of each info string */
    char failed[4 * MAX_INFO_STRING + 8];
    failed[0] = 0;
    int written = writeInfoSection(info->userinfo, temp, "userinfo", failed, sizeof(failed)) >= 0 &&
                  writeInfoSection(info->botinfo, temp, "botinfo", failed, sizeof(failed)) >= 0;
    if (!sys_profileEnd(temp, path, written) || !written) {
        reply(ent, "can't write file \"%s\", it is left as it was\n", path);
        return;
    }
    setBotProfile(slot, path);
    if (failed[0])
        reply(ent, "can't save %s\n", failed);
    else
        reply(ent, "ok\n");
}
