/*
 * clients.cpp -- the latched client count.
 */
#include "clients.h"
#include "cvars.h"
#include "quake2.h"

int max_clients = -1;

int maxClientsOfCvar(void)
{
    if (!maxclients)
        return 0;
    float v = maxclients->value;
    if (!(v > 0.0f))
        return 0;
    if (v > (float)MAX_CLIENTS)
        return MAX_CLIENTS;
    return (int)v;
}

int latchMaxClients(void)
{
    max_clients = maxClientsOfCvar();
    return max_clients;
}

void resetClientCountState(void)
{
    max_clients = -1;
}
