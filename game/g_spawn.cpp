/*
 * g_spawn.cpp -- q2dm level start: the entity string, the map entities
 * (world, spawn points, health, doors) and their per-frame logic.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "g_local.h"

/* ---- edicts ---- */

int entNumber(const gent_t *ent)
{
    // Counts in whole gent_t records, so ent must point into game.ents.
    return (int)(ent - game.ents);
}

gent_t *entOf(int n)
{
    // The bound is the array size, not num_edicts, so the result may be an edict that is not in
    // use.
    if (!game.ents || n < 0 || n >= game.maxentities)
        return nullptr;
    return &game.ents[n];
}

gent_t *entFromEdict(edict_t *e)
{
    if (!e || !game.ents)
        return nullptr;
    const char *base = (const char *)game.ents;
    const char *p = (const char *)e;
    if (p < base)
        return nullptr;
    size_t off = (size_t)(p - base);
    // Accepts only the exact start of a record, which relies on e being the first member of
    // gent_t. If a record had 1000 bytes, offset 3000 would be edict 3 and offset 3004 would give
    // null.
    if (off % sizeof(gent_t) != 0 || off / sizeof(gent_t) >= (size_t)game.maxentities)
        return nullptr;
    return &game.ents[off / sizeof(gent_t)];
}

static void initEdict(gent_t *ent)
{
    // The number and the client pointer belong to the slot, not to the entity in it, so they
    // survive the wipe.
    edict_t keep = ent->e;
    memset(ent, 0, sizeof(*ent));
    ent->e.s.number = keep.s.number;
    ent->e.client = keep.client;
    ent->e.inuse = true;
}

gent_t *spawnEdict(void)
{
    // The world and the client slots are never handed out: with 4 clients the search begins at
    // edict 5.
    int n = game.maxclients + 1;
    for (; n < globals.num_edicts; n++) {
        gent_t *e = &game.ents[n];
        /* a freed edict is not reused at once, so that clients do not see
         * a new entity lerp from the old one's place */
        if (!e->e.inuse && (e->freeframe < 20 || level.framenum - e->freeframe > 5)) {
            // A slot freed at frame 100 passes the test from frame 106 on; one freed before frame
            // 20 passes at once.
            initEdict(e);
            return e;
        }
    }
    // Here n equals num_edicts, so the array is full and the caller has to cope with null.
    if (n >= game.maxentities)
        return nullptr;
    // The count must cover the new slot, or runEntities would pass it by.
    globals.num_edicts = n + 1;
    initEdict(&game.ents[n]);
    return &game.ents[n];
}

void freeEdict(gent_t *ent)
{
    // Must come before the memset, which would erase the links while the neighbours in the list
    // still point here.
    if (ent->e.area.prev || ent->e.linkcount)
        gi.unlinkentity(&ent->e);
    // The world and client edicts are only unlinked; their contents stay.
    if (entNumber(ent) <= game.maxclients)
        return;
    int number = ent->e.s.number;
    memset(ent, 0, sizeof(*ent));
    ent->e.s.number = number;
    ent->classname = "freed";
    // Starts the waiting time that spawnEdict checks.
    ent->freeframe = level.framenum;
}

char *copyLevelString(const char *s)
{
    // s must not be null. The copy lives until TAG_LEVEL is freed, by the next spawnLevel or by
    // ShutdownGame.
    size_t len = strlen(s);
    char *copy = (char *)gi.TagMalloc((int)len + 1, TAG_LEVEL);
    if (!copy) {
        gi.error("copyLevelString: out of memory\n");
        return nullptr;
    }
    memcpy(copy, s, len + 1);
    return copy;
}

/* ---- the entity string ---- */

/* Reads the next token: a quoted string, a brace or a word.  Comments
 * start with //.  Returns false at the end of the text. */
