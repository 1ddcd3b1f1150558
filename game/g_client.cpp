/*
 * g_client.cpp -- q2dm players: connection, userinfo, entering the level,
 * movement and the blaster, death and respawn, the status numbers.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "g_local.h"

// Keeps the player side of the game: the engine's client calls come in with an edict, clientEntOf
// turns it into a game entity, and playerOf finds the record that goes with it. ClientConnect
// accepts or refuses, ClientBegin puts an accepted player into the level, ClientThink moves him,
// and ClientDisconnect clears the record. Death only marks the player and sets a frame number;
// runPlayers later sends him through putClientInServer, the same path as a first entry. Entity n
// and game.clients[n - 1] belong together throughout, and the dead and ingame flags decide who can
// be hit, block a spawn point or respawn.
static const float player_mins[3] = {-16, -16, -24};
static const float player_maxs[3] = {16, 16, 32};

static void telefrag(gent_t *ent);

/* ---- info strings: \key\value pairs ---- */

void infoValue(const char *info, const char *key, char *out, int outsize)
{
    // Set first, so that every early return (null input, key not found, key without a value)
    // leaves the caller an empty string. outsize must be at least 1.
    out[0] = 0;
    if (!info || !key)
        return;
    const char *p = info;
    char k[MAX_INFO_STRING];
    while (*p) {
        if (*p == '\\')
            p++;
        int n = 0;
        // An overlong key is cut in k, but p still runs to its end, so that the pairs after it
        // stay in step.
        while (*p && *p != '\\') {
            if (n < (int)sizeof(k) - 1)
                k[n++] = *p;
            p++;
        }
        k[n] = 0;
        if (!*p)
            return;
        p++;
        const char *v = p;
        while (*p && *p != '\\')
            p++;
        // The first pair with the key wins. A value longer than the buffer is cut to outsize - 1
        // characters.
        if (strcmp(k, key) == 0) {
            int len = (int)(p - v);
            if (len > outsize - 1)
                len = outsize - 1;
            memcpy(out, v, len);
            out[len] = 0;
            return;
        }
    }
}

// Takes out every pair with this key, in place. A last key that has no value ends the walk and is
// left as it is.
static void infoRemoveKey(char *info, const char *key)
{
    char *p = info;
    while (*p) {
        char *start = p;
        if (*p == '\\')
            p++;
        char *k = p;
        while (*p && *p != '\\')
            p++;
        size_t klen = (size_t)(p - k);
        if (!*p)
            return;
        p++;
        while (*p && *p != '\\')
            p++;
        if (klen == strlen(key) && strncmp(k, key, klen) == 0) {
            memmove(start, p, strlen(p) + 1);
            // The rest of the string has moved down to start, so the scan resumes there; going on
            // from the old p would skip pairs. Removing "a" from "\a\1\b\2" leaves "\b\2" with p
            // at its first character.
            p = start;
        }
    }
}

// A backslash would split one pair into several. Quotes and semicolons are refused as well, and
// ClientUserinfoChanged replaces a whole userinfo that contains either.
static bool infoTextValid(const char *s)
{
    return !strchr(s, '\\') && !strchr(s, '"') && !strchr(s, ';');
}

void infoSetValue(char *info, const char *key, const char *value)
{
    if (!infoTextValid(key) || !infoTextValid(value)) {
        gi.dprintf("infoSetValue: bad key or value\n");
        return;
    }
    // The old pair goes before the length is checked, so a new value that does not fit leaves the
    // key absent, not at its former value. An empty value is simply a removal.
    infoRemoveKey(info, key);
    if (!value[0])
        return;
    size_t len = strlen(info);
    // The 2 counts the two backslashes, and >= keeps a byte for the terminator: the result has at
    // most MAX_INFO_STRING - 1 characters.
    if (len + strlen(key) + strlen(value) + 2 >= MAX_INFO_STRING) {
        gi.dprintf("infoSetValue: info string length exceeded\n");
        return;
    }
    snprintf(info + len, MAX_INFO_STRING - len, "\\%s\\%s", key, value);
}

/* ---- records ---- */

gent_t *clientEntOf(edict_t *e)
{
    gent_t *ent = entFromEdict(e);
    if (!ent)
        return nullptr;
    // Entity 0 is the world, so clients are entities 1 to maxclients; any other edict gives null.
    int n = entNumber(ent);
    if (n < 1 || n > game.maxclients)
        return nullptr;
    // Set again on each lookup, so code that reaches the player state through ent->e.client, such
    // as setPlayerOrigin, has a valid pointer after this call.
    ent->e.client = &game.clients[n - 1].base;
    return ent;
}

