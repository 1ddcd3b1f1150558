/*
 * dispatch.cpp -- the server and client command tables, the bot admin role,
 * and running a command line through the game as a player or a bot.
 */
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "admin.h"
#include "bots.h"
#include "capture.h"
#include "cvars.h"
#include "frame.h"
#include "info.h"
#include "reply.h"
#include "tables.h"

/* load (admin.h) */
edict_t *bot_admin;

namespace {

/* The game's own flood protection of chat, kept for the players whose
 * chat the proxy says for them (bot mode), since the game never hears it:
 * the frames of a player's last lines and the frame until which he may not
 * talk (frame numbers since the load, plus 1 so that 0 means none). */
constexpr int FLOOD_LINES = 10; /* the most lines the game's limit counts */
struct chatflood_t {
    unsigned int when[FLOOD_LINES];
    int head;
    unsigned int locktill;
};

/* load: one per client number */
chatflood_t chat_flood[MAX_CLIENTS];

} // namespace

void dropBotAdmin(edict_t *ent)
{
    if (ent && ent == bot_admin)
        bot_admin = nullptr;
}

void grantBotAdmin(edict_t *ent)
{
    bot_admin = ent;
}

void resetDispatchState(void)
{
    bot_admin = nullptr;
    memset(chat_flood, 0, sizeof chat_flood);
    onHumanSlotEnd(dropBotAdmin);
}

namespace {

struct command_t {
    const char *name;
    void (*handler)(edict_t *ent);
};

/* what the server console knows, in this order */
const command_t server_commands[] = {
    {"@select", cmd_select}, {"@add", cmd_add},     {"@fill", cmd_fill},       {"@remove", cmd_remove},
    {"@clear", cmd_clear},   {"@uset", cmd_uset},   {"@bset", cmd_bset},       {"@mset", cmd_mset},
    {"@tset", cmd_tset},     {"@sset", cmd_sset},   {"@load", cmd_load},       {"@save", cmd_save},
    {"@version", cmd_version}, {"@cmd", cmd_cmd},   {"@pause", cmd_pause},
    /* bots are no engine clients: status never lists them */
    {"bots", cmd_bots},      {"@bots", cmd_bots},
};

/* the commands every player has, tried first */
const command_t player_commands[] = {
    {"bots", cmd_bots}, {"bot", cmd_bot}, {"be", cmd_be},         {"guide", cmd_guide},
    {"do", cmd_do},     {"do_team", cmd_do_team}, {"sorvex", cmd_sorvex},
};

/* what the bot admin may give from his own console, in this order */
const command_t admin_commands[] = {
    {"@select", cmd_select}, {"@next", cmd_next},   {"@prev", cmd_prev},   {"@new", cmd_new},
    {"@add", cmd_add},       {"@fill", cmd_fill},   {"@remove", cmd_remove}, {"@clear", cmd_clear},
    {"@uset", cmd_uset},     {"@uclr", cmd_uclr},   {"@bset", cmd_bset},   {"@bclr", cmd_bclr},
    {"@mset", cmd_mset},     {"@tset", cmd_tset},   {"@sset", cmd_sset},   {"@load", cmd_load},
    {"@save", cmd_save},     {"@version", cmd_version}, {"@cmd", cmd_cmd}, {"@pause", cmd_pause},
};

// The counts pin the tables: adding or dropping a command stops the build until the number here is
// changed too. The admin table has five commands that the console lacks: @next, @prev, @new, @uclr
// and @bclr.
static_assert(sizeof(server_commands) / sizeof(server_commands[0]) == 17, "server command table");
static_assert(sizeof(admin_commands) / sizeof(admin_commands[0]) == 20, "admin command table");

/* the handler of word in a table, or null */
template <size_t N> void (*findCommand(const command_t (&table)[N], const char *word))(edict_t *)
{
    for (size_t i = 0; i < N; i++)
        if (cmdWordEquals(table[i].name, word))
            return table[i].handler;
    return nullptr;
}

/* commands a player in bot mode may still hand to the game */
const char *const botmode_passthrough[] = {"score", "help", "players", "playerlist", "putaway"};

float gameCvarValue(const char *name, const char *def)
{
    cvar_t *var = engine_import.cvar ? engine_import.cvar(name, def, 0) : nullptr;
    return var && var->value == var->value ? var->value : 0.0f;
}

/* The game's limit on a player's chat, read from the game's cvars
 * flood_msgs, flood_persecond and flood_waitdelay (and their defaults)
 * whenever he talks, so that the operator's settings hold: in deathmatch
 * and coop, more than flood_msgs lines within flood_persecond seconds
 * silence him for flood_waitdelay seconds.  1 (after telling him, in the
 * game's words) when the line may not be said. */
bool chatFlooded(edict_t *ent, int cn)
{
    if (!((deathmatch && deathmatch->value != 0.0f) || (coop && coop->value != 0.0f)))
        return false;
    float msgs = gameCvarValue("flood_msgs", "4");
    if (!(msgs >= 1.0f))
        return false;
    int lines = msgs > (float)FLOOD_LINES ? FLOOD_LINES : (int)msgs;

    if (cn < 0 || cn >= MAX_CLIENTS)
        return false;
    chatflood_t *f = &chat_flood[cn];
    /* in frames of a tenth of a second, so that no rounding of seconds
     * shortens a wait */
    unsigned int now = framenum + 1;
    if (now < f->locktill) {
        proxy_cprintf(ent, PRINT_HIGH, "You can't talk for %d more seconds\n", (int)((f->locktill - now) / 10));
        return true;
    }
    int i = (f->head - lines + 1 + FLOOD_LINES) % FLOOD_LINES;
    if (f->when[i] != 0 && (float)(now - f->when[i]) < gameCvarValue("flood_persecond", "4") * 10.0f) {
        float wait = gameCvarValue("flood_waitdelay", "10");
        if (wait > 1e8f)
            wait = 1e8f; /* three years: a lock that can still be counted */
        f->locktill = now + (wait > 0.0f ? (unsigned int)(wait * 10.0f + 0.5f) : 0u);
        proxy_cprintf(ent, PRINT_CHAT, "Flood protection: You can't talk for %d seconds.\n",
                      wait < -1e8f ? -100000000 : (int)wait);
        return true;
    }
    f->head = (f->head + 1) % FLOOD_LINES;
    f->when[f->head] = now;
    return false;
}

void gameClientCommand(edict_t *ent)
{
    if (game_export_saved.ClientCommand)
        game_export_saved.ClientCommand(ent);
}

} // namespace

