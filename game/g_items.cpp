/*
 * g_items.cpp -- q2dm weapons, ammo and the items of the fuller rules:
 * the item table, pickups, the blaster, the shotgun and the rocket
 * launcher with its rockets and their splash.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "g_local.h"

// Keeps the fixed facts of every item in one table and uses them to give, select and fire weapons.
// useFullRules registers the table's names, models and icons and leaves their indexes in level,
// where setWeapon, showPickup and the firing code read them. fireWeapon takes the ammo, then
// starts either a hitscan, settled within the same call, or a rocket entity that runRocket moves
// step by step until it hits or expires. Both kinds of hit end in damagePlayer, with the shooter
// and the means of death. What a player holds is kept in his gplayer_t.
struct gitem_t {
    const char *classname;
    const char *pickup_name; /* configstring CS_ITEMS + item */
    const char *world_model;
    const char *view_model;  /* weapons: the gun the player sees */
    const char *icon;
    int ammo;                /* weapons: the ammo they use; ammo: itself */
    int quantity;            /* ammo given by a pickup */
    int max;                 /* ammo: most a player carries */
};

// Indexed by itemnum_t, so rows must stay in the enum's order. A weapon's quantity is the ammo
// that comes with it, and the limit is read from the ammo's own row: a shotgun brings 10 shells,
// up to 100.
static const gitem_t items[ITEM_COUNT] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, ITEM_NONE, 0, 0},
    {"weapon_blaster", "Blaster", nullptr, "models/weapons/v_blast/tris.md2", "w_blaster", ITEM_NONE, 0, 0},
    {"weapon_shotgun", "Shotgun", "models/weapons/g_shotg/tris.md2", "models/weapons/v_shotg/tris.md2", "w_shotgun",
     ITEM_SHELLS, 10, 0},
    {"weapon_rocketlauncher", "Rocket Launcher", "models/weapons/g_rocket/tris.md2",
     "models/weapons/v_rocket/tris.md2", "w_rlauncher", ITEM_ROCKETS, 5, 0},
    {"ammo_shells", "Shells", "models/items/ammo/shells/medium/tris.md2", nullptr, "a_shells", ITEM_SHELLS, 10, 100},
    {"ammo_rockets", "Rockets", "models/items/ammo/rockets/medium/tris.md2", nullptr, "a_rockets", ITEM_ROCKETS, 5,
     50},
    {"item_health", "Health", "models/items/healing/medium/tris.md2", nullptr, "i_health", ITEM_NONE, 0, 0},
};

// Used as both mins and maxs, it makes gi.trace follow a thin line.
static const float zero_vec[3] = {0, 0, 0};

const char *itemName(int item)
{
    // ITEM_NONE has null strings in its row, so it gives "" like any number out of range.
    return item > ITEM_NONE && item < ITEM_COUNT ? items[item].pickup_name : "";
}

const char *itemClassname(int item)
{
    return item > ITEM_NONE && item < ITEM_COUNT ? items[item].classname : "";
}

int itemByClassname(const char *classname)
{
    // Searches only the shotgun through the rockets; "weapon_blaster" and "item_health" give
    // ITEM_NONE although the table has them.
    for (int i = ITEM_SHOTGUN; i <= ITEM_ROCKETS; i++)
        if (strcmp(items[i].classname, classname) == 0)
            return i;
    return ITEM_NONE;
}

void useFullRules(void)
{
    // Later calls on the same level do nothing, so the caller may ask once for each weapon or ammo
    // box it meets.
    if (level.full)
        return;
    level.full = true;
    for (int i = ITEM_BLASTER; i < ITEM_COUNT; i++) {
        // showPickup later sends this same configstring number, so the client can look up the
        // name.
        gi.configstring(CS_ITEMS + i, items[i].pickup_name);
        // Index 0 stands for no model, as for the blaster, which has none to lie in the world.
        level.item_models[i] = items[i].world_model ? gi.modelindex(items[i].world_model) : 0;
        level.item_views[i] = items[i].view_model ? gi.modelindex(items[i].view_model) : 0;
        level.item_icons[i] = gi.imageindex(items[i].icon);
    }
    level.snd_shotgun = gi.soundindex("weapons/shotgf1b.wav");
    level.snd_rocket = gi.soundindex("weapons/rocklf1a.wav");
    level.snd_noammo = gi.soundindex("weapons/noammo.wav");
    level.model_rocket = gi.modelindex("models/objects/rocket/tris.md2");
}

