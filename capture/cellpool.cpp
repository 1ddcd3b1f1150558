/*
 * cellpool.cpp -- the cells that events and their private copies are
 * made of.
 */
#include <limits.h>
#include <stdint.h>
#include <string.h>

#include "capture.h"
#include "events_local.h"
#include "tables.h"

/* ---- the event pool ----
 *
 * Event records, and the private copies of the four sizes the proxy posts
 * every frame (sounds, prints, multicasts, packets to one bot), are cells
 * of a size class.  A freed cell waits on a free list of its class and is
 * taken from there again, so that a frame in steady state allocates
 * nothing.  Each cell comes from one of two places, by the state of the
 * server when it is taken, and goes back to the list of its place:
 *
 * - While no bot is connected, from a static reserve that holds more than
 *   a busy frame without bots queues: such a frame's events are only
 *   dropped at its end (or handed to a bot that becomes live before the
 *   next delivery), and the server holds no engine memory for them.
 * - While bots are connected, or past the reserve, from engine blocks under
 *   TAG_SORVEX, as all of the proxy's memory.  An empty list grows by as
 *   many cells as the class holds of them (at least POOL_GROW), so that what
 *   it holds settles in the first frames with bots instead of following
 *   every new peak of a frame's events.  These go back to the engine at the
 *   end of a frame without bots and in Shutdown (releaseEventPool).
 *
 * A copy of any other size is an engine block of its own, freed after its
 * delivery.  No copy shows a bot anything of an earlier use: the part
 * posted is written, the rest zero.  A packet posts its recorded bytes
 * only, a few dozen of its 2 KiB, so each cell knows how far it may hold
 * bytes other than zero, and a packet clears no more than that. */

constexpr int cell_sizes[CELL_CLASSES] = {(int)sizeof(qevent_t), (int)sizeof(soundevent_t), (int)sizeof(printevent_t),
                                          (int)sizeof(packet_t), (int)sizeof(packetevent_t)};
/* the cells of each class in the static reserve */
constexpr int reserve_cells[CELL_CLASSES] = {256, 64, 16, 4, 64};

/* in front of every cell: its class, and its link while it is free */
typedef union cellhead_u {
    struct {
        union cellhead_u *next;
        int32_t cls;     /* CELL_ number; CELL_NONE for a copy of a size of its own */
        int32_t written; /* the cell is zero from this offset on */
    } h;
    unsigned char align[16]; /* the cell keeps the engine's alignment */
} cellhead_t;
static_assert(sizeof(cellhead_t) == 16, "cellhead_t");

/* a reserve cell: the head, then the cell rounded up to 16 bytes */
constexpr size_t reserveCellSize(int cls)
{
    return sizeof(cellhead_t) + (((size_t)cell_sizes[cls] + 15) & ~(size_t)15);
}
/* where the cells of a class begin in the reserve; CELL_CLASSES: its size */
constexpr size_t reserveOffset(int cls)
{
    size_t offset = 0;
    for (int i = 0; i < cls; i++)
        offset += (size_t)reserve_cells[i] * reserveCellSize(i);
    return offset;
}

/* load: the reserve, and what each class holds (the engine cells from the
 * first frames with bots until a frame ends without bots) */
alignas(16) static unsigned char reserve_area[reserveOffset(CELL_CLASSES)];

typedef struct {
    cellhead_t *reserve; /* free reserve cells */
    cellhead_t *engine;  /* free engine cells */
    int held;            /* engine cells, in use or free */
} cellpool_t;
static cellpool_t pools[CELL_CLASSES];
static int engine_cells; /* the sum of the pools' held */

#define POOL_GROW 16

/* game: the connected bots, as the bot table counts them */
static int listening_bots;

static inline int inReserve(const cellhead_t *h)
{
    uintptr_t p = (uintptr_t)h, base = (uintptr_t)reserve_area;
    return p >= base && p - base < sizeof reserve_area;
}

