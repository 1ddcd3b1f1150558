/*
 * capture.h -- message capture: the capture buffer with its replay, the
 * event queues and their delivery to bot modules.
 */
#ifndef SORVEX_CAPTURE_H
#define SORVEX_CAPTURE_H

#include <stdint.h>
#include "quake2.h"
#include "sorvex_bot.h"

/* ---- capture buffer ---- */

#define CAPTURE_SIZE 2048
#define CAPTURE_NODATA 0x8000u

enum {
    WT_CHAR,
    WT_BYTE,
    WT_SHORT,
    WT_LONG,
    WT_FLOAT,
    WT_STRING,
    WT_POSITION,
    WT_DIR,
    WT_ANGLE
};

/* message: the writes of the message being built, from its first write
 * to its send (clearBuffer) */
extern unsigned char capture_data[CAPTURE_SIZE];
extern int capture_size;
extern uint32_t capture_entries[CAPTURE_SIZE];
extern int capture_count;

void AddToBuffer(int type, const void *data);
void CreateBufferEntry(int type, const void *data, int size);
void replayBuffer(void);
void clearBuffer(void);
/* the capture buffer's own state */
void resetCaptureState(void);

void proxy_WriteChar(int c);
void proxy_WriteByte(int c);
void proxy_WriteShort(int c);
void proxy_WriteLong(int c);
void proxy_WriteFloat(float f);
void proxy_WriteString(const char *s);
void proxy_WritePosition(vec3_t pos);
void proxy_WriteDir(vec3_t dir);
void proxy_WriteAngle(float f);
void proxy_multicast(vec3_t origin, multicast_t to);
void proxy_unicast(edict_t *ent, qboolean reliable);

/* ---- event queues ---- */

typedef struct qevent_s {
    int32_t owned;  /* data is a private copy, freed after delivery */
    int32_t kind;   /* SXM_ number */
    void *data;     /* argument handed to BotMessage */
    struct qevent_s *next;
} qevent_t;
#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(qevent_t) == 16 && offsetof(qevent_t, next) == 12, "qevent_t: four 32-bit words");
#endif

/* What capture asks of the bots, which register it (bots/table.cpp): until
 * they do, nothing is delivered and no print or unicast reaches a client. */
typedef struct {
    /* the live bots, in increasing number, and the edict each sees from:
     * their count (at most max) */
    int (*listeners)(int *bots, edict_t **eyes, int max);
    /* bot b is connected and in the game */
    int (*live)(int b);
    /* an event into the modules of n bots of this delivery's listeners, in
     * that order, each while it is still in the game (the global queue:
     * one call an event) */
    void (*deliver)(const int *bots, int n, int kind, void *data);
    /* the bot whose edict ent is, 0 for none */
    int (*botOfEdict)(const edict_t *ent);
    /* what is sent to ent (bot b's, or 0) reaches an engine client: a
     * human connected in ent's slot, or the human whose body bot b plays */
    int (*reachesClient)(const edict_t *ent, int b);
} eventsink_t;
void setEventSink(const eventsink_t *sink);
const eventsink_t *eventSink(void);
/* the connected bots, as the bot table counts them */
void setListeningBots(int n);
/* the bot table is made (Init) and freed (Shutdown): the bots' queues with it */
void openBotQueues(void);
void closeBotQueues(void);
/* bot b's record starts afresh: its queue emptied, nothing told of its status */
void forgetBotEvents(int bot);
/* the first event waiting in bot b's own queue (null: none) */
const qevent_t *botQueueHead(int bot);
/* bot b counts as told of this status bar and movement type */
void setReportedStatus(int bot, const short *stats, int movetype);

/* frame: the global queue, delivered and emptied at each frame's end */
extern qevent_t *eventq_head, *eventq_tail;

typedef struct {
    int32_t linked;
    int32_t reported;
    float origin[3];
    int32_t linkframe;
} entlink_t;

/* level: what the bots were told of each entity's links, cleared at each
 * level's start (reported: frame) */
extern entlink_t entlinks[MAX_EDICTS];

