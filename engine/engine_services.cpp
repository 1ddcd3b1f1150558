/*
 * engine_services.cpp -- the 44 services the engine hands the game: prints,
 * messages built from writes, configstrings and name tables, tagged memory,
 * console variables, the command line and the rest.
 *
 * `error` longjmps out of these frames, so a service that may call it
 * holds nothing with a destructor at that point.
 */
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine_local.h"

/* ---- texts of the call log ---- */

static std::string edictText(const edict_t *ent) {
    // The null check comes first so that a log line can name a missing edict. A pointer for which
    // numOfEdict gives a negative number is logged as "bad", not as that number.
    if (!ent)
        return "null";
    int n = numOfEdict(ent);
    return n >= 0 ? std::to_string(n) : "bad";
}

static std::string vecText(const float *v) {
    if (!v)
        return "(null)";
    return strPrintf("%g %g %g", v[0], v[1], v[2]);
}

// The text is taken by value and moved into eng.calls, so the temporaries callers build are gone
// when this returns. A service can therefore log first and still call sv_error afterwards without
// a live string in its frame.
static void logCall(std::string text) {
    eng.calls.push_back(std::move(text));
}

/* ---- `error` ---- */

[[noreturn]] static void jumpOut(void) {
    // The jump goes to the innermost recorded entry, index eng_depth - 1, so eng_depth must be at
    // least 1 here. sv_error checks that before it calls this.
    std::longjmp(eng_jumps[eng_depth - 1], 1);
}

/* Com_Error(ERR_DROP): the server goes down with the failing call still on
 * the stack, then the call unwinds; an error while that runs ends the
 * process. */
static void sv_error(const char *fmt, ...) {
    // A fixed buffer rather than a std::string, because the longjmp at the end would skip a
    // destructor. Text beyond 2047 characters is cut off.
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // This test has to precede the assignment to eng.lastError, since the fatal message reports
    // the first error from there and the second one from buf.
    if (eng.inError)
        engFatal("recursive error after: %s (then: %s)", eng.lastError.c_str(), buf);
    eng.lastError = buf;
    conPrintf("Error: %s\n", buf);
    // With no call into the game in progress there is nowhere to jump, so sv_error really returns
    // in this case. That is why it is not marked noreturn and why callers repeat their check or
    // return a value after calling it.
    if (eng_depth <= 0) {
        engFault("error outside every call into the game: %s", buf);
        return;
    }
    char finalmsg[2100];
    snprintf(finalmsg, sizeof finalmsg, "Server crashed: %s\n", buf);
    // The flag covers only the shutdown and is cleared before the jump. If it stayed set, the next
    // ordinary error would be taken for a recursive one and end the process.
    eng.inError = true;
    serverShutdown(finalmsg, false);
    eng.inError = false;
    jumpOut();
}

/* ---- what clients receive ---- */

/* a netchan's reliable buffer: MAX_MSGLEN less its header */
static const int RELIABLE_MAX = 1400 - 16;

// Records a message without counting bytes. Out of range client numbers and clients that have
// overflowed are skipped silently, so nothing more is recorded for a client once its buffer has
// overflowed.
void clientReceive(int c, const eng_msg_t &m) {
    if (c >= 0 && c < MAX_CLIENTS && !eng.clients[c].overflowed)
        eng.clients[c].received.push_back(m);
}

// Adds to the client's reliable byte count and drops the queued messages when the limit is passed.
// The limit is 1400 - 16 = 1384 bytes: with 1380 counted, a print of two characters costs 5, gives
// 1385 and overflows. Exactly 1384 still fits.
void reliableQueue(int c, int bytes) {
    if (c < 0 || c >= MAX_CLIENTS)
        return;
    EngClient &cl = eng.clients[c];
    if (cl.overflowed)
        return;
    cl.reliableBytes += bytes;
    if (cl.reliableBytes <= RELIABLE_MAX)
        return;
    /* SZ_GetSpace: the buffer is cleared; what this frame queued is lost */
    conPrint("SZ_GetSpace: overflow\n");
    // The flag makes later calls return early, so the overflow is handled once per client until
    // something resets it.
    cl.overflowed = true;
    // Messages before unsentFrom and unreliable ones are kept; reliable messages from unsentFrom
    // onwards are dropped. The message that caused the overflow is dropped too when it was
    // recorded just before, as reliableReceive does.
    std::vector<eng_msg_t> kept;
    for (size_t i = 0; i < cl.received.size(); i++)
        if (i < cl.unsentFrom || !cl.received[i].reliable)
            kept.push_back(cl.received[i]);
    cl.received.swap(kept);
}

/* what reaches a client on the reliable stream (recorded and counted) */
static void reliableReceive(int c, const eng_msg_t &m, int bytes) {
    // Recording comes before counting. In the other order, a message that overflows the buffer
    // would be refused by clientReceive instead of being removed together with the rest of the
    // unsent reliable data.
    clientReceive(c, m);
    reliableQueue(c, bytes);
}

