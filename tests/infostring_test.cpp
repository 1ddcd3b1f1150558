/*
 * infostring_test.cpp -- info strings, the bounded formatter, the token
 * parser and defaultExtension, driven directly on the proxy's routines.
 * The routines report through engine_import.dprintf, which records here.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "info.h"
#include "tables.h"

namespace {

// Console text gathers here because dprintf is a plain function pointer with no context argument.
// It grows across calls, so a single check for "" covers everything since the last clear.
std::string console;

void recordDprintf(const char *fmt, ...)
{
    char text[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    console += text;
}

class InfoStringTest : public ::testing::Test {
protected:
    // The whole import table as it stood before the test. TearDown puts it back, so later tests in
    // the same process do not report into this recorder.
    game_import_t saved{};
    // Zeroed, and the framework builds a new fixture for each test, so a test that does not fill
    // it starts from an empty info string.
    char s[MAX_INFO_STRING]{};

    void SetUp() override
    {
        // The copy must come before dprintf is replaced; otherwise TearDown would restore the
        // recorder instead of the engine's function.
        saved = engine_import;
        engine_import.dprintf = recordDprintf;
        console.clear();
    }
    void TearDown() override { engine_import = saved; }
};

TEST_F(InfoStringTest, SettingAKeyMovesItsPairToTheEnd)
{
    // A set takes the old pair out and appends the new one: "\name\x\skin\y" shrinks to "\skin\y",
    // then gains "\name\a". The order of pairs therefore follows the latest set, not the first.
    strcpy(s, "\\name\\x\\skin\\y");
    infoSetValue(s, "name", "a");
    EXPECT_STREQ(s, "\\skin\\y\\name\\a");
    infoSetValue(s, "new", "1");
    EXPECT_STREQ(s, "\\skin\\y\\name\\a\\new\\1");
    infoSetValue(s, "skin", "z");
    EXPECT_STREQ(s, "\\name\\a\\new\\1\\skin\\z");
    EXPECT_EQ(console, "");
}

TEST_F(InfoStringTest, EmptyValueRemovesTheKeyQuietly)
{
    strcpy(s, "\\name\\x\\skin\\y");
    infoSetValue(s, "name", "");
    EXPECT_STREQ(s, "\\skin\\y");
    infoSetValue(s, "absent", "");
    EXPECT_STREQ(s, "\\skin\\y");
    // Removing the last remaining pair leaves an empty string, with no stray backslash.
    infoSetValue(s, "skin", "");
    EXPECT_STREQ(s, "");
    EXPECT_EQ(console, "");
}

TEST_F(InfoStringTest, ForbiddenKeysAndValuesAreRefusedWithTheirMessage)
{
    // The longest accepted and the shortest refused length, used for keys and for values alike.
    const std::string k63(63, 'k'), k64(64, 'k');
    // An empty message marks a case that must be accepted. A semicolon is refused in a key but
    // allowed in a value, and the percent signs in the last case must come through as plain text
    // rather than act as a format.
    struct Case {
        std::string key, value, message;
    } cases[] = {
        {"a\\b", "v", "Can't use keys or values with a \\\n"},
        {"k", "a\\b", "Can't use keys or values with a \\\n"},
        {"a;b", "v", "Can't use keys or values with a semicolon\n"},
        {"a\"b", "v", "Can't use keys or values with a \"\n"},
        {"k", "a\"b", "Can't use keys or values with a \"\n"},
        {k64, "v", "Keys and values must be < 64 characters.\n"},
        {"k", k64, "Keys and values must be < 64 characters.\n"},
        /* the first failing check wins: backslash before semicolon and length */
        {"a;\\" + k64, "v", "Can't use keys or values with a \\\n"},
        /* accepted */
        {"k", "a;b", ""},
        {k63, k63, ""},
        {"%s%n", "%x%s", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value);
        // Starting from an old pair for "k" lets one setup serve both outcomes: a refusal must
        // leave it untouched, while an accepted "k" must replace its value.
        strcpy(s, "\\k\\old");
        console.clear();
        infoSetValue(s, c.key.c_str(), c.value.c_str());
        EXPECT_EQ(console, c.message);
        if (c.message.empty()) {
            EXPECT_STREQ(infoValue(s, c.key.c_str()), c.value.c_str());
        } else {
            EXPECT_STREQ(s, "\\k\\old") << "a refused set changes nothing";
        }
    }
}