static bool nextToken(const char *&p, char *tok, int size, bool &quoted)
{
    quoted = false;
    tok[0] = 0;
    for (;;) {
        // The cast makes bytes above 127 count as text; as signed chars they would be negative and
        // be skipped as blanks.
        while (*p && (unsigned char)*p <= ' ')
            p++;
        if (!*p)
            return false;
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n')
                p++;
            // Starts over, since blanks or another comment may follow.
            continue;
        }
        break;
    }
    int len = 0;
    if (*p == '"') {
        // Lets parseEntity tell a "}" in quotes, which is data, from a real closing brace.
        quoted = true;
        p++;
        while (*p && *p != '"') {
            // A token too long is cut but still read to its end, so the parse stays in step: size
            // 4 with "abcdef" stores abc and p ends behind the closing quote.
            if (len < size - 1)
                tok[len++] = *p;
            p++;
        }
        if (*p == '"')
            p++;
        tok[len] = 0;
        return true;
    }
    if (*p == '{' || *p == '}') {
        tok[0] = *p++;
        tok[1] = 0;
        return true;
    }
    // A quote or brace ends a word without being consumed, so abc{ yields two tokens. Two slashes
    // inside a word do not start a comment.
    while (*p && (unsigned char)*p > ' ' && *p != '"' && *p != '{' && *p != '}') {
        if (len < size - 1)
            tok[len++] = *p;
        p++;
    }
    tok[len] = 0;
    return true;
}

// The keys of one entity block, all zero until setField fills them. An empty string or a zero
// reads as "not given", apart from the two keys that have their own flag. Strings longer than
// their array are cut.
struct spawnfields_t {
    char classname[64];
    vec3_t origin;
    float angle;
    vec3_t angles;
    // Tells angles "0 0 0" from a missing key; when set, setAngles ignores angle.
    bool has_angles;
    char model[MAX_QPATH];
    char message[256];
    char sky[MAX_QPATH];
    char sounds[16];
    int count;
    float wait;
    // The mere presence of the key matters: even wait 0 turns a door into one that opens by touch.
    bool has_wait;
};

static void setField(spawnfields_t &f, const char *key, const char *value)
{
    if (strcmp(key, "classname") == 0)
        copyString(f.classname, value, sizeof(f.classname));
    else if (strcmp(key, "origin") == 0) {
        // Cleared first, so a short value such as "10 20" gives 10 20 0 and keeps nothing from an
        // earlier origin key in the same block. When a key is repeated, the last one counts.
        f.origin[0] = f.origin[1] = f.origin[2] = 0;
        sscanf(value, "%f %f %f", &f.origin[0], &f.origin[1], &f.origin[2]);
    } else if (strcmp(key, "angle") == 0)
        f.angle = (float)atof(value);
    else if (strcmp(key, "angles") == 0) {
        f.angles[0] = f.angles[1] = f.angles[2] = 0;
        sscanf(value, "%f %f %f", &f.angles[0], &f.angles[1], &f.angles[2]);
        f.has_angles = true;
    } else if (strcmp(key, "model") == 0)
        copyString(f.model, value, sizeof(f.model));
    else if (strcmp(key, "message") == 0)
        copyString(f.message, value, sizeof(f.message));
    else if (strcmp(key, "sky") == 0)
        copyString(f.sky, value, sizeof(f.sky));
    else if (strcmp(key, "sounds") == 0)
        copyString(f.sounds, value, sizeof(f.sounds));
    else if (strcmp(key, "count") == 0)
        f.count = atoi(value);
    else if (strcmp(key, "wait") == 0) {
        f.wait = (float)atof(value);
        f.has_wait = true;
    }
    /* other keys (targetname, spawnflags, _color ...) mean nothing here */
}

/* Parses one { ... } block.  Returns 1 with the fields, 0 at the end of
 * the text, -1 on a broken block (reported). */
