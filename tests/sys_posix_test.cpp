/*
 * sys_posix_test.cpp -- the operating system layer on POSIX: profile (ini)
 * files, directory search and listing, libraries and their file names.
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

#include "sys.h"

namespace fs = std::filesystem;

namespace {

class SysTest : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override
    {
        char tmpl[] = "/tmp/sorvex-sys-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string path(const std::string &name) { return dir + "/" + name; }
    void write(const std::string &name, const std::string &text)
    {
        fs::create_directories(fs::path(path(name)).parent_path());
        std::ofstream out(path(name), std::ios::binary);
        out << text;
    }
    std::string read(const std::string &name)
    {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string get(const std::string &file, const char *section, const char *key, const char *def = "",
                    int size = 256)
    {
        std::vector<char> buf((size_t)size + 8, '#');
        int n = sys_getProfileString(path(file).c_str(), section, key, def, buf.data(), size);
        std::string s(buf.data());
        EXPECT_EQ(n, (int)s.size());
        return s;
    }
    std::vector<std::string> keys(const std::string &file, const char *section, int size = 256, int *len = nullptr)
    {
        std::vector<char> buf((size_t)size + 8, '#');
        int n = sys_getProfileString(path(file).c_str(), section, nullptr, "", buf.data(), size);
        if (len)
            *len = n;
        std::vector<std::string> out;
        int used = 0;
        for (const char *p = buf.data(); *p; p += strlen(p) + 1) {
            out.push_back(p);
            used += (int)strlen(p) + 1;
        }
        EXPECT_EQ(n, used);
        EXPECT_LT(used, size) << "the final terminator fits";
        EXPECT_EQ(buf[(size_t)used], 0);
        EXPECT_EQ(buf[(size_t)size], '#') << "nothing written past the buffer";
        return out;
    }
};

/* Files written elsewhere: LF or CR LF, comments, blanks, letter case. */
TEST_F(SysTest, ProfileReadsLfAndCrLfFiles)
{
    const char *texts[] = {
        "; a profile\n[UserInfo]\nname = Bob \nskin=male/grunt\n// note=1\n\n[botinfo]\nping=100\nname=other",
        "; a profile\r\n[UserInfo]\r\nname = Bob \r\nskin=male/grunt\r\n// note=1\r\n\r\n[botinfo]\r\nping=100\r\n"
        "name=other\r\n",
    };
    for (const char *t : texts) {
        write("p.bot", t);
        EXPECT_EQ(get("p.bot", "userinfo", "name"), "Bob");
        EXPECT_EQ(get("p.bot", "USERINFO", "SKIN"), "male/grunt");
        EXPECT_EQ(get("p.bot", "userinfo", "note", "none"), "none") << "comment lines hold no keys";
        EXPECT_EQ(get("p.bot", "botinfo", "name"), "other");
        EXPECT_EQ(get("p.bot", "botinfo", "ping"), "100");
        EXPECT_EQ(get("p.bot", "botinfo", "skin", "def"), "def") << "keys belong to their section";
        EXPECT_EQ(get("p.bot", "nosuch", "name", "def"), "def");
        EXPECT_EQ(keys("p.bot", "userinfo"), (std::vector<std::string>{"name", "skin"}));
        EXPECT_EQ(keys("p.bot", "nosuch"), std::vector<std::string>{});
    }
    EXPECT_EQ(get("missing.bot", "userinfo", "name", "dflt"), "dflt");
    EXPECT_EQ(keys("missing.bot", "userinfo"), std::vector<std::string>{});
}