TEST_F(InfoStringTest, TheLengthLimitDropsTheOldPairAndKeepsTheStringBounded)
{
    /* "\ab\old" and a filler pair: 500 characters once the old pair is gone */
    std::string filler = "\\f\\" + std::string(500 - 3, 'x');
    // The text starts at 7 + 500 = 507 characters. Taking out "\ab\old" leaves 500, and
    // "\ab\12345678" needs 1 + 2 + 1 + 8 = 12 more. The length is judged after the removal, so
    // unlike the refusals above, this failure does change the string.
    strcpy(s, ("\\ab\\old" + filler).c_str());
    infoSetValue(s, "ab", "12345678"); /* a pair of 12: 512 would not fit */
    EXPECT_EQ(console, "Info string length exceeded\n");
    EXPECT_STREQ(infoValue(s, "ab"), "") << "the earlier pair of the key is gone";
    EXPECT_EQ(strlen(s), 500u);

    /* one character less fits exactly: 511 characters and the terminator */
    console.clear();
    filler = "\\f\\" + std::string(499 - 3, 'x');
    strcpy(s, filler.c_str());
    infoSetValue(s, "ab", "12345678");
    EXPECT_EQ(console, "");
    EXPECT_EQ(strlen(s), 511u);
    EXPECT_STREQ(infoValue(s, "ab"), "12345678");
}

TEST_F(InfoStringTest, OnlyPrintableSevenBitCharactersAreStored)
{
    // The high bit is taken off first: 0xC1 becomes 0x41, 'A', and is kept, while 0xFF becomes
    // 0x7F and is dropped like the tab and the plain 0x7F. The literals are split because a hex
    // escape would swallow a following 'c', 'd' or 'e' as another digit.
    infoSetValue(s, "k", "a\tb\xC1" "c\xFF" "d\x7F" "e");
    EXPECT_STREQ(s, "\\k\\abAcde");
}

TEST_F(InfoStringTest, HighBytesThatReduceToSeparatorsCannotInjectPairs)
{
    /* the checks see the raw bytes; 0xDC, 0xA2 and 0xBB reduce to a backslash,
     * a double quote and a semicolon */
    infoSetValue(s, "name", "x\xDC" "skin\xDC" "evil");
    infoSetValue(s, "q", "a\xA2" "b");
    infoSetValue(s, "k\xBB" "e", "v;w");
    EXPECT_EQ(console, "");
    // Bytes that reduce to separators are left out altogether, so "x", "skin" and "evil" run
    // together into one value. The plain semicolon in "v;w" stays, as values may hold one.
    EXPECT_STREQ(s, "\\name\\xskinevil\\q\\ab\\ke\\v;w");
    EXPECT_STREQ(infoValue(s, "skin"), "");
}

TEST_F(InfoStringTest, LookupResultsAlternateBetweenTwoBuffers)
{
    strcpy(s, "\\a\\1\\b\\2\\c\\3");
    char *first = infoValue(s, "a");
    char *second = infoValue(s, "b");
    EXPECT_NE(first, second);
    EXPECT_STREQ(first, "1") << "two results can be compared without copying";
    char *third = infoValue(s, "c");
    EXPECT_EQ(third, first) << "the third result reuses the first buffer";
    EXPECT_STREQ(first, "3");
    EXPECT_STREQ(second, "2");

    char *absent = infoValue(s, "zz");
    EXPECT_STREQ(absent, "");
    EXPECT_NE(absent, first);
    EXPECT_NE(absent, second);
    EXPECT_EQ(infoValue(s, "yy"), absent) << "misses share one empty string";

    /* a last key with a backslash and nothing after it has an empty value */
    strcpy(s, "\\a\\1\\k\\");
    char *empty = infoValue(s, "k");
    EXPECT_STREQ(empty, "");
    // The text alone cannot tell an empty value from a missing key, but the pointer can: a found
    // value lies in one of the two buffers, a miss gives the shared empty string.
    EXPECT_NE(empty, absent);
}

TEST_F(InfoStringTest, ReadersAcceptAMissingLeadingBackslashButNotAMissingValueBackslash)
{
    strcpy(s, "a\\1\\b\\2");
    EXPECT_STREQ(infoValue(s, "a"), "1");
    EXPECT_STREQ(infoValue(s, "b"), "2");

    // A name with no backslash after it is not a pair, so lookup and removal both pass over it and
    // leave the text as it is.
    strcpy(s, "\\a\\1\\last");
    EXPECT_STREQ(infoValue(s, "last"), "");
    infoRemoveKey(s, "last");
    EXPECT_STREQ(s, "\\a\\1\\last");

    /* a value never matches as a key */
    strcpy(s, "\\a\\b\\c\\d");
    EXPECT_STREQ(infoValue(s, "b"), "");
    EXPECT_STREQ(infoValue(s, "c"), "d");
}