// Does no range check: ent must be one of entities 1 to maxclients, or the index falls outside
// game.clients.
gplayer_t *playerOf(gent_t *ent)
{
    return &game.clients[entNumber(ent) - 1];
}

// Accepts null and entities that are not players, so it can be asked before playerOf is used.
bool playerInGame(gent_t *ent)
{
    int n = ent ? entNumber(ent) : 0;
    return n >= 1 && n <= game.maxclients && ent->e.inuse && game.clients[n - 1].ingame;
}

// The flash goes to clients who can potentially see the entity's origin, so the origin must be set
// before the call; ClientBegin and runPlayers therefore place the player first.
void sendFlash(gent_t *ent, int flash)
{
    gi.WriteByte(svc_muzzleflash);
    gi.WriteShort(entNumber(ent));
    gi.WriteByte(flash);
    gi.multicast(ent->e.s.origin, MULTICAST_PVS);
}

/* Keeps the movement state's origin (in eighths) and the entity's origin
 * the same point. */
static void setPlayerOrigin(gent_t *ent, const float *origin)
{
    pmove_state_t &pm = ent->e.client->ps.pmove;
    for (int i = 0; i < 3; i++) {
        // Rounds to the nearest eighth, for negative values too: 10.3 gives 82 and so 10.25, -10.3
        // gives -82 and so -10.25. The entity gets the rounded value back, so both copies agree
        // exactly.
        int v = (int)floorf(origin[i] * 8 + 0.5f);
        // The movement state holds shorts, which limits a coordinate to -4096 through 4095.875.
        if (v > 32767)
            v = 32767;
        if (v < -32768)
            v = -32768;
        pm.origin[i] = (short)v;
        ent->e.s.origin[i] = v * 0.125f;
    }
}

/* ---- connection and userinfo ---- */

void ClientUserinfoChanged(edict_t *e, char *userinfo)
{
    gent_t *ent = clientEntOf(e);
    if (!ent || !userinfo)
        return;
    gplayer_t *cl = playerOf(ent);

    // Overwrites the caller's own buffer, which must therefore hold MAX_INFO_STRING bytes. The
    // lookups below then read the replacement.
    if (strchr(userinfo, '"') || strchr(userinfo, ';'))
        copyString(userinfo, "\\name\\badinfo\\skin\\male/grunt", MAX_INFO_STRING);

    char value[MAX_INFO_STRING];
    infoValue(userinfo, "name", value, sizeof(value));
    copyString(cl->netname, value[0] ? value : "noname", sizeof(cl->netname));
    infoValue(userinfo, "skin", value, sizeof(value));
    copyString(cl->skin, value[0] ? value : "male/grunt", sizeof(cl->skin));
    infoValue(userinfo, "hand", value, sizeof(value));
    cl->hand = atoi(value);

    /* a configstring holds MAX_QPATH bytes: a long skin is cut to fit */
    char skin[MAX_QPATH];
    copyString(skin, cl->netname, sizeof(skin));
    appendString(skin, sizeof(skin), "\\");
    appendString(skin, sizeof(skin), "%s", cl->skin);
    // The string is "name\skin", stored at the entity number less one, the same index
    // putClientInServer puts into skinnum.
    gi.configstring(CS_PLAYERSKINS + entNumber(ent) - 1, skin);

    copyString(cl->userinfo, userinfo, sizeof(cl->userinfo));
}

qboolean ClientConnect(edict_t *e, char *userinfo)
{
    gent_t *ent = clientEntOf(e);
    if (!ent || !userinfo) {
        gi.dprintf("ClientConnect: not a client edict\n");
        return 0;
    }

    char value[MAX_INFO_STRING];
    infoValue(userinfo, "name", value, sizeof(value));
    if (strcmp(value, "reject") == 0) {
        // The reason for a refusal goes back to the engine inside the userinfo, under "rejmsg".
        infoSetValue(userinfo, "rejmsg", "Banned.");
        return 0;
    }
    if (game.password && game.password->string && game.password->string[0]) {
        infoValue(userinfo, "password", value, sizeof(value));
        if (strcmp(game.password->string, value) != 0) {
            infoSetValue(userinfo, "rejmsg", "Password required or incorrect.");
            return 0;
        }
    }

    gplayer_t *cl = playerOf(ent);
    // The record is wiped only once the client is accepted, so a refusal leaves it untouched. The
    // ping sits in the part shared with the engine and is carried over the wipe.
    int ping = cl->base.ping;
    memset(cl, 0, sizeof(*cl));
    cl->base.ping = ping;
    cl->connected = true;
    ent->e.svflags = 0;
    ClientUserinfoChanged(e, userinfo);
    gi.dprintf("%s connected\n", cl->netname);
    return 1;
}

