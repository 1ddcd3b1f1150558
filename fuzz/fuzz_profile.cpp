/*
 * fuzz_profile.cpp -- the .bot profile reader.
 *
 * The input is written as a profile file and loaded into the template
 * record with loadProfileFile.  Afterwards the template's userinfo and
 * botinfo keep the rules of an info string, every default key keeps a
 * value (a file replaces defaults but cannot empty them), and the
 * template's profile is the file's path.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_engine.h"
#include "cvars.h"
#include "info.h"

namespace {

std::string dir;

void removeDir(void)
{
    if (dir.empty())
        return;
    unlink((dir + "/x.bot").c_str());
    rmdir(dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    dir = fuzzTempDir("profile");
    atexit(removeDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string path = dir + "/x.bot";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);

    fuzzEngineStart();
    maxclients = fuzzCvar("maxclients", "4");
    sx_enumerate = fuzzCvar("sx_enumerate", "1");
    openBotInfo();

    loadProfileFile(path.c_str());

    const botinfo_t *t = botInfo(0);
    std::string fault = infoStringFault(t->userinfo);
    FUZZ_CHECK(fault.empty(), "userinfo: %s in \"%s\"", fault.c_str(), t->userinfo);
    fault = infoStringFault(t->botinfo);
    FUZZ_CHECK(fault.empty(), "botinfo: %s in \"%s\"", fault.c_str(), t->botinfo);
    /* a default key goes only when a pair no longer fits, which takes the
     * key's old pair with it */
    bool full = fuzzConsole().find("Info string length exceeded\n") != std::string::npos;
    for (const char *k : {"name", "skin", "gender", "hand", "fov"})
        FUZZ_CHECK(full || infoValue(t->userinfo, k)[0], "userinfo lost its \"%s\": %s", k, t->userinfo);
    for (const char *k : {"module", "client", "guide", "ping", "team"})
        FUZZ_CHECK(full || infoValue(t->botinfo, k)[0], "botinfo lost its \"%s\": %s", k, t->botinfo);
    FUZZ_CHECK(path == t->profile, "profile path \"%s\"", t->profile);

    closeBotInfo();
    return 0;
}
