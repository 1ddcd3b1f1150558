/*
 * fuzz_token.cpp -- parseToken over arbitrary text.
 *
 * The input is the text (in a heap block of exactly its length and the
 * terminator).  parseToken is called until it sets the cursor to null:
 * the cursor only moves forward and stays within the text, every token has
 * at most 128 characters and is found in the stretch of text the call
 * passed over, and the end of the text gives an empty token.
 */
#include <cstdlib>
#include <cstring>

#include "fuzz_engine.h"
#include "info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzEngineStart();
    char *text = static_cast<char *>(malloc(size + 1));
    memcpy(text, data, size);
    text[size] = 0;
    size_t len = strlen(text);

    const char *cursor = text;
    size_t calls = 0;
    while (cursor) {
        FUZZ_CHECK(++calls <= len + 2, "parseToken does not come to an end");
        const char *before = cursor;
        const char *token = parseToken(&cursor);
        FUZZ_CHECK(token != nullptr, "null token");
        size_t tlen = strnlen(token, 200);
        FUZZ_CHECK(tlen <= 128, "token of %zu characters", tlen);
        if (!cursor) {
            FUZZ_CHECK(tlen == 0, "a token together with the end of the text");
            break;
        }
        FUZZ_CHECK(cursor > before, "the cursor did not move forward");
        FUZZ_CHECK(cursor <= text + len, "the cursor left the text");
        if (tlen)
            FUZZ_CHECK(memmem(before, (size_t)(cursor - before), token, tlen) != nullptr,
                       "the token \"%s\" is not in the text passed over", token);
    }
    /* a null cursor stays null and gives an empty token */
    FUZZ_CHECK(parseToken(&cursor)[0] == 0 && cursor == nullptr, "parseToken after the end");
    free(text);
    return 0;
}
