/*
 * fuzz_info.cpp -- info strings under random sequences of operations.
 *
 * Input: a mode byte, then operations.  Mode even: the string starts empty
 * and after every operation it must keep every rule of an info string
 * (tests/info_check.h, infoStringFault); a set of a clean key and value that
 * prints nothing must read back, a refused set must leave the string as it
 * was, a remove must leave the key absent.  Mode odd: the string starts as
 * arbitrary text from the input; the readers and writers must stay within
 * its 512 bytes and never make it longer than 511 characters.
 *
 * Each operation: a byte (operation), a length byte and the key, a length
 * byte and the value.  The string lives in a heap block of exactly 512
 * bytes, so a write past it is caught by the address sanitizer.
 */
#include <cstdlib>
#include <cstring>

#include "fuzz_engine.h"
#include "info.h"

namespace {

bool clean(const std::string &s, bool key)
{
    for (unsigned char c : s)
        if (c < 32 || c > 126 || c == '\\' || c == '"' || (key && c == ';'))
            return false;
    return s.size() <= 63;
}

std::string lastPair(const char *s)
{
    const char *p = strrchr(s, '\\');
    if (!p)
        return "";
    const char *k = p - 1;
    while (k >= s && *k != '\\')
        k--;
    return std::string(k + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzEngineStart();
    FuzzInput in{data, size, 0};
    bool strict = (in.byte() & 1) == 0;

    char *s = static_cast<char *>(malloc(MAX_INFO_STRING));
    memset(s, 0, MAX_INFO_STRING);
    if (!strict) {
        std::string start = in.text(in.byte() * 2u + in.byte() % 2u);
        memcpy(s, start.data(), start.size());
    }

    int steps = 0;
    while (in.more() && steps++ < 400) {
        int op = in.byte() % 4;
        std::string key = in.text(in.byte() % 80);
        std::string value = in.text(in.byte() % 80);
        std::string before = s;
        fuzzConsole().clear();

        switch (op) {
        case 0:
        case 1:
            infoSetValue(s, key.c_str(), value.c_str());
            break;
        case 2:
            infoRemoveKey(s, key.c_str());
            break;
        case 3: {
            const char *a = infoValue(s, key.c_str());
            const char *b = infoValue(s, value.c_str());
            FUZZ_CHECK(a && b && strlen(a) < MAX_INFO_STRING && strlen(b) < MAX_INFO_STRING, "infoValue result");
            break;
        }
        }

        FUZZ_CHECK(strnlen(s, MAX_INFO_STRING) < MAX_INFO_STRING, "info string not terminated within 512 bytes");
        if (!strict)
            continue;

        std::string fault = infoStringFault(s);
        FUZZ_CHECK(fault.empty(), "after op %d key \"%s\" value \"%s\" on \"%s\": %s in \"%s\"", op, key.c_str(),
                   value.c_str(), before.c_str(), fault.c_str(), s);

        const std::string &printed = fuzzConsole();
        if (op <= 1) {
            bool refused = printed.find("Can't use") != std::string::npos ||
                           printed.find("must be < 64") != std::string::npos;
            if (refused)
                FUZZ_CHECK(before == s, "a refused set changed the string");
            if (printed.find("length exceeded") != std::string::npos && clean(key, true))
                FUZZ_CHECK(infoValue(s, key.c_str())[0] == 0, "a set that did not fit kept the old pair");
            if (printed.empty() && clean(key, true) && clean(value, false)) {
                const char *got = infoValue(s, key.c_str());
                FUZZ_CHECK(value == got, "set \"%s\" to \"%s\" reads back \"%s\"", key.c_str(), value.c_str(), got);
                if (!value.empty())
                    FUZZ_CHECK(lastPair(s) == key + "\\" + value, "the pair set last is not at the end: %s", s);
            }
        } else if (op == 2 && key.find('\\') == std::string::npos) {
            FUZZ_CHECK(infoValue(s, key.c_str())[0] == 0, "removed key \"%s\" still there: %s", key.c_str(), s);
        }
    }
    free(s);
    return 0;
}