/* ---- helpers ---- */

const char *cmdArgv(int n)
{
    const char *s = engine_import.argv ? engine_import.argv(n) : nullptr;
    return s ? s : "";
}

int cmdWordEquals(const char *a, const char *b)
{
    for (;; a++, b++) {
        unsigned char ca = (unsigned char)*a, cb = (unsigned char)*b;
        if (ca >= 'A' && ca <= 'Z')
            ca = (unsigned char)(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = (unsigned char)(cb - 'A' + 'a');
        if (ca != cb)
            return 0;
        if (!ca)
            return 1;
    }
}

int cmdInteger(const char *s, int *value)
{
    *value = 0;
    if (!s)
        return 0;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        s++;
    int negative = 0;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        s++;
    }
    if (*s < '0' || *s > '9')
        return 0;
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        // Further digits are skipped once v is past INT_MAX + 1, so v cannot overflow however long
        // the number is: "99999999999" stops at 9999999999 and is then clamped to 2147483647.
        if (v <= (long long)INT_MAX + 1)
            v = v * 10 + (*s - '0');
    }
    if (negative)
        v = -v;
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    *value = (int)v;
    return 1;
}

// Text that starts with a number other than 0 is taken as that number, so "3rd" gives 3; anything
// else, "0" included, goes to findBot. The number is not checked here: callers must test it before
// they index botslots with it.
int cmdFindBot(const char *s)
{
    int v;
    if (cmdInteger(s, &v) && v != 0)
        return v;
    return findBot(s);
}

int cmdCvarInt(const cvar_t *var)
{
    if (!var)
        return 0;
    float v = var->value;
    if (!(v == v))
        return 0;
    // INT_MAX as a float rounds up to 2147483648, so this test catches every value too large to
    // convert. Below it a fraction is cut: 0.5 counts as 0, which leaves a switch such as sx_debug
    // off.
    if (v >= 2147483647.0f)
        return INT_MAX;
    if (v <= -2147483648.0f)
        return INT_MIN;
    return (int)v;
}

