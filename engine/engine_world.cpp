/*
 * engine_world.cpp -- the world of the stand-in engine: the entity string
 * of a level and its inline (brush) models, rooms for visibility, hearing,
 * contents and walls, linked entities, traces, BoxEdicts and a simple
 * player movement.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine_local.h"

#ifndef M_PI /* not in a strict C++ mode of every C library (mingw) */
#define M_PI 3.14159265358979323846
#endif

/* ---- levels ---- */

static const char *BUILTIN_MAP =
    "{ \"classname\" \"worldspawn\" \"message\" \"Stand-in Arena\" }\n"
    "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 0 24\" \"angle\" \"0\" }\n"
    "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"512 0 24\" \"angle\" \"180\" }\n"
    "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 512 24\" \"angle\" \"270\" }\n"
    "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"512 512 24\" \"angle\" \"90\" }\n"
    "{ \"classname\" \"item_health\" \"origin\" \"256 256 16\" }\n"
    "{ \"classname\" \"func_door\" \"model\" \"*1\" \"angle\" \"-1\" }\n";

// Stores the box of inline model n with its corners sorted per axis, so a map may give any two
// opposite corners. A number below 1, or too close to MAX_MODELS, is dropped silently.
static void defineBrushModel(int n, const float *mins, const float *maxs) {
    if (n < 1 || n + 1 >= MAX_MODELS)
        return;
    // The table grows on demand. A map that declares just *5 also creates the entries before it,
    // and `defined` is set for none of those here.
    if (eng.brushModels.size() <= (size_t)n)
        eng.brushModels.resize((size_t)n + 1);
    EngBrushModel &bm = eng.brushModels[(size_t)n];
    bm.defined = true;
    for (int i = 0; i < 3; i++) {
        bm.mins[i] = mins[i] < maxs[i] ? mins[i] : maxs[i];
        bm.maxs[i] = mins[i] < maxs[i] ? maxs[i] : mins[i];
    }
}

// Names with a dot or one of the two prefixes pass without a look at the disk; the others need a
// .ent file in the game directory or baseq2.
bool mapExists(const char *mapname) {
    if (strchr(mapname, '.') || strncmp(mapname, "q2dm", 4) == 0 || strncmp(mapname, "base", 4) == 0)
        return true; /* a picture or cinematic, or the built-in arena */
    std::string base = eng_cvarString("basedir");
    for (const std::string &path : {base + "/" + gameDirName() + "/maps/" + mapname + ".ent",
                                    base + "/baseq2/maps/" + mapname + ".ent"})
        if (std::ifstream(path, std::ios::binary))
            return true;
    return false;
}

// Returns the entity string for a level and rebuilds the inline models with it. The old models go
// first, even when a dotted name then yields an empty string. When no file opens, the built-in
// arena is used.
std::string loadEntities(const char *mapname) {
    eng.brushModels.clear();
    if (strchr(mapname, '.'))
        return "";
    std::string base = eng_cvarString("basedir");
    // The order matters: the first file that opens wins, so a map in the game directory hides its
    // namesake in baseq2.
    std::string paths[2] = {base + "/" + gameDirName() + "/maps/" + mapname + ".ent",
                            base + "/baseq2/maps/" + mapname + ".ent"};
    for (const std::string &path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            continue;
        /* comment lines are the map's own: "// model *N x0 y0 z0 x1 y1 z1"
         * declares an inline model; the game sees none of them */
        std::string text, line;
        while (std::getline(in, line)) {
            size_t p = line.find_first_not_of(" \t\r");
            // The npos test must come first, because compare() throws when its position is past
            // the end, as it would be on a blank line.
            if (p != std::string::npos && line.compare(p, 2, "//") == 0) {
                int n;
                float b[6];
                // All seven numbers must parse. A line that falls short is dropped like any other
                // comment.
                if (sscanf(line.c_str() + p, "// model *%d %f %f %f %f %f %f", &n, &b[0], &b[1], &b[2], &b[3], &b[4],
                           &b[5]) == 7)
                    defineBrushModel(n, b, b + 3);
                continue;
            }
            // getline removed the newline; putting it back keeps the last word of one line apart
            // from the first of the next.
            text += line;
            text += '\n';
        }
        return text;
    }
    // The func_door of the built-in map refers to model *1, so its box has to be defined here: 32
    // by 32 units wide and 96 high.
    const float mins[3] = {240, -16, 0}, maxs[3] = {272, 16, 96};
    defineBrushModel(1, mins, maxs);
    return BUILTIN_MAP;
}

