/*
 * clients.cpp -- the latched client count.
 */
#include "clients.h"
#include "cvars.h"
#include "quake2.h"

// -1 makes maxClients() read the cvar at each call; a latched 0 still counts as latched.
int maxclients_latched = -1;

int maxclientsCvarValue(void)
{
    if (!maxclients)
        return 0;
    float v = maxclients->value;
    // Negated so that NaN also gives 0 instead of reaching the int cast.
    if (!(v > 0.0f))
        return 0;
    if (v > (float)MAX_CLIENTS)
        return MAX_CLIENTS;
    return (int)v;
}

int latchMaxClients(void)
{
    maxclients_latched = maxclientsCvarValue();
    return maxclients_latched;
}

void resetClientCountState(void)
{
    maxclients_latched = -1;
}