// Builds the record for prints and centerprints alike; both are marked reliable and stamped with
// the current frame. The value-initialised struct leaves the remaining fields empty.
static eng_msg_t printMsg(int kind, int level, const char *text) {
    eng_msg_t m{};
    m.kind = kind;
    m.level = level;
    m.reliable = 1;
    m.text = text;
    m.frame = eng.frame;
    return m;
}

void enginePrint(int c, const char *text) {
    // The 3 bytes beyond the text are the message type, the print level and the terminating zero.
    reliableReceive(c, printMsg(MSG_PRINT, PRINT_HIGH, text), (int)strlen(text) + 3);
}

void broadcastPrint(int level, const char *text) {
    eng_msg_t m = printMsg(MSG_PRINT, level, text);
    // Only spawned clients get a broadcast. A client that is merely connected is skipped here,
    // although sv_cprintf can reach it.
    for (int c = 0; c < eng.maxclients; c++)
        if (eng.clients[c].state == ENG_CS_SPAWNED)
            reliableReceive(c, m, (int)m.text.size() + 3);
    conPrint(text);
}

// Strips all trailing newlines but leaves inner ones, so that a printed text can be quoted at the
// end of a fault message.
static std::string trimmed(const std::string &s) {
    std::string t = s;
    while (!t.empty() && t.back() == '\n')
        t.pop_back();
    return t;
}

/* the engine client an edict stands for; a fault (and -1) when there is none */
static int targetClient(const char *service, const edict_t *ent, const std::string &what) {
    // The checks run from the most basic to the most specific: null, not a client, then a free
    // slot. The state lookup indexes eng.clients with c, so it must come after the test for a
    // negative c. Any state other than free is accepted, including clients that have not spawned
    // yet.
    if (!ent) {
        engFault("%s to a null edict: %s", service, what.c_str());
        return -1;
    }
    int c = clientOfEdict(ent);
    if (c < 0) {
        engFault("%s to edict %s, which is not a client: %s", service, edictText(ent).c_str(), what.c_str());
        return -1;
    }
    if (eng.clients[c].state == ENG_CS_FREE) {
        engFault("%s to client %d, a slot the engine has no client in: %s", service, c, what.c_str());
        return -1;
    }
    return c;
}

// The text is formatted once, logged, then passed on as finished text. broadcastPrint does no
// formatting of its own, so percent signs in the result are harmless.
static void sv_bprintf(int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = strVPrintf(fmt, ap);
    va_end(ap);
    logCall(strPrintf("bprintf %d %s", level, text.c_str()));
    broadcastPrint(level, text.c_str());
}

// Goes to the console only and, unlike the other prints, leaves no entry in the call log.
static void sv_dprintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = strVPrintf(fmt, ap);
    va_end(ap);
    conPrint(text.c_str());
}

static void sv_cprintf(edict_t *ent, int level, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = strVPrintf(fmt, ap);
    va_end(ap);
    logCall(strPrintf("cprintf %s %d %s", edictText(ent).c_str(), level, text.c_str()));
    // A null edict is a valid target here and means the server console. This must be tested before
    // targetClient, which reports null as a fault.
    if (!ent) {
        conPrint(text.c_str());
        return;
    }
    int c = targetClient("cprintf", ent, trimmed(text));
    if (c >= 0)
        reliableReceive(c, printMsg(MSG_PRINT, level, text.c_str()), (int)text.size() + 3);
}

static void sv_centerprintf(edict_t *ent, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = strVPrintf(fmt, ap);
    va_end(ap);
    logCall(strPrintf("centerprintf %s %s", edictText(ent).c_str(), text.c_str()));
    int c = targetClient("centerprintf", ent, trimmed(text));
    // A centerprint carries no print level, so it costs the text plus 2 bytes: the message type
    // and the terminating zero.
    if (c >= 0)
        reliableReceive(c, printMsg(MSG_CENTERPRINT, 0, text.c_str()), (int)text.size() + 2);
}

/* a real server stops on these values */
static void checkSound(const char *service, int index, float volume, float attenuation, float timeofs) {
    // Each test stands alone, so one call with several bad values records a fault for each of
    // them. Nothing is returned: the calling service carries on after a fault.
    if (index < 0 || index >= MAX_SOUNDS)
        engFault("%s: sound index %d out of range", service, index);
    if (volume < 0 || volume > 1.0f)
        engFault("%s: volume %g out of range", service, volume);
    if (attenuation < 0 || attenuation > 4)
        engFault("%s: attenuation %g out of range", service, attenuation);
    if (timeofs < 0 || timeofs > 0.255f)
        engFault("%s: timeofs %g out of range", service, timeofs);
}

static void sv_sound(edict_t *ent, int channel, int index, float volume, float attenuation, float timeofs) {
    logCall(strPrintf("sound %s %d %d %g %g %g", edictText(ent).c_str(), channel, index, volume, attenuation,
                      timeofs));
    checkSound("sound", index, volume, attenuation, timeofs);
    if (eng.noWorld)
        sv_error("CM_LeafArea: bad number");
}

