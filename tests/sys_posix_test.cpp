/*
 * sys_posix_test.cpp -- what the operating system layer does on POSIX
 * systems alone: a library loaded through a link, letter case in file
 * names, a dot in a directory of a searched name, directory permissions.
 * What every platform's layer does is in sys_test.cpp.
 */
#include "sys_fixture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

using SysPosixTest = SysDirTest;

/* Loaded through a link, a library goes by the link's name: the name the
 * engine loaded the proxy under is the one it loads the next module by. */
TEST_F(SysPosixTest, LibraryLoadedThroughALinkGoesByTheLinksName)
{
    ASSERT_FALSE(std::string(GAME_FILE).empty());
    const std::string target = path("lib/real_name.so");
    fs::create_directories(path("lib"));
    fs::copy_file(GAME_FILE, target);
    fs::create_symlink(target, path("lib/game.so"));
    sys_library_t linked = sys_loadLibrary(path("lib/game.so").c_str());
    ASSERT_NE(linked, nullptr);
    char name[64];
    EXPECT_GT(sys_libraryFileName(sys_getProcAddress(linked, "GetGameAPI"), name, sizeof name), 0);
    EXPECT_STREQ(name, "game.so");
    sys_freeLibrary(linked);
}

/* File names keep their letter case: a listing takes the extension as
 * written, and so does a search. */
TEST_F(SysPosixTest, ExtensionsMatchInTheirLetterCase)
{
    write("p/a.bot", "");
    write("p/c.BOT", "");
    EXPECT_EQ(listing("p", ".bot"), (std::set<std::string>{"a.bot"}));

    char out[256];
    EXPECT_EQ(sys_searchPath(path("p").c_str(), "c", ".bot", out, sizeof out), 0);
    EXPECT_GT(sys_searchPath(path("p").c_str(), "c", ".BOT", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), path("p/c.BOT"));
}

/* The extension is added when the last component of the name has none: a
 * dot in a directory of the name does not count (Windows counts any dot). */
TEST_F(SysPosixTest, SearchPathLooksAtTheLastComponentForAnExtension)
{
    write("two/v1.2/y.bot", "5");
    char out[256];
    EXPECT_GT(sys_searchPath(path("two").c_str(), "v1.2/y", ".bot", out, sizeof out), 0);
    EXPECT_EQ(std::string(out), path("two/v1.2/y.bot"));
}

/* Whether a directory can be written depends on who asks: the test asks
 * as itself, or as root from a child process that has become nobody (root
 * may write anywhere). */
int canWriteAsUser(const std::string &dir)
{
    if (geteuid() != 0)
        return sys_canWriteDirectory(dir.c_str());
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        _exit(sys_canWriteDirectory(dir.c_str()));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(SysPosixTest, DirectoryWithoutWritePermission)
{
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0); /* nobody may look inside */
    fs::create_directories(path("ro"));
    fs::create_directories(path("rw"));
    ASSERT_EQ(chmod(path("ro").c_str(), 0555), 0);
    ASSERT_EQ(chmod(path("rw").c_str(), 0777), 0);
    EXPECT_EQ(sys_isDirectory(path("ro").c_str()), 1);
    EXPECT_EQ(canWriteAsUser(path("ro")), 0);
    EXPECT_EQ(canWriteAsUser(path("rw")), 1);
    chmod(path("ro").c_str(), 0755);
}

} // namespace
