/*
 * camper.c -- the tutorial bot module of the Sorvex SDK.
 *
 * A camper walks to the nearest pickup it sees or hears (a weapon before
 * any other item), then stays there facing the door it heard last, and
 * fires at every player that comes into view.  It shows the parts every
 * module has: the entry point, the bot data block, the messages, moving
 * through api_ClientThink, and the kit's decoder for SXM_PACKET.
 *
 * Its debug lines ("camper: ...") appear with sx_debug 2.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "sorvex_kit.h"

/* the bot data: the proxy's part first, then ours (it comes zeroed) */
typedef struct {
    bot_t bot;          /* botnum, ent */
    int maxclients;
    unsigned frame;     /* of the last SXM_THINK */
    int has_goal;       /* walking to a pickup */
    int goal_ent;       /* its edict number */
    vec3_t goal;
    int heard_door;     /* where a door was heard last */
    vec3_t door;
    int enemy;          /* edict number of the player in view, 0 none */
    unsigned enemy_frame; /* when it was last seen */
} camper_t;

static bot_import_t bi;
static bot_export_t be;

#define ME ((camper_t *)be.botdata)
#define MD (be.moduledata)

#define EYE_HEIGHT 22.0f
#define WALK_SPEED 200
#define REACHED 24.0f
#define ENEMY_MEMORY 3 /* frames a player stays the target after last seen */

static float distance(const vec3_t a, const vec3_t b)
{
    float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return sqrtf(dx * dx + dy * dy + dz * dz);
}

/* nothing solid between the bot's eye and the point but the target itself */
static int canSee(const vec3_t point, const edict_t *target)
{
    edict_t *self = ME->bot.ent;
    vec3_t eye = {self->s.origin[0], self->s.origin[1], self->s.origin[2] + EYE_HEIGHT};
    vec3_t to = {point[0], point[1], point[2]};
    vec3_t zero = {0, 0, 0};
    trace_t tr = bi.api_trace(eye, zero, zero, to, self, MASK_SHOT);
    return tr.fraction >= 1.0f || (target && tr.ent == target);
}

/* 2 for a weapon lying on the floor, 1 for another item, 0 otherwise */
static int pickupKind(const edict_t *ent)
{
    if (!ent || !ent->inuse || !bi.api_islinked((edict_t *)ent))
        return 0;
    const char *model = sxk_model_name(&bi, ent->s.modelindex);
    if (strncmp(model, "models/weapons/g_", 17) == 0)
        return 2;
    if (strncmp(model, "models/items/", 13) == 0)
        return 1;
    return 0;
}

/* a pickup the bot saw or heard: the new goal when it is better */
static void considerPickup(const edict_t *ent)
{
    int kind = pickupKind(ent);
    int n = sxk_edict_num(MD, ent);
    if (!kind || n <= 0 || !ME->bot.ent)
        return;
    vec3_t at;
    sxk_entity_position(ent, at);
    if (ME->has_goal && ME->goal_ent != n) {
        const edict_t *old = sxk_edict(MD, ME->goal_ent);
        int oldkind = pickupKind(old);
        if (oldkind > kind || (oldkind == kind && distance(ME->goal, ME->bot.ent->s.origin) <=
                                                      distance(at, ME->bot.ent->s.origin)))
            return;
    }
    if (ME->goal_ent != n || !ME->has_goal)
        bi.api_dprintf("camper: heading for %s\n", sxk_model_name(&bi, ent->s.modelindex));
    ME->has_goal = 1;
    ME->goal_ent = n;
    memcpy(ME->goal, at, sizeof at);
}

/* look over the level's entities for pickups in sight */
static void lookAround(void)
{
    for (int n = ME->maxclients + 1; n < MD->num_edicts; n++) {
        edict_t *ent = sxk_edict(MD, n);
        vec3_t at;
        if (!pickupKind(ent))
            continue;
        sxk_entity_position(ent, at);
        if (canSee(at, ent))
            considerPickup(ent);
    }
}

/* a player at edict number n in view: the target */
static void sawPlayer(int n)
{
    edict_t *ent = sxk_edict(MD, n);
    if (!ent || ent == ME->bot.ent || !ent->inuse || !canSee(ent->s.origin, ent))
        return;
    if (ME->enemy != n) {
        /* the player's name: the configstring "name\skin" of his client */
        char name[64];
        snprintf(name, sizeof name, "%s", sxk_configstring(&bi, CS_PLAYERSKINS + n - 1));
        char *cut = strchr(name, '\\');
        if (cut)
            *cut = 0;
        bi.api_dprintf("camper: firing at %s\n", name[0] ? name : "someone");
    }
    ME->enemy = n;
    ME->enemy_frame = ME->frame;
}