/* ---- entering the level ---- */

static bool spotOccupied(const gent_t *spot, const gent_t *self)
{
    for (int c = 0; c < game.maxclients; c++) {
        gent_t *pl = entOf(c + 1);
        if (pl == self || !playerInGame(pl) || playerOf(pl)->dead)
            continue;
        bool touch = true;
        for (int i = 0; i < 3; i++) {
            // Two equal boxes overlap when their origins differ by less than the full box size on
            // all three axes: 32, 32 and 56 units. A player 31 units off along x blocks the spot,
            // one 32 units off does not.
            if (fabsf(pl->e.s.origin[i] - spot->e.s.origin[i]) >= player_maxs[i] - player_mins[i])
                touch = false;
        }
        if (touch)
            return true;
    }
    return false;
}

/* The spawn points in turn, skipping the ones a living player stands on. */
static gent_t *selectSpawnPoint(gent_t *self)
{
    gent_t *spots[GAME_MAX_ENTITIES];
    int count = 0;
    // KIND_START points are used only when the level has no KIND_SPAWN point at all; the two are
    // never mixed.
    static const int kinds[2] = {KIND_SPAWN, KIND_START};
    for (int kind : kinds) {
        for (int n = game.maxclients + 1; n < globals.num_edicts; n++) {
            gent_t *e = &game.ents[n];
            if (e->e.inuse && e->kind == kind)
                spots[count++] = e;
        }
        if (count)
            break;
    }
    if (!count)
        return nullptr;
    // The modulo brings spawn_next back into range, since it may equal count. With three spots,
    // spawn_next 2 and spot 2 occupied, the loop tries 2, then 0, returns spot 0 and stores 1.
    int first = level.spawn_next % count;
    for (int i = 0; i < count; i++) {
        int k = (first + i) % count;
        if (!spotOccupied(spots[k], self)) {
            level.spawn_next = k + 1;
            return spots[k];
        }
    }
    // Every spot is taken: the one whose turn it is gets used anyway, and whoever stands there is
    // left to telefrag.
    level.spawn_next = first + 1;
    return spots[first];
}

// Places a player alive at a spawn point, for a first entry and for a respawn. Frags and deaths
// are left alone, as a respawn must keep them. Without any spawn point he appears at the world
// origin.
static void putClientInServer(gent_t *ent)
{
    gplayer_t *cl = playerOf(ent);
    float origin[3] = {0, 0, 0};
    float angles[3] = {0, 0, 0};
    gent_t *spot = selectSpawnPoint(ent);
    if (spot) {
        for (int i = 0; i < 3; i++)
            origin[i] = spot->e.s.origin[i];
        angles[YAW] = spot->e.s.angles[YAW];
    }

    int ping = cl->base.ping;
    memset(&cl->base.ps, 0, sizeof(cl->base.ps));
    cl->base.ping = ping;
    player_state_t &ps = cl->base.ps;
    ps.pmove.pm_type = PM_NORMAL;
    ps.fov = 90;
    ps.gunindex = level.model_blaster;
    ps.viewoffset[2] = PLAYER_VIEWHEIGHT;
    for (int i = 0; i < 3; i++) {
        // ClientThink adds delta_angles to the angles of each command, so the difference turns the
        // player to face the way the spot does. With the spot at yaw 90 and the last command at
        // 30, the delta is 60 degrees, and the next command at 30 reads as 90.
        ps.pmove.delta_angles[i] = (short)ANGLE2SHORT(angles[i] - cl->cmd_angles[i]);
        ps.viewangles[i] = angles[i];
    }

    ent->kind = KIND_PLAYER;
    ent->classname = "player";
    ent->e.inuse = true;
    ent->health = PLAYER_HEALTH;
    // Model index 255 tells the client to draw the player's own model and skin, which it finds
    // through skinnum.
    ent->e.s.modelindex = 255;
    ent->e.s.skinnum = entNumber(ent) - 1;
    ent->e.s.frame = 0;
    ent->e.s.effects = 0;
    ent->e.solid = SOLID_BBOX;
    ent->e.clipmask = MASK_PLAYERSOLID;
    ent->e.svflags = 0;
    for (int i = 0; i < 3; i++) {
        ent->e.mins[i] = player_mins[i];
        ent->e.maxs[i] = player_maxs[i];
        ent->e.s.angles[i] = 0;
        ent->velocity[i] = 0;
    }
    ent->e.s.angles[YAW] = angles[YAW];
    setPlayerOrigin(ent, origin);
    for (int i = 0; i < 3; i++)
        ent->e.s.old_origin[i] = ent->e.s.origin[i];

    cl->dead = false;
    cl->next_fire_frame = 0;
    cl->respawn_frame = 0;
    resetInventory(cl);
    // Must follow setPlayerOrigin, because telefrag compares against the new origin.
    if (level.full)
        telefrag(ent);
    gi.linkentity(&ent->e);
}

