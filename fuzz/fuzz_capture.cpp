/*
 * fuzz_capture.cpp -- typed writes and sends into the capture buffer, up to
 * and past an overrun.
 *
 * Input: operations, each an operation byte and its values: the nine typed
 * writes (a string of up to 1,023 characters, null pointers for strings,
 * positions and directions), multicast, unicast to no one, AddToBuffer
 * with a type read from the input, and a repeat of the next operation up
 * to 4,095 times.  A model of the capture format is kept beside the
 * buffer.  After every operation the buffer equals the model byte for
 * byte; a send replays exactly the recorded writes to the engine (the
 * stub records them) and posts a packet that carries them, then the buffer
 * is empty.  A write that would fill 2,048 bytes, or a 2,049th entry, must
 * end in `error` with nothing recorded; an unknown type must end in
 * `error`; nothing else may.  Nothing may be written past the buffers (the
 * address sanitizer watches the globals).
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "capture.h"

namespace {

enum { OP_CHAR, OP_BYTE, OP_SHORT, OP_LONG, OP_FLOAT, OP_STRING, OP_POS, OP_DIR, OP_ANGLE,
       OP_MULTICAST, OP_UNICAST, OP_RAW, OP_REPEAT, OP_COUNT };

struct Op {
    int kind = 0;
    uint32_t iv = 0;
    float v[3] = {0, 0, 0};
    bool null = false;
    std::string s;
    unsigned char raw[16] = {0};
};

struct Model {
    std::vector<uint8_t> bytes;
    int count = 0;
    std::vector<std::string> writes;
};

float asFloat(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}

std::string bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    char buf[16];
    snprintf(buf, sizeof buf, "%08x", u);
    return buf;
}

Op decode(FuzzInput &in, int kind)
{
    Op op;
    op.kind = kind;
    switch (kind) {
    case OP_STRING: {
        uint8_t flags = in.byte();
        op.null = (flags & 7) == 7;
        size_t len = (size_t)in.byte() * 4 + flags % 4;
        op.s = in.text(len);
        break;
    }
    case OP_POS:
    case OP_DIR:
        op.null = (in.byte() & 7) == 7;
        for (float &f : op.v)
            f = asFloat(in.u32());
        break;
    case OP_RAW:
        op.iv = in.u32();
        if (in.byte() & 1)
            op.iv %= 12; /* mostly near the known types */
        for (unsigned char &c : op.raw)
            c = in.byte();
        op.raw[15] = 0;
        break;
    default:
        op.iv = in.u32();
        break;
    }
    return op;
}

/* the bytes a write occupies, or -1 for an unknown type */
int writeSize(const Op &op, int type)
{
    switch (type) {
    case WT_CHAR: case WT_BYTE: return 1;
    case WT_SHORT: return 2;
    case WT_LONG: case WT_FLOAT: case WT_ANGLE: return 4;
    case WT_STRING:
        if (op.kind == OP_RAW)
            return (int)strlen((const char *)op.raw) + 1;
        return op.null ? 0 : (int)op.s.size() + 1;
    case WT_POSITION: case WT_DIR: return 12;
    default: return -1;
    }
}

/* runs one operation; true when it ended in `error`.  Nothing with a
 * destructor lives between the jump point and the proxy. */
bool run(const Op &op)
{
    if (setjmp(fuzz_jump) != 0)
        return true;
    fuzz_armed = 1;
    switch (op.kind) {
    case OP_CHAR: proxy_WriteChar((int)op.iv); break;
    case OP_BYTE: proxy_WriteByte((int)op.iv); break;
    case OP_SHORT: proxy_WriteShort((int)op.iv); break;
    case OP_LONG: proxy_WriteLong((int)op.iv); break;
    case OP_FLOAT: proxy_WriteFloat(asFloat(op.iv)); break;
    case OP_ANGLE: proxy_WriteAngle(asFloat(op.iv)); break;
    case OP_STRING: proxy_WriteString(op.null ? nullptr : op.s.c_str()); break;
    case OP_POS: proxy_WritePosition(op.null ? nullptr : const_cast<float *>(op.v)); break;
    case OP_DIR: proxy_WriteDir(op.null ? nullptr : const_cast<float *>(op.v)); break;
    case OP_MULTICAST: proxy_multicast(op.iv & 8 ? nullptr : const_cast<float *>(op.v), (multicast_t)(op.iv % 6)); break;
    case OP_UNICAST: proxy_unicast(nullptr, (qboolean)(op.iv & 1)); break;
    case OP_RAW: AddToBuffer((int)op.iv, op.raw); break;
    }
    fuzz_armed = 0;
    return false;
}

void append(Model &m, const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    m.bytes.insert(m.bytes.end(), b, b + n);
}

