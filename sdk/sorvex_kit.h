/*
 * sorvex_kit.h -- the bot author's kit: a decoder of the messages a bot
 * module receives, and the helpers every module needs.
 *
 * Plain C (C99; C++11 from C++, like sorvex_bot.h, whose static_asserts
 * need it).  Link the static library sorvexkit (CMake: Sorvex::kit, which
 * Sorvex::bot brings along; pkg-config: sorvex).  Nothing here keeps state
 * or calls the proxy except through the bot_import_t handed in, and nothing
 * reads past the bytes it is given: an unknown or cut message is reported
 * in the record, never followed.
 */
#ifndef SORVEX_KIT_H
#define SORVEX_KIT_H

#include "sorvex_bot.h"

#ifdef __cplusplus
#define SXK_EXTERN_C extern "C"
extern "C" {
#else
#define SXK_EXTERN_C
#endif

#define SXK_VERSION "0.02"

/* ---- the entry point ----
 *
 *   static bot_import_t bi;
 *   static bot_export_t be = { BOT_API_VERSION, "mine 1.0", 0, sizeof(module_t), 0,
 *                              sizeof(mybot_t), ModuleInit, ModuleShutdown, BotInit,
 *                              BotShutdown, BotMessage, BotCommand };
 *   SXK_BOT_ENTRY(bi, be)
 *
 * defines GetBotAPI, the one symbol a module exports: it copies the
 * services (the table handed in is a temporary of the proxy) and returns
 * the export record. */
#if defined(_WIN32)
#define SXK_EXPORT __declspec(dllexport)
#else
#define SXK_EXPORT __attribute__((visibility("default")))
#endif
#define SXK_BOT_ENTRY(import_copy, export_record)                                                                      \
    SXK_EXTERN_C SXK_EXPORT bot_export_t *GetBotAPI(bot_import_t *import)                                              \
    {                                                                                                                  \
        if (!import)                                                                                                   \
            return 0;                                                                                                  \
        (import_copy) = *import;                                                                                       \
        return &(export_record);                                                                                       \
    }

/* ---- temp entities: the second byte of an svc_temp_entity message ---- */
enum {
    TE_GUNSHOT, TE_BLOOD, TE_BLASTER, TE_RAILTRAIL, TE_SHOTGUN, TE_EXPLOSION1, TE_EXPLOSION2,
    TE_ROCKET_EXPLOSION, TE_GRENADE_EXPLOSION, TE_SPARKS, TE_SPLASH, TE_BUBBLETRAIL, TE_SCREEN_SPARKS,
    TE_SHIELD_SPARKS, TE_BULLET_SPARKS, TE_LASER_SPARKS, TE_PARASITE_ATTACK, TE_ROCKET_EXPLOSION_WATER,
    TE_GRENADE_EXPLOSION_WATER, TE_MEDIC_CABLE_ATTACK, TE_BFG_EXPLOSION, TE_BFG_BIGEXPLOSION, TE_BOSSTPORT,
    TE_BFG_LASER, TE_GRAPPLE_CABLE, TE_WELDING_SPARKS, TE_GREENBLOOD, TE_BLUEHYPERBLASTER, TE_PLASMA_EXPLOSION,
    TE_TUNNEL_SPARKS, TE_BLASTER2, TE_RAILTRAIL2, TE_FLAME, TE_LIGHTNING, TE_DEBUGTRAIL, TE_PLAIN_EXPLOSION,
    TE_FLASHLIGHT, TE_FORCEWALL, TE_HEATBEAM, TE_MONSTER_HEATBEAM, TE_STEAM, TE_BUBBLETRAIL2, TE_MOREBLOOD,
    TE_HEATBEAM_SPARKS, TE_HEATBEAM_STEAM, TE_CHAINFIST_SMOKE, TE_ELECTRIC_SPARKS, TE_TRACKER_EXPLOSION,
    TE_TELEPORT_EFFECT, TE_DBALL_GOAL, TE_WIDOWBEAMOUT, TE_NUKEBLAST, TE_WIDOWSPLASH, TE_EXPLOSION1_BIG,
    TE_EXPLOSION1_NP, TE_FLECHETTE,
    SXK_TE_NUMBERS /* 56: numbers from here on have no layout */
};

/* the weapon byte of svc_muzzleflash: the flash number, and this bit when
 * the shooter has a silencer */
#define SXK_MZ_SILENCED 128

/* which fields of a temp entity its layout carries */
#define SXK_TE_POS 0x001       /* pos */
#define SXK_TE_POS2 0x002      /* pos2: the other end of a trail, beam or wall */
#define SXK_TE_DIR 0x004       /* dir: a surface normal or a direction */
#define SXK_TE_OFFSET 0x008    /* offset of a grapple cable */
#define SXK_TE_ENT 0x010       /* ent: the entity a beam starts from */
#define SXK_TE_ENT2 0x020      /* ent2: the entity lightning ends at */
#define SXK_TE_COUNT 0x040     /* count of particles */
#define SXK_TE_COLOR 0x080     /* color (a palette index) */
#define SXK_TE_MAGNITUDE 0x100 /* magnitude of steam */
#define SXK_TE_ID 0x200        /* id of a lasting effect (steam -1: at once) */
#define SXK_TE_TIME 0x400      /* time: how long lasting steam lasts, ms */

typedef struct {
    int type;         /* TE_ number */
    unsigned fields;  /* SXK_TE_ bits of what follows */
    vec3_t pos, pos2, dir, offset;
    int ent, ent2, count, color, magnitude, id, time;
} sxk_tempent_t;

/* flags of an svc_sound message */
#define SXK_SND_VOLUME 1
#define SXK_SND_ATTENUATION 2
#define SXK_SND_POS 4
#define SXK_SND_ENT 8
#define SXK_SND_OFFSET 16

/* how far a message could be read */
enum {
    SXK_OK,          /* decoded whole */
    SXK_UNKNOWN,     /* an unknown svc_ byte, or a temp entity without a layout: the rest is unread */
    SXK_TRUNCATED,   /* the message runs past the end of the data */
    SXK_UNSUPPORTED  /* one the engine alone sends (frames, entities, baselines): the rest is unread */
};

/* One decoded message.  Only the fields of its svc_ number are set; the
 * rest are zero (text ""). */
typedef struct {
    int svc;     /* svc_ number (for SXK_UNKNOWN the byte found) */
    int status;  /* SXK_ */
    int offset;  /* where it begins in the data */
    int length;  /* bytes it takes (up to the end for a message not read whole) */

    /* svc_print: level; svc_print, svc_centerprint, svc_stufftext,
     * svc_layout, svc_configstring, svc_serverdata (the level's name):
     * text, which points into the data handed to the decoder */
    int level;
    const char *text;
    /* svc_configstring */
    int index;
    /* svc_muzzleflash, svc_muzzleflash2, svc_sound: the entity number */
    int entity;
    /* svc_muzzleflash: the MZ_ number (silenced: the SXK_MZ_SILENCED bit
     * was set); svc_muzzleflash2: the monster's flash number */
    int flash;
    int silenced;
    /* svc_sound, as a client reads it: flags (SXK_SND_), sound index,
     * volume 0..1, attenuation, time offset in seconds, the channel (0..7),
     * origin when SXK_SND_POS */
    int flags, soundindex, channel;
    float volume, attenuation, timeofs;
    vec3_t origin;
    /* svc_temp_entity */
    sxk_tempent_t te;
    /* svc_inventory: the count of every item */
    short inventory[MAX_ITEMS];
    /* svc_serverdata */
    int protocol, servercount, attractloop, playernum;
    const char *gamedir;
    /* svc_download: size -1 when the download failed; bytes into the data */
    int size, percent;
    const byte *bytes;
} sxk_message_t;

/* The next message of data (size bytes) from *pos: 1 with *msg filled and
 * *pos moved past it, 0 at the end (the end of the data, or a zero byte
 * where a message would begin: the tail of a captured packet is zero).
 * After a message whose status is not SXK_OK, *pos is size: nothing after
 * it can be told apart. */
int sxk_next_message(const void *data, int size, int *pos, sxk_message_t *msg);
/* the same over the 2048 bytes of a packet_t (SXM_PACKET) */
int sxk_packet_next(const packet_t *packet, int *pos, sxk_message_t *msg);

/* names for debug lines: "svc_print", "TE_BLASTER"; "?" for an unknown number */
const char *sxk_svc_name(int svc);
const char *sxk_te_name(int type);

/* ---- reading capture format by hand ---- */

typedef struct {
    const byte *data;
    int size;
    int pos;
    int overrun; /* a read wanted more than was left: it returned zeros */
} sxk_reader_t;

void sxk_reader_init(sxk_reader_t *r, const void *data, int size);
int sxk_read_char(sxk_reader_t *r);
int sxk_read_byte(sxk_reader_t *r);
int sxk_read_short(sxk_reader_t *r);
int sxk_read_long(sxk_reader_t *r);
float sxk_read_float(sxk_reader_t *r);
float sxk_read_angle(sxk_reader_t *r);
void sxk_read_pos(sxk_reader_t *r, vec3_t out);
void sxk_read_dir(sxk_reader_t *r, vec3_t out);
/* points into the data; "" (and overrun) when no zero byte ends it */
const char *sxk_read_string(sxk_reader_t *r);

/* ---- entities ---- */

/* the edict number of ent, -1 when it is not one of the game's edicts */
int sxk_edict_num(const module_t *md, const edict_t *ent);
/* edict n, null outside 0 .. num_edicts - 1 */
edict_t *sxk_edict(const module_t *md, int n);
/* the edict of client c (edict c + 1), null outside 0 .. maxclients - 1 */
edict_t *sxk_client_edict(const module_t *md, int maxclients, int c);
/* the client number of a client's edict, -1 for any other */
int sxk_client_num(const module_t *md, int maxclients, const edict_t *ent);
/* where the engine places an entity's sound and its bot module's tests
 * look at it: the middle of a brush model, else its origin */
void sxk_entity_position(const edict_t *ent, vec3_t out);

/* ---- configstrings ---- */

/* the proxy's copy of a configstring; "" for an index out of range or
 * one never set */
const char *sxk_configstring(const bot_import_t *bi, int index);
/* the name of a model, sound or image index ("" for 0 and out of range) */
const char *sxk_model_name(const bot_import_t *bi, int index);
const char *sxk_sound_name(const bot_import_t *bi, int index);
const char *sxk_image_name(const bot_import_t *bi, int index);
/* the server's maxclients (server info key), at least 1 */
int sxk_maxclients(const bot_import_t *bi);

/* ---- sounds ---- */

/* Where a sound message comes from: the origin of SXM_POSITIONEDSOUND,
 * the sounding entity's position for SXM_SOUND (as the engine takes it).
 * 0 when there is none (no entity). */
int sxk_sound_origin(int kind, const soundevent_t *se, vec3_t out);
/* The volume (0 to 1) at which a listener distance units away hears a
 * sound, as the engine sends the sound and its client mixes it (mono):
 * out-of-range volumes count as 1 and attenuations as 0 (none), both are
 * sent as bytes, full volume within 80 units, then down by attenuation x
 * 0.0005 a unit (0.001 for ATTN_STATIC).  Attenuation 0 is full volume
 * everywhere. */
float sxk_heard_volume(float volume, float attenuation, float distance);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