void moveToIntermission(gent_t *ent)
{
    gplayer_t *cl = playerOf(ent);
    cl->base.ps.pmove.pm_type = PM_FREEZE;
    cl->showscores = true;
    cl->showinventory = false;
    cl->base.ps.stats[STAT_LAYOUTS] = 1;
    sendScoreboard(ent, 1);
}

void ClientBegin(edict_t *e)
{
    gent_t *ent = clientEntOf(e);
    if (!ent)
        return;
    gplayer_t *cl = playerOf(ent);
    if (!cl->connected) {
        /* a client the game never accepted: set it up with what the
         * engine last gave it */
        cl->connected = true;
        ClientUserinfoChanged(e, cl->userinfo);
    }

    /* the game's part of the entity starts afresh; the engine's link
     * fields are left to the engine */
    ent->e.s.number = entNumber(ent);
    ent->count = 0;
    ent->state = 0;
    ent->nextthink = 0;
    ent->freeframe = 0;
    ent->model = nullptr;

    // The frag count is reset before putClientInServer, so a telefrag made on entry still counts.
    cl->ingame = true;
    cl->frags = 0;
    cl->deaths = 0;
    cl->enterframe = level.framenum;
    cl->showscores = false;
    cl->showinventory = false;
    putClientInServer(ent);

    sendFlash(ent, MZ_LOGIN);
    gi.bprintf(PRINT_HIGH, "%s entered the game\n", cl->netname);

    // Comes after putClientInServer, which would otherwise set the movement type back to PM_NORMAL
    // and undo the freeze.
    if (level.intermission)
        moveToIntermission(ent);
    updatePlayerStats(ent);
}

void ClientDisconnect(edict_t *e)
{
    gent_t *ent = clientEntOf(e);
    if (!ent)
        return;
    gplayer_t *cl = playerOf(ent);
    // The wipe below clears connected, so a second call for the same client does nothing.
    if (!cl->connected)
        return;

    // The message and the flash need the name, the ingame flag and the origin, so they are sent
    // before the record is cleared.
    gi.bprintf(PRINT_HIGH, "%s disconnected\n", cl->netname);
    if (cl->ingame)
        sendFlash(ent, MZ_LOGOUT);
    gi.unlinkentity(&ent->e);

    ent->e.s.modelindex = 0;
    ent->e.solid = SOLID_NOT;
    ent->e.inuse = false;
    ent->kind = KIND_FREE;
    ent->classname = "disconnected";

    int ping = cl->base.ping;
    memset(cl, 0, sizeof(*cl));
    cl->base.ping = ping;
    gi.configstring(CS_PLAYERSKINS + entNumber(ent) - 1, "");
}

/* ---- combat ---- */

/* The obituary as baseq2 words it: "<victim> <message> <attacker><message2>" */
struct obituary_t {
    int mod;
    const char *message, *message2;
};
// message2 follows the attacker's name without a space, as in "A ate B's rocket". A cause missing
// from the table is reported by killPlayer as "died", though the attacker still gets his frag.
static const obituary_t obituaries[] = {
    {MOD_BLASTER, "was blasted by", ""},
    {MOD_SHOTGUN, "was gunned down by", ""},
    {MOD_ROCKET, "ate", "'s rocket"},
    {MOD_R_SPLASH, "almost dodged", "'s rocket"},
    {MOD_TELEFRAG, "tried to invade", "'s personal space"},
};

/* himself, herself or itself, by the first letter of the skin as baseq2 */
static const char *selfWord(const gplayer_t *cl)
{
    char c = cl->skin[0];
    return c == 'f' || c == 'F' ? "herself" : c == 'm' || c == 'M' ? "himself" : "itself";
}