static void heard(int kind, const soundevent_t *se)
{
    const char *name = sxk_sound_name(&bi, se->soundindex);
    vec3_t from;
    if (!ME->bot.ent || !sxk_sound_origin(kind, se, from))
        return;
    if (strncmp(name, "doors/", 6) == 0) {
        float d = distance(from, ME->bot.ent->s.origin);
        if (!ME->heard_door)
            bi.api_dprintf("camper: heard a door %.0f units away (volume %.2f)\n", d,
                           sxk_heard_volume(se->volume, se->attenuation, d));
        ME->heard_door = 1;
        memcpy(ME->door, from, sizeof from);
    } else if (strncmp(name, "items/respawn", 13) == 0) {
        considerPickup(se->ent); /* a pickup came back */
    }
}

/* the messages of a packet: a muzzle flash tells where a shooter is */
static void readPacket(const packet_t *pk)
{
    sxk_message_t msg;
    int pos = 0;
    while (sxk_packet_next(pk, &pos, &msg)) {
        if (msg.status != SXK_OK) {
            bi.api_dprintf("camper: can't read %s (byte %d)\n", sxk_svc_name(msg.svc), msg.svc);
            continue;
        }
        if (msg.svc == svc_muzzleflash && msg.entity >= 1 && msg.entity <= ME->maxclients)
            sawPlayer(msg.entity);
    }
}

/* turn the movement's view toward a point */
static void face(const vec3_t point, botmove_t *mv)
{
    const float *o = ME->bot.ent->s.origin;
    float dx = point[0] - o[0], dy = point[1] - o[1], dz = point[2] - (o[2] + EYE_HEIGHT);
    float yaw = atan2f(dy, dx) * 180.0f / 3.14159265f;
    float pitch = -atan2f(dz, sqrtf(dx * dx + dy * dy)) * 180.0f / 3.14159265f;
    mv->angles[0] = (short)ANGLE2SHORT(pitch);
    mv->angles[1] = (short)ANGLE2SHORT(yaw);
}

static void think(unsigned frame)
{
    camper_t *me = ME;
    botmove_t mv;
    memset(&mv, 0, sizeof mv);
    me->frame = frame;
    if (!me->bot.ent)
        return;
    if (frame % 10 == 0)
        lookAround();

    edict_t *enemy = me->enemy ? sxk_edict(MD, me->enemy) : NULL;
    if (enemy && enemy->inuse && frame - me->enemy_frame <= ENEMY_MEMORY) {
        face(enemy->s.origin, &mv);
        mv.buttons = BUTTON_ATTACK;
    } else if (me->has_goal) {
        me->enemy = 0;
        vec3_t flat = {me->goal[0], me->goal[1], me->bot.ent->s.origin[2]};
        float left = distance(flat, me->bot.ent->s.origin);
        if (left < REACHED || !pickupKind(sxk_edict(MD, me->goal_ent))) {
            bi.api_dprintf("camper: %s, camping\n", left < REACHED ? "at the pickup" : "the pickup is gone");
            me->has_goal = 0;
        } else {
            face(me->goal, &mv);
            mv.forwardmove = WALK_SPEED;
        }
    } else if (me->heard_door) {
        me->enemy = 0;
        face(me->door, &mv);
    }
    bi.api_ClientThink(&mv);
}

static void BotMessage(int kind, intptr_t data)
{
    switch (kind) {
    case SXM_BEGIN:
        /* a new level (or the first): what it knew of the last one is no good */
        ME->has_goal = ME->heard_door = ME->enemy = 0;
        ME->maxclients = sxk_maxclients(&bi);
        bi.api_dprintf("camper: bot %d in the game (%d clients)\n", ME->bot.botnum, ME->maxclients);
        break;
    case SXM_THINK:
        think((unsigned)data);
        break;
    case SXM_LINK: {
        const edict_t *ent = (const edict_t *)data;
        if (sxk_client_num(MD, ME->maxclients, ent) >= 0)
            sawPlayer(sxk_edict_num(MD, ent));
        else if (ME->bot.ent && pickupKind(ent))
            considerPickup(ent);
        break;
    }
    case SXM_SOUND:
    case SXM_POSITIONEDSOUND:
        heard(kind, (const soundevent_t *)data);
        break;
    case SXM_PACKET:
        readPacket((const packet_t *)data);
        break;
    default:
        break;
    }
}

static void ModuleInit(void) {}
static void ModuleShutdown(void) {}
static void BotInit(void) {}
static void BotShutdown(void) {}
static void BotCommand(edict_t *ent) { (void)ent; }

static bot_export_t be = {
    BOT_API_VERSION, "camper 1.0 (Sorvex SDK tutorial)",
    NULL, sizeof(module_t),    /* moduledata: the proxy's part is enough */
    NULL, sizeof(camper_t),    /* botdata */
    ModuleInit, ModuleShutdown, BotInit, BotShutdown, BotMessage, BotCommand,
};

SXK_BOT_ENTRY(bi, be)
