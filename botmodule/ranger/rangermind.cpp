/*
 * rangermind.cpp -- items, goals, weapons and aim.
 */
#include "rangermind.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace ranger {

/* item models of the game, as its items declare them */
static const iteminfo_t kItems[] = {
    {"weapons/g_shotg/", "Shotgun", CAT_WEAPON, W_SHOTGUN, 10, 30},
    {"weapons/g_shotg2/", "Super Shotgun", CAT_WEAPON, W_SUPERSHOTGUN, 10, 30},
    {"weapons/g_machn/", "Machinegun", CAT_WEAPON, W_MACHINEGUN, 50, 30},
    {"weapons/g_chain/", "Chaingun", CAT_WEAPON, W_CHAINGUN, 50, 30},
    {"weapons/g_launch/", "Grenade Launcher", CAT_WEAPON, W_GRENADELAUNCHER, 10, 30},
    {"weapons/g_rocket/", "Rocket Launcher", CAT_WEAPON, W_ROCKETLAUNCHER, 10, 30},
    {"weapons/g_hyperb/", "HyperBlaster", CAT_WEAPON, W_HYPERBLASTER, 50, 30},
    {"weapons/g_rail/", "Railgun", CAT_WEAPON, W_RAILGUN, 10, 30},
    {"weapons/g_bfg/", "BFG10K", CAT_WEAPON, W_BFG, 50, 30},
    {"ammo/shells/", "Shells", CAT_AMMO, A_SHELLS, 10, 30},
    {"ammo/bullets/", "Bullets", CAT_AMMO, A_BULLETS, 50, 30},
    {"ammo/grenades/", "Grenades", CAT_AMMO, A_GRENADES, 5, 30},
    {"ammo/rockets/", "Rockets", CAT_AMMO, A_ROCKETS, 5, 30},
    {"ammo/cells/", "Cells", CAT_AMMO, A_CELLS, 50, 30},
    {"ammo/slugs/", "Slugs", CAT_AMMO, A_SLUGS, 10, 30},
    {"armor/body/", "Body Armor", CAT_ARMOR, 0, 100, 20},
    {"armor/combat/", "Combat Armor", CAT_ARMOR, 0, 50, 20},
    {"armor/jacket/", "Jacket Armor", CAT_ARMOR, 0, 25, 20},
    {"armor/shard/", "Armor Shard", CAT_ARMOR, 0, 2, 20},
    {"items/healing/stimpack/", "Health", CAT_HEALTH, 0, 2, 30},
    {"items/healing/medium/", "Health", CAT_HEALTH, 0, 10, 30},
    {"items/healing/large/", "Health", CAT_HEALTH, 0, 25, 30},
    {"items/mega_h/", "MegaHealth", CAT_HEALTH, 1, 100, 20},
    {"items/quaddama/", "Quad Damage", CAT_POWERUP, 0, 150, 60},
    {"items/invulner/", "Invulnerability", CAT_POWERUP, 0, 150, 300},
    {"items/adrenal/", "Adrenaline", CAT_POWERUP, 0, 40, 60},
    {"items/band/", "Bandolier", CAT_POWERUP, 0, 40, 60},
    {"items/pack/", "Ammo Pack", CAT_POWERUP, 0, 50, 180},
    {"items/silencer/", "Silencer", CAT_POWERUP, 0, 10, 60},
    {"items/breather/", "Rebreather", CAT_POWERUP, 0, 10, 60},
    {"items/enviro/", "Environment Suit", CAT_POWERUP, 0, 10, 60},
};

// Indexed directly by weapon number, so the rows must stay in the order of the W_ constants. The
// rating drives pickup worth, weapon choice and retreat alike. A minRange of 0 marks a weapon
// without splash to keep clear of.
const weaponinfo_t kWeapons[W_COUNT] = {
    {"Blaster", A_NONE, 0, 1000, 1.5f, 0, 600, "v_blast/"},
    {"Shotgun", A_SHELLS, 1, 0, 3, 0, 450, "v_shotg/"},
    {"Super Shotgun", A_SHELLS, 2, 0, 6, 0, 300, "v_shotg2/"},
    {"Machinegun", A_BULLETS, 1, 0, 4, 0, 800, "v_machn/"},
    {"Chaingun", A_BULLETS, 1, 0, 6.5f, 0, 700, "v_chain/"},
    {"Grenade Launcher", A_GRENADES, 1, 600, 4, 160, 500, "v_launch/"},
    {"Rocket Launcher", A_ROCKETS, 1, 650, 7.5f, 140, 900, "v_rocket/"},
    {"HyperBlaster", A_CELLS, 1, 1000, 6.5f, 0, 800, "v_hyperb/"},
    {"Railgun", A_SLUGS, 1, 0, 7, 0, 3000, "v_rail/"},
    {"BFG10K", A_CELLS, 50, 400, 8, 250, 1000, "v_bfg/"},
};