void killPlayer(gent_t *victim, gent_t *attacker, int mod)
{
    gplayer_t *vc = playerOf(victim);
    // damagePlayer and telefrag pass over dead players, so further hits before the respawn cannot
    // count a second death.
    vc->dead = true;
    vc->deaths++;
    vc->respawn_frame = level.framenum + RESPAWN_FRAMES;
    vc->base.ps.pmove.pm_type = PM_DEAD;
    if (victim->health > 0)
        victim->health = 0;
    victim->e.solid = SOLID_NOT;
    // Relinked so that the engine takes up the change to SOLID_NOT.
    gi.linkentity(&victim->e);

    // Such a death costs the victim a frag. The null test below has to precede the self-inflicted
    // wordings, which hold only when attacker and victim are the same.
    if (!attacker || attacker == victim) {
        /* by his own hand, or by nobody in the game any more */
        vc->frags--;
        if (mod == MOD_SUICIDE)
            gi.bprintf(PRINT_MEDIUM, "%s suicides.\n", vc->netname);
        else if (!attacker)
            gi.bprintf(PRINT_MEDIUM, "%s died.\n", vc->netname);
        else if (mod == MOD_R_SPLASH)
            gi.bprintf(PRINT_MEDIUM, "%s blew %s up.\n", vc->netname, selfWord(vc));
        else
            gi.bprintf(PRINT_MEDIUM, "%s killed %s.\n", vc->netname, selfWord(vc));
        return;
    }
    gplayer_t *ac = playerOf(attacker);
    ac->frags++;
    for (const obituary_t &o : obituaries) {
        if (o.mod == mod) {
            gi.bprintf(PRINT_MEDIUM, "%s %s %s%s\n", vc->netname, o.message, ac->netname, o.message2);
            return;
        }
    }
    gi.bprintf(PRINT_MEDIUM, "%s died.\n", vc->netname);
}

// Ignores victims who are dead or not in the game. Health may drop below zero and stays there
// until the respawn.
void damagePlayer(gent_t *victim, gent_t *attacker, int damage, int mod)
{
    if (!playerInGame(victim) || playerOf(victim)->dead)
        return;
    victim->health -= damage;
    if (victim->health <= 0)
        killPlayer(victim, attacker, mod);
}

/* A player entering on someone: who stands there dies (only by the fuller
 * rules; elsewhere players may stand inside each other). */
static void telefrag(gent_t *ent)
{
    for (int c = 0; c < game.maxclients; c++) {
        gent_t *pl = entOf(c + 1);
        if (pl == ent || !playerInGame(pl) || playerOf(pl)->dead)
            continue;
        bool overlap = true;
        for (int i = 0; i < 3; i++)
            if (fabsf(pl->e.s.origin[i] - ent->e.s.origin[i]) >= player_maxs[i] - player_mins[i])
                overlap = false;
        if (overlap) {
            pl->health = 0;
            killPlayer(pl, ent, MOD_TELEFRAG);
        }
    }
}

// Either output may be null. Positive pitch looks down, hence the minus in forward[2]; roll is
// ignored, so right is always level.
void angleVectors(const float *angles, float *forward, float *right)
{
    float yaw = angles[YAW] * DEG2RAD;
    float pitch = angles[PITCH] * DEG2RAD;
    float sy = sinf(yaw), cy = cosf(yaw), sp = sinf(pitch), cp = cosf(pitch);
    if (forward) {
        forward[0] = cp * cy;
        forward[1] = cp * sy;
        forward[2] = -sp;
    }
    if (right) {
        right[0] = sy;
        right[1] = -cy;
        right[2] = 0;
    }
}

/* ---- movement ---- */

