/*
 * sys_test.cpp -- what sys/sys.h promises, checked against the layer of
 * whatever platform the tests are built for: libraries, their names and
 * paths, directories, search lists, listings and file times.  Profile
 * files are in sys_profile_test.cpp; what one platform alone does is in
 * sys_posix_test.cpp and win32_test.cpp.
 */
#include "sys_fixture.h"

#include <utime.h>

#include <filesystem>
#include <set>
#include <string>

#include "fixture.h"

namespace fs = std::filesystem;

namespace {

class SysTest : public SysDirTest {
  protected:
    /* a copy of a built library in lib/ below the test's directory, loaded;
     * null when it cannot be (the test has failed then) */
    sys_library_t loadCopy(const std::string &built, const std::string &name)
    {
        EXPECT_FALSE(built.empty()) << name << ": not built";
        if (built.empty() || !copyFile(built, path("lib/" + name)))
            return nullptr;
        sys_library_t lib = sys_loadLibrary(path("lib/" + name).c_str());
        EXPECT_NE(lib, nullptr) << name;
        return lib;
    }
};

/* ---- libraries ---- */

TEST_F(SysTest, LibrariesLoadOnceAndGiveTheirExports)
{
    EXPECT_STREQ(sys_libSuffix(), LIB_SUFFIX);
    const std::string name = std::string("some_module") + LIB_SUFFIX;
    sys_library_t lib = loadCopy(pawnmodFile(), name);
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(sys_getProcAddress(lib, "GetBotAPI"), nullptr);
    EXPECT_EQ(sys_getProcAddress(lib, "NoSuchEntry"), nullptr);
    EXPECT_EQ(sys_getProcAddress(lib, nullptr), nullptr);
    EXPECT_EQ(sys_getProcAddress(nullptr, "GetBotAPI"), nullptr);

    /* loading again gives the same library with one more reference: after
     * one release it is still there */
    EXPECT_EQ(sys_loadLibrary(path("lib/" + name).c_str()), lib);
    sys_freeLibrary(lib);
    void *entry = sys_getProcAddress(lib, "GetBotAPI");
    ASSERT_NE(entry, nullptr);
    char out[64];
    EXPECT_EQ(sys_libraryFileName(entry, out, sizeof out), (int)name.size());
    sys_freeLibrary(lib);

    /* what does not load */
    write(std::string("bad") + LIB_SUFFIX, "not a library");
    for (const std::string &bad : {path("none" LIB_SUFFIX), path("bad" LIB_SUFFIX), path("lib"), std::string()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(sys_loadLibrary(bad.c_str()), nullptr);
    }
    EXPECT_EQ(sys_loadLibrary(nullptr), nullptr);
    sys_freeLibrary(nullptr);
}

/* The file name and the full path of the library that holds an address;
 * the program itself is no library. */
TEST_F(SysTest, LibraryFileNameAndPath)
{
    const std::string name = std::string("some_module") + LIB_SUFFIX;
    sys_library_t lib = loadCopy(pawnmodFile(), name);
    ASSERT_NE(lib, nullptr);
    const void *entry = sys_getProcAddress(lib, "GetBotAPI");
    ASSERT_NE(entry, nullptr);

    char out[1024];
    EXPECT_EQ(sys_libraryFileName(entry, out, sizeof out), (int)name.size());
    EXPECT_EQ(std::string(out), name);
    EXPECT_EQ(sys_libraryFileName(entry, out, (int)name.size()), 0) << "a name that does not fit";
    EXPECT_EQ(out[0], 0);

    int n = sys_libraryPath(entry, out, sizeof out);
    const std::string full = out;
    EXPECT_EQ(n, (int)full.size());
    EXPECT_EQ(full.find('\\'), std::string::npos) << full;
    ASSERT_GT(full.size(), name.size());
    EXPECT_EQ(full.substr(full.size() - name.size() - 1), "/" + name);
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(full, path("lib/" + name), ec)) << full << " " << ec.message();
    EXPECT_EQ(sys_libraryPath(entry, out, n), 0) << "a path that does not fit";
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(sys_libraryPath(entry, out, n + 1), n);

    const void *inProgram = reinterpret_cast<const void *>(&sys_libSuffix);
    EXPECT_EQ(sys_libraryFileName(inProgram, out, sizeof out), 0);
    EXPECT_EQ(sys_libraryPath(inProgram, out, sizeof out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(sys_libraryFileName(entry, nullptr, 64), 0);
    EXPECT_EQ(sys_libraryPath(entry, nullptr, 64), 0);
    sys_freeLibrary(lib);
}

TEST_F(SysTest, SameLibraryTellsLibrariesApart)
{
    sys_library_t bot = loadCopy(pawnmodFile(), std::string("bot") + LIB_SUFFIX);
    sys_library_t game = loadCopy(gameFile(), std::string("game") + LIB_SUFFIX);
    ASSERT_NE(bot, nullptr);
    ASSERT_NE(game, nullptr);
    const char *botEntry = static_cast<const char *>(sys_getProcAddress(bot, "GetBotAPI"));
    const char *gameEntry = static_cast<const char *>(sys_getProcAddress(game, "GetGameAPI"));
    ASSERT_NE(botEntry, nullptr);
    ASSERT_NE(gameEntry, nullptr);
    const void *program = reinterpret_cast<const void *>(&sys_libSuffix);
    const void *program2 = reinterpret_cast<const void *>(&sys_sameLibrary);

    struct Case {
        const char *what;
        const void *a, *b;
        int same;
    } cases[] = {
        {"one address", botEntry, botEntry, 1},
        {"two addresses of one library", botEntry, botEntry + 1, 1},
        {"two libraries", botEntry, gameEntry, 0},
        {"the program and a library", program, gameEntry, 0},
        {"the program twice", program, program2, 1},
        {"no address", nullptr, botEntry, 0},
        {"no address either", botEntry, nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sys_sameLibrary(c.a, c.b), c.same) << c.what;
    sys_freeLibrary(bot);
    sys_freeLibrary(game);
}

/* ---- directories and files ---- */

TEST_F(SysTest, DirectoriesAndWhetherTheyCanBeWritten)
{
    write("file", "x");
    fs::create_directories(path("sub"));
    struct Case {
        std::string path;
        int directory, writable;
    } cases[] = {
        {dir, 1, 1},
        {path("sub"), 1, 1},
        {path("file"), 0, 0},
        {path("missing"), 0, 0},
        {path("file/below"), 0, 0},
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(sys_isDirectory(c.path.c_str()), c.directory);
        EXPECT_EQ(sys_canWriteDirectory(c.path.c_str()), c.writable);
    }
    EXPECT_EQ(sys_isDirectory(nullptr), 0);
    EXPECT_EQ(sys_canWriteDirectory(nullptr), 0);
    /* the test leaves nothing behind in a directory it writes to */
    EXPECT_TRUE(fs::is_empty(path("sub")));
}

TEST_F(SysTest, CreateDirectory)
{
    sys_createDirectory(path("made").c_str());
    EXPECT_TRUE(fs::is_directory(path("made")));
    sys_createDirectory(path("made").c_str()); /* exists: no error */
    EXPECT_TRUE(fs::is_directory(path("made")));
    sys_createDirectory(path("no/such/parent").c_str());
    EXPECT_FALSE(fs::exists(path("no")));
    sys_createDirectory("");
    sys_createDirectory(nullptr);
}

TEST_F(SysTest, FileTimeIsSecondsSinceTheEpoch)
{
    write("t.bot", "x");
    struct utimbuf times = {1000000000, 1000000000};
    ASSERT_EQ(utime(path("t.bot").c_str(), &times), 0);
    long long mtime = -1;
    EXPECT_EQ(sys_fileTime(path("t.bot").c_str(), &mtime), 1);
    EXPECT_EQ(mtime, 1000000000LL);
    EXPECT_EQ(sys_fileTime(path("t.bot").c_str(), nullptr), 1);

    mtime = -1;
    EXPECT_EQ(sys_fileTime(path("none.bot").c_str(), &mtime), 0);
    EXPECT_EQ(mtime, 0);
    mtime = -1;
    EXPECT_EQ(sys_fileTime(nullptr, &mtime), 0);
    EXPECT_EQ(mtime, 0);
}

/* ---- search lists ---- */

TEST_F(SysTest, SearchPathTakesTheFirstDirectoryThatHoldsTheFile)
{
    write("one/bob.bot", "1");
    write("two/bob.bot", "2");
    write("two/ann.bot", "3");
    write("two/dir.bot", "4");
    write("two/plain", "5");
    write("two/sub/deep.bot", "6");
    fs::create_directories(path("one/dir.bot"));  /* a directory of the name is no file */
    fs::create_directories(path("two/only.bot")); /* nor where there is nothing else */
    /* empty entries name no directory; a missing directory holds nothing */
    const std::string list = ";" + path("none") + ";;" + path("one") + ";" + path("two") + ";";
    struct Case {
        const char *name, *ext, *found; /* found: relative to dir, null for none */
    } cases[] = {
        {"bob", ".bot", "one/bob.bot"},
        {"ann", ".bot", "two/ann.bot"},
        {"bob.bot", ".bot", "one/bob.bot"}, /* the extension only when the name has none */
        {"bob.txt", ".bot", nullptr},
        {"dir", ".bot", "two/dir.bot"},
        {"only", ".bot", nullptr},
        {"plain", "", "two/plain"},
        {"plain", nullptr, "two/plain"},
        {"plain", ".bot", nullptr},
        {"sub/deep", ".bot", "two/sub/deep.bot"},
        {"missing", ".bot", nullptr},
        {"", ".bot", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + (c.ext ? c.ext : "(null)"));
        char out[256];
        int n = sys_searchPath(list.c_str(), c.name, c.ext, out, sizeof out);
        if (!c.found) {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(out[0], 0);
            continue;
        }
        EXPECT_EQ(std::string(out), path(c.found));
        EXPECT_EQ(n, (int)strlen(out));
    }

    /* a path that does not fit is not found */
    char out[256];
    int need = (int)path("one/bob.bot").size();
    EXPECT_EQ(sys_searchPath(list.c_str(), "bob", ".bot", out, need), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(sys_searchPath(list.c_str(), "bob", ".bot", out, need + 1), need);
    EXPECT_EQ(std::string(out), path("one/bob.bot"));
    /* nothing to search */
    EXPECT_EQ(sys_searchPath(nullptr, "bob", ".bot", out, sizeof out), 0);
    EXPECT_EQ(sys_searchPath("", "bob", ".bot", out, sizeof out), 0);
    EXPECT_EQ(sys_searchPath(";;", "bob", ".bot", out, sizeof out), 0);
    EXPECT_EQ(sys_searchPath(list.c_str(), nullptr, ".bot", out, sizeof out), 0);
    EXPECT_EQ(sys_searchPath(list.c_str(), "bob", ".bot", nullptr, 64), 0);
}

/* ---- listings ---- */

TEST_F(SysTest, ListingGivesTheFilesOfTheExtensionOnce)
{
    for (const char *f : {"a.bot", "b.bot", "c.txt", "d.bott", "e.bot.txt", "long-profile-name.bot"})
        write(std::string("bots/") + f, "x");
    fs::create_directories(path("bots/f.bot"));
    /* a name that does not fit the buffer is left out, not cut */
    EXPECT_EQ(listing("bots", ".bot", 16), (std::set<std::string>{"a.bot", "b.bot"}));

    char name[16];
    fs::create_directories(path("empty"));
    for (const std::string &d : {path("empty"), path("missing"), path("bots/a.bot")}) {
        SCOPED_TRACE(d);
        name[0] = 'x';
        EXPECT_EQ(sys_findFirst(d.c_str(), ".bot", name, sizeof name), nullptr);
        EXPECT_EQ(name[0], 0);
    }
    EXPECT_EQ(sys_findFirst(nullptr, ".bot", name, sizeof name), nullptr);
    EXPECT_EQ(sys_findNext(nullptr, name, sizeof name), 0);
    sys_findClose(nullptr);
}

} // namespace