/* what the model records for a write of that type with the op's value */
void model(Model &m, const Op &op, int type)
{
    const void *data = op.kind == OP_RAW ? (const void *)op.raw : (const void *)&op.iv;
    uint32_t iv;
    memcpy(&iv, data, 4);
    m.count++;
    switch (type) {
    case WT_CHAR: {
        int8_t c = (int8_t)(iv & 255);
        append(m, &c, 1);
        m.writes.push_back("char " + std::to_string((int)c));
        break;
    }
    case WT_BYTE: {
        uint8_t c = (uint8_t)(iv & 255);
        append(m, &c, 1);
        m.writes.push_back("byte " + std::to_string((int)c));
        break;
    }
    case WT_SHORT: {
        int16_t v = (int16_t)(iv & 0xffff);
        append(m, &v, 2);
        m.writes.push_back("short " + std::to_string((int)v));
        break;
    }
    case WT_LONG:
        append(m, &iv, 4);
        m.writes.push_back("long " + std::to_string((int)(int32_t)iv));
        break;
    case WT_FLOAT:
    case WT_ANGLE:
        append(m, &iv, 4);
        m.writes.push_back((type == WT_FLOAT ? "float " : "angle ") + bits(asFloat(iv)));
        break;
    case WT_STRING: {
        if (op.kind != OP_RAW && op.null) {
            m.writes.push_back("string (null)");
            break;
        }
        const char *s = op.kind == OP_RAW ? (const char *)op.raw : op.s.c_str();
        append(m, s, strlen(s) + 1);
        m.writes.push_back(std::string("string ") + s);
        break;
    }
    case WT_POSITION:
    case WT_DIR: {
        const char *name = type == WT_POSITION ? "pos " : "dir ";
        float v[3];
        if (op.kind == OP_RAW)
            memcpy(v, op.raw, sizeof v);
        else
            memcpy(v, op.v, sizeof v);
        if (op.kind != OP_RAW && op.null) {
            float zero[3] = {0, 0, 0};
            append(m, zero, 12);
            m.writes.push_back(std::string(name) + "(null)");
        } else {
            append(m, v, 12);
            m.writes.push_back(name + bits(v[0]) + " " + bits(v[1]) + " " + bits(v[2]));
        }
        break;
    }
    }
}

int typeOf(const Op &op)
{
    static const int types[] = {WT_CHAR, WT_BYTE, WT_SHORT, WT_LONG, WT_FLOAT, WT_STRING, WT_POSITION, WT_DIR,
                                WT_ANGLE};
    if (op.kind == OP_RAW)
        return (int)op.iv;
    return types[op.kind];
}

void checkBuffer(const Model &m)
{
    FUZZ_CHECK(capture_size >= 0 && capture_size < CAPTURE_SIZE, "capture_size %d", capture_size);
    FUZZ_CHECK((size_t)capture_size == m.bytes.size(), "capture_size %d, model %zu", capture_size, m.bytes.size());
    FUZZ_CHECK(capture_count == m.count, "capture_count %d, model %d", capture_count, m.count);
    FUZZ_CHECK(m.bytes.empty() || memcmp(capture_data, m.bytes.data(), m.bytes.size()) == 0,
               "capture_data differs from the model");
}

void checkSend(Model &m, const Op &op)
{
    std::vector<std::string> expected;
    if (op.kind == OP_MULTICAST) {
        expected = m.writes;
        expected.push_back("multicast " + std::to_string((int)(op.iv % 6)));
        /* the posted packet carries the message and nothing stale */
        FUZZ_CHECK(eventq_head && eventq_head == eventq_tail && eventq_head->kind == SXM_PACKET,
                   "a multicast posts one packet event");
        const packetevent_t *pe = static_cast<const packetevent_t *>(eventq_head->data);
        int kind = (int)(op.iv % 6);
        FUZZ_CHECK(pe->to == (kind < 3 ? kind : kind - 3) && pe->packet.reliable == (kind >= 3),
                   "multicast kind %d posted as to %d reliable %d", kind, pe->to, pe->packet.reliable);
        FUZZ_CHECK(m.bytes.empty() || memcmp(pe->packet.data, m.bytes.data(), m.bytes.size()) == 0, "the packet differs");
        for (size_t i = m.bytes.size(); i < PACKET_DATA_SIZE; i++)
            FUZZ_CHECK(pe->packet.data[i] == 0, "stale byte %zu in a posted packet", i);
        flushGlobalQevents();
    }
    FUZZ_CHECK(fuzzWrites() == expected, "the replay differs from the recorded writes (%zu calls, %zu expected)",
               fuzzWrites().size(), expected.size());
    fuzzWrites().clear();
    m = Model();
    FUZZ_CHECK(capture_size == 0 && capture_count == 0, "the buffer is not empty after a send");
    FUZZ_CHECK(fuzzBlocks() == 0, "%zu blocks held after a send", fuzzBlocks());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzEngineStart();
    clearBuffer();
    FuzzInput in{data, size, 0};
    Model m;

    while (in.more()) {
        int kind = in.byte() % OP_COUNT;
        int repeat = 1;
        if (kind == OP_REPEAT) {
            repeat = 1 + (in.byte() | (in.byte() & 15) << 8);
            kind = in.byte() % OP_REPEAT;
        }
        Op op = decode(in, kind);
        for (int r = 0; r < repeat; r++) {
            bool sends = kind == OP_MULTICAST || kind == OP_UNICAST;
            int type = sends ? 0 : typeOf(op);
            int need = sends ? 0 : writeSize(op, type);
            bool unknown = !sends && need < 0;
            bool overrun = !sends && !unknown && ((int)m.bytes.size() + need >= CAPTURE_SIZE || m.count >= CAPTURE_SIZE);

            bool failed = run(op);
            if (unknown || overrun) {
                const char *want = unknown ? "AddToBuffer - unknown data type " : "CreateBufferEntry - buffer overrun";
                FUZZ_CHECK(failed, "%s did not end in error", unknown ? "an unknown type" : "an overrun");
                FUZZ_CHECK(fuzzLastError().find(want) == 0, "error \"%s\"", fuzzLastError().c_str());
                checkBuffer(m); /* nothing recorded */
                return 0;       /* the game has ended */
            }
            FUZZ_CHECK(!failed, "error \"%s\" where none was due", fuzzLastError().c_str());
            if (sends) {
                checkSend(m, op);
            } else {
                model(m, op, type);
                checkBuffer(m);
                FUZZ_CHECK(fuzzWrites().empty(), "a write reached the engine before the send");
            }
        }
    }
    return 0;
}
