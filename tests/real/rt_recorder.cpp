/*
 * rt_recorder.cpp -- a bot module for the real-engine test of the kit's
 * decoder: it writes every message it receives to the file named by
 * RT_RECORDER_FILE, the packets as the bytes the proxy handed over, and
 * plays a game that makes the game send many kinds of message (cheats on:
 * every weapon fired at its own feet in god mode, the scoreboard, the help
 * screen and the inventory asked for, a chat line, a suicide).
 *
 * The file is a list of records, each a header of three 32-bit integers
 * (kind, frame, size of what follows) and size bytes:
 *   SXM_PACKET           reliable (int32), then the 2048 bytes of data
 *   SXM_BPRINTF, SXM_CPRINTF, SXM_CENTERPRINTF
 *                        level (int32), then the text and its zero byte
 *   SXM_SOUND, SXM_POSITIONEDSOUND
 *                        origin (3 floats), entity number, channel, sound
 *                        index (int32 each), volume, attenuation, time
 *                        offset (floats)
 *   SXM_LINK, SXM_UNLINK the entity number (int32)
 *   kRecConfigstring     a configstring the proxy's copy holds that differs
 *                        from the last one recorded (all of them at the
 *                        first think): index (int32), the text, zero byte
 *   kRecDone             nothing: the game's plan was played to its end
 *   any other kind       nothing
 * Nothing of the kit is used here: the test decodes the file with it.
 */
#define TM_LOG_ENV "RT_RECORDER_LOG"
#include "../modules/tm_common.h"

#include "rt_recorder.h"

namespace {

FILE *out;
unsigned firstFrame;
bool thought;
/* the configstrings as last recorded */
char *recorded[MAX_CONFIGSTRINGS];

void put(int kind, unsigned frame, const void *a, int asize, const void *b = nullptr, int bsize = 0)
{
    if (!out)
        return;
    int32_t head[3] = {kind, (int32_t)frame, asize + bsize};
    fwrite(head, sizeof head, 1, out);
    if (asize)
        fwrite(a, (size_t)asize, 1, out);
    if (bsize)
        fwrite(b, (size_t)bsize, 1, out);
}

unsigned frameNow;

int32_t entityNumber(const edict_t *ent)
{
    const module_t *md = ex.moduledata;
    if (!ent || !md || !md->edicts || md->edict_size <= 0)
        return -1;
    return (int32_t)(((const char *)ent - (const char *)md->edicts) / md->edict_size);
}

void recordConfigstrings()
{
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        const char *s = bi.api_configstring(i);
        if (!s)
            s = "";
        if (recorded[i] ? strcmp(recorded[i], s) == 0 : !s[0])
            continue;
        free(recorded[i]);
        recorded[i] = strdup(s);
        int32_t index = i;
        put(kRecConfigstring, frameNow, &index, 4, s, (int)strlen(s) + 1);
    }
}

/* what the bot does, frame by frame after its first think: a command at
 * a frame; then each weapon in turn, fired for a while at its own feet
 * (a weapon changes only between shots: the button is let go first) */
struct step_t {
    unsigned at;
    const char *command;
};
const step_t kPlan[] = {
    {2, "god"}, {3, "give all"}, {5, "score"}, {8, "score"}, {10, "help"}, {13, "help"}, {15, "inven"}, {18, "inven"},
};
const char *const kWeapons[] = {"blaster",        "shotgun",          "super shotgun",   "machinegun",
                                "chaingun",       "hyperblaster",     "railgun",         "grenade launcher",
                                "rocket launcher", "grenades",        "bfg10k"};
constexpr unsigned kWeaponsFrom = 20, kWeaponFrames = 30;
constexpr unsigned kWeaponsUntil = kWeaponsFrom + kWeaponFrames * (sizeof kWeapons / sizeof kWeapons[0]);
/* after the weapons: a chat line, a suicide, a respawn, the end */
constexpr unsigned kSayAt = kWeaponsUntil + 10, kKillAt = kSayAt + 10, kRespawnAt = kKillAt + 20,
                   kDoneAt = kRespawnAt + 20;

