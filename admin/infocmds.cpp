/*
 * infocmds.cpp -- showing and changing the info of the selected bot, its
 * module and team, the server info keys, and loading and saving profiles.
 */
#include <stdio.h>
#include <string.h>

#include "sorvex.h"

namespace {

constexpr int PATH_SIZE = 128; /* composed paths hold at most 127 characters */

/* The record the info commands act on: the selected bot, or the template.
 * Null (after a reply) when the selection does not name a usable record. */
botslot_t *selectedRecord(edict_t *ent)
{
    if (!botslots || selected_bot < 0 || selected_bot > maxClients()) {
        reply(ent, "no such bot - %d\n", selected_bot);
        return nullptr;
    }
    if (selected_bot != 0 && !(botslots[selected_bot].inuse && botslots[selected_bot].connected)) {
        reply(ent, "no such bot - %d\n", selected_bot);
        return nullptr;
    }
    return &botslots[selected_bot];
}

edict_t *recordEdict(const botslot_t *slot)
{
    if (slot->botdata && slot->botdata->ent)
        return slot->botdata->ent;
    return edictOf(slot->clientnum + 1);
}

void showProfile(edict_t *ent, const botslot_t *slot)
{
    if (slot->profile[0])
        reply(ent, "\nProfile is %s\n", slot->profile);
}

void showKey(edict_t *ent, const char *info, const char *key)
{
    const char *value = infoValue(info, key);
    if (value[0])
        reply(ent, "\"%s\" is \"%s\" for bot #%d\n", key, value, selected_bot);
    else
        reply(ent, "no such key - \"%s\"\n", key);
}

void clearUserinfo(botslot_t *slot)
{
    slot->profile[0] = 0;
    setDefaultUserinfo(selected_bot);
    if (selected_bot != 0) {
        if (game_export_saved.ClientUserinfoChanged)
            game_export_saved.ClientUserinfoChanged(recordEdict(slot), slot->userinfo);
        postQevent(selected_bot, SXM_USERINFO, nullptr, 0);
    }
}

void clearBotinfo(botslot_t *slot, bool withProfile)
{
    if (withProfile)
        slot->profile[0] = 0;
    setDefaultBotinfo(selected_bot);
    if (selected_bot != 0)
        postQevent(selected_bot, SXM_BOTINFO, nullptr, 0);
}

/* @mset and @tset: the shared info of the selected bot's module or team */
void sharedInfoCommand(edict_t *ent, bool module)
{
    int b = cmdBase(ent), n = cmdCount(ent);
    int type = module ? INFO_MODULE : INFO_TEAM;
    if (n < 1 || n > 3) {
        if (module)
            reply(ent, "USAGE: %s @mset [<key> [<value>]]\n", cmdChannel(ent));
        else
            reply(ent, "USAGE: %s @tset [<key> [<value>]]\n", cmdChannel(ent));
        return;
    }
    if (selected_bot == 0) {
        reply(ent, "no such bot - 0\n");
        return;
    }
    botslot_t *slot = selectedRecord(ent);
    if (!slot)
        return;

    char name[MAX_INFO_STRING], value[MAX_INFO_STRING];
    getInfo(name, selected_bot, module ? "module" : "team", INFO_BOT);
    if (n == 1) {
        int index = module ? slot->moduleindex : slot->teamindex;
        if (module)
            reply(ent, "Module info settings for module %s:\n", name);
        else
            reply(ent, "Team info settings for team %s:\n", name);
        if (index >= 0 && index < (module ? MAX_MODULEINFO : MAX_TEAMINFO))
            listInfo(ent, module ? moduleinfo[index] : teaminfo[index], nullptr, nullptr);
    } else if (n == 2) {
        const char *key = cmdArgv(b);
        value[0] = 0;
        getInfo(value, selected_bot, key, type);
        if (!value[0])
            reply(ent, "no such key - \"%s\"\n", key);
        else if (module)
            reply(ent, "\"%s\" is \"%s\" for module \"%s\"\n", key, value, name);
        else
            reply(ent, "\"%s\" is \"%s\" for team \"%s\"\n", key, value, name);
    } else {
        setInfo(selected_bot, cmdArgv(b), cmdArgv(b + 1), type);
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
    int b = cmdBase(ent), n = cmdCount(ent);
    botslot_t *slot;

    switch (n) {
    case 1:
        if (!(slot = selectedRecord(ent)))
            return;
        reply(ent, "User info settings for bot #%d:\n", selected_bot);
        listInfo(ent, slot->userinfo, nullptr, nullptr);
        showProfile(ent, slot);
        break;
    case 2:
        if (!(slot = selectedRecord(ent)))
            return;
        if (!strcmp(cmdArgv(b), "!"))
            clearUserinfo(slot);
        else
            showKey(ent, slot->userinfo, cmdArgv(b));
        break;
    case 3:
        if (!selectedRecord(ent))
            return;
        setInfo(selected_bot, cmdArgv(b), cmdArgv(b + 1), INFO_USER);
        break;
    default:
        reply(ent, "USAGE: %s @uset [<key> [<value>]]\n", cmdChannel(ent));
        break;
    }
}

void cmd_uclr(edict_t *ent)
{
    if (cmdCount(ent) != 1) {
        reply(ent, "USAGE: cmd @uclr\n");
        return;
    }
    if (botslot_t *slot = selectedRecord(ent))
        clearUserinfo(slot);
}

void cmd_bset(edict_t *ent)
{
    int b = cmdBase(ent), n = cmdCount(ent);
    botslot_t *slot;

    switch (n) {
    case 1:
        if (!(slot = selectedRecord(ent)))
            return;
        reply(ent, "Bot info settings for bot #%d:\n", selected_bot);
        listInfo(ent, slot->botinfo, nullptr, nullptr);
        showProfile(ent, slot);
        break;
    case 2:
        if (!(slot = selectedRecord(ent)))
            return;
        if (!strcmp(cmdArgv(b), "!"))
            clearBotinfo(slot, false);
        else
            showKey(ent, slot->botinfo, cmdArgv(b));
        break;
    case 3:
        if (!selectedRecord(ent))
            return;
        setInfo(selected_bot, cmdArgv(b), cmdArgv(b + 1), INFO_BOT);
        break;
    default:
        reply(ent, "USAGE: %s @bset [<key> [<value>]]\n", cmdChannel(ent));
        break;
    }
}

void cmd_bclr(edict_t *ent)
{
    if (cmdCount(ent) != 1) {
        reply(ent, "USAGE: cmd @bclr\n");
        return;
    }
    if (botslot_t *slot = selectedRecord(ent))
        clearBotinfo(slot, true);
}

void cmd_mset(edict_t *ent)
{
    sharedInfoCommand(ent, true);
}

void cmd_tset(edict_t *ent)
{
    sharedInfoCommand(ent, false);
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
    botslot_t *slot = selectedRecord(ent);
    if (!slot)
        return;

    if (n == 1) {
        if (!slot->profile[0]) {
            reply(ent, "filename required\n");
            return;
        }
        snprintf(path, sizeof(path), "%s", slot->profile);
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

    FILE *file = fopen(path, "w");
    if (!file) {
        reply(ent, "can't create file \"%s\"\n", path);
        return;
    }
    snprintf(slot->profile, sizeof(slot->profile), "%s", path);
    /* profile files end their lines in CR LF on every platform */
#if defined(_WIN32)
    fputs("// generated by Sorvex, do not modify\n", file);
#else
    fputs("// generated by Sorvex, do not modify\r\n", file);
#endif
    fclose(file);

    /* every key in quotes with ", " between them: at most twice the length
     * of each info string */
    char failed[4 * MAX_INFO_STRING + 8];
    failed[0] = 0;
    writeInfoSection(slot->userinfo, path, "userinfo", failed, sizeof(failed));
    writeInfoSection(slot->botinfo, path, "botinfo", failed, sizeof(failed));
    if (failed[0])
        reply(ent, "can't save %s\n", failed);
    else
        reply(ent, "ok\n");
}
