/*
 * kit.cpp -- the bot author's kit: capture format reader, message decoder,
 * entity, configstring and sound helpers (sorvex_kit.h).
 *
 * Capture format: the game's writes back to back, little-endian; chars and
 * bytes 1 byte, shorts 2, longs and floats 4, strings with their zero
 * byte, positions and directions three floats (12 bytes), angles one
 * float.  Compiled as C++ without exceptions or run-time types and with
 * nothing of the C++ library, so that C modules link it with the C
 * compiler.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>

#include "sorvex_kit.h"

static_assert(TE_FLECHETTE == 55 && SXK_TE_NUMBERS == 56, "temp entity numbers");
static_assert(TE_BOSSTPORT == 22, "temp entity numbers");
static_assert(svc_frame == 20, "svc_ numbers");

/* ---- reader ---- */

void sxk_reader_init(sxk_reader_t *r, const void *data, int size)
{
    r->data = (const byte *)data;
    r->size = data && size > 0 ? size : 0;
    r->pos = 0;
    r->overrun = 0;
}

/* n bytes at the read position, or null (and overrun) when fewer are left */
static const byte *take(sxk_reader_t *r, int n)
{
    if (r->overrun || r->pos < 0 || n > r->size - r->pos) {
        r->overrun = 1;
        r->pos = r->size;
        return nullptr;
    }
    const byte *p = r->data + r->pos;
    r->pos += n;
    return p;
}

int sxk_read_char(sxk_reader_t *r)
{
    const byte *p = take(r, 1);
    return p ? (int)(signed char)p[0] : 0;
}

int sxk_read_byte(sxk_reader_t *r)
{
    const byte *p = take(r, 1);
    return p ? (int)p[0] : 0;
}

int sxk_read_short(sxk_reader_t *r)
{
    const byte *p = take(r, 2);
    return p ? (int)(int16_t)(uint16_t)(p[0] | p[1] << 8) : 0;
}

int sxk_read_long(sxk_reader_t *r)
{
    const byte *p = take(r, 4);
    if (!p)
        return 0;
    uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    return (int)(int32_t)v;
}