/* the class of a copy of size bytes */
static int copyClass(int size)
{
    switch (size) {
    case cell_sizes[CELL_SOUND]:
        return CELL_SOUND;
    case cell_sizes[CELL_PRINT]:
        return CELL_PRINT;
    case cell_sizes[CELL_PACKET]:
        return CELL_PACKET;
    case cell_sizes[CELL_PACKETEVENT]:
        return CELL_PACKETEVENT;
    default:
        return CELL_NONE;
    }
}

static void growPool(int cls)
{
    cellpool_t *p = &pools[cls];
    int n = p->held > POOL_GROW ? p->held : POOL_GROW;
    for (int i = 0; i < n; i++) {
        cellhead_t *h = (cellhead_t *)engine_import.TagMalloc((int)sizeof(cellhead_t) + cell_sizes[cls], TAG_SORVEX);
        if (!h)
            break;
        h->h.cls = cls;
        h->h.written = cell_sizes[cls];
        h->h.next = p->engine;
        p->engine = h;
        p->held++;
        engine_cells++;
    }
}

/* a cell of a class; null when the engine has none */
void *takeCell(int cls)
{
    cellpool_t *p = &pools[cls];
    cellhead_t *h = listening_bots == 0 ? p->reserve : nullptr;
    if (h) {
        p->reserve = h->h.next;
        return h + 1;
    }
    if (!p->engine)
        growPool(cls);
    if ((h = p->engine) == nullptr)
        return nullptr;
    p->engine = h->h.next;
    return h + 1;
}

/* room for a private copy of size bytes; null when the engine has none */
void *takeCopy(int size)
{
    int cls = copyClass(size);
    if (cls != CELL_NONE)
        return takeCell(cls);
    if (size > INT_MAX - (int)sizeof(cellhead_t))
        return nullptr;
    cellhead_t *h = (cellhead_t *)engine_import.TagMalloc((int)sizeof(cellhead_t) + size, TAG_SORVEX);
    if (!h)
        return nullptr;
    h->h.cls = CELL_NONE;
    h->h.written = size;
    h->h.next = nullptr;
    return h + 1;
}

/* a record or copy back to where it came from */
void putCell(void *cell)
{
    cellhead_t *h = (cellhead_t *)cell - 1;
    if (h->h.cls == CELL_NONE) {
        engine_import.TagFree(h);
        return;
    }
    cellpool_t *p = &pools[h->h.cls];
    cellhead_t **list = inReserve(h) ? &p->reserve : &p->engine;
    h->h.next = *list;
    *list = h;
}

void releaseEventPool(void)
{
    if (engine_cells == 0)
        return;
    for (cellpool_t &p : pools) {
        if (!p.engine)
            continue;
        while (cellhead_t *h = p.engine) {
            p.engine = h->h.next;
            engine_import.TagFree(h);
            p.held--;
            engine_cells--;
        }
    }
}

int cellWritten(const void *cell)
{
    return ((const cellhead_t *)cell - 1)->h.written;
}

void setCellWritten(void *cell, int written)
{
    ((cellhead_t *)cell - 1)->h.written = written;
}

void setListeningBots(int n)
{
    listening_bots = n;
}

/* the reserve's cells on their free lists, no engine cell held */
void resetCellPoolState(void)
{
    listening_bots = 0;
    for (int cls = 0; cls < CELL_CLASSES; cls++) {
        cellpool_t *p = &pools[cls];
        p->reserve = p->engine = nullptr;
        p->held = 0;
        engine_cells = 0;
        /* pushed from the last, so that the first cell is taken first */
        for (int i = reserve_cells[cls] - 1; i >= 0; i--) {
            cellhead_t *h = (cellhead_t *)(reserve_area + reserveOffset(cls) + (size_t)i * reserveCellSize(cls));
            h->h.cls = cls;
            h->h.written = cell_sizes[cls]; /* an earlier load in this process may have used it */
            h->h.next = p->reserve;
            p->reserve = h;
        }
    }
}
