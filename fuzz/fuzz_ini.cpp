/*
 * fuzz_ini.cpp -- the sorvex.ini reader.
 *
 * The input is written as <basedir>/<game>/sorvex.ini of a private
 * directory and read with loadServerInfoKeys after a reset, as the game's
 * initialisation does.  Then: every added key is a name of 1 to 63
 * characters without whitespace or "//", added once, not a built-in key;
 * a reported error leaves no added key and no count line, a clean read
 * prints the count; a refresh of the serverinfo from console variables
 * named by the file keeps the rules of an info string.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "fuzz_engine.h"
#include "cvars.h"
#include "frame.h"
#include "info.h"

namespace {

std::string dir;

void removeDir(void)
{
    if (dir.empty())
        return;
    unlink((dir + "/g/sorvex.ini").c_str());
    rmdir((dir + "/g").c_str());
    rmdir(dir.c_str());
}

const char *const builtins[] = {"mapname", "maxclients", "game",       "timelimit", "fraglimit", "dmflags",
                                "cheats",  "deathmatch", "coop",       "gamename",  "gamedate"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    dir = fuzzTempDir("ini");
    if (mkdir((dir + "/g").c_str(), 0700) != 0)
        abort();
    atexit(removeDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = dir + "/g/sorvex.ini";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);

    fuzzEngineStart();
    basedir = fuzzCvar("basedir", dir.c_str());
    game = fuzzCvar("game", "g");
    mapname = fuzzCvar("mapname", "q2dm1");
    maxclients = fuzzCvar("maxclients", "8");
    timelimit = fuzzCvar("timelimit", "20");
    framenum = 0;
    resetServerInfoKeys();
    fuzzConsole().clear();
    loadServerInfoKeys();

    const std::string &out = fuzzConsole();
    FUZZ_CHECK(out.find("reading \"" + path + "\" ... \n") == 0, "no reading line: %s", out.c_str());
    bool error = out.find("loadServerInfoKeys: error in sorvex.ini (line ") != std::string::npos;
    FUZZ_CHECK(numserverinfokeys >= 0 && numserverinfokeys <= MAX_SERVERINFOKEYS, "%d keys", numserverinfokeys);
    std::string count = std::to_string(numserverinfokeys) + " server info-keys added\n";
    if (error) {
        FUZZ_CHECK(numserverinfokeys == 0, "an error left %d keys", numserverinfokeys);
        FUZZ_CHECK(out.find("server info-keys added") == std::string::npos, "count printed after an error");
    } else {
        FUZZ_CHECK(out.size() >= count.size() && out.compare(out.size() - count.size(), count.size(), count) == 0,
                   "no count line at the end: %s", out.c_str());
    }

    std::set<std::string> seen;
    for (int i = 0; i < numserverinfokeys; i++) {
        const char *name = serverinfokeys[i].name;
        size_t n = strnlen(name, sizeof serverinfokeys[i].name);
        FUZZ_CHECK(n >= 1 && n <= 63, "key %d has %zu characters", i, n);
        for (size_t k = 0; k < n; k++)
            FUZZ_CHECK((signed char)name[k] > 32, "whitespace in the key \"%s\"", name);
        FUZZ_CHECK(!strstr(name, "//"), "a comment in the key \"%s\"", name);
        FUZZ_CHECK(seen.insert(name).second, "the key \"%s\" twice", name);
        for (const char *b : builtins)
            FUZZ_CHECK(strcmp(b, name) != 0, "the built-in key \"%s\" added", name);
        FUZZ_CHECK(memmem(data, size, name, n) != nullptr, "the key \"%s\" is not in the file", name);
    }

    /* the variables named by the file get their own names as values */
    for (int i = 0; i < numserverinfokeys; i++)
        fuzzCvar(serverinfokeys[i].name, serverinfokeys[i].name);
    framenum = 5;
    refreshServerInfo();
    std::string fault = infoStringFault(serverinfo);
    FUZZ_CHECK(fault.empty(), "serverinfo: %s in \"%s\"", fault.c_str(), serverinfo);
    return 0;
}