/* ---- rooms ---- */

static bool inRoom(const EngRoom &r, const float *p) {
    // Both bounds are inclusive, so a point on a wall shared by two rooms is in both.
    for (int i = 0; i < 3; i++)
        if (p[i] < r.mins[i] || p[i] > r.maxs[i])
            return false;
    return true;
}

// Where rooms overlap or touch, the one declared first wins. -1 means the point is outside them
// all.
static int roomOf(const float *p) {
    for (size_t r = 0; r < eng.rooms.size(); r++)
        if (inRoom(eng.rooms[r], p))
            return (int)r;
    return -1;
}

// Adds a room and returns its index from 0. The hearing table must stay square: with two rooms
// present, a third widens both rows to three and then adds a row of three zeros.
int eng_addRoom(const float mins[3], const float maxs[3]) {
    EngRoom r;
    for (int i = 0; i < 3; i++) {
        r.mins[i] = mins[i] < maxs[i] ? mins[i] : maxs[i];
        r.maxs[i] = mins[i] < maxs[i] ? maxs[i] : mins[i];
    }
    eng.rooms.push_back(r);
    for (auto &row : eng.hear)
        row.resize(eng.rooms.size(), 0);
    eng.hear.push_back(std::vector<char>(eng.rooms.size(), 0));
    return (int)eng.rooms.size() - 1;
}

void eng_roomsHear(int a, int b) {
    int n = (int)eng.rooms.size();
    if (a < 0 || b < 0 || a >= n || b >= n) {
        conPrintf("eng_roomsHear: no rooms %d and %d\n", a, b);
        return;
    }
    // Both directions are written, which keeps the table symmetric.
    eng.hear[(size_t)a][(size_t)b] = 1;
    eng.hear[(size_t)b][(size_t)a] = 1;
}

/* ---- areas and area portals ---- */

int eng_addPortal(int a, int b) {
    int n = (int)eng.rooms.size();
    if (a < 0 || b < 0 || a >= n || b >= n || a == b) {
        conPrintf("eng_addPortal: no rooms %d and %d to join\n", a, b);
        return -1;
    }
    // A new portal starts closed, so joining two rooms that already hear each other cuts the
    // direct way between them until it is opened.
    eng.portals.push_back(EngPortal{a, b, false});
    // Portal numbers start at 1, one above the index in the vector; the functions below subtract
    // it again.
    return (int)eng.portals.size();
}

// A number out of range reads as closed.
int eng_portalOpen(int portal) {
    return portal >= 1 && portal <= (int)eng.portals.size() && eng.portals[(size_t)portal - 1].open ? 1 : 0;
}

void worldSetPortal(int portal, bool open) {
    if (portal >= 1 && portal <= (int)eng.portals.size())
        eng.portals[(size_t)portal - 1].open = open;
}

void worldClosePortals(void) {
    for (EngPortal &p : eng.portals)
        p.open = false;
}

// Area numbers are room indexes plus one, with 0 for a null point or one outside the rooms. A
// level without rooms is a single area 1.
int worldAreaOf(const float *p) {
    if (eng.rooms.empty())
        return 1;
    return p ? roomOf(p) + 1 : 0;
}

/* two rooms side by side: they hear each other or a portal joins them;
 * passable unless a portal between them is closed */
static bool roomsJoined(int a, int b) {
    // One closed portal is enough to shut the pair: with two portals between the same rooms, both
    // must be open, whatever the hearing table says.
    bool joined = eng.hear[(size_t)a][(size_t)b] != 0, closed = false;
    for (const EngPortal &p : eng.portals) {
        if ((p.a == a && p.b == b) || (p.a == b && p.b == a)) {
            joined = true;
            if (!p.open)
                closed = true;
        }
    }
    return joined && !closed;
}

