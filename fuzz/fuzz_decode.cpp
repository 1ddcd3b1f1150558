/*
 * fuzz_decode.cpp -- the bot author's kit decoding any bytes as a packet.
 *
 * Input: the bytes of a packet in capture format, in a block of exactly
 * their size (the address sanitizer sees a read past it), and the same
 * bytes in a packet_t with its zero tail.  Every message must begin where
 * the one before ended, take at least one byte and end within the data;
 * a message decoded whole must have its texts within the data and ended
 * by a zero byte there; a message not decoded whole must end the data;
 * and the packet must yield the same messages as the bare bytes, up to
 * the point where the bare bytes end.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sorvex_kit.h"

namespace {

[[noreturn]] void broken(const char *what, int offset)
{
    fprintf(stderr, "PROPERTY BROKEN: %s (message at %d)\n", what, offset);
    abort();
}

/* a text of a message: the empty text of the kit, or within the data and ended there */
void checkText(const char *text, const unsigned char *data, int size, int offset)
{
    if (!text)
        broken("null text", offset);
    if (text[0] == 0 && (text < (const char *)data || text >= (const char *)data + size))
        return;
    const unsigned char *t = (const unsigned char *)text;
    if (t < data || t >= data + size)
        broken("text outside the data", offset);
    if (!memchr(t, 0, (size_t)(data + size - t)))
        broken("text without its zero byte", offset);
}

std::vector<sxk_message_t> decode(const unsigned char *data, int size, int *end)
{
    std::vector<sxk_message_t> out;
    int pos = 0;
    sxk_message_t m;
    while (sxk_next_message(data, size, &pos, &m)) {
        int before = out.empty() ? 0 : out.back().offset + out.back().length;
        if (m.offset != before)
            broken("a message does not begin where the last one ended", m.offset);
        if (m.length < 1 || m.offset + m.length > size || pos != m.offset + m.length)
            broken("a message's length", m.offset);
        if (m.status == SXK_OK) {
            checkText(m.text, data, size, m.offset);
            checkText(m.gamedir, data, size, m.offset);
            if (m.bytes && (m.bytes < data || m.bytes + m.size > data + size))
                broken("download bytes outside the data", m.offset);
        } else if (pos != size) {
            broken("the decoder went on after a message it could not read", m.offset);
        }
        out.push_back(m);
    }
    *end = pos;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t len)
{
    int size = len > PACKET_DATA_SIZE ? PACKET_DATA_SIZE : (int)len;
    std::vector<unsigned char> bare(input, input + size);
    int end = 0;
    std::vector<sxk_message_t> a = decode(bare.data(), size, &end);

    static packet_t pk;
    memset(&pk, 0, sizeof pk);
    memcpy(pk.data, input, (size_t)size);
    int pos = 0;
    sxk_message_t m;
    size_t i = 0;
    while (sxk_packet_next(&pk, &pos, &m)) {
        if (i < a.size() && a[i].status == SXK_OK &&
            (m.svc != a[i].svc || m.status != SXK_OK || m.length != a[i].length))
            broken("the packet and the bare bytes decode differently", m.offset);
        i++;
    }

    /* the reader by hand: every read stays within the data */
    sxk_reader_t r;
    sxk_reader_init(&r, bare.data(), size);
    for (int k = 0; k < 64 && !r.overrun; k++) {
        vec3_t v;
        switch (k % 6) {
        case 0: (void)sxk_read_char(&r); break;
        case 1: (void)sxk_read_short(&r); break;
        case 2: (void)sxk_read_long(&r); break;
        case 3: sxk_read_pos(&r, v); break;
        case 4: checkText(sxk_read_string(&r), bare.data(), size, r.pos); break;
        default: (void)sxk_read_float(&r); break;
        }
        if (r.pos > size)
            broken("the reader went past the data", r.pos);
    }
    return 0;
}