static void sv_positioned_sound(vec3_t origin, edict_t *ent, int channel, int index, float volume, float attenuation,
                                float timeofs) {
    logCall(strPrintf("positioned_sound %s %s %d %d %g %g %g", vecText(origin).c_str(), edictText(ent).c_str(),
                      channel, index, volume, attenuation, timeofs));
    checkSound("positioned_sound", index, volume, attenuation, timeofs);
    if (eng.noWorld)
        sv_error("CM_LeafArea: bad number");
    // One of the two is enough to place the sound, so a null origin is accepted as long as an
    // edict is given.
    if (!origin && !ent)
        engFault("positioned_sound with neither origin nor edict");
}

/* ---- configstrings and name tables ---- */

void configstringsClear(void) {
    for (std::string &s : eng.configstrings)
        s.clear();
}

/* a changed configstring goes to every client on the reliable stream,
 * except while a level loads (the clients fetch them all when they enter) */
static void configstringSent(int index, const char *value) {
    if (eng.state == ENG_SS_LOADING)
        return;
    // Only the bytes are counted, and no message is recorded for the client. The cost is one byte
    // for the type, two for the index, then the text and its terminating zero; a value of 10
    // characters costs 14. Many changes in one frame can therefore overflow a client's reliable
    // buffer.
    for (int c = 0; c < eng.maxclients; c++)
        if (eng.clients[c].state != ENG_CS_FREE)
            reliableQueue(c, 1 + 2 + (int)strlen(value) + 1);
    (void)index;
}

static void sv_configstring(int index, const char *value) {
    logCall(strPrintf("configstring %d %s", index, value ? value : "(null)"));
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        sv_error("configstring: bad index %d", index);
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        return; /* only without a jump point */
    // A null value is stored as an empty string, which clears the entry. In a name table an empty
    // entry also marks the end for findIndex.
    if (!value)
        value = "";
    /* the status bar spans the indices up to CS_AIRACCEL; every other
     * configstring holds MAX_QPATH bytes */
    size_t space = index >= CS_STATUSBAR && index < CS_AIRACCEL ? (size_t)(CS_AIRACCEL - index) * MAX_QPATH
                                                                  : (size_t)MAX_QPATH;
    // The room in the status bar shrinks as the index rises, since a long value runs on over the
    // following slots. At CS_AIRACCEL - 2 there are two slots left, so 2 * MAX_QPATH - 1
    // characters fit; at CS_AIRACCEL - 1 only MAX_QPATH - 1 do.
    size_t len = strlen(value);
    // The comparison is >= because the terminating zero needs a byte as well. A refused value
    // leaves the old configstring in place and sends nothing.
    if (len >= space) {
        conPrintf("configstring: value too big: %d > %d\n", (int)len, (int)space - 1);
        engFault("configstring %d of %d characters (at most %d): refused", index, (int)len, (int)space - 1);
        return;
    }
    eng.configstrings[index] = value;
    configstringSent(index, value);
}

/* the index of a name in a table of configstrings: the existing one or the
 * next free one (names compare case-sensitively); 0 for no name and for a
 * name too long for a configstring */
static int findIndex(const char *name, int start, int max, const char *what) {
    // Index 0 stands for "no name" and is never handed out. The search starts at 1, so the first
    // name put into an empty table gets index 1.
    if (!name || !name[0])
        return 0;
    int i;
    // The scan stops at the first empty entry, so names must lie without gaps from index 1. After
    // the loop, i is either that free entry or max when the table is full.
    for (i = 1; i < max && !eng.configstrings[start + i].empty(); i++)
        if (!strcmp(eng.configstrings[start + i].c_str(), name))
            return i;
    // Fullness is tested before the length, and it must be tested before the store below, since
    // start + max lies past this table. The return after sv_error matters when there was no jump
    // point.
    if (i == max) {
        sv_error("%s: overflow", what);
        return 0;
    }
    // Only new names are measured, because one already found in the table has returned above. A
    // refused name takes up no index.
    if (strlen(name) >= MAX_QPATH) {
        conPrintf("Failed to load %s: configstring too long\n", name);
        engFault("%s of a name of %d characters (at most %d): refused", what, (int)strlen(name), MAX_QPATH - 1);
        return 0;
    }
    eng.configstrings[start + i] = name;
    configstringSent(start + i, name);
    return i;
}

static int sv_modelindex(const char *name) {
    return findIndex(name, CS_MODELS, MAX_MODELS, "modelindex");
}

static int sv_soundindex(const char *name) {
    return findIndex(name, CS_SOUNDS, MAX_SOUNDS, "soundindex");
}

static int sv_imageindex(const char *name) {
    return findIndex(name, CS_IMAGES, MAX_IMAGES, "imageindex");
}

// Puts the world at model index 1 and inline model n at index n + 1, so "*1" gets index 2. Entries
// are written directly, without configstringSent, and modelindex later finds these names instead
// of adding them.
void setupModelTable(const char *mapname) {
    if (strchr(mapname, '.')) /* a cinematic or a picture: no world */
        return;
    eng.configstrings[CS_MODELS + 1] = std::string("maps/") + mapname + ".bsp";
    // Starts at 1 because brushModels[0] has no "*0" name; the world is listed by its file name.
    // The second condition keeps n + 1 inside the model table.
    for (size_t n = 1; n < eng.brushModels.size() && n + 1 < MAX_MODELS; n++)
        eng.configstrings[CS_MODELS + 1 + n] = "*" + std::to_string(n);
}

