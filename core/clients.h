/*
 * clients.h -- how many clients the server has: maxclients as the game's
 * tables are sized by it.
 */
#ifndef SORVEX_CLIENTS_H
#define SORVEX_CLIENTS_H

/* integer value of maxclients, 0 .. MAX_CLIENTS */
int maxclientsCvarValue(void);
/* game: maxclients as Init sized the tables by it (-1 before Init); it
 * is latched, so it changes only with a new game (latchMaxClients) */
extern int maxclients_latched;
inline int maxClients(void)
{
    return maxclients_latched >= 0 ? maxclients_latched : maxclientsCvarValue();
}
/* Init: the client count of this game, from maxclients */
int latchMaxClients(void);
/* the count's own state (none latched) */
void resetClientCountState(void);

#endif
