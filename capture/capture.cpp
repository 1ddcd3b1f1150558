/*
 * capture.cpp -- the capture buffer.
 *
 * The game's typed writes are recorded here instead of going to the engine.
 * When the game sends (multicast or unicast) the message is queued as a
 * packet event for the bots it concerns and replayed write by write to the
 * engine, which sends it to the human clients as usual.
 *
 * Capture format: the values back to back, little-endian, with positions,
 * directions and angles kept as full floats.  Bot modules receive packets
 * in this format.
 */
#include <stddef.h>
#include <string.h>
#include <stdint.h>

#include "capture.h"
#include "frame.h"
#include "reply.h"
#include "tables.h"

/* message (capture.h) */
unsigned char capture_data[CAPTURE_SIZE];
int capture_size;
uint32_t capture_entries[CAPTURE_SIZE];
int capture_count;

void resetCaptureState(void)
{
    memset(capture_data, 0, sizeof capture_data);
    memset(capture_entries, 0, sizeof capture_entries);
    capture_size = 0;
    capture_count = 0;
}

#define CAPTURE_TYPE_MASK 0x7fffu

/* bytes a write of each type occupies (strings: their length + 1) */
static const int capture_widths[9] = {
    1,  /* WT_CHAR */
    1,  /* WT_BYTE */
    2,  /* WT_SHORT */
    4,  /* WT_LONG */
    4,  /* WT_FLOAT */
    0,  /* WT_STRING: variable */
    12, /* WT_POSITION */
    12, /* WT_DIR */
    4   /* WT_ANGLE */
};

void CreateBufferEntry(int type, const void *data, int size)
{
    if (size < 0 || capture_size + size >= CAPTURE_SIZE || capture_count >= CAPTURE_SIZE) {
        engine_import.error("CreateBufferEntry - buffer overrun");
        return; /* error does not return in a real engine; record nothing if it does */
    }
    capture_entries[capture_count] = ((uint32_t)type & CAPTURE_TYPE_MASK) | (data ? 0u : CAPTURE_NODATA);
    if (size > 0) {
        if (data)
            memcpy(capture_data + capture_size, data, (size_t)size);
        else
            memset(capture_data + capture_size, 0, (size_t)size);
    }
    capture_count++;
    capture_size += size;
}

void AddToBuffer(int type, const void *data)
{
    if (type < WT_CHAR || type > WT_ANGLE) {
        engine_import.error("AddToBuffer - unknown data type %d", type);
        return;
    }
    int size;
    if (type == WT_STRING)
        size = data ? (int)strlen((const char *)data) + 1 : 0;
    else
        size = capture_widths[type];
    CreateBufferEntry(type, data, size);
}

void replayBuffer(void)
{
    int pos = 0;
    for (int i = 0; i < capture_count; i++) {
        uint32_t entry = capture_entries[i];
        int type = (int)(entry & CAPTURE_TYPE_MASK);
        int nodata = (entry & CAPTURE_NODATA) != 0;
        const unsigned char *p = capture_data + pos;
        switch (type) {
        case WT_CHAR:
            engine_import.WriteChar((int)(signed char)p[0]);
            pos += 1;
            break;
        case WT_BYTE:
            engine_import.WriteByte((int)p[0]);
            pos += 1;
            break;
        case WT_SHORT: {
            int16_t v;
            memcpy(&v, p, sizeof v);
            engine_import.WriteShort((int)v);
            pos += 2;
            break;
        }
        case WT_LONG: {
            int32_t v;
            memcpy(&v, p, sizeof v);
            engine_import.WriteLong((int)v);
            pos += 4;
            break;
        }
        case WT_FLOAT: {
            float v;
            memcpy(&v, p, sizeof v);
            engine_import.WriteFloat(v);
            pos += 4;
            break;
        }
        case WT_STRING:
            if (nodata) {
                engine_import.WriteString(nullptr);
            } else {
                const char *s = (const char *)p;
                engine_import.WriteString(s);
                pos += (int)strlen(s) + 1;
            }
            break;
        case WT_POSITION:
        case WT_DIR: {
            vec3_t v;
            memcpy(v, p, sizeof v);
            if (type == WT_POSITION)
                engine_import.WritePosition(nodata ? nullptr : v);
            else
                engine_import.WriteDir(nodata ? nullptr : v);
            pos += 12;
            break;
        }
        case WT_ANGLE: {
            float v;
            memcpy(&v, p, sizeof v);
            engine_import.WriteAngle(v);
            pos += 4;
            break;
        }
        default:
            return; /* CreateBufferEntry records known types only */
        }
    }
}