static void sv_setmodel(edict_t *ent, const char *name) {
    // With a jump point sv_error does not come back. Without one the function goes on, which is
    // why name is checked again below before it is used.
    if (!name)
        sv_error("setmodel: NULL");
    if (!ent || numOfEdict(ent) < 0) {
        engFault("setmodel of something that is not an edict (%s)", name ? name : "(null)");
        return;
    }
    if (!name)
        return;
    // The index is set for every kind of model, before an inline name is checked. Names that do
    // not begin with '*' stop after this step: their bounds stay as they were and the edict is not
    // linked.
    ent->s.modelindex = sv_modelindex(name);
    if (name[0] != '*')
        return;
    // The number in the name picks the brush model, while s.modelindex holds the table index:
    // after setupModelTable, "*3" gives brushModels[3] but model index 4. Text that is not a
    // number makes atoi return 0, which the test for n < 1 rejects.
    int n = atoi(name + 1);
    if (n < 1 || (size_t)n >= eng.brushModels.size() || !eng.brushModels[(size_t)n].defined)
        sv_error("setmodel: bad inline model %s", name);
    if (n < 1 || (size_t)n >= eng.brushModels.size() || !eng.brushModels[(size_t)n].defined)
        return;
    const EngBrushModel &bm = eng.brushModels[(size_t)n];
    for (int i = 0; i < 3; i++) {
        ent->mins[i] = bm.mins[i];
        ent->maxs[i] = bm.maxs[i];
    }
    // Linking comes after the bounds are copied, so that the edict is linked with its new size.
    linkEdict(ent);
}

/* ---- messages built from writes ---- */

enum { W_CHAR, W_BYTE, W_SHORT, W_LONG, W_FLOAT, W_STRING, W_POS, W_DIR, W_ANGLE };

// Gives the size a write has on the wire, not in memory. A position takes 6 bytes, two for each
// coordinate; a direction and an angle are packed into one byte each. A string counts its
// terminating zero, so a null string costs 1 byte.
static int writeSize(const EngWrite &w) {
    switch (w.type) {
    case W_CHAR:
    case W_BYTE:
    case W_DIR:
    case W_ANGLE:
        return 1;
    case W_SHORT:
        return 2;
    case W_LONG:
    case W_FLOAT:
        return 4;
    case W_STRING:
        return (int)w.s.size() + 1;
    case W_POS:
        return 6;
    }
    return 0;
}

// Shows the stored value, after any narrowing by the Write services. The null flag keeps a null
// string or vector apart from an empty string or a zero vector, which hold the same data.
static std::string writeText(const EngWrite &w) {
    switch (w.type) {
    case W_CHAR:
        return strPrintf("char %d", w.i);
    case W_BYTE:
        return strPrintf("byte %d", w.i);
    case W_SHORT:
        return strPrintf("short %d", w.i);
    case W_LONG:
        return strPrintf("long %d", w.i);
    case W_FLOAT:
        return strPrintf("float %g", w.v[0]);
    case W_STRING:
        return w.null ? "string (null)" : "string " + w.s;
    case W_POS:
        return "pos " + (w.null ? std::string("(null)") : vecText(w.v));
    case W_DIR:
        return "dir " + (w.null ? std::string("(null)") : vecText(w.v));
    case W_ANGLE:
        return strPrintf("angle %g", w.v[0]);
    }
    return "?";
}

static const int MAX_MSGLEN = 1400;

// Sums over the pending writes each time, so there is no separate counter to keep in step. Callers
// that need the size must take it before they clear eng.msg.
static int messageBytes(void) {
    int n = 0;
    for (const EngWrite &x : eng.msg)
        n += writeSize(x);
    return n;
}

static void addWrite(const EngWrite &w) {
    int before = messageBytes();
    eng.msg.push_back(w);
    // Reports only the write that crosses the limit: at 1398 bytes a long makes 1402 and faults,
    // and the next write starts above 1400 and stays quiet. The write is kept in either case, so
    // the message can still be decoded in full.
    if (before <= MAX_MSGLEN && before + writeSize(w) > MAX_MSGLEN)
        engFault("message overflow: more than %d bytes written", MAX_MSGLEN);
}

static EngWrite intWrite(int type, int v) {
    EngWrite w{};
    w.type = type;
    w.i = v;
    return w;
}

// A null vector is stored as zeros with the null flag set, so it still has a size and a text.
static EngWrite vecWrite(int type, const float *v) {
    EngWrite w{};
    w.type = type;
    w.null = v == nullptr;
    if (v)
        for (int i = 0; i < 3; i++)
            w.v[i] = v[i];
    return w;
}

static void sv_WriteChar(int c) {
    logCall(strPrintf("WriteChar %d", c));
    // The log line holds the argument as passed, while the stored value is narrowed as it would be
    // on the wire: 200 is logged as 200 and stored as -56.
    addWrite(intWrite(W_CHAR, (signed char)c));
}