static int parseEntity(const char *&p, spawnfields_t &f)
{
    char key[256], value[1024];
    bool quoted;
    // The caller reuses one record for all blocks, so values of the previous entity must go.
    memset(&f, 0, sizeof(f));
    if (!nextToken(p, key, sizeof(key), quoted))
        return 0;
    if (quoted || strcmp(key, "{") != 0) {
        gi.dprintf("SpawnEntities: found \"%s\" when expecting {\n", key);
        return -1;
    }
    for (;;) {
        if (!nextToken(p, key, sizeof(key), quoted)) {
            gi.dprintf("SpawnEntities: end of entity string without closing brace\n");
            return -1;
        }
        if (!quoted && strcmp(key, "}") == 0)
            return 1;
        if (!nextToken(p, value, sizeof(value), quoted)) {
            gi.dprintf("SpawnEntities: end of entity string without closing brace\n");
            return -1;
        }
        // A bare brace here means the value was left out; taking it as the value would lose the
        // end of the block.
        if (!quoted && (strcmp(value, "}") == 0 || strcmp(value, "{") == 0)) {
            gi.dprintf("SpawnEntities: key \"%s\" without a value\n", key);
            return -1;
        }
        if (key[0] != '_')
            setField(f, key, value);
    }
}

/* ---- the map entities ---- */

static void spawnWorld(const spawnfields_t *f)
{
    // The world is always edict 0 and does not go through spawnEdict. A null f means the map has
    // no leading worldspawn, and the defaults below apply.
    gent_t *world = &game.ents[0];
    initEdict(world);
    world->kind = KIND_WORLD;
    world->classname = "worldspawn";
    world->e.solid = SOLID_BSP;
    world->e.s.modelindex = 1; /* the world model */

    if (f && f->message[0]) {
        gi.configstring(CS_NAME, f->message);
        copyString(level.level_name, f->message, sizeof(level.level_name));
    } else {
        copyString(level.level_name, level.mapname, sizeof(level.level_name));
    }
    gi.configstring(CS_SKY, f && f->sky[0] ? f->sky : "unit1_");
    gi.configstring(CS_CDTRACK, f && f->sounds[0] ? f->sounds : "0");
    char num[16];
    snprintf(num, sizeof(num), "%d", game.maxclients);
    gi.configstring(CS_MAXCLIENTS, num);
    gi.configstring(CS_STATUSBAR, statusBar());

    /* precache, in this order */
    level.snd_blaster = gi.soundindex("weapons/blastf1a.wav");
    level.snd_pickup = gi.soundindex("items/pkup.wav");
    level.snd_respawn = gi.soundindex("items/respawn1.wav");
    level.snd_door = gi.soundindex("doors/dr1_strt.wav");
    level.model_player = gi.modelindex("players/male/tris.md2");
    level.model_blaster = gi.modelindex("models/weapons/v_blast/tris.md2");
    // spawnHealth reads this index, so the world has to be spawned before the other entities.
    level.model_health = gi.modelindex("models/items/healing/medium/tris.md2");
    level.pic_health = gi.imageindex("i_health");
}

static void setAngles(gent_t *ent, const spawnfields_t &f)
{
    if (f.has_angles) {
        for (int i = 0; i < 3; i++)
            ent->e.s.angles[i] = f.angles[i];
    } else {
        // A single angle turns the entity about the vertical axis only; the other two stay at the
        // zero initEdict left.
        ent->e.s.angles[YAW] = f.angle;
    }
}

static void setOrigin(gent_t *ent, const float *origin)
{
    for (int i = 0; i < 3; i++) {
        ent->e.s.origin[i] = origin[i];
        // Both start equal, so the entity does not seem to slide in from another place.
        ent->e.s.old_origin[i] = origin[i];
    }
}

static void spawnSpot(gent_t *ent, const spawnfields_t &f, int kind)
{
    ent->kind = kind;
    ent->classname = kind == KIND_SPAWN ? "info_player_deathmatch" : "info_player_start";
    setOrigin(ent, f.origin);
    setAngles(ent, f);
    // A spot is only a marker for a position and a direction: it is neither linked nor sent to
    // clients.
    ent->e.solid = SOLID_NOT;
    ent->e.svflags = SVF_NOCLIENT;
}

