/*
 * sys_posix_test.cpp -- the operating system layer on POSIX: directory
 * search and listing, libraries and their file names (profile files, the
 * same on every platform, in sys_profile_test.cpp).
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sys_fixture.h"

namespace fs = std::filesystem;

namespace {

using SysTest = SysDirTest;

/* ---- searching and listing ---- */

TEST_F(SysTest, SearchPathTriesEachDirectoryInOrder)
{
    write("one/bob.bot", "1");
    write("two/bob.bot", "2");
    write("two/ann.bot", "3");
    write("two/v1.2/x", "4");
    fs::create_directories(path("one/dir.bot"));
    char out[128];
    std::string list = path("none") + ";" + path("one") + ";" + path("two");

    EXPECT_EQ(sys_searchPath(list.c_str(), "bob", ".bot", out, sizeof out), (int)path("one/bob.bot").size());
    EXPECT_EQ(std::string(out), path("one/bob.bot"));
    EXPECT_GT(sys_searchPath(list.c_str(), "ann", ".bot", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), path("two/ann.bot"));
    /* the extension only when the name has none */
    EXPECT_GT(sys_searchPath(list.c_str(), "bob.bot", ".bot", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), path("one/bob.bot"));
    EXPECT_EQ(sys_searchPath(list.c_str(), "bob.txt", ".bot", out, sizeof out), 0);
    /* a dot in a directory of the name does not count */
    write("two/v1.2/y.bot", "5");
    EXPECT_GT(sys_searchPath(list.c_str(), "v1.2/y", ".bot", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), path("two/v1.2/y.bot"));
    /* directories are not files */
    EXPECT_EQ(sys_searchPath(list.c_str(), "dir", ".bot", out, sizeof out), 0);
    EXPECT_EQ(sys_searchPath(list.c_str(), "nobody", ".bot", out, sizeof out), 0);
    EXPECT_EQ(out[0], 0);
    /* a path that does not fit is not found */
    int need = (int)path("one/bob.bot").size();
    EXPECT_EQ(sys_searchPath(list.c_str(), "bob", ".bot", out, need), 0);
    EXPECT_EQ(sys_searchPath(list.c_str(), "bob", ".bot", out, need + 1), need);
}

TEST_F(SysTest, FindListsRegularFilesWithTheExtension)
{
    write("p/a.bot", "");
    write("p/b.bot", "");
    write("p/c.BOT", "");
    write("p/d.bot.txt", "");
    write("p/" + std::string(40, 'l') + ".bot", "");
    fs::create_directories(path("p/e.bot"));
    std::set<std::string> names;
    char name[32];
    sys_find_t f = sys_findFirst(path("p").c_str(), ".bot", name, sizeof name);
    ASSERT_NE(f, nullptr);
    do
        names.insert(name);
    while (sys_findNext(f, name, sizeof name));
    sys_findClose(f);
    /* a name that does not fit is skipped rather than cut */
    EXPECT_EQ(names, (std::set<std::string>{"a.bot", "b.bot"}));

    EXPECT_EQ(sys_findFirst(path("none").c_str(), ".bot", name, sizeof name), nullptr);
    fs::create_directories(path("empty"));
    EXPECT_EQ(sys_findFirst(path("empty").c_str(), ".bot", name, sizeof name), nullptr);
}

TEST_F(SysTest, CreateDirectoryAndFileTime)
{
    sys_createDirectory(path("made").c_str());
    EXPECT_TRUE(fs::is_directory(path("made")));
    sys_createDirectory(path("made").c_str()); /* exists: no error */
    sys_createDirectory(path("no/such/parent").c_str());
    EXPECT_FALSE(fs::exists(path("no")));

    write("t.txt", "x");
    long long t = -1;
    EXPECT_TRUE(sys_fileTime(path("t.txt").c_str(), &t));
    struct stat st;
    ASSERT_EQ(stat(path("t.txt").c_str(), &st), 0);
    EXPECT_EQ(t, (long long)st.st_mtime);
    EXPECT_FALSE(sys_fileTime(path("none.txt").c_str(), &t));
    EXPECT_EQ(t, 0);
}

/* ---- libraries ---- */

TEST_F(SysTest, LibrariesAndTheirFileNames)
{
    EXPECT_STREQ(sys_libSuffix(), ".so");
    char name[64];
    /* the test program itself is no shared library */
    EXPECT_EQ(sys_libraryFileName(reinterpret_cast<const void *>(&sys_libSuffix), name, sizeof name), 0);

#ifdef GAME_FILE
    std::string copy = path("lib/some_game.so");
    fs::create_directories(path("lib"));
    fs::copy_file(GAME_FILE, copy);
    sys_library_t lib = sys_loadLibrary(copy.c_str());
    ASSERT_NE(lib, nullptr);
    void *entry = sys_getProcAddress(lib, "GetGameAPI");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(sys_getProcAddress(lib, "NoSuchEntry"), nullptr);
    EXPECT_EQ(sys_libraryFileName(entry, name, sizeof name), (int)strlen("some_game.so"));
    EXPECT_STREQ(name, "some_game.so");
    EXPECT_EQ(sys_libraryFileName(entry, name, 5), 0) << "a name that does not fit";
    /* loading again gives the same library */
    sys_library_t again = sys_loadLibrary(copy.c_str());
    EXPECT_EQ(again, lib);
    sys_freeLibrary(again);
    sys_freeLibrary(lib);

    /* loaded through a link, a library goes by the link's name */
    std::string target = path("lib/real_name.so");
    fs::copy_file(GAME_FILE, target);
    fs::create_symlink(target, path("lib/game.so"));
    sys_library_t linked = sys_loadLibrary(path("lib/game.so").c_str());
    ASSERT_NE(linked, nullptr);
    EXPECT_GT(sys_libraryFileName(sys_getProcAddress(linked, "GetGameAPI"), name, sizeof name), 0);
    EXPECT_STREQ(name, "game.so");
    sys_freeLibrary(linked);
#endif
    EXPECT_EQ(sys_loadLibrary(path("none.so").c_str()), nullptr);
    EXPECT_EQ(sys_loadLibrary(""), nullptr);
    sys_freeLibrary(nullptr);
}

} // namespace