static void sv_WriteByte(int c) {
    logCall(strPrintf("WriteByte %d", c));
    // Masked to an unsigned byte, so 300 is stored as 44 and -1 as 255.
    addWrite(intWrite(W_BYTE, c & 0xff));
}

static void sv_WriteShort(int c) {
    logCall(strPrintf("WriteShort %d", c));
    // Keeps the low 16 bits as a signed value, so 40000 is stored as -25536.
    addWrite(intWrite(W_SHORT, (short)c));
}

static void sv_WriteLong(int c) {
    logCall(strPrintf("WriteLong %d", c));
    addWrite(intWrite(W_LONG, c));
}

static void sv_WriteFloat(float f) {
    logCall(strPrintf("WriteFloat %g", f));
    EngWrite w{};
    w.type = W_FLOAT;
    w.v[0] = f;
    addWrite(w);
}

static void sv_WriteString(const char *s) {
    logCall(strPrintf("WriteString %s", s ? s : "(null)"));
    EngWrite w{};
    w.type = W_STRING;
    w.null = s == nullptr;
    if (s)
        w.s = s;
    addWrite(w);
}

static void sv_WritePosition(vec3_t pos) {
    logCall("WritePosition " + vecText(pos));
    // The fault does not end the call: the write is still added, flagged as null, so the message
    // keeps its length.
    if (!pos)
        engFault("WritePosition of a null vector");
    addWrite(vecWrite(W_POS, pos));
}

static void sv_WriteDir(vec3_t dir) {
    logCall("WriteDir " + vecText(dir));
    addWrite(vecWrite(W_DIR, dir));
}

static void sv_WriteAngle(float f) {
    logCall(strPrintf("WriteAngle %g", f));
    EngWrite w{};
    w.type = W_ANGLE;
    w.v[0] = f;
    addWrite(w);
}

// Turns the pending writes into a message record. It leaves eng.msg alone, so the caller has to
// clear it, and the order in multicast and unicast is decode, measure, clear.
static eng_msg_t decodeMessage(int reliable) {
    eng_msg_t m{};
    m.kind = MSG_OTHER;
    m.reliable = reliable;
    m.frame = eng.frame;
    for (const EngWrite &w : eng.msg)
        m.writes.push_back(writeText(w));
    // A layout or stufftext message is recognised by its first two writes, a type byte and a
    // string. Its text is then the bare string; any further writes appear only in m.writes.
    if (eng.msg.size() >= 2 && (eng.msg[0].type == W_CHAR || eng.msg[0].type == W_BYTE) &&
        eng.msg[1].type == W_STRING) {
        // The mask makes both ways of writing the type agree: a type above 127 sent with WriteChar
        // is stored as a negative number.
        int op = eng.msg[0].i & 0xff;
        if (op == svc_layout || op == svc_stufftext) {
            m.kind = op == svc_layout ? MSG_LAYOUT : MSG_STUFFTEXT;
            m.text = eng.msg[1].s;
        }
    }
    // Other messages get all their writes joined as text, for example "byte 3, short 12".
    if (m.kind == MSG_OTHER) {
        for (size_t i = 0; i < m.writes.size(); i++)
            m.text += (i ? ", " : "") + m.writes[i];
    }
    return m;
}

void checkUnsentMessage(void) {
    if (eng.msg.empty())
        return;
    // The message is decoded before the clear, since the fault quotes it. Clearing it keeps these
    // writes out of the next message.
    eng_msg_t m = decodeMessage(0);
    eng.msg.clear();
    engFault("message left unsent: %s", m.text.c_str());
}

static void sv_multicast(vec3_t origin, multicast_t to) {
    logCall(strPrintf("multicast %s %d", vecText(origin).c_str(), (int)to));
    if (eng.msg.empty()) {
        engFault("multicast %d with no message written", (int)to);
        return;
    }
    eng_msg_t m = decodeMessage(to >= MULTICAST_ALL_R);
    int bytes = messageBytes();
    // Cleared before the target is checked, so a refused multicast also uses up its message and
    // the next one starts empty.
    eng.msg.clear();
    if ((int)to < MULTICAST_ALL || (int)to > MULTICAST_PVS_R) {
        engFault("multicast to the bad kind %d: %s", (int)to, m.text.c_str());
        return;
    }
    // The kinds come in two runs of three in the same order, unreliable then reliable, so the
    // remainder gives the area alone: MULTICAST_PVS_R is 5, and 5 % 3 = 2 is MULTICAST_PVS.
    int base = (int)to % 3;
    if (base != MULTICAST_ALL && !origin) {
        engFault("multicast %d with no origin: %s", (int)to, m.text.c_str());
        return;
    }
    if (base != MULTICAST_ALL && eng.noWorld)
        sv_error("CM_LeafArea: bad number"); /* a real engine tests the origin on the missing map */
    for (int c = 0; c < eng.maxclients; c++) {
        /* reliable messages reach connected clients too */
        if (eng.clients[c].state == ENG_CS_FREE || (eng.clients[c].state != ENG_CS_SPAWNED && !m.reliable))
            continue;
        // Client c plays as edict c + 1, because edict 0 is the world.
        edict_t *ent = edictOfNum(c + 1);
        if (!ent)
            continue;
        // For MULTICAST_ALL the visibility tests are not reached, which is what allows a null
        // origin for that kind. The other two compare the origin with the origin of the client's
        // edict.
        bool pass = base == MULTICAST_ALL ||
                    (base == MULTICAST_PHS ? worldInPHS(origin, ent->s.origin) : worldInPVS(origin, ent->s.origin));
        if (!pass)
            continue;
        if (m.reliable)
            reliableReceive(c, m, bytes);
        else
            clientReceive(c, m);
    }
}

