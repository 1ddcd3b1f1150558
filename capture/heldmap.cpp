/*
 * heldmap.cpp -- the level's map as the proxy holds it for delivery: the
 * world's node tree and its leaves' clusters and areas, read from the map's
 * own file, so that the place of any point (the cluster and area of the
 * leaf it lies in, all that the engine's PHS and PVS tests look at) is
 * found without asking the engine.
 *
 * The engine finds a point's leaf by walking the world's nodes from the
 * first: on an axial plane by the sign of p[type] - dist, otherwise of
 * DotProduct(normal, p) - dist, in float.  The walk here gives a place only
 * where its result cannot depend on how that arithmetic is carried out: a
 * point within rounding of a plane that is not axial, a point that is not
 * finite, or a plane the engines would read differently has no place, and
 * its question goes to the engine.  The file is taken only when its entity
 * lump is the entity string the engine handed the game, and every link of
 * an edict checks the walk against the clusters and areas the engine found
 * for its box: a disagreement drops the map for the rest of the level.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "capture.h"
#include "cvars.h"
#include "edicts.h"
#include "paths.h"
#include "tables.h"

/* the engines' own limits on a map */
static constexpr int HELD_MAX_NODES = 65536;
static constexpr int HELD_MAX_LEAFS = 65536;
static constexpr int HELD_MAX_PLANES = 65536;

/* the file's layout (version 38) */
static constexpr int BSP_LUMPS = 19;
enum { LUMP_ENTITIES = 0, LUMP_PLANES = 1, LUMP_NODES = 4, LUMP_LEAFS = 8, LUMP_AREAS = 17 };
static constexpr int DAREA_SIZE = 8; /* numareaportals, firstareaportal */
static constexpr int DPLANE_SIZE = 20; /* normal[3], dist (floats), type (int32) */
static constexpr int DNODE_SIZE = 28;  /* planenum, children[2] (int32), box, faces */
static constexpr int DLEAF_SIZE = 28;  /* contents (int32), cluster, area (int16), box, faces, brushes */

/* how a plane is walked */
enum : uint8_t {
    PLANE_AXIAL_X,
    PLANE_AXIAL_Y,
    PLANE_AXIAL_Z,
    PLANE_DOT,   /* DotProduct less dist, with its rounding margin */
    PLANE_UNSURE /* the engines read it differently: no place behind it */
};

typedef struct {
    float normal[3];
    float dist;
    int32_t child[2]; /* a node, or -1 - leaf */
    uint8_t kind;     /* PLANE_ */
} heldnode_t;

/* level: the held map (held_state 1), its nodes and its leaves' places */
static heldnode_t held_nodes[HELD_MAX_NODES];
static uint32_t held_leafs[HELD_MAX_LEAFS];
static int held_numnodes, held_numleafs;
/* 0: not looked for this level; 1: held; -1: none (said on the console) */
static int held_state;
static char held_name[MAX_QPATH];
unsigned int held_serial;
/* frame: the links still checked; the check of a link costs a walk of the
 * tree, and a map that is not the engine's shows in the first few */
static int checks_left;
static constexpr int CHECKS_PER_FRAME = 8;

/* the plane lump is read through this, then the nodes copy what they use */
static float plane_data[HELD_MAX_PLANES][4];
static uint8_t plane_kind[HELD_MAX_PLANES];