void ClientThink(edict_t *e, usercmd_t *cmd)
{
    gent_t *ent = clientEntOf(e);
    if (!ent || !cmd || !playerInGame(ent))
        return;
    gplayer_t *cl = playerOf(ent);
    player_state_t &ps = cl->base.ps;
    if (level.intermission || ps.pmove.pm_type == PM_FREEZE)
        return;

    // Recorded for the dead too, because putClientInServer needs the latest command angles to work
    // out the facing at the respawn.
    for (int i = 0; i < 3; i++)
        cl->cmd_angles[i] = (float)SHORT2ANGLE(cmd->angles[i]);
    if (cl->dead)
        return;

    float view[3];
    // The cast to short wraps the sum into -180 to 180 degrees before the pitch is limited. 32000
    // + 31715 becomes -1821, about -10 degrees; unwrapped it would be 350 and be cut to 89.
    for (int i = 0; i < 3; i++)
        view[i] = (float)SHORT2ANGLE((short)(cmd->angles[i] + ps.pmove.delta_angles[i]));
    if (view[PITCH] > 89)
        view[PITCH] = 89;
    if (view[PITCH] < -89)
        view[PITCH] = -89;
    for (int i = 0; i < 3; i++)
        ps.viewangles[i] = view[i];
    ent->e.s.angles[PITCH] = 0;
    ent->e.s.angles[YAW] = view[YAW];
    ent->e.s.angles[ROLL] = 0;

    // Only the yaw steers the walk, so looking up or down does not slow it. At yaw 90, forwardmove
    // 300 and sidemove 100 give a velocity of about (100, 300, 0).
    float flat[3] = {0, view[YAW], 0};
    float forward[3], right[3];
    angleVectors(flat, forward, right);
    for (int i = 0; i < 3; i++)
        ent->velocity[i] = forward[i] * cmd->forwardmove + right[i] * cmd->sidemove;
    ent->velocity[2] = 0;

    float scale = cmd->msec / 1000.0f;
    if (scale > 0 && (cmd->forwardmove || cmd->sidemove)) {
        vec3_t start, end, mins, maxs;
        for (int i = 0; i < 3; i++) {
            start[i] = ent->e.s.origin[i];
            end[i] = start[i] + ent->velocity[i] * scale;
            mins[i] = player_mins[i];
            maxs[i] = player_maxs[i];
        }
        // The player's box is swept along the path, ignoring himself, and he stops where it first
        // hits. If the whole sweep is inside something solid he keeps his old place.
        trace_t tr = gi.trace(start, mins, maxs, end, &ent->e, MASK_PLAYERSOLID);
        if (!tr.allsolid)
            setPlayerOrigin(ent, tr.endpos);
    }
    for (int i = 0; i < 3; i++) {
        // The movement state carries velocity in eighths as shorts, so it is limited to that range
        // before the cast.
        float v = ent->velocity[i] * 8;
        ps.pmove.velocity[i] = (short)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
    gi.linkentity(&ent->e);

    // Done last, when the origin and view angles are those of this command.
    if ((cmd->buttons & BUTTON_ATTACK) && level.framenum >= cl->next_fire_frame)
        fireWeapon(ent);
}

/* ---- each frame ---- */

void runPlayers(void)
{
    for (int c = 0; c < game.maxclients; c++) {
        gent_t *ent = entOf(c + 1);
        if (!playerInGame(ent))
            continue;
        gplayer_t *cl = playerOf(ent);
        // The respawn needs no button press. putClientInServer clears dead, so it happens once per
        // death.
        if (cl->dead && level.framenum >= cl->respawn_frame) {
            putClientInServer(ent);
            sendFlash(ent, MZ_RESPAWN);
        }
    }
}

void updatePlayerStats(gent_t *ent)
{
    gplayer_t *cl = playerOf(ent);
    short *stats = cl->base.ps.stats;
    int health = ent->health;
    stats[STAT_HEALTH_ICON] = (short)level.pic_health;
    // The shown health is limited to three digits; ent->health itself is not changed.
    stats[STAT_HEALTH] = (short)(health < -999 ? -999 : health > 999 ? 999 : health);
    stats[STAT_FRAGS] = (short)cl->frags;
    // Bit 1 shows the scoreboard, bit 2 the inventory. Intermission forces the first and
    // suppresses the second.
    int layouts = 0;
    if (cl->showscores || level.intermission)
        layouts |= 1;
    if (cl->showinventory && !level.intermission)
        layouts |= 2;
    stats[STAT_LAYOUTS] = (short)layouts;
    if (!level.full)
        return;
    // 0 stands for a weapon without ammunition and blanks both the icon and the count.
    int ammo = cl->weapon == ITEM_SHOTGUN ? ITEM_SHELLS : cl->weapon == ITEM_ROCKETLAUNCHER ? ITEM_ROCKETS : 0;
    stats[STAT_AMMO_ICON] = (short)(ammo ? level.item_icons[ammo] : 0);
    stats[STAT_AMMO] = (short)(ammo ? cl->inventory[ammo] : 0);
    // pickup_until 0 means no pickup is being shown. Once its frame is reached the message is
    // cleared a single time.
    if (cl->pickup_until && level.framenum >= cl->pickup_until) {
        stats[STAT_PICKUP_ICON] = 0;
        stats[STAT_PICKUP_STRING] = 0;
        cl->pickup_until = 0;
    }
}