TEST_F(InfoStringTest, RemoveKeyTakesOnlyTheFirstMatchingPair)
{
    strcpy(s, "\\a\\1\\b\\2\\a\\3");
    infoRemoveKey(s, "a");
    EXPECT_STREQ(s, "\\b\\2\\a\\3");
    infoRemoveKey(s, "a");
    EXPECT_STREQ(s, "\\b\\2");
    // Compared as raw text, "b\2" would match the start of the stored pair; the backslash must
    // rule it out.
    infoRemoveKey(s, "b\\2");
    EXPECT_STREQ(s, "\\b\\2") << "a key holding a backslash removes nothing";

    strcpy(s, "a\\1\\b\\2");
    infoRemoveKey(s, "a");
    EXPECT_STREQ(s, "\\b\\2") << "a first pair without its backslash";
    strcpy(s, "\\a\\1\\b\\");
    infoRemoveKey(s, "b");
    EXPECT_STREQ(s, "\\a\\1");
}

TEST_F(InfoStringTest, ComSprintfCutsAndReportsAnOverflow)
{
    // The array is larger than the size passed in, so a write past that size would land on a '#'
    // and show at dest[8].
    char dest[32];
    memset(dest, '#', sizeof dest);
    Com_sprintf(dest, 8, "%s", "0123456789");
    EXPECT_EQ(console, "Com_sprintf: overflow of 10 in 8\n");
    EXPECT_STREQ(dest, "0123456");
    EXPECT_EQ(dest[8], '#') << "nothing written past the size";

    console.clear();
    // Ten characters and the terminator fill a size of 11 exactly, which is not an overflow.
    Com_sprintf(dest, 11, "%s%d", "012345678", 9);
    EXPECT_EQ(console, "");
    EXPECT_STREQ(dest, "0123456789");

    /* longer than the scratch area: the length is still reported, nothing overruns */
    console.clear();
    std::string huge(70000, 'h');
    Com_sprintf(dest, 16, "%s", huge.c_str());
    EXPECT_EQ(console, "Com_sprintf: overflow of 70000 in 16\n");
    EXPECT_EQ(std::string(dest), std::string(15, 'h'));
}

TEST_F(InfoStringTest, ParseTokenSkipsCommentsAndKeepsQuotedBlanks)
{
    const char *text = "  // a comment\n\"a b\"c";
    const char *cursor = text;
    EXPECT_STREQ(parseToken(&cursor), "a b");
    EXPECT_STREQ(parseToken(&cursor), "c");
    // At the end of the text the token is empty and the cursor becomes null.
    EXPECT_STREQ(parseToken(&cursor), "");
    EXPECT_EQ(cursor, nullptr);
    EXPECT_STREQ(parseToken(&cursor), "") << "a null cursor stays null";
    EXPECT_EQ(cursor, nullptr);

    /* "//" inside a word and a quote inside a word are ordinary text */
    cursor = "a//b c\"d //x\ne";
    EXPECT_STREQ(parseToken(&cursor), "a//b");
    // A quote opens a quoted token only at the token's start, and "//" opens a comment only there
    // too, so the "//x" after the blank is skipped up to the newline.
    EXPECT_STREQ(parseToken(&cursor), "c\"d");
    EXPECT_STREQ(parseToken(&cursor), "e");
    EXPECT_STREQ(parseToken(&cursor), "");
    EXPECT_EQ(cursor, nullptr);
}

TEST_F(InfoStringTest, ParseTokenTreatsHighBytesAsBlanksOutsideQuotes)
{
    // The first literal is split since 'b' would be read as a further hex digit; 'y' is no hex
    // digit and needs no split.
    const char *cursor = "a\xE9" "b \"x\xE9y\"";
    EXPECT_STREQ(parseToken(&cursor), "a");
    EXPECT_STREQ(parseToken(&cursor), "b");
    EXPECT_STREQ(parseToken(&cursor), "x\xE9y");
    EXPECT_STREQ(parseToken(&cursor), "");
    EXPECT_EQ(cursor, nullptr);
}

