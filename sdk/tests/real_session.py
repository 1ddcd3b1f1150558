#!/usr/bin/env python3
# real_session.py RECORDING... > real_session.h
#
# Writes the header of packets from real games that the kit's decoder tests
# read (decode_test.cpp): the packets a bot received, taken from files of the
# recording bot module of the real-engine tests (tests/real/rt_recorder.cpp:
# records of three little-endian 32-bit integers, kind, frame and size, then
# size bytes; a packet's record holds its reliable flag and its 2048 bytes).
# Of every kind of packet (its first byte, and a temp entity's type) up to
# three are kept, each as a 16-bit length and the bytes of the packet up to
# its zero tail.  The files are named on the command line, one per engine.
import struct, sys

SXM_PACKET = 8
SVC_TEMP_ENTITY = 3
KEEP = 3


def packets(path):
    data = open(path, 'rb').read()
    pos = 0
    while pos + 12 <= len(data):
        kind, frame, size = struct.unpack_from('<iIi', data, pos)
        pos += 12
        payload = data[pos:pos + size]
        pos += size
        if kind == SXM_PACKET and len(payload) == 4 + 2048:
            yield payload[4:].rstrip(b'\0')


def main():
    kept, seen = [], {}
    for path in sys.argv[1:]:
        for p in packets(path):
            if not p:
                continue
            key = (p[0], p[1] if p[0] == SVC_TEMP_ENTITY and len(p) > 1 else None)
            if seen.get(key, 0) < KEEP and p not in kept:
                seen[key] = seen.get(key, 0) + 1
                kept.append(p)
    blob = b''.join(struct.pack('<H', len(p)) + p for p in kept)
    out = sys.stdout
    out.write('/*\n * real_session.h -- %d packets that bots received from the real game on the\n'
              ' * real engines (Yamagi, q2pro), in capture format: each a 16-bit\n'
              ' * little-endian length, then the packet\'s bytes up to its zero tail.\n'
              ' * Written by real_session.py from recordings of tests/real/rt_recorder.\n */\n' % len(kept))
    out.write('#ifndef SORVEX_SDK_REAL_SESSION_H\n#define SORVEX_SDK_REAL_SESSION_H\n\n')
    out.write('static const unsigned char kRealSession[] = {\n')
    for i in range(0, len(blob), 16):
        out.write('    ' + ' '.join('%d,' % b for b in blob[i:i + 16]) + '\n')
    out.write('};\n\n#endif\n')


main()