/* size 0: data is queued as given; otherwise size bytes are copied */
void addQevent(int bot, int kind, const void *data, int size);
/* frame: the game's own frame runs with no bot connected, so that what it
 * sends reaches nobody (the frame's events would be dropped at its end) */
extern int nobody_listens;
/* the same, but nothing is queued while level_wait is non-zero or nobody
 * listens */
void postQevent(int bot, int kind, const void *data, int size);
/* postQevent with a private copy of size bytes that the caller fills in at
 * once: every byte of it from used on is zero, the caller writes those
 * before; null when nothing is queued */
void *postQeventCopy(int bot, int kind, int size, int used);
void flushQevents(int bot);
/* the areas' connections may have changed (a new level, a saved level
 * read, a portal opened or closed): the visibility memo's answers go */
void forgetVisibility(void);
/* level: what the visibility memo of delivery answered (sx_checkvis 1
 * also asks the engine every time and counts where the two differ) */
extern unsigned int vis_answers, vis_engine, vis_checked, vis_differed;
/* sx_checkvis: the counts on the console, then from zero */
void reportVisibilityMemo(void);
void flushGlobalQevents(void);
void deliverEvents(void);
/* give the event pool's free engine cells back to the engine (the end of a
 * frame without bots, Shutdown); the static reserve stays */
void releaseEventPool(void);
/* clear reported in every entlinks record (the end of every frame) */
void clearReportedLinks(void);
/* position of an entity: middle of its bounds for a brush model, else its origin */
void entityPosition(const edict_t *ent, vec3_t out);

void proxy_bprintf(int level, const char *fmt, ...);
void proxy_cprintf(edict_t *ent, int level, const char *fmt, ...);
void proxy_centerprintf(edict_t *ent, const char *fmt, ...);
void proxy_sound(edict_t *ent, int channel, int soundindex, float volume, float attenuation, float timeofs);
void proxy_positioned_sound(vec3_t origin, edict_t *ent, int channel, int soundindex, float volume,
                            float attenuation, float timeofs);
void proxy_linkentity(edict_t *ent);
/* after the engine linked edict n (it also links a brush model in
 * setmodel): its link data checked against the held map */
void recordLinkPlace(int n, const edict_t *ent);
void proxy_unlinkentity(edict_t *ent);
/* the own state of the event pool, the queues, the relayed services and
 * delivery */
void resetCellPoolState(void);
void resetQueueState(void);
void resetRelayState(void);
void resetDeliveryState(void);

/* ---- the held map (heldmap.cpp) ----
 *
 * level: the world's node tree and its leaves' clusters and areas, read
 * from the level's own map file, so that delivery knows the place of a
 * point: the cluster and area of the leaf it lies in, all that the
 * engine's PHS and PVS tests of two points look at. */

/* a place: cluster << 16 | area of a leaf (cluster -1 as 0xffff) */
constexpr uint32_t PLACE_NONE = 0xffffffffu; /* only the engine can tell */

/* reads maps/<name>.bsp of the game directory or baseq2, the first whose
 * entity lump is entities (the level's, as the engine gave it); 1 when a
 * map is held, else 0 and every place is PLACE_NONE for the level */
int heldMapLoad(const char *name, const char *entities);
/* the level ends: no map held, none looked for */
void heldMapDrop(void);
/* 0: none looked for since the level began; 1: held; -1: none */
int heldMapState(void);
/* load: one more at every load and drop, so that a place worked out
 * earlier can tell it is of the map held */
extern unsigned int held_serial;
/* the place of the leaf point p lies in, where the engine's own walk of its
 * tree is sure to end there; PLACE_NONE otherwise or with no map held */
uint32_t heldMapPlace(const float *p);
/* after the engine linked ent: whether its clusters and areas hold the
 * held map's place of its origin (1 where that cannot be told, and past
 * the first few links of a frame); on a disagreement the map is dropped
 * for the rest of the level (said) */
int heldMapAgrees(const edict_t *ent);
/* a frame's delivery is done: the next frame's links are checked anew */
void heldMapNewFrame(void);
/* the held map's own state */
void resetHeldMapState(void);

#endif
