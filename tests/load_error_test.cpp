/*
 * load_error_test.cpp -- a bot module that is found but does not load: the
 * console says where it lies and the system's reason, not that it is
 * missing; a missing one is still told where it was looked for.
 */
#include "botrec.h"

using LoadErrorTest = BotTest;

struct LoadCase {
    const char *label;
    const char *module; /* built test module installed as bots/bad; null: none */
    const char *text;   /* else: a file of this text installed in its place */
    const char *reason; /* in the system's reason (lower case); null: none found */
};

/* a case shows as its label in the test's messages */
inline void PrintTo(const LoadCase &c, std::ostream *os) {
    *os << c.label;
}

class LoadFailureTest : public BotTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadFailureTest, TheConsoleSaysWhy) {
    const LoadCase &tc = GetParam();
    if (tc.module)
        installBotModule("bad", testModule(tc.module));
    else if (tc.text)
        writeFile("baseq2/bots/bad/pawnmod" LIB_SUFFIX, tc.text);
    else
        mkdir((base() + "/baseq2/bots/bad").c_str(), 0755); /* the directory, no library */
    start({"+set", "maxclients", "4"});
    clearConsole();
    ASSERT_EQ(addBot("bad"), 1);
    frames(FIRST_BOT_FRAMES + 2);
    std::string text = console();

    EXPECT_EQ(numbots, 0) << text;
    EXPECT_FALSE(botslots[1].inuse);
    EXPECT_NE(text.find("BotConnect: can't load \"bots/bad/pawnmod" LIB_SUFFIX "\"\n"), std::string::npos) << text;
    /* the search is told only when it found nothing */
    EXPECT_EQ(text.find("BotConnect: looked in ") != std::string::npos, !tc.reason) << text;
    if (!tc.reason)
        return;
    /* the next line names the file found and the system's reason */
    std::string found = "BotConnect: " + modulePath("bad") + ": ";
    size_t at = text.find(found);
    ASSERT_NE(at, std::string::npos) << text;
    std::string line = text.substr(at + found.size(), text.find('\n', at) - at - found.size());
    std::string lower;
    for (char c : line)
        lower += (char)tolower((unsigned char)c);
    EXPECT_NE(lower.find(tc.reason), std::string::npos) << line;
}

/* Windows says what went wrong and its code, not the function: 126 is a
 * library (the one tm_badlink imports from) that is not found, 193 a file
 * that is no library */
#if defined(_WIN32)
#define MISSING_FUNCTION "(error 126)"
#define NOT_A_LIBRARY "(error 193)"
#else
#define MISSING_FUNCTION "undefined symbol: sorvexabsentfunction"
#define NOT_A_LIBRARY "invalid elf header"
#endif

/* text longer than a library's headers, so that the loader reads them */
#define NOT_A_LIBRARY_TEXT                                                                                             \
    "This file lies where a bot module belongs, but it is text and no library: the system reads its headers and "    \
    "refuses it.\n"

INSTANTIATE_TEST_SUITE_P(
    Loads, LoadFailureTest,
    ::testing::Values(LoadCase{"undefinedFunction", "tm_badlink", nullptr, MISSING_FUNCTION},
                      LoadCase{"notALibrary", nullptr, NOT_A_LIBRARY_TEXT, NOT_A_LIBRARY},
                      LoadCase{"missing", nullptr, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<LoadCase> &info) { return info.param.label; });