TEST_F(SysTest, ProfileResultsAreCutToTheBuffer)
{
    write("p.bot", "[s]\nalpha=0123456789\nbeta=1\ngamma=2\n");
    EXPECT_EQ(get("p.bot", "s", "alpha", "", 5), "0123");
    EXPECT_EQ(get("p.bot", "s", "none", "defaultvalue", 4), "def");
    /* the key list keeps whole names only */
    EXPECT_EQ(keys("p.bot", "s", 12), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(keys("p.bot", "s", 11), (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(keys("p.bot", "s", 1), std::vector<std::string>{});
    char one[1] = {'x'};
    EXPECT_EQ(sys_getProfileString(path("p.bot").c_str(), "s", "alpha", "", one, 1), 0);
    EXPECT_EQ(one[0], 0);
}

/* Writing: CR LF lines, a missing section at the end after a blank line,
 * an existing key replaced where it stands, a new key at the end of its
 * section. */
TEST_F(SysTest, ProfileWriting)
{
    ASSERT_TRUE(sys_writeProfileString(path("new.bot").c_str(), "userinfo", "name", "Bob"));
    EXPECT_EQ(read("new.bot"), "[userinfo]\r\nname=Bob\r\n");

    write("p.bot", "; keep me\n[UserInfo]\nname=Bob\nskin=male/grunt\n\n[botinfo]\nping=100\n");
    ASSERT_TRUE(sys_writeProfileString(path("p.bot").c_str(), "userinfo", "SKIN", "female/athena"));
    EXPECT_EQ(read("p.bot"),
              "; keep me\r\n[UserInfo]\r\nname=Bob\r\nSKIN=female/athena\r\n\r\n[botinfo]\r\nping=100\r\n");
    ASSERT_TRUE(sys_writeProfileString(path("p.bot").c_str(), "userinfo", "hand", "2"));
    EXPECT_EQ(read("p.bot"), "; keep me\r\n[UserInfo]\r\nname=Bob\r\nSKIN=female/athena\r\nhand=2\r\n\r\n"
                             "[botinfo]\r\nping=100\r\n");
    ASSERT_TRUE(sys_writeProfileString(path("p.bot").c_str(), "teaminfo", "team", "red"));
    EXPECT_EQ(read("p.bot"), "; keep me\r\n[UserInfo]\r\nname=Bob\r\nSKIN=female/athena\r\nhand=2\r\n\r\n"
                             "[botinfo]\r\nping=100\r\n\r\n[teaminfo]\r\nteam=red\r\n");
    EXPECT_EQ(get("p.bot", "teaminfo", "team"), "red");
    EXPECT_EQ(get("p.bot", "userinfo", "skin"), "female/athena");

    /* a file that already ends in a blank line gets no second one */
    write("q.bot", "[a]\nx=1\n\n");
    ASSERT_TRUE(sys_writeProfileString(path("q.bot").c_str(), "b", "y", "2"));
    EXPECT_EQ(read("q.bot"), "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n");

    /* no temporary file is left behind */
    int files = 0;
    for (const auto &e : fs::directory_iterator(dir)) {
        (void)e;
        files++;
    }
    EXPECT_EQ(files, 3);
}

TEST_F(SysTest, ProfileKeyAndSectionRemoval)
{
    write("p.bot", "[a]\nx=1\ny=2\n[b]\nz=3\n");
    ASSERT_TRUE(sys_writeProfileString(path("p.bot").c_str(), "a", "x", nullptr));
    EXPECT_EQ(read("p.bot"), "[a]\r\ny=2\r\n[b]\r\nz=3\r\n");
    ASSERT_TRUE(sys_writeProfileString(path("p.bot").c_str(), "A", nullptr, nullptr));
    EXPECT_EQ(read("p.bot"), "[b]\r\nz=3\r\n");
}

/* What would read back as other lines is refused, and the file stays as
 * it was; so does a failed write. */
TEST_F(SysTest, ProfileRefusesWhatWouldCorruptTheFile)
{
    const std::string before = "[a]\r\nx=1\r\n";
    write("p.bot", before);
    struct Case {
        const char *section, *key, *value;
    } bad[] = {
        {"a", "x", "1\r\n[evil]\r\nk=v"}, {"a", "x", "two\nlines"}, {"a", "k=v", "1"}, {"a\n[b", "x", "1"},
        {"a]x", "x", "1"},                {"a", "", "1"},          {"a", "[b]", "1"},  {"a", "; c", "1"},
        {"", "x", "1"},
    };
    for (const Case &k : bad) {
        SCOPED_TRACE(std::string(k.section) + "/" + k.key + "/" + k.value);
        EXPECT_FALSE(sys_writeProfileString(path("p.bot").c_str(), k.section, k.key, k.value));
        EXPECT_EQ(read("p.bot"), before);
    }
    EXPECT_FALSE(sys_writeProfileString(path("nodir/p.bot").c_str(), "a", "x", "1"));
    EXPECT_FALSE(fs::exists(path("nodir")));
}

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