// Returns 1 when a way exists, 0 when none does and -1 for an area number out of range.
int worldAreasConnected(int a, int b) {
    int numareas = eng.rooms.empty() ? 1 : (int)eng.rooms.size();
    if (a < 0 || b < 0 || a > numareas || b > numareas)
        return -1;
    // This comes before the test for area 0, so two points outside the rooms count as connected.
    if (a == b)
        return 1;
    if (a == 0 || b == 0 || eng.rooms.empty())
        return 0;
    /* flood from room a - 1 */
    std::vector<char> seen(eng.rooms.size(), 0);
    std::vector<int> todo{a - 1};
    // Rooms are marked when they are queued, not when visited, so each enters the list at most
    // once and loops of rooms end.
    seen[(size_t)a - 1] = 1;
    while (!todo.empty()) {
        int r = todo.back();
        todo.pop_back();
        if (r == b - 1)
            return 1;
        for (int o = 0; o < (int)eng.rooms.size(); o++) {
            if (!seen[(size_t)o] && roomsJoined(r, o)) {
                seen[(size_t)o] = 1;
                todo.push_back(o);
            }
        }
    }
    return 0;
}

/* a closed door between the rooms of two points blocks sight and hearing */
static bool areasOpen(const float *p1, const float *p2) {
    // Compared with 1 because the -1 for a bad area would otherwise count as true.
    return worldAreasConnected(worldAreaOf(p1), worldAreaOf(p2)) == 1;
}

int worldInPVS(const float *p1, const float *p2) {
    if (!p1 || !p2)
        return 0;
    if (eng.rooms.empty())
        return 1;
    // Each room is tried rather than comparing roomOf() results, since a point on a shared wall
    // belongs to both rooms.
    for (const EngRoom &r : eng.rooms)
        if (inRoom(r, p1) && inRoom(r, p2))
            return 1;
    return 0;
}

// Whatever is visible is also audible. Beyond that, the rooms must be marked as hearing each other
// and a passable way must exist between the areas.
int worldInPHS(const float *p1, const float *p2) {
    if (worldInPVS(p1, p2))
        return 1;
    if (!p1 || !p2)
        return 0;
    for (size_t a = 0; a < eng.rooms.size(); a++) {
        if (!inRoom(eng.rooms[a], p1))
            continue;
        for (size_t b = 0; b < eng.rooms.size(); b++)
            if (eng.hear[a][b] && inRoom(eng.rooms[b], p2))
                return areasOpen(p1, p2) ? 1 : 0;
    }
    return 0;
}

// Space outside the rooms is solid. A level without rooms is empty everywhere.
int worldPointContents(const float *p) {
    if (!p || eng.rooms.empty())
        return 0;
    return roomOf(p) >= 0 ? 0 : CONTENTS_SOLID;
}

/* ---- linked entities ---- */

static link_t linkMarker; /* area.prev/next of a linked entity point here */

// Forgets the links but leaves the area pointers in the edicts as they are. The table keeps at
// least MAX_EDICTS entries.
void worldClearLinks(void) {
    eng.linked.assign(eng.linked.size() > MAX_EDICTS ? eng.linked.size() : MAX_EDICTS, 0);
}

// Records the entity as linked and refreshes its derived fields. Box queries and traces read
// absmin and absmax, so an entity that has moved must be linked again before they find it in its
// new place.
void linkEdict(edict_t *ent) {
    int n = numOfEdict(ent);
    if (n < 0) {
        engFault("linkentity of something that is not an edict");
        return;
    }
    if ((size_t)n >= eng.linked.size())
        eng.linked.resize((size_t)n + 1, 0);
    // Unlinking comes before the test below, so an edict that was freed while linked ends up
    // unlinked.
    if (eng.linked[(size_t)n])
        unlinkEdict(ent);
    if (n == 0 || !ent->inuse) /* the world is never linked, nor a free edict */
        return;
    // The absolute box is one unit larger on every side: origin 0 with mins -16 and maxs 16 gives
    // size 32 but absmin -17 and absmax 17.
    for (int i = 0; i < 3; i++) {
        ent->size[i] = ent->maxs[i] - ent->mins[i];
        ent->absmin[i] = ent->s.origin[i] + ent->mins[i] - 1;
        ent->absmax[i] = ent->s.origin[i] + ent->maxs[i] + 1;
    }
    ent->linkcount++;
    float centre[3];
    for (int i = 0; i < 3; i++)
        centre[i] = (ent->absmin[i] + ent->absmax[i]) * 0.5f;
    // The centre alone decides the area, so an entity standing across two rooms is filed under
    // one.
    ent->areanum = worldAreaOf(centre);
    ent->areanum2 = 0;
    // There is no real list to walk. The pointers just have to be non-null, the usual sign to game
    // code that an entity is linked; eng.linked is the record used here.
    ent->area.prev = ent->area.next = &linkMarker;
    eng.linked[(size_t)n] = 1;
}