// Both tables are indexed by the A_ constants and must keep the same order as each other.
const char *const kAmmoNames[A_COUNT] = {"Shells", "Bullets", "Grenades", "Rockets", "Cells", "Slugs"};
const int kAmmoMax[A_COUNT] = {100, 200, 50, 50, 200, 50};

// Matches by substring, first row wins. The closing slash in each table entry matters: without it
// "weapons/g_shotg" would also match the path of g_shotg2.
const iteminfo_t *itemForModel(const char *model)
{
    if (!model || !*model)
        return nullptr;
    for (const iteminfo_t &it : kItems)
        if (strstr(model, it.model))
            return &it;
    return nullptr;
}

// The whole name must match, case aside. "Health" stands in three rows, so that name gives the
// first of them, with an amount of 2.
const iteminfo_t *itemForName(const char *name)
{
    if (!name || !*name)
        return nullptr;
    for (const iteminfo_t &it : kItems)
        if (strcasecmp(name, it.name) == 0)
            return &it;
    return nullptr;
}

static float clamp01(float v)
{
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// Worth is on one scale across the categories so that goalScore can compare them; 0 means not
// worth fetching.
float itemWorth(const needs_t &n, ItemCat cat, int which, int amount)
{
    switch (cat) {
    case CAT_HEALTH:
        // Gives 90 at 100 health or more, and rises as health falls: 160 at 30 health.
        if (which == 1) /* mega health: always welcome below 200 */
            return n.health < 200 ? 90 + (100 - (n.health > 100 ? 100 : n.health)) : 0;
        if (n.health >= 100)
            return 0;
        // The factor grows as health drops, and below 40 a flat 60 is added so healing beats most
        // errands. A 25 pack is worth 21 at 80 health, but 36 + 60 = 96 at 30.
        return (float)amount * 1.2f * (1.5f - n.health / 100.0f) + (n.health < 40 ? 60 : 0);
    case CAT_ARMOR:
        // Shards get a small flat worth, since the formula below would put them near nothing.
        if (amount <= 2)
            return n.armor < 200 ? 6 : 0;
        // Fades to nothing at 200 armor: a 100 armor is worth 67.5 to a bot carrying 50.
        return (float)amount * 0.9f * clamp01(1 - n.armor / 200.0f);
    case CAT_WEAPON: {
        if (which >= W_COUNT)
            return 0;
        // A weapon not yet owned counts by its rating, so a railgun is worth 7 * 18 = 126.
        if (!n.weapons[which])
            return kWeapons[which].rating * 18;
        // One already owned is only good for its ammo, worth at most 12; a second shotgun at 50 of
        // 100 shells gives 6.
        int a = kWeapons[which].ammo;
        return a == A_NONE ? 0 : 12 * clamp01(1 - (float)n.ammo[a] / kAmmoMax[a]);
    }
    case CAT_AMMO: {
        if (which >= A_COUNT)
            return 0;
        if (n.ammo[which] >= kAmmoMax[which])
            return 0;
        // Ammo that no owned weapon fires keeps a token worth of 4. Otherwise it runs from 10 when
        // nearly full to 50 when empty.
        bool uses = false;
        for (int w = 0; w < W_COUNT; w++)
            if (n.weapons[w] && kWeapons[w].ammo == which)
                uses = true;
        float lack = clamp01(1 - (float)n.ammo[which] / kAmmoMax[which]);
        return uses ? 10 + 40 * lack : 4;
    }
    case CAT_POWERUP:
        return (float)amount;
    default:
        return 0;
    }
}

// Turns worth into a score by discounting it for the way there. Zero or less means the goal is not
// to be chosen.
float goalScore(const needs_t &n, const goalcand_t &c, float speed)
{
    // The largest unsigned value marks a goal that cannot be scored, whatever it is worth.
    if (c.cost == 0xffffffffu)
        return 0;
    // Seconds to get there, comparable with availableIn. The floor of 1 keeps a standing bot from
    // dividing by zero.
    float travel = (float)c.cost / (speed > 1 ? speed : 1);
    float worth;
    if (c.enemy) {
        int w = bestWeapon(n, 300);
        // Hunting pays by how well armed we are at 300 units: 10 + 7.5 * 6 = 55 with a well
        // stocked rocket launcher as the best weapon.
        worth = shouldRetreat(n, 1) ? 0 : 10 + weaponScore(n, w, 300) * 6;
    } else {
        worth = itemWorth(n, c.cat, c.which, c.amount);
        /* not there when we would arrive, and not soon after */
        if (c.availableIn > travel + 3)
            worth *= 0.05f;
    }
    /* a spot never stood on: worth more than ammo wanted badly, so that every
     * bot comes to know the whole level in its first minutes */
    if (c.unvisited)
        worth += 100;
    if (worth <= 0)
        return 0;
    // A cost of 600 halves the worth and 1800 quarters it, so a near small item can beat a far
    // large one.
    return worth / (1 + (float)c.cost / 600.0f);
}

// Returns an index into c, or -1 when the list is empty or nothing scores above zero. Equal scores
// keep the earlier candidate.
int chooseGoal(const needs_t &n, const goalcand_t *c, int count, float speed)
{
    int best = -1;
    float bestScore = 0;
    for (int i = 0; i < count; i++) {
        float s = goalScore(n, c[i], speed);
        if (s > bestScore) {
            bestScore = s;
            best = i;
        }
    }
    return best;
}

// True only when the item was near at hand when chosen and has since gone far off, say from 0 to
// 30 seconds. A goal picked while already a long wait away never counts as taken.
bool goalTaken(float availableWhenChosen, float availableNow)
{
    const float soon = 8; /* seconds: worth waiting for where it is */
    return availableNow > soon && availableWhenChosen <= soon;
}

// The rating adjusted for range and ammo, or 0 if the weapon cannot be fired. With 100 cells at
// range 500 the BFG falls to 8 * 0.7 = 5.6, and the HyperBlaster's 6.5 wins.
float weaponScore(const needs_t &n, int weapon, float range)
{
    if (weapon < 0 || weapon >= W_COUNT)
        return 0;
    const weaponinfo_t &w = kWeapons[weapon];
    // The blaster counts as owned whatever the weapons array says, which gives bestWeapon its
    // fallback.
    if (weapon != W_BLASTER && !n.weapons[weapon])
        return 0;
    if (w.ammo != A_NONE && n.ammo[w.ammo] < w.perShot)
        return 0;
    float s = w.rating;
    if (range < w.minRange)
        s *= 0.15f; /* it would hurt us as much */
    else if (range > w.bestRange)
        s *= w.bestRange / range;
    /* keep the last shots of a shared ammo for the better weapon */
    if (w.ammo != A_NONE && n.ammo[w.ammo] < w.perShot * 3)
        s *= 0.7f;
    return s;
}

// Starts from the blaster and replaces it only on a strictly better score, so the result is always
// a valid index into kWeapons.
int bestWeapon(const needs_t &n, float range)
{
    int best = W_BLASTER;
    float bs = weaponScore(n, W_BLASTER, range);
    for (int w = 1; w < W_COUNT; w++) {
        float s = weaponScore(n, w, range);
        if (s > bs) {
            bs = s;
            best = w;
        }
    }
    return best;
}

// Armor counts half. Below 35 the bot retreats regardless; from 35 to 59 only with an enemy in
// sight and a best weapon rated under 4, so a machinegun, at exactly 4, still stands.
bool shouldRetreat(const needs_t &n, int enemiesSeen)
{
    int strength = n.health + n.armor / 2;
    int best = bestWeapon(n, 400);
    if (strength < 35)
        return true;
    return enemiesSeen > 0 && strength < 60 && kWeapons[best].rating < 4;
}

// Adds the enemy's weapon to the plain test, which is asked as if one enemy were seen. At strength
// 65 with a machinegun, a rocket launcher opposite (7.5 > 4 + 2) means retreat, a super shotgun
// (6) does not.
bool shouldRetreatFrom(const needs_t &n, int enemyWeapon)
{
    if (shouldRetreat(n, 1))
        return true;
    if (enemyWeapon < 0 || enemyWeapon >= W_COUNT)
        return false;
    int strength = n.health + n.armor / 2;
    float ours = kWeapons[bestWeapon(n, 400)].rating, theirs = kWeapons[enemyWeapon].rating;
    return strength < 70 && theirs > ours + 2;
}

// Takes the weapon number from bits 8 to 15 of skinnum: 0x0800 gives 8, the rocket launcher.
// W_COUNT stands for unknown, which shouldRetreatFrom and fightRange treat as no weapon.
int shownWeapon(int skinnum)
{
    /* the game's weapon models in its order; 6 (hand grenades) is thrown as
     * a grenade launcher's shot is */
    static const uint8_t kShown[12] = {W_COUNT,          W_BLASTER,      W_SHOTGUN,  W_SUPERSHOTGUN,
                                       W_MACHINEGUN,     W_CHAINGUN,     W_GRENADELAUNCHER, W_GRENADELAUNCHER,
                                       W_ROCKETLAUNCHER, W_HYPERBLASTER, W_RAILGUN,  W_BFG};
    int i = (skinnum >> 8) & 0xff;
    return i < 12 ? (int)kShown[i] : (int)W_COUNT;
}

// Keeps the weapon in hand while it scores at least 80% of the best, so small changes in range do
// not cause constant switching. One out of ammo scores 0 and is dropped.
int chooseWeapon(const needs_t &n, float range, int inHand)
{
    int best = bestWeapon(n, range);
    if (inHand >= 0 && inHand < W_COUNT && inHand != best &&
        weaponScore(n, inHand, range) >= weaponScore(n, best, range) * 0.8f)
        return inHand;
    return best;
}

// The later adjustments override the earlier ones, so their order matters.
float fightRange(int ours, int theirs)
{
    if (ours < 0 || ours >= W_COUNT)
        return 400;
    const weaponinfo_t &w = kWeapons[ours];
    /* within our best range, out of our own splash */
    float want = w.bestRange * 0.6f;
    if (want > 700)
        want = 700; /* further off, what he does there is too little to see */
    // Keeps a margin beyond our own splash, 224 units for a rocket launcher.
    if (want < w.minRange * 1.6f)
        want = w.minRange * 1.6f;
    if (theirs < 0 || theirs >= W_COUNT)
        return want;
    // Machinegun against shotgun: 480 is pushed out to 450 * 1.3 = 585.
    const weaponinfo_t &t = kWeapons[theirs];
    /* beyond the reach of a short weapon where ours carries further */
    if (t.bestRange < w.bestRange && want < t.bestRange * 1.3f)
        want = t.bestRange * 1.3f < w.bestRange ? t.bestRange * 1.3f : w.bestRange;
    /* under the splash of his: close in with a weapon that works close */
    if (t.minRange > 0 && w.minRange == 0 && w.bestRange <= 450)
        want = 120;
    return want;
}

// Gives the largest aim error, in degrees, at which to pull the trigger. At 300 units the railgun
// waits for about 5.3, other weapons without splash accept about 10.9.
float fireWithin(int weapon, float range)
{
    if (range < 1)
        range = 1;
    /* half a player's width, or the splash's reach about his feet */
    float half = weapon >= 0 && weapon < W_COUNT && kWeapons[weapon].minRange > 0 ? 60.0f : 20.0f;
    float on = 1.5f + atan2f(half, range) * 57.29578f;
    /* all but the railgun's one slug in a second and a half: a near aim will
     * do (holding rockets and bolts back for a closer aim won nothing that
     * games against other bots could measure) */
    bool pours = weapon != W_RAILGUN;
    float near = 10 + 300 / (range + 30);
    return pours ? (near > on + 3 ? near : on + 3) : on;
}

// Finds where the projectile, flying straight, passes closest to at. Only on true are when and the
// two horizontal components of away written.
bool projectileThreat(const float *pos, const float *vel, const float *at, float radius, float horizon, float *when,
                      float *away)
{
    float v2 = vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2];
    if (v2 < 1)
        return false;
    float d[3] = {at[0] - pos[0], at[1] - pos[1], at[2] - pos[2]};
    // Time of closest approach, by projecting our offset on the velocity: 300 units dead ahead at
    // speed 600 gives 0.5 s. Zero or less means it has already passed.
    float t = (d[0] * vel[0] + d[1] * vel[1] + d[2] * vel[2]) / v2;
    if (t <= 0 || t > horizon)
        return false;
    float miss[3] = {d[0] - vel[0] * t, d[1] - vel[1] * t, d[2] - vel[2] * t};
    if (miss[0] * miss[0] + miss[1] * miss[1] + miss[2] * miss[2] > radius * radius)
        return false;
    *when = t;
    /* across its line, to the side we already stand on */
    float hx = -vel[1], hy = vel[0];
    float hl = sqrtf(hx * hx + hy * hy);
    if (hl < 1e-3f) {
        /* falling straight down on us: any way will do */
        away[0] = 1;
        away[1] = 0;
        return true;
    }
    hx /= hl;
    hy /= hl;
    // miss points from the projectile's closest point to us, so flipping on a negative product
    // widens the gap instead of crossing the line of flight. A dead-centre shot gives 0 and keeps
    // the first side.
    if (miss[0] * hx + miss[1] * hy < 0) {
        hx = -hx;
        hy = -hy;
    }
    away[0] = hx;
    away[1] = hy;
    return true;
}

