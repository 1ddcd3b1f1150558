/*
 * relay.cpp -- the print, sound and link services the proxy answers in
 * between: each reaches the engine as before and becomes an event for the
 * bots.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "capture.h"
#include "configstrings.h"
#include "edicts.h"
#include "frame.h"
#include "reply.h"
#include "tables.h"

/* level: what the bots were told of each entity's links (capture.h) */
entlink_t entlinks[MAX_EDICTS];

/* ---- positions ---- */

void entityPosition(const edict_t *ent, vec3_t out)
{
    if (!ent) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    int mi = ent->s.modelindex;
    if (mi > 0 && mi < MAX_MODELS && mi != 255 && configstrings[CS_MODELS + mi][0] == '*') {
        /* a brush model of the map: the middle of its bounds */
        for (int i = 0; i < 3; i++)
            out[i] = (ent->absmin[i] + ent->absmax[i]) * 0.5f;
    } else {
        out[0] = ent->s.origin[0];
        out[1] = ent->s.origin[1];
        out[2] = ent->s.origin[2];
    }
}

/* ---- the replaced print, sound and link services ---- */

static void formatPrint(printevent_t *pe, int level, const char *fmt, va_list ap)
{
    pe->level = level;
    if (fmt)
        vsnprintf(pe->text, sizeof pe->text, fmt, ap);
    else
        pe->text[0] = 0;
}

/* whether a print for the client slot of ent reaches the engine; posts
 * the event to the bot that plays there */
static int routeClientPrint(edict_t *ent, int kind, const printevent_t *pe)
{
    if (!ent)
        return 1; /* the server console */
    const eventsink_t *sink = eventSink();
    if (!sink)
        return 0;
    int b = sink->botOfEdict(ent);
    if (b != 0)
        postQevent(b, kind, pe, (int)sizeof *pe);
    return sink->reachesClient(ent, b);
}

void proxy_bprintf(int level, const char *fmt, ...)
{
    printevent_t pe;
    va_list ap;
    va_start(ap, fmt);
    formatPrint(&pe, level, fmt, ap);
    va_end(ap);
    postQevent(0, SXM_BPRINTF, &pe, (int)sizeof pe);
    engine_import.bprintf(level, "%s", pe.text);
}

void proxy_cprintf(edict_t *ent, int level, const char *fmt, ...)
{
    printevent_t pe;
    va_list ap;
    va_start(ap, fmt);
    formatPrint(&pe, level, fmt, ap);
    va_end(ap);
    if (routeClientPrint(ent, SXM_CPRINTF, &pe)) {
        noteReliable(ent, (int)strlen(pe.text) + 3); /* svc_print, level, text, zero */
        engine_import.cprintf(ent, level, "%s", pe.text);
    }
}

void proxy_centerprintf(edict_t *ent, const char *fmt, ...)
{
    printevent_t pe;
    va_list ap;
    va_start(ap, fmt);
    formatPrint(&pe, -1, fmt, ap);
    va_end(ap);
    if (routeClientPrint(ent, SXM_CENTERPRINTF, &pe)) {
        noteReliable(ent, (int)strlen(pe.text) + 2); /* svc_centerprint, text, zero */
        engine_import.centerprintf(ent, "%s", pe.text);
    }
}

static void postSound(int kind, const float *origin, edict_t *ent, int channel, int soundindex, float volume,
                      float attenuation, float timeofs)
{
    soundevent_t se;
    memset(&se, 0, sizeof se);
    if (origin) {
        se.origin[0] = origin[0];
        se.origin[1] = origin[1];
        se.origin[2] = origin[2];
    }
    se.ent = ent;
    se.channel = channel;
    se.soundindex = soundindex;
    se.volume = volume;
    se.attenuation = attenuation;
    se.timeofs = timeofs;
    postQevent(0, kind, &se, (int)sizeof se);
}

void proxy_sound(edict_t *ent, int channel, int soundindex, float volume, float attenuation, float timeofs)
{
    postSound(SXM_SOUND, nullptr, ent, channel, soundindex, volume, attenuation, timeofs);
    /* no sound reaches the engine while the game shuts down (see proxy_multicast) */
    if (!game_shutdown)
        engine_import.sound(ent, channel, soundindex, volume, attenuation, timeofs);
}

void proxy_positioned_sound(vec3_t origin, edict_t *ent, int channel, int soundindex, float volume,
                            float attenuation, float timeofs)
{
    postSound(SXM_POSITIONEDSOUND, origin, ent, channel, soundindex, volume, attenuation, timeofs);
    if (!game_shutdown)
        engine_import.positioned_sound(origin, ent, channel, soundindex, volume, attenuation, timeofs);
}

/* frame: one past the highest entlinks record whose reported flag was set
 * since the last clearReportedLinks: the end of the frame clears no further. */
static int reported_top;

void clearReportedLinks(void)
{
    int top = reported_top < MAX_EDICTS ? reported_top : MAX_EDICTS;
    for (int i = 0; i < top; i++)
        entlinks[i].reported = 0;
    reported_top = 0;
}

void proxy_linkentity(edict_t *ent)
{
    int n = linkIndex(ent);
    if (n >= 0) {
        entlink_t *el = &entlinks[n];
        if (!el->reported && ent->inuse) {
            if (!el->linked) {
                el->linked = 1;
                el->linkframe = (int32_t)framenum;
            }
            el->reported = 1;
            if (n >= reported_top)
                reported_top = n + 1;
            postQevent(0, SXM_LINK, ent, 0);
        }
    }
    engine_import.linkentity(ent);
    if (n >= 0)
        recordLinkPlace(n, ent);
}

void recordLinkPlace(int n, const edict_t *ent)
{
    if (n >= 0 && n < MAX_EDICTS)
        heldMapAgrees(ent);
}

void proxy_unlinkentity(edict_t *ent)
{
    int n = linkIndex(ent);
    if (n >= 0) {
        entlink_t *el = &entlinks[n];
        if (el->linked) {
            el->linked = 0;
            el->reported = 0;
            entityPosition(ent, el->origin);
            if ((unsigned int)el->linkframe != framenum)
                postQevent(0, SXM_UNLINK, ent, 0);
        }
    }
    engine_import.unlinkentity(ent);
}

void resetRelayState(void)
{
    memset(entlinks, 0, sizeof entlinks);
    reported_top = 0;
}