// Works on an edict that is not linked too. Its absolute box keeps the last values.
void unlinkEdict(edict_t *ent) {
    int n = numOfEdict(ent);
    if (n < 0) {
        engFault("unlinkentity of something that is not an edict");
        return;
    }
    if ((size_t)n < eng.linked.size())
        eng.linked[(size_t)n] = 0;
    ent->area.prev = ent->area.next = nullptr;
}

int eng_isLinked(const edict_t *ent) {
    int n = numOfEdict(ent);
    return n >= 0 && (size_t)n < eng.linked.size() && eng.linked[(size_t)n] ? 1 : 0;
}

// Fills the list in edict number order, leaving out the world, and returns the count.
int worldBoxEdicts(const float *mins, const float *maxs, edict_t **list, int maxcount, int areatype) {
    if (!mins || !maxs || !list)
        return 0;
    int count = 0;
    for (size_t n = 1; n < eng.linked.size(); n++) {
        if (!eng.linked[n])
            continue;
        edict_t *e = edictOfNum((int)n);
        if (!e)
            continue;
        bool solid = e->solid == SOLID_BBOX || e->solid == SOLID_BSP;
        // Any areatype other than AREA_SOLID asks for triggers.
        if (areatype == AREA_SOLID ? !solid : e->solid != SOLID_TRIGGER)
            continue;
        bool touch = true;
        // Boxes that merely touch count as overlapping.
        for (int i = 0; i < 3; i++)
            if (e->absmin[i] > maxs[i] || e->absmax[i] < mins[i])
                touch = false;
        if (!touch)
            continue;
        // Tested before storing, so a list that is exactly full draws no message; one more match
        // does.
        if (count == maxcount) {
            conPrint("SV_AreaEdicts: MAXCOUNT\n");
            return count;
        }
        list[count++] = e;
    }
    return count;
}

/* ---- traces ---- */

static csurface_t nullSurface;

/* where the swept box enters [bmin,bmax]: false when it misses; t 0 and
 * inside set when it starts in it */
static bool enterBox(const float *s, const float *e, const float *bmin, const float *bmax, float &t, int &axis,
                     float &sign, bool &inside) {
    // Clips the path against the box one axis at a time. The path is inside from the latest entry
    // to the earliest exit, both as fractions of the move.
    float tnear = -1e30f, tfar = 1e30f;
    axis = 0;
    sign = 0;
    for (int i = 0; i < 3; i++) {
        float d = e[i] - s[i];
        // No movement on this axis: it can rule the box out but sets no time, and dividing by d
        // must be avoided.
        if (std::fabs(d) < 1e-9f) {
            if (s[i] < bmin[i] || s[i] > bmax[i])
                return false;
            continue;
        }
        // Moving from 0 to 100 against a side of 40 to 60 gives 0.4 and 0.6. Moving from 100 to 0
        // gives 0.6 and 0.4, which are swapped, and the entry is then through the max side.
        float t1 = (bmin[i] - s[i]) / d, t2 = (bmax[i] - s[i]) / d;
        float sg = -1; /* entering through the min side: normal -axis */
        if (t1 > t2) {
            float x = t1;
            t1 = t2;
            t2 = x;
            sg = 1;
        }
        // The last axis to be entered is the face that is struck, so its axis and sign give the
        // normal.
        if (t1 > tnear) {
            tnear = t1;
            axis = i;
            sign = sg;
        }
        if (t2 < tfar)
            tfar = t2;
        if (tnear > tfar)
            return false;
    }
    if (tfar < 0 || tnear > 1)
        return false;
    // A start just touching a face has tnear 0 and is not inside. A move of zero length within the
    // box leaves tnear at its huge negative value and is.
    inside = tnear < 0;
    t = inside ? 0 : tnear;
    return true;
}

