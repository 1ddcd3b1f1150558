/*
 * capture_bytes.h -- messages in capture format for the kit's tests, built
 * write by write as the game writes them (each value as the capture buffer
 * stores it: little-endian, positions and directions as three floats).
 */
#ifndef SORVEX_SDK_CAPTURE_BYTES_H
#define SORVEX_SDK_CAPTURE_BYTES_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

struct CaptureBytes {
    std::vector<unsigned char> b;

    CaptureBytes &byte(int v) {
        b.push_back((unsigned char)v);
        return *this;
    }
    CaptureBytes &shortv(int v) {
        uint16_t u = (uint16_t)(int16_t)v;
        b.push_back((unsigned char)(u & 0xff));
        b.push_back((unsigned char)(u >> 8));
        return *this;
    }
    CaptureBytes &longv(int32_t v) {
        uint32_t u = (uint32_t)v;
        for (int i = 0; i < 4; i++)
            b.push_back((unsigned char)(u >> (8 * i)));
        return *this;
    }
    CaptureBytes &floatv(float f) {
        int32_t v;
        memcpy(&v, &f, sizeof v);
        return longv(v);
    }
    CaptureBytes &vec(float x, float y, float z) { return floatv(x).floatv(y).floatv(z); }
    CaptureBytes &str(const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    CaptureBytes &append(const CaptureBytes &o) {
        b.insert(b.end(), o.b.begin(), o.b.end());
        return *this;
    }
    int size() const { return (int)b.size(); }
    const unsigned char *data() const { return b.data(); }
};

#endif