// Sets the weapon number directly, not through setWeapon, so the gun model on view is not changed
// here.
void resetInventory(gplayer_t *cl)
{
    memset(cl->inventory, 0, sizeof(cl->inventory));
    cl->inventory[ITEM_BLASTER] = 1;
    cl->weapon = ITEM_BLASTER;
    cl->pickup_until = 0;
}

static void setWeapon(gent_t *ent, int weapon)
{
    gplayer_t *cl = playerOf(ent);
    cl->weapon = weapon;
    // item_views is filled only by useFullRules; other levels show the plain blaster model.
    cl->base.ps.gunindex = level.full ? level.item_views[weapon] : level.model_blaster;
}

static bool addAmmo(gplayer_t *cl, int ammo, int amount)
{
    // Refuses only when already full. A partial gain counts: 95 shells plus 10 become 100 and
    // return true.
    if (cl->inventory[ammo] >= items[ammo].max)
        return false;
    cl->inventory[ammo] += amount;
    if (cl->inventory[ammo] > items[ammo].max)
        cl->inventory[ammo] = items[ammo].max;
    return true;
}

bool giveItem(gent_t *pl, int item, int amount)
{
    gplayer_t *cl = playerOf(pl);
    // Health is the only item that uses amount, and it is accepted even at the cap: 190 plus 25
    // gives 200. Ammo and weapons take their quantity from the table.
    if (item == ITEM_HEALTH) {
        pl->health += amount;
        if (pl->health > HEALTH_ITEM_MAX)
            pl->health = HEALTH_ITEM_MAX;
        return true;
    }
    if (item == ITEM_SHELLS || item == ITEM_ROCKETS)
        return addAmmo(cl, item, items[item].quantity);
    /* a weapon: held from now on, its ammo too; the player takes up a new
     * weapon at once while he holds only the blaster */
    bool had = cl->inventory[item] > 0;
    // had is read first, and the ammo is added before the refusal. A second shotgun is refused
    // only at 100 shells, while a first one is taken even then.
    bool ammo = addAmmo(cl, items[item].ammo, items[item].quantity);
    if (had && !ammo)
        return false;
    cl->inventory[item] = 1;
    if (!had && cl->weapon == ITEM_BLASTER)
        setWeapon(pl, item);
    return true;
}

void showPickup(gent_t *pl, int item)
{
    gplayer_t *cl = playerOf(pl);
    cl->base.ps.stats[STAT_PICKUP_ICON] = (short)level.item_icons[item];
    cl->base.ps.stats[STAT_PICKUP_STRING] = (short)(CS_ITEMS + item);
    // Counted from the latest pickup, so a new one restarts the 30 frames.
    cl->pickup_until = level.framenum + PICKUP_SHOW_FRAMES;
}

/* ---- firing ---- */

static void eyePoint(gent_t *ent, float *start, float *forward)
{
    angleVectors(playerOf(ent)->base.ps.viewangles, forward, nullptr);
    for (int i = 0; i < 3; i++)
        start[i] = ent->e.s.origin[i];
    start[2] += PLAYER_VIEWHEIGHT;
}

// What sets one instant-hit weapon apart from another. damage is for the whole shot, since there
// is one trace; interval is in frames.
struct hitscan_t {
    int interval, flash, damage, te_wall, mod;
    float range;
};

/* one line from the eye: blood on a living player, the weapon's mark on
 * anything else */
static void fireHitscan(gent_t *ent, const hitscan_t &w, int sound)
{
    gplayer_t *cl = playerOf(ent);
    // Set before the trace, so a miss costs the same wait: a shotgun fired at frame 100 is ready
    // at 110.
    cl->next_fire_frame = level.framenum + w.interval;

    sendFlash(ent, w.flash);
    gi.sound(&ent->e, CHAN_WEAPON, sound, 1, ATTN_NORM, 0);

    vec3_t start, end;
    float forward[3];
    eyePoint(ent, start, forward);
    for (int i = 0; i < 3; i++)
        end[i] = start[i] + forward[i] * w.range;

    // The shooter is passed as the entity to ignore, because the line starts inside his own box.
    trace_t tr = gi.trace(start, (float *)zero_vec, (float *)zero_vec, end, &ent->e, MASK_BLASTER);
    // A fraction of 1 means the full range was clear: no mark and no damage.
    if (tr.fraction >= 1.0f)
        return;

    gent_t *hit = entFromEdict(tr.ent);
    // playerInGame comes before the playerOf reads, so they are made only for players. Dead
    // players and those not in PM_NORMAL get the wall mark and no damage.
    bool player = hit && hit != ent && playerInGame(hit) && !playerOf(hit)->dead &&
                  playerOf(hit)->base.ps.pmove.pm_type == PM_NORMAL;

    // The client reads type, position and direction in this order. The message is sent off before
    // damagePlayer runs, so nothing written there can land in the middle of it.
    gi.WriteByte(svc_temp_entity);
    gi.WriteByte(player ? TE_BLOOD : w.te_wall);
    gi.WritePosition(tr.endpos);
    gi.WriteDir(tr.plane.normal);
    gi.multicast(tr.endpos, MULTICAST_PVS);

    if (player)
        damagePlayer(hit, ent, w.damage, w.mod);
}

