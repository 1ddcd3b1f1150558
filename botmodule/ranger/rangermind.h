/*
 * rangermind.h -- what ranger wants and how it shoots: the items of the
 * game and what each is worth to a player in a given state, the choice of
 * the next goal, the weapons and their ranges, aiming ahead of a moving
 * target, and what the skill setting changes.
 */
#pragma once

#include <stdint.h>

namespace ranger {

enum ItemCat : uint8_t { CAT_NONE = 0, CAT_WEAPON, CAT_AMMO, CAT_ARMOR, CAT_HEALTH, CAT_POWERUP };

/* the weapons, in the game's order of strength */
enum Weapon : uint8_t {
    W_BLASTER,
    W_SHOTGUN,
    W_SUPERSHOTGUN,
    W_MACHINEGUN,
    W_CHAINGUN,
    W_GRENADELAUNCHER,
    W_ROCKETLAUNCHER,
    W_HYPERBLASTER,
    W_RAILGUN,
    W_BFG,
    W_COUNT
};

enum Ammo : uint8_t { A_SHELLS, A_BULLETS, A_GRENADES, A_ROCKETS, A_CELLS, A_SLUGS, A_COUNT, A_NONE = 255 };

struct iteminfo_t {
    const char *model;    /* part of its world model's path that tells it apart */
    const char *name;     /* the game's pickup name */
    ItemCat cat;
    uint8_t which;        /* weapon, ammo, or 0 */
    int16_t amount;       /* health, armour or ammo it gives */
    int16_t respawn;      /* seconds the game takes to bring it back */
};

/* the item of a world model, or null */
const iteminfo_t *itemForModel(const char *model);
/* the item of a pickup name (the configstring of an item index), or null */
const iteminfo_t *itemForName(const char *name);

struct weaponinfo_t {
    const char *name;  /* pickup name, for "use" */
    uint8_t ammo;      /* Ammo, or A_NONE */
    uint8_t perShot;
    float speed;       /* projectile speed, 0 for instant hits */
    float rating;      /* damage it deals in a second, roughly, over 10 */
    float minRange;    /* closer than this it hurts the shooter or misses */
    float bestRange;   /* beyond this it loses (spread, travel time) */
    const char *viewModel; /* part of its view model's path */
};
extern const weaponinfo_t kWeapons[W_COUNT];
extern const char *const kAmmoNames[A_COUNT];
extern const int kAmmoMax[A_COUNT];

/* what the bot has and how it stands */
struct needs_t {
    int health;
    int armor;
    bool weapons[W_COUNT];
    int ammo[A_COUNT];
};

/* a place the bot could go to */
struct goalcand_t {
    ItemCat cat;
    uint8_t which;
    int16_t amount;
    uint32_t cost;      /* path cost there (units of distance) */
    float availableIn;  /* seconds until it is there (0: there now) */
    bool unvisited;     /* the bot has never stood at this spot */
    bool enemy;         /* an enemy last known there (cat CAT_NONE) */
};

/* what having it is worth now, before distance */
float itemWorth(const needs_t &n, ItemCat cat, int which, int amount);
/* the candidate's score: worth over distance, nothing if it will not be
 * there when the bot arrives */
float goalScore(const needs_t &n, const goalcand_t &c, float speed);
/* the best candidate, or -1 when none is worth anything */
int chooseGoal(const needs_t &n, const goalcand_t *c, int count, float speed);

/* the goal's item was seen taken after the goal was chosen, and will not be
 * back soon: choose again. A goal chosen while its item was already gone
 * (for a spot never stood on, or for want of anything better) is kept until
 * its path ends; asking again every frame would choose it again every frame */
bool goalTaken(float availableWhenChosen, float availableNow);

/* how good a weapon is at this range with this ammo (0: cannot fire) */
float weaponScore(const needs_t &n, int weapon, float range);
int bestWeapon(const needs_t &n, float range);
/* true when the bot should break off and look for health */
bool shouldRetreat(const needs_t &n, int enemiesSeen);
/* the same, knowing the weapon the enemy holds (W_COUNT: not known): a
 * stronger weapon in his hands makes a weak bot break off sooner */
bool shouldRetreatFrom(const needs_t &n, int enemyWeapon);

/* the weapon a player shows: the game puts the number of his weapon's model
 * in the second byte of his skin number (blaster 1 .. BFG 11, hand grenades
 * 6); W_COUNT where it shows none of these */
int shownWeapon(int skinnum);
/* the weapon to hold at this range: the best, but the one in hand while it
 * is nearly as good (every change costs the time of lowering and raising) */
int chooseWeapon(const needs_t &n, float range, int inHand);
/* the range to fight at with our weapon against his (W_COUNT: not known) */
float fightRange(int ours, int theirs);

/* how far off the aim may be (degrees) for a shot of this weapon at this
 * range: the railgun waits to be on the target, the others fire as soon as
 * the aim is near (wider by a splash) */
float fireWithin(int weapon, float range);

/* a projectile at `pos` flying with `vel` passes within `radius` of `at`
 * within `horizon` seconds: true, the time to its closest pass in *when and
 * the way out of its line (across it, level) in away[0..1] */
bool projectileThreat(const float *pos, const float *vel, const float *at, float radius, float horizon, float *when,
                      float *away);

/* where to aim at a target at `target` moving at `vel` for a projectile of
 * `speed` from `from` (speed 0: the target itself); false when it cannot be
 * caught (aim holds the target) */
bool leadTarget(const float *from, const float *target, const float *vel, float speed, float *aim);
/* yaw and pitch (degrees, Quake's sense: pitch down positive) of a direction */
void viewAngles(const float *dir, float *pitch, float *yaw);

/* the time of a frame of the game (ten a second), in seconds, in a type that
 * keeps a tenth of a second for as long as the frame counter counts (a
 * float of seconds loses it within days) */
double gameSeconds(unsigned frame);

/* what the skill (0..5) changes */
struct skillparams_t {
    float reaction;  /* seconds an enemy must be in view before the first shot */
    float aimError;  /* degrees of error of the aim, spread */
    float turnRate;  /* degrees a second the view can turn */
    float lead;      /* share of the projectile lead it takes */
    float dodge;     /* seconds ahead a projectile is seen coming (0: never) */
};
skillparams_t skillParams(float skill);
/* the share of the aim's error left after tracking a target this many
 * seconds: all of it at first, a third after a couple of seconds */
float aimSettle(float tracked);
/* the skill a botinfo value sets: a number, held to 0..5; false (skill
 * untouched) for what is no number: empty, words, "nan", "inf", a number
 * followed by more */
bool parseSkill(const char *text, float *skill);

}  // namespace ranger