// Solves for the point where shot and target meet. aim gets the present position first, so it is
// usable even when false is returned.
bool leadTarget(const float *from, const float *target, const float *vel, float speed, float *aim)
{
    for (int i = 0; i < 3; i++)
        aim[i] = target[i];
    if (speed <= 0)
        return true;
    /* |d + v t| = speed t: (v.v - s^2) t^2 + 2 d.v t + d.d = 0 */
    float d[3] = {target[0] - from[0], target[1] - from[1], target[2] - from[2]};
    float a = vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2] - speed * speed;
    float b = 2 * (d[0] * vel[0] + d[1] * vel[1] + d[2] * vel[2]);
    float c = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    float t;
    // Shot and target are equally fast, so the square term vanishes and dividing by a would blow
    // up; the linear equation is left.
    if (fabsf(a) < 1e-3f) {
        if (fabsf(b) < 1e-6f)
            return false;
        t = -c / b;
    } else {
        float disc = b * b - 4 * a * c;
        // No real root: the shot can never catch the target.
        if (disc < 0)
            return false;
        float r = sqrtf(disc);
        float t1 = (-b - r) / (2 * a), t2 = (-b + r) / (2 * a);
        // Takes the earliest positive root. The order is tested because a negative a swaps the
        // two. Target 400 ahead crossing at 300, shot speed 500: roots 1 and -1, so aim 300 to the
        // side.
        t = t1 > 0 && (t1 < t2 || t2 <= 0) ? t1 : t2;
    }
    if (t <= 0)
        return false;
    for (int i = 0; i < 3; i++)
        aim[i] = target[i] + vel[i] * t;
    return true;
}