void fireBlaster(gent_t *ent)
{
    static const hitscan_t blaster = {FIRE_INTERVAL_FRAMES, MZ_BLASTER, BLASTER_DAMAGE, TE_BLASTER, MOD_BLASTER,
                                      BLASTER_RANGE};
    // The sound index belongs to the current level, so it is passed on each shot and not kept in
    // the static record.
    fireHitscan(ent, blaster, level.snd_blaster);
}

static void fireShotgun(gent_t *ent)
{
    static const hitscan_t shotgun = {SHOTGUN_INTERVAL, MZ_SHOTGUN, SHOTGUN_DAMAGE, TE_SHOTGUN, MOD_SHOTGUN,
                                      BLASTER_RANGE};
    fireHitscan(ent, shotgun, level.snd_shotgun);
}

static void fireRocket(gent_t *ent)
{
    gplayer_t *cl = playerOf(ent);
    cl->next_fire_frame = level.framenum + ROCKET_INTERVAL;
    sendFlash(ent, MZ_ROCKET);
    gi.sound(&ent->e, CHAN_WEAPON, level.snd_rocket, 1, ATTN_NORM, 0);

    gent_t *rocket = spawnEdict();
    // By now the ammo, the flash and the firing wait are already spent; only the rocket itself is
    // missing.
    if (!rocket) {
        gi.dprintf("fireRocket: no free edicts\n");
        return;
    }
    float start[3], forward[3];
    eyePoint(ent, start, forward);
    rocket->kind = KIND_ROCKET;
    rocket->classname = "rocket";
    rocket->owner_ent = ent;
    // The engine's owner field makes the rocket's traces pass through the shooter, while owner_ent
    // above is what explode uses to credit him.
    rocket->e.owner = &ent->e;
    // Nothing can collide with the rocket; it finds its own hits through the trace in runRocket.
    rocket->e.solid = SOLID_NOT;
    rocket->e.s.modelindex = level.model_rocket;
    rocket->e.s.effects = EF_ROCKET;
    for (int i = 0; i < 3; i++) {
        rocket->e.s.origin[i] = rocket->e.s.old_origin[i] = start[i];
        rocket->velocity[i] = forward[i] * ROCKET_SPEED;
    }
    rocket->e.s.angles[YAW] = cl->base.ps.viewangles[YAW];
    rocket->e.s.angles[PITCH] = cl->base.ps.viewangles[PITCH];
    // At 650 units a second a rocket covers 65 a frame, so 123 frames come to 7995 units.
    rocket->nextthink = level.framenum + ROCKET_LIFE_FRAMES;
    gi.linkentity(&rocket->e);
}

void fireWeapon(gent_t *ent)
{
    gplayer_t *cl = playerOf(ent);
    int ammo = items[cl->weapon].ammo;
    if (ammo != ITEM_NONE && cl->inventory[ammo] < 1) {
        /* out of ammo: the best weapon that can still fire, no shot now */
        gi.sound(&ent->e, CHAN_VOICE, level.snd_noammo, 1, ATTN_NORM, 0);
        int best = ITEM_BLASTER;
        if (cl->inventory[ITEM_SHOTGUN] && cl->inventory[ITEM_SHELLS])
            best = ITEM_SHOTGUN;
        setWeapon(ent, best);
        // Pulling the trigger on an empty weapon costs a wait too, so the replacement cannot fire
        // in the same frame.
        cl->next_fire_frame = level.framenum + FIRE_INTERVAL_FRAMES;
        return;
    }
    // The blaster uses ITEM_NONE and has no count to lower.
    if (ammo != ITEM_NONE)
        cl->inventory[ammo]--;
    if (cl->weapon == ITEM_SHOTGUN)
        fireShotgun(ent);
    else if (cl->weapon == ITEM_ROCKETLAUNCHER)
        fireRocket(ent);
    else
        fireBlaster(ent);
}

