/*
 * fuzz_command.cpp -- fakeClientCommand's splitting of a command line.
 *
 * The input is the command line.  The game's ClientCommand is a stub that
 * reads the line through the proxy's argument services, as a game does:
 * at most 80 words, each shorter than 128 characters, the rest of the line
 * shorter than 1024 and taken from the line itself; words past the count
 * read as empty.  A line without any word never reaches the game and
 * leaves the override off.
 */
#include <cstdlib>
#include <cstring>

#include "fuzz_engine.h"
#include "args.h"
#include "bots.h"
#include "tables.h"

namespace {

const char *line_text;
int game_calls;

void stubClientCommand(edict_t *)
{
    game_calls++;
    FUZZ_CHECK(fake_active, "the game reads the engine's words, not the line's");
    int argc = proxy_argc();
    FUZZ_CHECK(argc >= 1 && argc <= 80, "argc %d", argc);
    for (int i = 0; i < argc; i++) {
        const char *w = proxy_argv(i);
        FUZZ_CHECK(w && strnlen(w, 200) < 128, "argv(%d) of %zu characters", i, w ? strnlen(w, 200) : 0);
        if (i > 0)
            FUZZ_CHECK(w[0], "argv(%d) empty before argc %d", i, argc);
    }
    for (int n : {-1, argc, argc + 1, 80, 1000, -2147483647 - 1})
        FUZZ_CHECK(proxy_argv(n) && proxy_argv(n)[0] == 0, "argv(%d) past the words is not empty", n);
    const char *args = proxy_args();
    size_t alen = strnlen(args, 2000);
    FUZZ_CHECK(alen < 1024, "args of %zu characters", alen);
    FUZZ_CHECK(alen == 0 || memmem(line_text, strlen(line_text), args, alen) != nullptr,
               "args are not a part of the line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzEngineStart();
    game_export_saved.ClientCommand = stubClientCommand;

    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = 0;
    line_text = text;
    game_calls = 0;

    fakeClientCommand(nullptr, text);
    FUZZ_CHECK(game_calls <= 1, "the game ran %d commands", game_calls);
    if (game_calls == 0)
        FUZZ_CHECK(!fake_active, "no word, but the override is left on");

    /* a null line is no line */
    game_calls = 0;
    fakeClientCommand(nullptr, nullptr);
    FUZZ_CHECK(game_calls == 0 && !fake_active, "a null line reached the game");

    free(text);
    return 0;
}
