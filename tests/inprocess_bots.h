/*
 * inprocess_bots.h -- bots added on a server whose proxy runs in-process
 * (PROXIED_INPROCESS), read back from the proxy's own tables.
 */
#ifndef SORVEX_TESTS_INPROCESS_BOTS_H
#define SORVEX_TESTS_INPROCESS_BOTS_H

#include "engine.h"
#include "bots.h"
#include "clients.h"
#include "edicts.h"

/* "sv @add", then frames until a bot in a slot that was free before is in
 * the game (at most 400 frames): its bot number, 0 when none came */
inline int addBotAndWait()
{
    int before[MAX_CLIENTS + 1] = {0};
    for (int b = 1; b <= maxClients(); b++)
        before[b] = botslots[b].inuse;
    eng_execute("sv @add");
    for (int i = 0; i < 400; i++) {
        eng_frames(1);
        for (int b = 1; b <= maxClients(); b++)
            if (!before[b] && botLive(b))
                return b;
    }
    return 0;
}

#endif