/* an item lying at its origin, there to be taken */
static void placeItem(gent_t *ent, const spawnfields_t &f, int modelindex, int effects)
{
    setOrigin(ent, f.origin);
    setAngles(ent, f);
    for (int i = 0; i < 3; i++) {
        // The box is 30 units wide on each axis, centred on the origin.
        ent->e.mins[i] = -15;
        ent->e.maxs[i] = 15;
    }
    // A trigger does not block movement, so players can walk into the item; runItem finds the
    // contact by comparing boxes.
    ent->e.solid = SOLID_TRIGGER;
    ent->e.s.modelindex = modelindex;
    ent->e.s.effects = effects;
    // 1 means lying there, 0 means taken and waiting to come back; ReadLevel also relies on this
    // to know whether the item is linked.
    ent->state = 1;
    // Comes last, because linking works out the item's place in the world from the origin, box and
    // solidity set above.
    gi.linkentity(&ent->e);
}

static void spawnHealth(gent_t *ent, const spawnfields_t &f)
{
    ent->kind = KIND_HEALTH;
    ent->classname = "item_health";
    // A missing, zero or negative count gives the standard amount.
    ent->count = f.count > 0 ? f.count : HEALTH_ITEM_AMOUNT;
    placeItem(ent, f, level.model_health, 0);
}

/* a weapon or an ammo box: KIND_ITEM, its item in count */
static void spawnItem(gent_t *ent, const spawnfields_t &f, int item)
{
    // One weapon or ammo box on the map is enough to call this, and it runs before
    // level.item_models is read below.
    useFullRules();
    ent->kind = KIND_ITEM;
    ent->classname = itemClassname(item);
    ent->count = item;
    placeItem(ent, f, level.item_models[item], EF_ROTATE);
}

static bool spawnDoor(gent_t *ent, const spawnfields_t &f)
{
    if (!f.model[0]) {
        gi.dprintf("SpawnEntities: func_door without a model\n");
        // spawnLevel then frees the edict and counts it as freed.
        return false;
    }
    ent->kind = KIND_DOOR;
    ent->classname = "func_door";
    // f is overwritten by the next block, so the edict needs its own copy of the name.
    ent->model = copyLevelString(f.model);
    setOrigin(ent, f.origin);
    // For a brush model this also sets the door's box, which the linking below and playerAtDoor
    // need.
    gi.setmodel(&ent->e, ent->model);
    ent->e.solid = SOLID_BSP;
    for (int i = 0; i < 3; i++) {
        ent->pos1[i] = f.origin[i];
        ent->pos2[i] = f.origin[i];
    }
    // pos1 is the closed place and pos2 the open one, straight above it.
    ent->pos2[2] += DOOR_LIFT;
    ent->state = 0;
    // Without a wait key the door opens and closes on a timer, whoever is near.
    ent->nextthink = level.framenum + DOOR_TOGGLE_FRAMES;
    if (f.has_wait) {
        /* a door as baseq2's: it opens when a player touches it */
        useFullRules();
        ent->touch_door = true;
        ent->wait = f.wait;
        // runTouchDoor sets the closing time when the door opens, so the timer value has no use
        // until then.
        ent->nextthink = 0;
    }
    gi.linkentity(&ent->e);
    return true;
}