// Sweeps a box from start to end and reports the nearest obstacle: first the walls of the starting
// room, then the linked solid entities. Null mins or maxs stand for a point.
trace_t worldTrace(const float *start, const float *mins, const float *maxs, const float *end, edict_t *passent,
                   int contentmask) {
    static const float zero[3] = {0, 0, 0};
    if (!mins)
        mins = zero;
    if (!maxs)
        maxs = zero;
    // The result starts as a complete miss, with the surface set and the world as entity.
    trace_t tr;
    memset(&tr, 0, sizeof tr);
    tr.fraction = 1;
    tr.surface = &nullSurface;
    tr.ent = edictOfNum(0);
    if (!start || !end) {
        engFault("trace with a null %s", start ? "end" : "start");
        if (start)
            memcpy(tr.endpos, start, sizeof tr.endpos);
        return tr;
    }
    float best = 1;
    float normal[3] = {0, 0, 0};
    edict_t *hit = nullptr, *startHit = nullptr;
    bool hitWorld = false;

    /* the walls of the start point's room */
    if (!eng.rooms.empty() && (contentmask & CONTENTS_SOLID)) {
        int r = roomOf(start);
        if (r < 0) {
            tr.startsolid = tr.allsolid = 1;
            tr.fraction = 0;
            tr.contents = CONTENTS_SOLID;
            memcpy(tr.endpos, start, sizeof tr.endpos);
            return tr;
        }
        const EngRoom &room = eng.rooms[(size_t)r];
        for (int i = 0; i < 3; i++) {
            // The walls are moved in by the size of the box, so the origin can be traced as a
            // point. In a room from 0 to 512, a box of -16 to 16 may move from 16 to 496; going
            // from 100 to 600 stops at 396 / 500 = 0.792.
            float lo = room.mins[i] - mins[i], hi = room.maxs[i] - maxs[i];
            // A box larger than the room would leave no valid range, so both limits fall on the
            // middle.
            if (lo > hi)
                lo = hi = (room.mins[i] + room.maxs[i]) / 2;
            float d = end[i] - start[i];
            // 2 lies above any possible best and means no wall is hit on this axis.
            float t = 2;
            float sg = 0;
            if (d > 0 && end[i] > hi) {
                t = (hi - start[i]) / d;
                sg = -1;
            } else if (d < 0 && end[i] < lo) {
                t = (lo - start[i]) / d;
                sg = 1;
            }
            // A start already past the limit gives a negative time; the move is then stopped at
            // once.
            if (t < 0)
                t = 0;
            if (t < best) {
                best = t;
                hitWorld = true;
                normal[0] = normal[1] = normal[2] = 0;
                normal[i] = sg;
            }
        }
    }

    /* linked solid entities */
    if (contentmask) {
        for (size_t n = 1; n < eng.linked.size(); n++) {
            if (!eng.linked[n])
                continue;
            edict_t *e = edictOfNum((int)n);
            if (!e || e == passent || (e->solid != SOLID_BBOX && e->solid != SOLID_BSP))
                continue;
            // An entity and its owner pass through each other, as a missile must leave its
            // shooter.
            if (passent && (e->owner == passent || passent->owner == e))
                continue;
            float bmin[3], bmax[3];
            for (int i = 0; i < 3; i++) {
                // The same trick as for the walls, outwards: an absmin of 100 with maxs of 16 puts
                // the near face at 84.
                bmin[i] = e->absmin[i] - maxs[i];
                bmax[i] = e->absmax[i] - mins[i];
            }
            float t;
            int axis;
            float sign;
            bool inside = false;
            if (!enterBox(start, end, bmin, bmax, t, axis, sign, inside))
                continue;
            if (inside) {
                /* starting in a box: stuck only when the end is in it too */
                tr.startsolid = 1;
                bool endInside = true;
                for (int i = 0; i < 3; i++)
                    if (end[i] < bmin[i] || end[i] > bmax[i])
                        endInside = false;
                if (!endInside) {
                    // Leaving a box is allowed, so it doesn't stop the move. It is remembered and
                    // named at the end if nothing else was hit.
                    if (!hit)
                        startHit = e;
                    continue;
                }
                tr.allsolid = 1;
                t = 0;
                axis = 0;
                sign = 0;
            }
            // The second test lets an entity at distance 0 replace a wall also at 0, which the
            // strict comparison would not.
            if (t < best || (t == 0 && !hit)) {
                best = t;
                hit = e;
                hitWorld = false;
                normal[0] = normal[1] = normal[2] = 0;
                normal[axis] = sign;
            }
        }
    }

    tr.fraction = best;
    for (int i = 0; i < 3; i++) {
        tr.endpos[i] = start[i] + best * (end[i] - start[i]);
        tr.plane.normal[i] = normal[i];
    }
    // The plane runs through endpos, the origin of the moved box, not through the point of
    // contact. Without a normal the distance is 0.
    tr.plane.dist = normal[0] * tr.endpos[0] + normal[1] * tr.endpos[1] + normal[2] * tr.endpos[2];
    if (hit) {
        tr.ent = hit;
        tr.contents = CONTENTS_SOLID;
    } else if (hitWorld) {
        tr.contents = CONTENTS_SOLID;
    } else if (startHit) {
        tr.ent = startHit;
    }
    return tr;
}