/* ---- rockets ---- */

static void explode(gent_t *rocket, const float *at, gent_t *direct)
{
    gent_t *shooter = rocket->owner_ent;
    // A shooter who has left the game gets no credit; a null attacker counts as the world.
    if (shooter && !playerInGame(shooter))
        shooter = nullptr;
    if (direct)
        damagePlayer(direct, shooter, ROCKET_DAMAGE, MOD_ROCKET);
    for (int c = 0; c < game.maxclients; c++) {
        gent_t *pl = entOf(c + 1);
        // The player hit directly has already taken full damage and gets no splash on top.
        if (pl == direct || !playerInGame(pl) || playerOf(pl)->dead)
            continue;
        float d2 = 0;
        for (int i = 0; i < 3; i++) {
            // Distance is measured to the middle of the player's box, not to his origin.
            float centre = pl->e.s.origin[i] + (pl->e.mins[i] + pl->e.maxs[i]) * 0.5f;
            d2 += (at[i] - centre) * (at[i] - centre);
        }
        // Half a point is lost per unit: 100 units away gives 70, or 35 for the shooter himself,
        // and it fades to nothing at 240.
        float points = ROCKET_SPLASH - 0.5f * sqrtf(d2);
        if (pl == shooter)
            points *= 0.5f;
        if (points > 0)
            damagePlayer(pl, shooter, (int)points, MOD_R_SPLASH);
    }
    gi.WriteByte(svc_temp_entity);
    gi.WriteByte(TE_ROCKET_EXPLOSION);
    gi.WritePosition((float *)at);
    gi.multicast((float *)at, MULTICAST_PHS);
    // The rocket is gone after this, so the caller must not touch it again.
    freeEdict(rocket);
}

void runRocket(gent_t *rocket)
{
    // A rocket that runs out of time vanishes without an explosion.
    if (level.framenum >= rocket->nextthink) {
        freeEdict(rocket);
        return;
    }
    vec3_t start, end;
    for (int i = 0; i < 3; i++) {
        start[i] = rocket->e.s.origin[i];
        // One call covers a tenth of a second of flight, 65 units.
        end[i] = start[i] + rocket->velocity[i] * 0.1f;
    }
    trace_t tr = gi.trace(start, (float *)zero_vec, (float *)zero_vec, end, &rocket->e, MASK_BLASTER);
    for (int i = 0; i < 3; i++) {
        rocket->e.s.old_origin[i] = start[i];
        rocket->e.s.origin[i] = tr.endpos[i];
    }
    // startsolid catches a rocket whose step begins inside something solid. A wall or a dead
    // player also sets it off, but then there is only splash.
    if (tr.fraction < 1.0f || tr.startsolid) {
        gent_t *hit = entFromEdict(tr.ent);
        bool player = hit && playerInGame(hit) && !playerOf(hit)->dead;
        explode(rocket, tr.endpos, player ? hit : nullptr);
        return;
    }
    // The origin has changed, so the engine must link the entity again to know where it is.
    gi.linkentity(&rocket->e);
}

/* ---- use ---- */

void useItem(gent_t *ent, const char *name)
{
    gplayer_t *cl = playerOf(ent);
    int item = ITEM_NONE;
    // Matches the pickup name in any letter case, such as "rocket launcher", not the classname.
    for (int i = ITEM_BLASTER; i < ITEM_COUNT; i++)
        if (strcasecmp(items[i].pickup_name, name) == 0)
            item = i;
    if (item == ITEM_NONE) {
        gi.cprintf(&ent->e, PRINT_HIGH, "unknown item: %.64s\n", name); /* any text a player typed */
        return;
    }
    // Relies on the enum listing the weapons before ammo and health.
    if (item > ITEM_ROCKETLAUNCHER) {
        gi.cprintf(&ent->e, PRINT_HIGH, "Item is not usable.\n");
        return;
    }
    if (!cl->inventory[item]) {
        gi.cprintf(&ent->e, PRINT_HIGH, "Out of item: %s\n", items[item].pickup_name);
        return;
    }
    int ammo = items[item].ammo;
    if (ammo != ITEM_NONE && !cl->inventory[ammo]) {
        gi.cprintf(&ent->e, PRINT_HIGH, "No %s for %s.\n", items[ammo].pickup_name, items[item].pickup_name);
        return;
    }
    // next_fire_frame is left alone, so changing weapons does not shorten the wait after a shot.
    setWeapon(ent, item);
}