TEST_F(InfoStringTest, ParseTokenLimitsTokensTo127CharactersOutsideQuotes)
{
    const std::string w127(127, 'a'), w128(128, 'b'), w300(300, 'c');
    const std::string text = w128 + " next " + w127 + " " + w300 + "\tlast";
    const char *cursor = text.c_str();
    // An overlong word looks like the end of the text but leaves the cursor usable. A caller has
    // to test the cursor, not the token, to know when to stop.
    EXPECT_STREQ(parseToken(&cursor), "") << "a word of 128 gives an empty token";
    EXPECT_STREQ(parseToken(&cursor), "next") << "but is passed over";
    EXPECT_EQ(std::string(parseToken(&cursor)), w127);
    EXPECT_STREQ(parseToken(&cursor), "");
    EXPECT_STREQ(parseToken(&cursor), "last");
    EXPECT_STREQ(parseToken(&cursor), "");
}

TEST_F(InfoStringTest, ParseTokenKeeps128CharactersOfAQuotedToken)
{
    // Inside quotes the limit is 128, one more than for a bare word, and the excess is cut rather
    // than emptying the token. The 72 characters left over are still consumed up to the closing
    // quote.
    const std::string text = "\"" + std::string(200, 'q') + "\" after";
    const char *cursor = text.c_str();
    EXPECT_EQ(std::string(parseToken(&cursor)), std::string(128, 'q'));
    EXPECT_STREQ(cursor, " after") << "the cursor is left after the closing quote";
    EXPECT_STREQ(parseToken(&cursor), "after");

    /* a text ending inside the quotes: the cursor stays on the terminator */
    const char *open = "\"abc";
    cursor = open;
    EXPECT_STREQ(parseToken(&cursor), "abc");
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(*cursor, '\0');
    EXPECT_STREQ(parseToken(&cursor), "");
    // The unclosed token itself does not report the end; the following call does, when it finds
    // only the terminator.
    EXPECT_EQ(cursor, nullptr);

    cursor = "\"\" x";
    EXPECT_STREQ(parseToken(&cursor), "") << "an empty quoted token";
    ASSERT_NE(cursor, nullptr);
    EXPECT_STREQ(parseToken(&cursor), "x");
}

TEST_F(InfoStringTest, DefaultExtensionLooksAtTheLastComponentOnly)
{
    // A dot counts as an extension even with nothing after it ("bots/x.") or right after a slash
    // ("dir/.hidden"), but not as the path's very first character (".x"). Only '/' parts
    // components: in "a.b\c" the dot still counts, so nothing is added.
    struct Case {
        const char *path, *result;
    } cases[] = {
        {"bots/x", "bots/x.bot"},   {"bots/x.y", "bots/x.y"}, {"a.b/x", "a.b/x.bot"}, {".x", ".x.bot"},
        {"bots/x.", "bots/x."},     {"x", "x.bot"},           {"a\\b.c", "a\\b.c"},   {"a.b\\c", "a.b\\c"},
        {"dir/.hidden", "dir/.hidden"}, {"dir/", "dir/.bot"},
    };
    for (const Case &c : cases) {
        // The extension is appended in place, so the buffer needs room beyond the path itself.
        char path[64];
        strcpy(path, c.path);
        defaultExtension(path, ".bot");
        EXPECT_STREQ(path, c.result) << c.path;
    }
}

TEST_F(InfoStringTest, VectorScaleWorksInPlace)
{
    // Source and destination are the same array, so each component must be read before it is
    // overwritten.
    vec3_t v = {1.5f, -2.0f, 0.25f};
    vectorScale(v, 2.0f, v);
    EXPECT_FLOAT_EQ(v[0], 3.0f);
    EXPECT_FLOAT_EQ(v[1], -4.0f);
    EXPECT_FLOAT_EQ(v[2], 0.5f);
}

TEST_F(InfoStringTest, NullTextsFromACallerCountAsEmpty)
{
    strcpy(s, "\\a\\1");
    infoSetValue(s, "a", nullptr);
    EXPECT_STREQ(s, "");
    // A null key is stored as an empty one, giving "\\v" with two backslashes. Lookups by "" and
    // by null both find that pair, and removal by null takes it out again.
    infoSetValue(s, nullptr, "v");
    EXPECT_STREQ(infoValue(s, ""), "v");
    EXPECT_STREQ(infoValue(nullptr, "a"), "");
    EXPECT_STREQ(infoValue(s, nullptr), "v");
    infoRemoveKey(s, nullptr);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(console, "");
}

} // namespace