/* ---- player movement ---- */

void worldPmove(pmove_t *pm) {
    // Moves a player straight from the command: velocity is worked out afresh each call, with
    // nothing carried over from the last one.
    if (!pm)
        return;
    pm->numtouch = 0;
    pm->groundentity = nullptr;
    pm->watertype = 0;
    pm->waterlevel = 0;
    pm->viewheight = 22;
    const float mins[3] = {-16, -16, -24}, maxs[3] = {16, 16, 32};
    for (int i = 0; i < 3; i++) {
        pm->mins[i] = mins[i];
        pm->maxs[i] = maxs[i];
        // The cast wraps the sum to 16 bits, where 65536 is a full turn: 16384 + 16384 becomes
        // -32768, or -180 degrees.
        pm->viewangles[i] = (float)SHORT2ANGLE((short)(pm->cmd.angles[i] + pm->s.delta_angles[i]));
    }
    // These types still get their view angles and box, but they stand still and have no ground
    // entity.
    if (pm->s.pm_type == PM_FREEZE || pm->s.pm_type == PM_DEAD || pm->s.pm_type == PM_GIB) {
        pm->s.velocity[0] = pm->s.velocity[1] = pm->s.velocity[2] = 0;
        return;
    }
    pm->groundentity = edictOfNum(0);
    pm->s.pm_flags |= PMF_ON_GROUND;
    float yaw = pm->viewangles[1] * (float)M_PI / 180;
    // At yaw 0 forward is (1, 0) and right is (0, -1).
    float fwd[2] = {std::cos(yaw), std::sin(yaw)}, right[2] = {std::sin(yaw), -std::cos(yaw)};
    float wish[3] = {fwd[0] * pm->cmd.forwardmove + right[0] * pm->cmd.sidemove,
                     fwd[1] * pm->cmd.forwardmove + right[1] * pm->cmd.sidemove, 0};
    if (pm->s.pm_type == PM_SPECTATOR)
        wish[2] = pm->cmd.upmove;
    float speed = std::sqrt(wish[0] * wish[0] + wish[1] * wish[1] + wish[2] * wish[2]);
    // The whole vector is scaled, which keeps its direction: (400, 300) has length 500 and becomes
    // (240, 180).
    if (speed > 300) {
        for (float &w : wish)
            w *= 300 / speed;
    }
    float dt = pm->cmd.msec / 1000.0f;
    for (int i = 0; i < 3; i++) {
        // Origin and velocity are stored as shorts in eighths of a unit. At speed 300, a command
        // of 100 ms moves 30 units, which adds 240 to the stored origin.
        float org = pm->s.origin[i] * 0.125f + wish[i] * dt;
        pm->s.origin[i] = (short)std::lround(org * 8);
        pm->s.velocity[i] = (short)std::lround(wish[i] * 8);
    }
}