static void sv_unicast(edict_t *ent, qboolean reliable) {
    logCall(strPrintf("unicast %s %d", edictText(ent).c_str(), reliable));
    if (eng.msg.empty()) {
        engFault("unicast to edict %s with no message written", edictText(ent).c_str());
        return;
    }
    eng_msg_t m = decodeMessage(reliable ? 1 : 0);
    int bytes = messageBytes();
    eng.msg.clear();
    // The message is already decoded and cleared here, so a bad target loses it, and the fault can
    // still quote its text.
    int c = targetClient("unicast", ent, m.text);
    if (c < 0)
        return;
    if (reliable)
        reliableReceive(c, m, bytes);
    else if (eng.clients[c].state == ENG_CS_SPAWNED) /* the datagram goes to clients in the game */
        clientReceive(c, m);
}

/* ---- tagged memory ---- */

namespace {
// Sits directly in front of the memory the game receives: four 4-byte fields and two 8-byte ones
// make 32 bytes. Whether a block exists and which tag it has is decided from eng.blocks, not from
// this header.
struct BlockHeader {
    unsigned magic;
    int tag;
    int size;
    int pad;
    long long serial;
    long long pad2;
};
static_assert(sizeof(BlockHeader) == 32, "blocks stay 16-byte aligned");
const unsigned BLOCK_MAGIC = 0x5a17b10cu;
}

static void *sv_TagMalloc(int size, int tag) {
    if (size < 0)
        sv_error("TagMalloc: bad size %d", size);
    if (size < 0)
        return nullptr;
    // calloc hands the game zeroed memory. A size of 0 is allowed and still gives a pointer of its
    // own, because the header is allocated in any case.
    BlockHeader *h = (BlockHeader *)calloc(1, sizeof(BlockHeader) + (size_t)size);
    if (!h)
        sv_error("TagMalloc: failed on allocation of %d bytes", size);
    if (!h)
        return nullptr;
    h->magic = BLOCK_MAGIC;
    h->tag = tag;
    h->size = size;
    h->serial = ++eng.tagAllocs;
    // The game gets the address just past the header, and eng.blocks is keyed by that address.
    // releaseBlock steps back by one header to find what calloc returned.
    void *p = h + 1;
    eng.blocks[p] = EngBlock{tag, size};
    return p;
}

// Frees the memory but does not touch eng.blocks. The caller must remove the entry, and must pass
// only addresses that are still listed there.
static void releaseBlock(void *p) {
    BlockHeader *h = (BlockHeader *)p - 1;
    h->magic = 0;
    free(h);
}

static void sv_TagFree(void *block) {
    // The address is looked up before any memory is read, so a foreign, already freed or null
    // pointer ends as a fault instead of a bad read. Only the exact address handed out matches,
    // not one inside a block.
    auto it = eng.blocks.find(block);
    if (it == eng.blocks.end()) {
        engFault("TagFree of a block the engine did not hand out or freed already (%p)", block);
        return;
    }
    eng.blocks.erase(it);
    releaseBlock(block);
}

static void sv_FreeTags(int tag) {
    for (auto it = eng.blocks.begin(); it != eng.blocks.end();) {
        if (it->second.tag == tag) {
            releaseBlock(it->first);
            // erase returns the next entry, so the loop advances either here or in the else
            // branch, never both. A tag without blocks is no error.
            it = eng.blocks.erase(it);
        } else {
            ++it;
        }
    }
}

void freeAllBlocks(void) {
    // Releasing leaves the map unchanged, so the loop stays valid; the entries, by then dangling,
    // go in one step afterwards.
    for (auto &b : eng.blocks)
        releaseBlock(b.first);
    eng.blocks.clear();
}

int tagBlockCount(int tag) {
    int n = 0;
    for (const auto &b : eng.blocks)
        if (b.second.tag == tag)
            n++;
    return n;
}

int eng_tagBlocks(int tag) {
    return tagBlockCount(tag);
}

// A running total that freeing does not lower, unlike the counts of live blocks around it.
long eng_tagAllocs(void) {
    return eng.tagAllocs;
}

std::vector<std::pair<int, int>> eng_tagCounts(void) {
    // The ordered map makes the pairs come out by ascending tag. Tags without a live block do not
    // appear.
    std::map<int, int> counts;
    for (const auto &b : eng.blocks)
        counts[b.second.tag]++;
    return std::vector<std::pair<int, int>>(counts.begin(), counts.end());
}