void spawnLevel(const char *mapname, const char *entities, int framenum)
{
    // mapname and entities must not point into level or into TAG_LEVEL memory: both are gone
    // before they are copied below.
    gi.FreeTags(TAG_LEVEL);

    memset(&level, 0, sizeof(level));
    level.framenum = framenum;
    level.time = framenum * 0.1f;
    copyString(level.mapname, mapname, sizeof(level.mapname));
    // Kept for the whole level, because WriteLevel saves this string and ReadLevel spawns from it.
    level.entstring = copyLevelString(entities ? entities : "");

    /* a new level: every edict starts empty; the clients keep their
     * persistent part and enter the level again with ClientBegin */
    for (int n = 0; n < game.maxentities; n++) {
        gent_t *ent = &game.ents[n];
        // allocateEdicts tied the client slots to their clients once; the wipe must not lose that
        // link.
        gclient_t *client = ent->e.client;
        memset(ent, 0, sizeof(*ent));
        ent->e.s.number = n;
        ent->e.client = client;
    }
    for (int c = 0; c < game.maxclients; c++) {
        gplayer_t *cl = &game.clients[c];
        cl->ingame = false;
        cl->dead = false;
        cl->showscores = false;
        cl->showinventory = false;
    }
    // Drops the previous level's entities from the count, so spawnEdict hands out slots from the
    // first one behind the clients.
    globals.num_edicts = game.maxclients + 1;

    const char *p = level.entstring;
    spawnfields_t f;
    int got = parseEntity(p, f);
    if (got == 1 && strcmp(f.classname, "worldspawn") == 0) {
        spawnWorld(&f);
        got = parseEntity(p, f);
    } else {
        // got stays 1 here, so the loop below still spawns this first block as an ordinary entity.
        if (got == 1)
            gi.dprintf("SpawnEntities: the first entity is not worldspawn\n");
        spawnWorld(nullptr);
    }

    int spawned = 0, freed = 0;
    // Ends at the end of the text (0) and at a broken block (-1) alike; entities spawned before a
    // broken block stay.
    for (; got == 1; got = parseEntity(p, f)) {
        gent_t *ent = spawnEdict();
        if (!ent) {
            gi.dprintf("SpawnEntities: no free edicts\n");
            break;
        }
        bool kept = true;
        if (strcmp(f.classname, "info_player_deathmatch") == 0)
            spawnSpot(ent, f, KIND_SPAWN);
        else if (strcmp(f.classname, "info_player_start") == 0)
            spawnSpot(ent, f, KIND_START);
        else if (strcmp(f.classname, "item_health") == 0)
            spawnHealth(ent, f);
        else if (strcmp(f.classname, "func_door") == 0)
            kept = spawnDoor(ent, f);
        else if (int item = itemByClassname(f.classname))
            spawnItem(ent, f, item);
        else
            kept = false;
        if (kept) {
            spawned++;
        } else {
            // On a level starting at frame 0 the slot is free again at once, so an unknown
            // classname leaves no gap: the next entity takes it.
            freeEdict(ent);
            freed++;
        }
    }
    gi.dprintf("%d entities spawned, %d freed\n", spawned, freed);
}

/* ---- per-frame logic ---- */

static bool boxesTouch(const gent_t *a, const gent_t *b)
{
    for (int i = 0; i < 3; i++) {
        // Boxes that are apart on a single axis do not touch. The comparison is strict, so faces
        // that just meet, one ending at 16 and the other starting at 16, count as touching.
        if (a->e.s.origin[i] + a->e.mins[i] > b->e.s.origin[i] + b->e.maxs[i])
            return false;
        if (a->e.s.origin[i] + a->e.maxs[i] < b->e.s.origin[i] + b->e.mins[i])
            return false;
    }
    return true;
}

/* health, a weapon or an ammo box: taken on touch, back 30 s later */
static void runItem(gent_t *item)
{
    if (!item->state) {
        if (level.framenum < item->nextthink)
            return;
        item->state = 1;
        item->e.solid = SOLID_TRIGGER;
        // Undoes what the pickup below did: solid, visible and linked again.
        item->e.svflags &= ~SVF_NOCLIENT;
        gi.linkentity(&item->e);
        vec3_t origin = {item->e.s.origin[0], item->e.s.origin[1], item->e.s.origin[2]};
        gi.positioned_sound(origin, &item->e, CHAN_ITEM, level.snd_respawn, 1, ATTN_NORM, 0);
        return;
    }
    // count holds the amount for health but the item number for a weapon or ammo box, so the item
    // is picked by kind.
    int what = item->kind == KIND_HEALTH ? ITEM_HEALTH : item->count;
    for (int c = 0; c < game.maxclients; c++) {
        gent_t *pl = entOf(c + 1);
        if (!playerInGame(pl) || playerOf(pl)->dead || !boxesTouch(pl, item))
            continue;
        // A refused item stays where it is, and the next player touching it gets a try.
        if (!giveItem(pl, what, item->count))
            continue;
        if (level.full)
            showPickup(pl, what);
        gi.sound(&pl->e, CHAN_ITEM, level.snd_pickup, 1, ATTN_NORM, 0);
        item->state = 0;
        item->e.solid = SOLID_NOT;
        item->e.svflags |= SVF_NOCLIENT;
        gi.unlinkentity(&item->e);
        item->nextthink = level.framenum + ITEM_RESPAWN_FRAMES;
        // One pickup per item: when two players touch it in the same frame, the lower client
        // number is asked first.
        return;
    }
}

