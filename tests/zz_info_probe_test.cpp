/*
 * Prints server info before and after two add commands and 80 frames, for reading by eye; it holds
 * no expectations of its own.
 */
#include "fixture.h"
#include "sorvex.h"
#include <cstdio>
TEST_F(ServerTest, InfoProbe) {
    writeFile("sorvex/sorvex.ini", "hostname\n");
    startServer({"+set", "maxclients", "8"}, PROXIED_INPROCESS);
    printf("framenum=%u serverinfo=%s\n", framenum, serverinfo);
    sv("@add"); sv("@add");
    frames(80);
    // Two adds were sent but slots 1 to 3 are printed, so one slot beyond that count shows too;
    // slot 0 is left out.
    for (int b = 1; b <= 3; b++) printf("b%d inuse=%d ingame=%d ui=%s bi=%s mi=%d ti=%d\n", b, botslots[b].inuse, botslots[b].ingame, botslots[b].userinfo, botslots[b].botinfo, botslots[b].moduleindex, botslots[b].teamindex);
    sv("@sset");
    printf("framenum=%u serverinfo=%s\nCONSOLE:\n%s\n", framenum, serverinfo, eng_console().c_str());
}