static inline uint32_t readLE32(const unsigned char *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline float readFloat(const unsigned char *p)
{
    uint32_t u = readLE32(p);
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

static inline int16_t readLE16(const unsigned char *p)
{
    return (int16_t)(uint16_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8));
}

typedef struct {
    long ofs, len;
} lump_t;

static int readAt(FILE *f, long ofs, void *buf, size_t n)
{
    return fseek(f, ofs, SEEK_SET) == 0 && fread(buf, 1, n, f) == n;
}

/* the entity lump holds exactly the engine's entity string (the engines
 * take the lump up to its first zero byte) */
static int sameEntities(FILE *f, const lump_t &l, const char *entities)
{
    size_t want = strlen(entities);
    if (fseek(f, l.ofs, SEEK_SET) != 0)
        return 0;
    unsigned char buf[4096];
    size_t seen = 0;
    long left = l.len;
    while (left > 0) {
        size_t n = left < (long)sizeof buf ? (size_t)left : sizeof buf;
        if (fread(buf, 1, n, f) != n)
            return 0;
        left -= (long)n;
        unsigned char *zero = (unsigned char *)memchr(buf, 0, n);
        size_t upto = zero ? (size_t)(zero - buf) : n;
        if (seen + upto > want || memcmp(entities + seen, buf, upto) != 0)
            return 0;
        seen += upto;
        if (zero)
            break;
    }
    return seen == want;
}

static uint8_t planeKind(const float *normal, int32_t type)
{
    if (type >= 0 && type < 3) {
        /* walked as p[type] - dist by one engine, as the dot product by
         * another that types its planes by their normals: the same only for
         * the positive axis itself */
        for (int i = 0; i < 3; i++)
            if (normal[i] != (i == type ? 1.0f : 0.0f))
                return PLANE_UNSURE;
        return (uint8_t)type;
    }
    for (int i = 0; i < 3; i++)
        if (!isfinite(normal[i]))
            return PLANE_UNSURE;
    return PLANE_DOT;
}

/* Reads the tree of the map file of size bytes at start in f (a file of
 * its own, or one in a pack); the reason it is not taken in *why. */
static int readHeldMap(FILE *f, long start, long size, const char *entities, const char **why)
{
    unsigned char head[8 + 8 * BSP_LUMPS];
    if (size < (long)sizeof head || !readAt(f, start, head, sizeof head) || memcmp(head, "IBSP", 4) != 0 ||
        readLE32(head + 4) != 38) {
        *why = "not a version 38 map";
        return 0;
    }
    lump_t lumps[BSP_LUMPS];
    for (int i = 0; i < BSP_LUMPS; i++) {
        uint32_t ofs = readLE32(head + 8 + 8 * i), len = readLE32(head + 12 + 8 * i);
        if (ofs > (uint32_t)size || len > (uint32_t)size - ofs) {
            *why = "a lump lies outside the file";
            return 0;
        }
        lumps[i].ofs = start + (long)ofs;
        lumps[i].len = (long)len;
    }
    if (!sameEntities(f, lumps[LUMP_ENTITIES], entities)) {
        *why = "its entities are not the level's";
        return 0;
    }

    const lump_t &lp = lumps[LUMP_PLANES], &ln = lumps[LUMP_NODES], &ll = lumps[LUMP_LEAFS];
    if (lp.len % DPLANE_SIZE || ln.len % DNODE_SIZE || ll.len % DLEAF_SIZE || ln.len == 0 || ll.len == 0 ||
        lp.len / DPLANE_SIZE > HELD_MAX_PLANES || ln.len / DNODE_SIZE > HELD_MAX_NODES ||
        ll.len / DLEAF_SIZE > HELD_MAX_LEAFS) {
        *why = "its planes, nodes or leaves are not whole or too many";
        return 0;
    }
    int numplanes = (int)(lp.len / DPLANE_SIZE);
    held_numnodes = (int)(ln.len / DNODE_SIZE);
    held_numleafs = (int)(ll.len / DLEAF_SIZE);
    unsigned char rec[DNODE_SIZE];
    if (fseek(f, lp.ofs, SEEK_SET) != 0) {
        *why = "unreadable";
        return 0;
    }
    for (int i = 0; i < numplanes; i++) {
        if (fread(rec, 1, DPLANE_SIZE, f) != DPLANE_SIZE) {
            *why = "unreadable";
            return 0;
        }
        for (int k = 0; k < 4; k++)
            plane_data[i][k] = readFloat(rec + 4 * k);
        plane_kind[i] = planeKind(plane_data[i], (int32_t)readLE32(rec + 16));
        if (!isfinite(plane_data[i][3]))
            plane_kind[i] = PLANE_UNSURE;
        /* p[type] - dist of a dist near zero could be a difference that a
         * flush to zero turns: such a plane is walked with the margin */
        else if (plane_kind[i] < PLANE_DOT && fabsf(plane_data[i][3]) < 1e-30f)
            plane_kind[i] = PLANE_DOT;
    }
    if (fseek(f, ln.ofs, SEEK_SET) != 0) {
        *why = "unreadable";
        return 0;
    }
    for (int i = 0; i < held_numnodes; i++) {
        if (fread(rec, 1, DNODE_SIZE, f) != DNODE_SIZE) {
            *why = "unreadable";
            return 0;
        }
        int32_t planenum = (int32_t)readLE32(rec);
        heldnode_t *n = &held_nodes[i];
        if (planenum < 0 || planenum >= numplanes) {
            *why = "a node's plane is not in the map";
            return 0;
        }
        memcpy(n->normal, plane_data[planenum], sizeof n->normal);
        n->dist = plane_data[planenum][3];
        n->kind = plane_kind[planenum];
        for (int c = 0; c < 2; c++) {
            int32_t child = (int32_t)readLE32(rec + 4 + 4 * c);
            if (child >= held_numnodes || (child < 0 && -1 - (int64_t)child >= held_numleafs)) {
                *why = "a node's child is not in the map";
                return 0;
            }
            n->child[c] = child;
        }
    }
    if (fseek(f, ll.ofs, SEEK_SET) != 0) {
        *why = "unreadable";
        return 0;
    }
    for (int i = 0; i < held_numleafs; i++) {
        if (fread(rec, 1, DLEAF_SIZE, f) != DLEAF_SIZE) {
            *why = "unreadable";
            return 0;
        }
        int16_t cluster = readLE16(rec + 4), area = readLE16(rec + 6);
        /* an area the map does not have: one engine would stop the
         * server on it, another say no */
        if (cluster < -1 || area < 0 || area >= lumps[LUMP_AREAS].len / DAREA_SIZE) {
            *why = "a leaf's cluster or area is out of range";
            return 0;
        }
        held_leafs[i] = ((uint32_t)(uint16_t)cluster << 16) | (uint32_t)area;
    }
    return 1;
}

/* a level name that stays a file name under maps/ */
static int safeMapName(const char *name)
{
    size_t len = strlen(name);
    if (len == 0 || len >= MAX_QPATH - 9 || name[0] == '/' || strstr(name, ".."))
        return 0;
    for (const char *p = name; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_' ||
              *p == '-' || *p == '/'))
            return 0;
    return 1;
}