float sxk_read_float(sxk_reader_t *r)
{
    int32_t bits = (int32_t)sxk_read_long(r);
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

float sxk_read_angle(sxk_reader_t *r)
{
    return sxk_read_float(r);
}

void sxk_read_pos(sxk_reader_t *r, vec3_t out)
{
    for (int i = 0; i < 3; i++)
        out[i] = sxk_read_float(r);
}

void sxk_read_dir(sxk_reader_t *r, vec3_t out)
{
    sxk_read_pos(r, out);
}

const char *sxk_read_string(sxk_reader_t *r)
{
    if (r->overrun || r->pos < 0 || r->pos >= r->size) {
        r->overrun = 1;
        r->pos = r->size;
        return "";
    }
    const byte *s = r->data + r->pos;
    const void *end = memchr(s, 0, (size_t)(r->size - r->pos));
    if (!end) {
        r->overrun = 1;
        r->pos = r->size;
        return "";
    }
    r->pos += (int)((const byte *)end - s) + 1;
    return (const char *)s;
}

/* ---- temp entity layouts ----
 *
 * Each layout is the list of values after the type byte, one letter each:
 * p pos, q pos2, d dir, o offset (positions and directions: 12 bytes),
 * e ent, f ent2 (shorts), c count, k color (bytes), m magnitude (short),
 * i id (short), t time (long, only when id is not -1).  Null: no layout
 * (clients drop the message). */
static const char *const te_layouts[SXK_TE_NUMBERS] = {
    "pd",     /* TE_GUNSHOT */
    "pd",     /* TE_BLOOD */
    "pd",     /* TE_BLASTER */
    "pq",     /* TE_RAILTRAIL */
    "pd",     /* TE_SHOTGUN */
    "p",      /* TE_EXPLOSION1 */
    "p",      /* TE_EXPLOSION2 */
    "p",      /* TE_ROCKET_EXPLOSION */
    "p",      /* TE_GRENADE_EXPLOSION */
    "pd",     /* TE_SPARKS */
    "cpdk",   /* TE_SPLASH */
    "pq",     /* TE_BUBBLETRAIL */
    "pd",     /* TE_SCREEN_SPARKS */
    "pd",     /* TE_SHIELD_SPARKS */
    "pd",     /* TE_BULLET_SPARKS */
    "cpdk",   /* TE_LASER_SPARKS */
    "epq",    /* TE_PARASITE_ATTACK */
    "p",      /* TE_ROCKET_EXPLOSION_WATER */
    "p",      /* TE_GRENADE_EXPLOSION_WATER */
    "epq",    /* TE_MEDIC_CABLE_ATTACK */
    "p",      /* TE_BFG_EXPLOSION */
    "p",      /* TE_BFG_BIGEXPLOSION */
    "p",      /* TE_BOSSTPORT */
    "pq",     /* TE_BFG_LASER */
    "epqo",   /* TE_GRAPPLE_CABLE */
    "cpdk",   /* TE_WELDING_SPARKS */
    "pd",     /* TE_GREENBLOOD */
    "pd",     /* TE_BLUEHYPERBLASTER: the second vector is a direction written as a position */
    "p",      /* TE_PLASMA_EXPLOSION */
    "cpdk",   /* TE_TUNNEL_SPARKS */
    "pd",     /* TE_BLASTER2 */
    "pq",     /* TE_RAILTRAIL2 (q2pro reads it as a rail trail; Yamagi drops it) */
    nullptr,  /* TE_FLAME: no client reads it */
    "efpq",   /* TE_LIGHTNING */
    "pq",     /* TE_DEBUGTRAIL */
    "p",      /* TE_PLAIN_EXPLOSION */
    "pe",     /* TE_FLASHLIGHT */
    "pqk",    /* TE_FORCEWALL */
    "epq",    /* TE_HEATBEAM */
    "epq",    /* TE_MONSTER_HEATBEAM */
    "icpdkmt",/* TE_STEAM */
    "pq",     /* TE_BUBBLETRAIL2 */
    "pd",     /* TE_MOREBLOOD */
    "pd",     /* TE_HEATBEAM_SPARKS */
    "pd",     /* TE_HEATBEAM_STEAM */
    "p",      /* TE_CHAINFIST_SMOKE */
    "pd",     /* TE_ELECTRIC_SPARKS */
    "p",      /* TE_TRACKER_EXPLOSION */
    "p",      /* TE_TELEPORT_EFFECT */
    "p",      /* TE_DBALL_GOAL */
    "ip",     /* TE_WIDOWBEAMOUT */
    "p",      /* TE_NUKEBLAST */
    "p",      /* TE_WIDOWSPLASH */
    "p",      /* TE_EXPLOSION1_BIG */
    "p",      /* TE_EXPLOSION1_NP */
    "pd",     /* TE_FLECHETTE */
};

static const char *const te_names[SXK_TE_NUMBERS] = {
    "TE_GUNSHOT", "TE_BLOOD", "TE_BLASTER", "TE_RAILTRAIL", "TE_SHOTGUN", "TE_EXPLOSION1", "TE_EXPLOSION2",
    "TE_ROCKET_EXPLOSION", "TE_GRENADE_EXPLOSION", "TE_SPARKS", "TE_SPLASH", "TE_BUBBLETRAIL", "TE_SCREEN_SPARKS",
    "TE_SHIELD_SPARKS", "TE_BULLET_SPARKS", "TE_LASER_SPARKS", "TE_PARASITE_ATTACK", "TE_ROCKET_EXPLOSION_WATER",
    "TE_GRENADE_EXPLOSION_WATER", "TE_MEDIC_CABLE_ATTACK", "TE_BFG_EXPLOSION", "TE_BFG_BIGEXPLOSION", "TE_BOSSTPORT",
    "TE_BFG_LASER", "TE_GRAPPLE_CABLE", "TE_WELDING_SPARKS", "TE_GREENBLOOD", "TE_BLUEHYPERBLASTER",
    "TE_PLASMA_EXPLOSION", "TE_TUNNEL_SPARKS", "TE_BLASTER2", "TE_RAILTRAIL2", "TE_FLAME", "TE_LIGHTNING",
    "TE_DEBUGTRAIL", "TE_PLAIN_EXPLOSION", "TE_FLASHLIGHT", "TE_FORCEWALL", "TE_HEATBEAM", "TE_MONSTER_HEATBEAM",
    "TE_STEAM", "TE_BUBBLETRAIL2", "TE_MOREBLOOD", "TE_HEATBEAM_SPARKS", "TE_HEATBEAM_STEAM", "TE_CHAINFIST_SMOKE",
    "TE_ELECTRIC_SPARKS", "TE_TRACKER_EXPLOSION", "TE_TELEPORT_EFFECT", "TE_DBALL_GOAL", "TE_WIDOWBEAMOUT",
    "TE_NUKEBLAST", "TE_WIDOWSPLASH", "TE_EXPLOSION1_BIG", "TE_EXPLOSION1_NP", "TE_FLECHETTE",
};

static const char *const svc_names[svc_frame + 1] = {
    "svc_bad", "svc_muzzleflash", "svc_muzzleflash2", "svc_temp_entity", "svc_layout", "svc_inventory",
    "svc_nop", "svc_disconnect", "svc_reconnect", "svc_sound", "svc_print", "svc_stufftext", "svc_serverdata",
    "svc_configstring", "svc_spawnbaseline", "svc_centerprint", "svc_download", "svc_playerinfo",
    "svc_packetentities", "svc_deltapacketentities", "svc_frame",
};

const char *sxk_svc_name(int svc)
{
    return svc >= 0 && svc <= svc_frame ? svc_names[svc] : "?";
}

const char *sxk_te_name(int type)
{
    return type >= 0 && type < SXK_TE_NUMBERS ? te_names[type] : "?";
}

/* the values of a temp entity after its type byte; 0 for a type without a layout */
static int readTempEntity(sxk_reader_t *r, sxk_tempent_t *te)
{
    te->type = sxk_read_byte(r);
    if (r->overrun || te->type >= SXK_TE_NUMBERS || !te_layouts[te->type])
        return 0;
    for (const char *f = te_layouts[te->type]; *f; f++) {
        switch (*f) {
        case 'p': sxk_read_pos(r, te->pos); te->fields |= SXK_TE_POS; break;
        case 'q': sxk_read_pos(r, te->pos2); te->fields |= SXK_TE_POS2; break;
        case 'd': sxk_read_dir(r, te->dir); te->fields |= SXK_TE_DIR; break;
        case 'o': sxk_read_pos(r, te->offset); te->fields |= SXK_TE_OFFSET; break;
        case 'e': te->ent = sxk_read_short(r); te->fields |= SXK_TE_ENT; break;
        case 'f': te->ent2 = sxk_read_short(r); te->fields |= SXK_TE_ENT2; break;
        case 'c': te->count = sxk_read_byte(r); te->fields |= SXK_TE_COUNT; break;
        case 'k': te->color = sxk_read_byte(r); te->fields |= SXK_TE_COLOR; break;
        case 'm': te->magnitude = sxk_read_short(r); te->fields |= SXK_TE_MAGNITUDE; break;
        case 'i': te->id = sxk_read_short(r); te->fields |= SXK_TE_ID; break;
        case 't':
            /* only lasting steam says how long it lasts */
            if (te->id != -1) {
                te->time = sxk_read_long(r);
                te->fields |= SXK_TE_TIME;
            }
            break;
        default: break;
        }
    }
    return 1;
}

static void readSound(sxk_reader_t *r, sxk_message_t *m)
{
    m->flags = sxk_read_byte(r);
    m->soundindex = sxk_read_byte(r);
    m->volume = m->flags & SXK_SND_VOLUME ? (float)sxk_read_byte(r) / 255.0f : 1.0f;
    m->attenuation = m->flags & SXK_SND_ATTENUATION ? (float)sxk_read_byte(r) / 64.0f : 1.0f;
    m->timeofs = m->flags & SXK_SND_OFFSET ? (float)sxk_read_byte(r) / 1000.0f : 0.0f;
    if (m->flags & SXK_SND_ENT) {
        int v = sxk_read_short(r);
        m->entity = v >> 3;
        m->channel = v & 7;
    }
    if (m->flags & SXK_SND_POS)
        sxk_read_pos(r, m->origin);
}

/* the body of a message after its svc_ byte; the status it ends with */
static int readBody(sxk_reader_t *r, sxk_message_t *m)
{
    switch (m->svc) {
    case svc_muzzleflash: {
        m->entity = sxk_read_short(r);
        int w = sxk_read_byte(r);
        m->silenced = (w & SXK_MZ_SILENCED) != 0;
        m->flash = w & ~SXK_MZ_SILENCED;
        break;
    }
    case svc_muzzleflash2:
        m->entity = sxk_read_short(r);
        m->flash = sxk_read_byte(r);
        break;
    case svc_temp_entity:
        if (!readTempEntity(r, &m->te))
            return r->overrun ? SXK_TRUNCATED : SXK_UNKNOWN;
        break;
    case svc_layout:
    case svc_stufftext:
    case svc_centerprint:
        m->text = sxk_read_string(r);
        break;
    case svc_print:
        m->level = sxk_read_byte(r);
        m->text = sxk_read_string(r);
        break;
    case svc_configstring:
        m->index = sxk_read_short(r);
        m->text = sxk_read_string(r);
        break;
    case svc_inventory:
        for (int i = 0; i < MAX_ITEMS; i++)
            m->inventory[i] = (short)sxk_read_short(r);
        break;
    case svc_nop:
    case svc_disconnect:
    case svc_reconnect:
        break;
    case svc_sound:
        readSound(r, m);
        break;
    case svc_serverdata:
        m->protocol = sxk_read_long(r);
        m->servercount = sxk_read_long(r);
        m->attractloop = sxk_read_byte(r);
        m->gamedir = sxk_read_string(r);
        m->playernum = sxk_read_short(r);
        m->text = sxk_read_string(r);
        break;
    case svc_download:
        m->size = sxk_read_short(r);
        m->percent = sxk_read_byte(r);
        if (m->size > 0)
            m->bytes = take(r, m->size);
        break;
    case svc_spawnbaseline:
    case svc_playerinfo:
    case svc_packetentities:
    case svc_deltapacketentities:
    case svc_frame:
        return SXK_UNSUPPORTED;
    default:
        return SXK_UNKNOWN;
    }
    return r->overrun ? SXK_TRUNCATED : SXK_OK;
}

int sxk_next_message(const void *data, int size, int *pos, sxk_message_t *msg)
{
    if (!msg)
        return 0;
    memset(msg, 0, sizeof *msg);
    msg->text = "";
    msg->gamedir = "";
    if (!pos)
        return 0;
    if (!data || size <= 0 || *pos < 0 || *pos >= size) {
        if (*pos < 0 || (size > 0 && *pos > size))
            *pos = size > 0 ? size : 0;
        return 0;
    }
    const byte *bytes = (const byte *)data;
    if (bytes[*pos] == svc_bad)
        return 0;

    sxk_reader_t r;
    sxk_reader_init(&r, data, size);
    r.pos = *pos;
    msg->offset = *pos;
    msg->svc = sxk_read_byte(&r);
    msg->status = readBody(&r, msg);
    if (msg->status != SXK_OK)
        r.pos = size;
    msg->length = r.pos - msg->offset;
    *pos = r.pos;
    return 1;
}

int sxk_packet_next(const packet_t *packet, int *pos, sxk_message_t *msg)
{
    return sxk_next_message(packet ? packet->data : nullptr, packet ? PACKET_DATA_SIZE : 0, pos, msg);
}

/* ---- entities ---- */

int sxk_edict_num(const module_t *md, const edict_t *ent)
{
    if (!md || !ent || !md->edicts || md->edict_size <= 0)
        return -1;
    uintptr_t base = (uintptr_t)md->edicts, p = (uintptr_t)ent;
    if (p < base)
        return -1;
    uintptr_t off = p - base;
    if (off % (uintptr_t)md->edict_size)
        return -1;
    uintptr_t n = off / (uintptr_t)md->edict_size;
    int limit = md->max_edicts > md->num_edicts ? md->max_edicts : md->num_edicts;
    return n < (uintptr_t)limit ? (int)n : -1;
}

edict_t *sxk_edict(const module_t *md, int n)
{
    if (!md || !md->edicts || md->edict_size <= 0 || n < 0 || n >= md->num_edicts)
        return nullptr;
    return (edict_t *)((byte *)md->edicts + (size_t)n * (size_t)md->edict_size);
}

edict_t *sxk_client_edict(const module_t *md, int maxclients, int c)
{
    if (c < 0 || c >= maxclients)
        return nullptr;
    return sxk_edict(md, c + 1);
}

int sxk_client_num(const module_t *md, int maxclients, const edict_t *ent)
{
    int n = sxk_edict_num(md, ent);
    return n >= 1 && n <= maxclients ? n - 1 : -1;
}

void sxk_entity_position(const edict_t *ent, vec3_t out)
{
    if (!ent) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    for (int i = 0; i < 3; i++) {
        out[i] = ent->s.origin[i];
        if (ent->solid == SOLID_BSP)
            out[i] += 0.5f * (ent->mins[i] + ent->maxs[i]);
    }
}

/* ---- configstrings ---- */

const char *sxk_configstring(const bot_import_t *bi, int index)
{
    if (!bi || !bi->api_configstring || index < 0 || index >= MAX_CONFIGSTRINGS)
        return "";
    const char *s = bi->api_configstring(index);
    return s ? s : "";
}

static const char *indexName(const bot_import_t *bi, int first, int count, int index)
{
    return index > 0 && index < count ? sxk_configstring(bi, first + index) : "";
}

const char *sxk_model_name(const bot_import_t *bi, int index)
{
    return indexName(bi, CS_MODELS, MAX_MODELS, index);
}

const char *sxk_sound_name(const bot_import_t *bi, int index)
{
    return indexName(bi, CS_SOUNDS, MAX_SOUNDS, index);
}

const char *sxk_image_name(const bot_import_t *bi, int index)
{
    return indexName(bi, CS_IMAGES, MAX_IMAGES, index);
}

int sxk_maxclients(const bot_import_t *bi)
{
    long n = 0;
    if (bi && bi->api_info_get) {
        const char *v = bi->api_info_get(INFO_SERVER, "maxclients", nullptr);
        if (v)
            n = strtol(v, nullptr, 10);
    }
    if (n < 1)
        n = strtol(sxk_configstring(bi, CS_MAXCLIENTS), nullptr, 10);
    if (n < 1)
        return 1;
    return n > MAX_CLIENTS ? MAX_CLIENTS : (int)n;
}

/* ---- sounds ---- */

int sxk_sound_origin(int kind, const soundevent_t *se, vec3_t out)
{
    out[0] = out[1] = out[2] = 0.0f;
    if (!se)
        return 0;
    if (kind == SXM_POSITIONEDSOUND) {
        out[0] = se->origin[0];
        out[1] = se->origin[1];
        out[2] = se->origin[2];
        return 1;
    }
    if (!se->ent)
        return 0;
    sxk_entity_position(se->ent, out);
    return 1;
}

float sxk_heard_volume(float volume, float attenuation, float distance)
{
    /* the server's checks, then the bytes it sends */
    if (!(volume >= 0.0f && volume <= 1.0f))
        volume = 1.0f;
    if (!(attenuation >= 0.0f && attenuation <= 4.0f))
        attenuation = 0.0f;
    float vol = (float)(int)(volume * 255) / 255.0f;
    float attn = (float)(int)(attenuation * 64) / 64.0f;
    /* the client's mixing: master volume 0..255, full within 80 units */
    int master = (int)(vol * 255);
    float mult = attn == ATTN_STATIC ? attn * 0.001f : attn * 0.0005f;
    float dist = distance - 80.0f;
    if (!(dist > 0.0f))
        dist = 0.0f;
    dist *= mult;
    int heard = (int)((float)master * (1.0f - dist));
    if (heard < 0)
        heard = 0;
    return (float)heard / 255.0f;
}
