/*
 * rt_recorder.h -- the records of the recording bot module (rt_recorder.cpp)
 * that are not the proxy's own: shared by the module and the test that
 * reads its file (decoder_test.cpp).
 */
#pragma once

#include <stdint.h>

/* record kinds beside the SXM_ numbers */
enum {
    kRecConfigstring = 100, /* index (int32), the text and its zero byte */
    kRecDone = 101          /* the module's plan was played to its end */
};

/* the payload of an SXM_SOUND or SXM_POSITIONEDSOUND record */
struct rec_sound_t {
    float origin[3];
    int32_t entity; /* the sounding edict's number, -1 for none */
    int32_t channel;
    int32_t soundindex;
    float volume, attenuation, timeofs;
};
static_assert(sizeof(rec_sound_t) == 36, "rec_sound_t");