// dir need not be unit length. Pitch is negated, so looking up is negative; straight up or down
// has no heading and yaw becomes 0.
void viewAngles(const float *dir, float *pitch, float *yaw)
{
    float h = sqrtf(dir[0] * dir[0] + dir[1] * dir[1]);
    *yaw = (h < 1e-6f) ? 0 : atan2f(dir[1], dir[0]) * (180.0f / 3.14159265f);
    *pitch = -atan2f(dir[2], h) * (180.0f / 3.14159265f);
}

skillparams_t skillParams(float skill)
{
    // The lines below are linear, and beyond the range they turn senseless: skill 6 would give an
    // aim error of -0.7.
    if (skill < 0)
        skill = 0;
    if (skill > 5)
        skill = 5;
    skillparams_t p;
    p.reaction = 0.6f - skill * 0.1f;     /* 0.6 s .. 0.1 s */
    p.aimError = 8.0f - skill * 1.45f;    /* 8 .. 0.75 degrees */
    p.turnRate = 160.0f + skill * 150.0f; /* 160 .. 910 degrees a second */
    p.lead = 0.6f + skill * 0.08f;        /* 0.6 .. 1.0 */
    p.dodge = skill * 0.16f;              /* never .. 0.8 s ahead */
    return p;
}

// Share of the aim error left after tracking a target for this many seconds: 1 at first, about
// 0.59 after 0.8 s, and never below 0.35.
float aimSettle(float tracked)
{
    if (tracked < 0)
        tracked = 0;
    return 0.35f + 0.65f * expf(-tracked / 0.8f);
}

// Ten frames make a second, so frame 25 is 2.5.
double gameSeconds(unsigned frame)
{
    return frame * 0.1;
}

// Accepts one number with blanks around it and clamps it, so "7" gives 5. On false, skill is left
// untouched.
bool parseSkill(const char *text, float *skill)
{
    if (!text)
        return false;
    char *end = nullptr;
    float v = strtof(text, &end);
    // strtof also reads "inf" and "nan"; NaN would slip through the clamp below, as its
    // comparisons are all false.
    if (end == text || !isfinite(v))
        return false;
    while (*end == ' ' || *end == '\t')
        end++;
    // Anything left after the blanks, as in "3x", rejects the whole text.
    if (*end)
        return false;
    *skill = v < 0 ? 0 : v > 5 ? 5 : v;
    return true;
}

}  // namespace ranger