int cmdSecretEquals(const char *given, const char *secret)
{
    /* every given character is compared: the time taken depends only on the
     * length of what was given, never on where the texts differ */
    size_t glen = strlen(given), slen = strlen(secret);
    // Starting from the length difference keeps a mere beginning of the secret from matching: "ab"
    // against "abc" starts at 2 ^ 3 = 1, and equal characters never clear that bit.
    unsigned int diff = (unsigned int)(glen ^ slen);
    for (size_t i = 0; i < glen; i++) {
        unsigned char want = i < slen ? (unsigned char)secret[i] : 0;
        diff |= (unsigned char)given[i] ^ want;
    }
    return diff == 0;
}

// From the console argv(0) is "sv", so the command word is argv(1) and its arguments begin at 2;
// cmdCount leaves out the "sv" to match. "sv @load x" and a player's "@load x" both give a count
// of 2, with "x" at cmdBase.
int cmdBase(const edict_t *ent)
{
    return ent ? 1 : 2;
}

int cmdCount(const edict_t *ent)
{
    int argc = engine_import.argc ? engine_import.argc() : 0;
    return ent ? argc : argc - 1;
}

const char *cmdChannel(const edict_t *ent)
{
    return ent ? "cmd" : "sv";
}

/* ---- dispatch ---- */

void dispatchServerCommand(void)
{
    const char *c = cmdArgv(1);

    if (paused) {
        if (cmdWordEquals(c, "@pause"))
            togglePause(nullptr);
        return;
    }
    if (void (*handler)(edict_t *) = findCommand(server_commands, c)) {
        handler(nullptr);
        return;
    }
    if (game_export_saved.ServerCommand)
        game_export_saved.ServerCommand();
}

void dispatchClientCommand(edict_t *ent)
{
    const char *c = cmdArgv(0);

    if (paused) {
        if (cmdWordEquals(c, "@pause"))
            togglePause(ent);
        else if (cmdWordEquals(c, "putaway"))
            pauseMainMenu(ent);
        else if (cmdWordEquals(c, "say") || cmdWordEquals(c, "say_team"))
            gameClientCommand(ent);
        return;
    }

    if (void (*handler)(edict_t *) = findCommand(player_commands, c)) {
        handler(ent);
        return;
    }
    if (dispatchAdminCommand(ent))
        return;

    int cn = clientNum(ent);
    if (cn >= 0 && clientslots[cn].botmode && cmdCvarInt(sx_debug) == 0) {
        if (cmdWordEquals(c, "say") || cmdWordEquals(c, "say_team")) {
            /* a line of nothing is no line, as for the game */
            if (cmdCount(ent) >= 2 && !chatFlooded(ent, cn))
                botModeSay(ent);
            return;
        }
        for (const char *word : botmode_passthrough) {
            if (cmdWordEquals(c, word)) {
                gameClientCommand(ent);
                return;
            }
        }
        return;
    }
    gameClientCommand(ent);
}

int dispatchAdminCommand(edict_t *ent)
{
    // bot_admin is null while nobody holds the role, so a null ent has to be turned away before
    // the comparison can match it.
    if (!ent || ent != bot_admin)
        return 0;
    void (*handler)(edict_t *) = findCommand(admin_commands, cmdArgv(0));
    if (!handler)
        return 0;
    handler(ent);
    return 1;
}

/* ---- the bot admin role ---- */

void cmd_sorvex(edict_t *ent)
{
    int argc = engine_import.argc();
    if (argc > 2) {
        reply(ent, "USAGE: cmd sorvex [<password>]\n");
        return;
    }
    // The present holder needs no password again. Another player who gives the right one takes the
    // role over, as bot_admin holds a single edict.
    if (ent == bot_admin)
        return;

    const char *given = argc == 2 ? cmdArgv(1) : "";
    const char *password = sx_password && sx_password->string ? sx_password->string : "";
    /* an empty password locks the role: nobody may claim it */
    if (!password[0] || !cmdSecretEquals(given, password)) {
        reply(ent, "password missing or incorrect\n");
        return;
    }
    int cn = clientNum(ent);
    if (cn < 0)
        return;
    bot_admin = ent;
    engine_import.bprintf(PRINT_HIGH, "%s is bot admin\n", infoValue(clientslots[cn].userinfo, "name"));
}