/* the size of the open file f; -1 when it cannot be told */
static long fileSize(FILE *f)
{
    if (fseek(f, 0, SEEK_END) != 0)
        return -1;
    return ftell(f);
}

static constexpr int PACK_ENTRY = 64; /* name[56], filepos, filelen */
static constexpr long PACK_MAX_ENTRIES = 1L << 20;

/* The map maps/<name>.bsp in the pack file f: its place and size in
 * *start, *size; 0 when the pack does not hold it (or is not one). */
static int findInPack(FILE *f, const char *name, long *start, long *size)
{
    unsigned char head[12];
    long total = fileSize(f);
    if (total < 12 || !readAt(f, 0, head, sizeof head) || memcmp(head, "PACK", 4) != 0)
        return 0;
    uint32_t dirofs = readLE32(head + 4), dirlen = readLE32(head + 8);
    if (dirofs > (uint32_t)total || dirlen > (uint32_t)total - dirofs || dirlen / PACK_ENTRY > PACK_MAX_ENTRIES ||
        fseek(f, (long)dirofs, SEEK_SET) != 0)
        return 0;
    char want[MAX_QPATH];
    snprintf(want, sizeof want, "maps/%s.bsp", name);
    for (uint32_t i = 0; i < dirlen / PACK_ENTRY; i++) {
        unsigned char e[PACK_ENTRY];
        if (fread(e, 1, sizeof e, f) != sizeof e)
            return 0;
        e[55] = 0;
        if (strcasecmp((const char *)e, want) != 0)
            continue;
        uint32_t pos = readLE32(e + 56), len = readLE32(e + 60);
        if (pos > (uint32_t)total || len > (uint32_t)total - pos)
            return 0;
        *start = (long)pos;
        *size = (long)len;
        return 1;
    }
    return 0;
}

/* the map in the file at path (a map, or with pack set a pack holding
 * it): 1 when it is taken, else 0 with why set when a map was found */
static int tryMapFile(const char *path, int pack, const char *name, const char *entities, const char **why)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    long start = 0, size = fileSize(f);
    int ok = 0;
    if (pack ? findInPack(f, name, &start, &size) : size >= 0)
        ok = readHeldMap(f, start, size, entities, why);
    fclose(f);
    return ok;
}

/* the packs of a game directory the engines read */
static constexpr int HELD_PACKS = 10;