/* a living player within the margin of the door box at `at` */
static bool playerAtDoor(const gent_t *door, const float *at, float margin)
{
    for (int c = 0; c < game.maxclients; c++) {
        gent_t *pl = entOf(c + 1);
        if (!playerInGame(pl) || playerOf(pl)->dead)
            continue;
        bool touch = true;
        for (int i = 0; i < 3; i++) {
            // The box is taken at the given place, not at the door's present origin. With the
            // door's upper edge at 64 and a margin of 10, a player whose lower edge is at 74 still
            // counts.
            if (pl->e.s.origin[i] + pl->e.mins[i] > at[i] + door->e.maxs[i] + margin ||
                pl->e.s.origin[i] + pl->e.maxs[i] < at[i] + door->e.mins[i] - margin)
                touch = false;
        }
        if (touch)
            return true;
    }
    return false;
}

static void moveDoor(gent_t *door, int open)
{
    door->state = open;
    const float *to = open ? door->pos2 : door->pos1;
    // The door jumps the whole way in one frame; there is no state in between.
    for (int i = 0; i < 3; i++)
        door->e.s.origin[i] = to[i];
    // The world still holds the box at the old place until the door is linked again.
    gi.linkentity(&door->e);
    gi.sound(&door->e, CHAN_NO_PHS_ADD | CHAN_VOICE, level.snd_door, 1, ATTN_STATIC, 0);
}

/* opens at a touch and stays open while anyone touches it or stands in
 * its way; closes `wait` seconds after the last (wait -1: stays open) */
static void runTouchDoor(gent_t *door)
{
    // Tested at the closed place even while the door is up, so a player standing in the doorway
    // keeps it from coming down.
    bool touched = playerAtDoor(door, door->pos1, DOOR_TRIGGER_MARGIN);
    if (!door->state) {
        if (touched) {
            moveDoor(door, 1);
            // wait is in seconds at ten frames each: a wait of 3 at frame 100 gives frame 130.
            door->nextthink = level.framenum + (int)(door->wait * 10);
        }
        return;
    }
    if (door->wait < 0)
        return;
    // Every touched frame restarts the wait: last touched at frame 150 with a wait of 3, the door
    // closes at frame 180.
    if (touched)
        door->nextthink = level.framenum + (int)(door->wait * 10);
    else if (level.framenum >= door->nextthink)
        moveDoor(door, 0);
}

static void runDoor(gent_t *door)
{
    if (door->touch_door) {
        runTouchDoor(door);
        return;
    }
    if (level.framenum < door->nextthink)
        return;
    // The negation turns state 0 into 1 and 1 into 0, the two values moveDoor takes as closed and
    // open.
    moveDoor(door, !door->state);
    door->nextthink = level.framenum + DOOR_TOGGLE_FRAMES;
}

void runEntities(void)
{
    // num_edicts is read anew on each pass, so an entity added at the end of the array during the
    // loop still runs in this frame.
    for (int n = game.maxclients + 1; n < globals.num_edicts; n++) {
        gent_t *ent = &game.ents[n];
        if (!ent->e.inuse)
            continue;
        if (ent->kind == KIND_HEALTH || ent->kind == KIND_ITEM)
            runItem(ent);
        else if (ent->kind == KIND_DOOR)
            runDoor(ent);
        else if (ent->kind == KIND_ROCKET)
            runRocket(ent);
    }
}