/* ---- console variables and the command line ---- */

static cvar_t *sv_cvar(const char *name, const char *value, int flags) {
    return cvarGet(name, value, flags);
}

// Differs from sv_cvar_forceset only in the last argument to cvarSet.
static cvar_t *sv_cvar_set(const char *name, const char *value) {
    return cvarSet(name, value, false);
}

static cvar_t *sv_cvar_forceset(const char *name, const char *value) {
    return cvarSet(name, value, true);
}

static int sv_argc(void) {
    return (int)eng.argv.size();
}

static char *sv_argv(int n) {
    static char empty[1];
    if (n < 0 || (size_t)n >= eng.argv.size()) {
        // The game gets a writable pointer to this shared byte, so the zero is restored on each
        // use in case it was overwritten.
        empty[0] = 0;
        return empty;
    }
    // Points into the string held by eng.argv, so it is valid only until that list or string
    // changes; the game must copy what it wants to keep.
    return &eng.argv[(size_t)n][0];
}

static char *sv_args(void) {
    // For an empty string this is the address of its terminating zero, so the game always gets a
    // readable string. It becomes invalid when eng.args changes.
    return &eng.args[0];
}

static void sv_AddCommandString(const char *text) {
    cbufAppend(text);
}

/* ---- the rest ---- */

static trace_t sv_trace(vec3_t start, vec3_t mins, vec3_t maxs, vec3_t end, edict_t *passent, int contentmask) {
    return worldTrace(start, mins, maxs, end, passent, contentmask);
}

static int sv_pointcontents(vec3_t point) {
    return worldPointContents(point);
}

static qboolean sv_inPVS(vec3_t p1, vec3_t p2) {
    return worldInPVS(p1, p2);
}

static qboolean sv_inPHS(vec3_t p1, vec3_t p2) {
    return worldInPHS(p1, p2);
}

static void sv_SetAreaPortalState(int portalnum, qboolean open) {
    if (portalnum < 0 || portalnum > (int)eng.portals.size()) {
        sv_error("areaportal > numareaportals");
        return;
    }
    worldSetPortal(portalnum, open != 0);
}

static qboolean sv_AreasConnected(int area1, int area2) {
    // A negative result marks a bad area number and becomes an error. It must not reach the game,
    // where any value other than 0 would read as connected.
    int r = worldAreasConnected(area1, area2);
    if (r < 0) {
        sv_error("area > numareas");
        return 0;
    }
    return r;
}

static void sv_linkentity(edict_t *ent) {
    linkEdict(ent);
}

static void sv_unlinkentity(edict_t *ent) {
    unlinkEdict(ent);
}

static int sv_BoxEdicts(vec3_t mins, vec3_t maxs, edict_t **list, int maxcount, int areatype) {
    return worldBoxEdicts(mins, maxs, list, maxcount, areatype);
}

static void sv_Pmove(pmove_t *pm) {
    worldPmove(pm);
}

// Only the number of calls is kept; the value and the colour are not recorded.
static void sv_DebugGraph(float value, int color) {
    eng.debugGraphs++;
}

/* ---- the import table after GetGameAPI returned ----
 * Real engines hand GetGameAPI a table on their stack: a game that keeps
 * the pointer instead of a copy calls through whatever lies there later.
 * Here every entry of the stale table records that once, then does the
 * service's work. */

static void staleUse(void) {
    // The flag limits the report to the first stale call, though every stale call still does its
    // work.
    if (eng.staleImportUsed)
        return;
    eng.staleImportUsed = true;
    engFault("the game called through the import table after GetGameAPI returned: it must keep a copy");
}

// Each table entry gets an instance of its own, because a plain function pointer cannot carry the
// field it stands for. The call goes through eng.gi, so that table must be filled by then.
template <auto Field, typename R, typename... A> static R staleCall(A... a) {
    staleUse();
    return (eng.gi.*Field)(a...);
}

// The parameter serves only to deduce R and A from the type of the field; Field itself is given
// explicitly. Variadic entries do not match this form, so the prints and error have hand-written
// versions.
template <auto Field, typename R, typename... A> static void setStale(game_import_t *gi, R (*game_import_t::*)(A...)) {
    gi->*Field = &staleCall<Field, R, A...>;
}

/* the formatted text of a variadic entry of the stale table */
#define STALE_TEXT(text, fmt)                                                                                      \
    va_list ap;                                                                                                    \
    va_start(ap, fmt);                                                                                             \
    std::string text = strVPrintf(fmt, ap);                                                                        \
    va_end(ap);                                                                                                    \
    staleUse()

static void staleBprintf(int level, const char *fmt, ...) {
    STALE_TEXT(text, fmt);
    // The text is already formatted, so it is passed as an argument to "%s". Used as a format it
    // would be read a second time, and a text such as "100%" would go wrong.
    eng.gi.bprintf(level, "%s", text.c_str());
}

static void staleDprintf(const char *fmt, ...) {
    STALE_TEXT(text, fmt);
    eng.gi.dprintf("%s", text.c_str());
}