void clearBuffer(void)
{
    /* keep the unused tail zero, so that posted packets carry no stale bytes */
    if (capture_size > 0 && capture_size <= CAPTURE_SIZE)
        memset(capture_data, 0, (size_t)capture_size);
    capture_size = 0;
    capture_count = 0;
}

/* ---- the replaced write services: record, never call the engine ---- */

void proxy_WriteChar(int c)
{
    unsigned char v = (unsigned char)c;
    AddToBuffer(WT_CHAR, &v);
}

void proxy_WriteByte(int c)
{
    unsigned char v = (unsigned char)c;
    AddToBuffer(WT_BYTE, &v);
}

void proxy_WriteShort(int c)
{
    int16_t v = (int16_t)(uint16_t)c;
    AddToBuffer(WT_SHORT, &v);
}

void proxy_WriteLong(int c)
{
    int32_t v = (int32_t)c;
    AddToBuffer(WT_LONG, &v);
}

void proxy_WriteFloat(float f)
{
    AddToBuffer(WT_FLOAT, &f);
}

void proxy_WriteString(const char *s)
{
    AddToBuffer(WT_STRING, s);
}

void proxy_WritePosition(vec3_t pos)
{
    AddToBuffer(WT_POSITION, pos);
}

void proxy_WriteDir(vec3_t dir)
{
    AddToBuffer(WT_DIR, dir);
}

void proxy_WriteAngle(float f)
{
    AddToBuffer(WT_ANGLE, &f);
}

/* ---- sends ---- */

/* Bytes of capture_data a posted packet copies: the recorded ones.  The rest
 * of the buffer is always zero (clearBuffer clears what a message used), and
 * so is the rest of the posted packet. */
static int recordedBytes(void)
{
    if (capture_size <= 0)
        return 0;
    return capture_size < CAPTURE_SIZE ? capture_size : CAPTURE_SIZE;
}

void proxy_multicast(vec3_t origin, multicast_t to)
{
    int kind = (int)to;
    int n = recordedBytes();
    packetevent_t *ev = (packetevent_t *)postQeventCopy(0, SXM_PACKET, (int)sizeof(packetevent_t),
                                                        (int)offsetof(packetevent_t, packet.data) + n);
    if (ev) {
        if (origin) {
            ev->origin[0] = origin[0];
            ev->origin[1] = origin[1];
            ev->origin[2] = origin[2];
        } else {
            ev->origin[0] = ev->origin[1] = ev->origin[2] = 0.0f;
        }
        ev->to = kind < 3 ? kind : kind - 3;
        ev->packet.reliable = kind >= 3 ? 1 : 0;
        memcpy(ev->packet.data, capture_data, (size_t)n);
    }

    /* While the game shuts down (the server may be going down after an
     * error, its map already gone), a multicast reaches no engine: the
     * engine's PVS and PHS tests would fail on the missing map, and an
     * error inside the shutdown ends the process.  The clients have had
     * the engine's last message already. */
    if (!game_shutdown) {
        replayBuffer();
        engine_import.multicast(origin, to);
    }
    clearBuffer();
}

void proxy_unicast(edict_t *ent, qboolean reliable)
{
    const eventsink_t *sink = eventSink();
    int b = sink ? sink->botOfEdict(ent) : 0;
    int n = recordedBytes();
    if (b != 0) {
        packet_t *pk =
            (packet_t *)postQeventCopy(b, SXM_PACKET, (int)sizeof(packet_t), (int)offsetof(packet_t, data) + n);
        if (pk) {
            pk->reliable = reliable ? 1 : 0;
            memcpy(pk->data, capture_data, (size_t)n);
        }
    }
    /* a human the proxy knows as connected, or the human whose body the
     * bot uses, who sees what the bot sees */
    if (sink && sink->reachesClient(ent, b)) {
        if (reliable)
            noteReliable(ent, n);
        replayBuffer();
        engine_import.unicast(ent, reliable);
    }
    clearBuffer();
}