int heldMapLoad(const char *name, const char *entities)
{
    heldMapDrop();
    held_state = -1;
    if (!name || !entities || !safeMapName(name)) {
        /* a picture or a cinematic */
        if (debugBits() & 1)
            engine_import.dprintf("Sorvex: no map file for level \"%s\": delivery asks the engine\n",
                                  name ? name : "");
        return 0;
    }
    snprintf(held_name, sizeof held_name, "%s", name);
    const char *trees[2] = {basedir && basedir->string ? basedir->string : ".", fallbackTree()};
    const char *dirs[2] = {gameDir(), "baseq2"};
    const char *why = "no such file";
    for (const char *tree : trees) {
        if (!tree)
            continue;
        for (const char *dir : dirs) {
            /* the map's own file, then the packs of the directory */
            for (int pack = -1; pack < HELD_PACKS; pack++) {
                char path[1024];
                int n = pack < 0 ? snprintf(path, sizeof path, "%s/%s/maps/%s.bsp", tree, dir, name)
                                 : snprintf(path, sizeof path, "%s/%s/pak%d.pak", tree, dir, pack);
                if (n < 0 || n >= (int)sizeof path || !tryMapFile(path, pack >= 0, name, entities, &why))
                    continue;
                held_serial++;
                held_state = 1;
                if (debugBits() & 1)
                    engine_import.dprintf("Sorvex: delivery holds maps/%s.bsp of %s (%d nodes, %d leaves)\n", name,
                                          path, held_numnodes, held_numleafs);
                return 1;
            }
        }
    }
    held_numnodes = held_numleafs = 0;
    /* no file at all is a map where the proxy does not look (a zip pack,
     * the engine's home directory): only said when asked */
    if (strcmp(why, "no such file") != 0 || (debugBits() & 1))
        engine_import.dprintf("Sorvex: no map file for level %s (%s): delivery asks the engine\n", name, why);
    return 0;
}

void heldMapDrop(void)
{
    held_serial++;
    held_state = 0;
    held_numnodes = held_numleafs = 0;
    held_name[0] = 0;
}

void resetHeldMapState(void)
{
    heldMapDrop();
    held_serial = 1;
    checks_left = CHECKS_PER_FRAME;
}

int heldMapState(void)
{
    return held_state;
}

/* the walk's margin: how far from a plane that is not axial a point must
 * lie for the sign of the engine's float DotProduct - dist to be sure,
 * however it rounds (float, x87 extended or fused): many times the
 * rounding of four terms */
static constexpr double DOT_MARGIN = 1.0 / (1 << 18);

uint32_t heldMapPlace(const float *p)
{
    if (held_state != 1 || !isfinite(p[0]) || !isfinite(p[1]) || !isfinite(p[2]))
        return PLACE_NONE;
    int32_t num = 0;
    for (int steps = 0; num >= 0; steps++) {
        if (steps > held_numnodes)
            return PLACE_NONE; /* a loop in the tree */
        const heldnode_t *n = &held_nodes[num];
        int back;
        switch (n->kind) {
        case PLANE_AXIAL_X:
        case PLANE_AXIAL_Y:
        case PLANE_AXIAL_Z:
            /* the sign of a difference of two floats is exact: two of
             * which one is not near zero (the dist, see above) differ by
             * at least a normal float, which no flush to zero turns */
            back = p[n->kind] < n->dist;
            break;
        case PLANE_DOT: {
            double t0 = (double)n->normal[0] * p[0], t1 = (double)n->normal[1] * p[1],
                   t2 = (double)n->normal[2] * p[2];
            double d = t0 + t1 + t2 - (double)n->dist;
            double scale = fabs(t0) + fabs(t1) + fabs(t2) + fabs((double)n->dist);
            if (fabs(d) <= scale * DOT_MARGIN + 1e-30)
                return PLACE_NONE;
            back = d < 0;
            break;
        }
        default:
            return PLACE_NONE;
        }
        num = n->child[back];
    }
    return held_leafs[-1 - num];
}

void heldMapNewFrame(void)
{
    checks_left = CHECKS_PER_FRAME;
}

int heldMapAgrees(const edict_t *ent)
{
    if (held_state != 1 || ent->num_clusters <= 0 || checks_left <= 0)
        return 1;
    /* the origin well inside the box the engine found the leaves of: its
     * leaf is one of them */
    for (int i = 0; i < 3; i++)
        if (!(ent->s.origin[i] > ent->absmin[i] + 0.5f && ent->s.origin[i] < ent->absmax[i] - 0.5f))
            return 1;
    checks_left--;
    uint32_t place = heldMapPlace(ent->s.origin);
    if (place == PLACE_NONE)
        return 1;
    int cluster = (int16_t)(place >> 16), area = (int)(place & 0xffff);
    int agrees = 1;
    if (cluster >= 0) {
        agrees = 0;
        for (int i = 0; i < ent->num_clusters && i < MAX_ENT_CLUSTERS; i++)
            if (ent->clusternums[i] == cluster)
                agrees = 1;
    }
    if (area > 0 && ent->areanum2 == 0 && ent->areanum != area)
        agrees = 0;
    if (!agrees) {
        engine_import.dprintf("Sorvex: the file read for map %s is not the engine's (edict %d at %.1f %.1f %.1f): "
                              "delivery asks the engine for the rest of the level\n",
                              held_name, validEdictNum(ent), ent->s.origin[0], ent->s.origin[1], ent->s.origin[2]);
        heldMapDrop();
        held_state = -1;
    }
    return agrees;
}