static void staleCprintf(edict_t *ent, int level, const char *fmt, ...) {
    STALE_TEXT(text, fmt);
    eng.gi.cprintf(ent, level, "%s", text.c_str());
}

static void staleCenterprintf(edict_t *ent, const char *fmt, ...) {
    STALE_TEXT(text, fmt);
    eng.gi.centerprintf(ent, "%s", text.c_str());
}

/* `error` never returns: nothing with a destructor may be alive across it */
static void staleError(const char *fmt, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // Must come before the call to error, which normally jumps away and would leave the stale use
    // unrecorded.
    staleUse();
    eng.gi.error("%s", buf);
}

#undef STALE_TEXT

#define STALE(field) setStale<&game_import_t::field>(gi, &game_import_t::field)

// eng.gi must be filled before this runs, as the DebugGraph entry is chosen by looking at it. A
// null entry there stays null, so a game that tests the pointer gets the same answer from both
// tables.
void fillStaleImport(game_import_t *gi) {
    gi->bprintf = staleBprintf;
    gi->dprintf = staleDprintf;
    gi->cprintf = staleCprintf;
    gi->centerprintf = staleCenterprintf;
    gi->error = staleError;
    STALE(sound);
    STALE(positioned_sound);
    STALE(configstring);
    STALE(modelindex);
    STALE(soundindex);
    STALE(imageindex);
    STALE(setmodel);
    STALE(trace);
    STALE(pointcontents);
    STALE(inPVS);
    STALE(inPHS);
    STALE(SetAreaPortalState);
    STALE(AreasConnected);
    STALE(linkentity);
    STALE(unlinkentity);
    STALE(BoxEdicts);
    STALE(Pmove);
    STALE(multicast);
    STALE(unicast);
    STALE(WriteChar);
    STALE(WriteByte);
    STALE(WriteShort);
    STALE(WriteLong);
    STALE(WriteFloat);
    STALE(WriteString);
    STALE(WritePosition);
    STALE(WriteDir);
    STALE(WriteAngle);
    STALE(TagMalloc);
    STALE(TagFree);
    STALE(FreeTags);
    STALE(cvar);
    STALE(cvar_set);
    STALE(cvar_forceset);
    STALE(argc);
    STALE(argv);
    STALE(args);
    STALE(AddCommandString);
    if (eng.gi.DebugGraph)
        STALE(DebugGraph);
    else
        gi->DebugGraph = nullptr;
}

#undef STALE

// Every field is assigned, so the table needs no clearing beforehand. The signatures must match
// the fields of game_import_t exactly, since no casts are used.
void fillImport(game_import_t *gi) {
    gi->bprintf = sv_bprintf;
    gi->dprintf = sv_dprintf;
    gi->cprintf = sv_cprintf;
    gi->centerprintf = sv_centerprintf;
    gi->sound = sv_sound;
    gi->positioned_sound = sv_positioned_sound;
    gi->configstring = sv_configstring;
    gi->error = sv_error;
    gi->modelindex = sv_modelindex;
    gi->soundindex = sv_soundindex;
    gi->imageindex = sv_imageindex;
    gi->setmodel = sv_setmodel;
    gi->trace = sv_trace;
    gi->pointcontents = sv_pointcontents;
    gi->inPVS = sv_inPVS;
    gi->inPHS = sv_inPHS;
    gi->SetAreaPortalState = sv_SetAreaPortalState;
    gi->AreasConnected = sv_AreasConnected;
    gi->linkentity = sv_linkentity;
    gi->unlinkentity = sv_unlinkentity;
    gi->BoxEdicts = sv_BoxEdicts;
    gi->Pmove = sv_Pmove;
    gi->multicast = sv_multicast;
    gi->unicast = sv_unicast;
    gi->WriteChar = sv_WriteChar;
    gi->WriteByte = sv_WriteByte;
    gi->WriteShort = sv_WriteShort;
    gi->WriteLong = sv_WriteLong;
    gi->WriteFloat = sv_WriteFloat;
    gi->WriteString = sv_WriteString;
    gi->WritePosition = sv_WritePosition;
    gi->WriteDir = sv_WriteDir;
    gi->WriteAngle = sv_WriteAngle;
    gi->TagMalloc = sv_TagMalloc;
    gi->TagFree = sv_TagFree;
    gi->FreeTags = sv_FreeTags;
    gi->cvar = sv_cvar;
    gi->cvar_set = sv_cvar_set;
    gi->cvar_forceset = sv_cvar_forceset;
    gi->argc = sv_argc;
    gi->argv = sv_argv;
    gi->args = sv_args;
    gi->AddCommandString = sv_AddCommandString;
    /* a dedicated server has no screen to graph on: the entry stays unset */
    cvar_t *dedicated = cvarFind("dedicated");
    // The variable is read once, so a later change does not alter a table already filled. If it
    // does not exist, the server counts as not dedicated and the entry is set.
    gi->DebugGraph = dedicated && dedicated->value != 0 ? nullptr : sv_DebugGraph;
}