void think(unsigned frame)
{
    if (!thought) {
        thought = true;
        firstFrame = frame;
    }
    unsigned n = frame - firstFrame;
    for (const step_t &s : kPlan)
        if (s.at == n)
            bi.api_ClientCommand(s.command);
    bool fire = false;
    if (n >= kWeaponsFrom && n < kWeaponsUntil) {
        unsigned w = (n - kWeaponsFrom) / kWeaponFrames, k = (n - kWeaponsFrom) % kWeaponFrames;
        char command[64];
        if (k == 0) {
            /* armour, health and ammunition again before each */
            bi.api_ClientCommand("give all");
            snprintf(command, sizeof command, "use %s", kWeapons[w]);
            bi.api_ClientCommand(command);
        }
        /* the last weapon is put away and the next one readied first; a
         * hand grenade goes when the button is let go */
        fire = k >= 12 && k < 26;
    }
    if (n == kSayAt)
        bi.api_ClientCommand("say recorder was here");
    if (n == kKillAt)
        bi.api_ClientCommand("kill");
    fire = fire || (n >= kRespawnAt && n < kRespawnAt + 3);
    botmove_t mv;
    memset(&mv, 0, sizeof mv);
    mv.angles[0] = (short)ANGLE2SHORT(89); /* at its own feet: nothing comes between */
    mv.buttons = fire ? BUTTON_ATTACK : 0;
    bi.api_ClientThink(&mv);
    if (n == kDoneAt)
        put(kRecDone, frame, nullptr, 0);
    if (out)
        fflush(out);
}

void BotMessage(int kind, intptr_t data)
{
    if (!out) {
        const char *path = getenv("RT_RECORDER_FILE");
        if (path && path[0])
            out = fopen(path, "ab");
        if (!out)
            return;
    }
    switch (kind) {
    case SXM_THINK:
        frameNow = (unsigned)data;
        recordConfigstrings();
        put(kind, frameNow, nullptr, 0);
        think(frameNow);
        return;
    case SXM_PACKET: {
        const packet_t *p = (const packet_t *)data;
        int32_t reliable = p->reliable;
        put(kind, frameNow, &reliable, 4, p->data, PACKET_DATA_SIZE);
        break;
    }
    case SXM_BPRINTF:
    case SXM_CPRINTF:
    case SXM_CENTERPRINTF: {
        const printevent_t *pe = (const printevent_t *)data;
        int32_t level = pe->level;
        put(kind, frameNow, &level, 4, pe->text, (int)strnlen(pe->text, sizeof pe->text - 1) + 1);
        break;
    }
    case SXM_SOUND:
    case SXM_POSITIONEDSOUND: {
        const soundevent_t *se = (const soundevent_t *)data;
        rec_sound_t r;
        memcpy(r.origin, se->origin, sizeof r.origin);
        r.entity = entityNumber(se->ent);
        r.channel = se->channel;
        r.soundindex = se->soundindex;
        r.volume = se->volume;
        r.attenuation = se->attenuation;
        r.timeofs = se->timeofs;
        put(kind, frameNow, &r, (int)sizeof r);
        break;
    }
    case SXM_LINK:
    case SXM_UNLINK: {
        int32_t n = entityNumber((const edict_t *)data);
        put(kind, frameNow, &n, 4);
        break;
    }
    case SXM_DISCONNECT:
        put(kind, frameNow, nullptr, 0);
        fclose(out);
        out = nullptr;
        return;
    default:
        put(kind, frameNow, nullptr, 0);
        break;
    }
    fflush(out);
}

} // namespace

extern "C" TM_EXPORT bot_export_t *GetBotAPI(bot_import_t *import)
{
    bi = *import;
    return tm_messageOnlyExport(BotMessage);
}
