/*
 * fixture.cpp -- the per-test server of fixture.h.
 */
#include "fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace fs = std::filesystem;

#ifndef TESTMOD_DIR
#define TESTMOD_DIR "."
#endif

/* the library names of the layout (tests/CMakeLists.txt): the classic ones
 * of each platform */
#ifndef LIB_SUFFIX
#ifdef _WIN32
#define LIB_SUFFIX ".dll"
#define GAME_LIBRARY "gamex86.dll"
#else
#define LIB_SUFFIX ".so"
#define GAME_LIBRARY "game.so"
#endif
#endif

#ifdef _WIN32
/* a new directory under the temporary directory, '/' as separator; like
 * mkdtemp, null when none could be made */
static const char *makeBaseDirectory(char *out, size_t size) {
    char tmp[MAX_PATH];
    DWORD n = GetTempPathA(sizeof tmp, tmp);
    // When the buffer is too small, GetTempPathA returns the size it needs and tmp holds no usable
    // path, so a large n counts as failure just like 0.
    if (n == 0 || n >= sizeof tmp)
        return nullptr;
    static unsigned counter;
    for (int tries = 0; tries < 100; tries++) {
        // The process id keeps parallel test programs apart, the tick count separates runs, and
        // the counter, which moves on with each try, gives a new name even within one tick.
        // Unsigned overflow just wraps.
        unsigned tag = (unsigned)GetCurrentProcessId() * 7919u + GetTickCount() + counter++ * 104729u;
        int len = snprintf(out, size, "%ssorvex-test-%08x", tmp, tag);
        // snprintf returns the length the whole name would have had, so len >= size means it was
        // cut short.
        if (len < 0 || (size_t)len >= size)
            return nullptr;
        // The call fails on a directory that already exists, so success proves this one is new and
        // belongs to this test alone.
        if (CreateDirectoryA(out, nullptr)) {
            for (char *p = out; *p; p++)
                if (*p == '\\')
                    *p = '/';
            return out;
        }
        // Only a name already taken is worth another try; any other error would come back with the
        // next name too.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return nullptr;
    }
    return nullptr;
}
#endif

std::string serfmodFile(void) {
#ifdef SERFMOD_FILE
    return SERFMOD_FILE;
#else
    return "";
#endif
}

std::string gameFile(void) {
#ifdef GAME_FILE
    return GAME_FILE;
#else
    return "";
#endif
}

std::string pawnmodFile(void) {
#ifdef PAWNMOD_FILE
    return PAWNMOD_FILE;
#else
    return "";
#endif
}

std::string testModule(const std::string &name) {
    return std::string(TESTMOD_DIR) + "/" + name + LIB_SUFFIX;
}

bool copyFile(const std::string &from, const std::string &to) {
    std::error_code ec;
    // The result is not checked here: copy_file sets ec anew, and without the directory the copy
    // itself fails.
    fs::create_directories(fs::path(to).parent_path(), ec);
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

// The key's old pairs are all dropped, however many there are, and the new pair goes to the end:
// setting name to b in \name\a\hand\0 gives \hand\0\name\b.
std::string infoSet(const std::string &info, const std::string &key, const std::string &value) {
    /* split into pairs, drop the key, append it */
    std::vector<std::string> parts;
    // Skipping the leading backslash makes parts[0] a key; otherwise an empty first part would
    // shift every key into a value's place.
    size_t p = info.empty() || info[0] != '\\' ? 0 : 1;
    while (p <= info.size() && !info.empty()) {
        size_t e = info.find('\\', p);
        parts.push_back(info.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos)
            break;
        p = e + 1;
    }
    std::string out;
    // Keys stand at even indexes. The bound i + 1 leaves out a last key that has no value.
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        if (parts[i] != key)
            out += "\\" + parts[i] + "\\" + parts[i + 1];
    return out + "\\" + key + "\\" + value;
}

void ServerTest::SetUp() {
#ifdef _WIN32
    char tmpl[MAX_PATH];
    const char *dir = makeBaseDirectory(tmpl, sizeof tmpl);
    ASSERT_NE(dir, nullptr) << "cannot make a base directory in the temporary directory";
#else
    // An array and not a pointer to the literal, because mkdtemp writes the final name over the X
    // characters.
    char tmpl[] = "/tmp/sorvex-test-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr) << "cannot make a base directory under /tmp";
#endif
    base_ = dir;
    expectFaults_ = false;
    exactFaults_ = false;
    expectedFaults_.clear();
    fs::create_directories(base_ + "/baseq2");
    if (!gameFile().empty()) {
        ASSERT_TRUE(copyFile(gameFile(), base_ + "/baseq2/" GAME_LIBRARY)) << gameFile();
        ASSERT_TRUE(copyFile(gameFile(), base_ + "/baseq2/serfmod" LIB_SUFFIX)) << gameFile();
    }
    if (!serfmodFile().empty()) {
        ASSERT_TRUE(copyFile(serfmodFile(), base_ + "/sorvex/" GAME_LIBRARY)) << serfmodFile();
    }
    if (!pawnmodFile().empty()) {
        ASSERT_TRUE(copyFile(pawnmodFile(), base_ + "/baseq2/bots/default/pawnmod" LIB_SUFFIX)) << pawnmodFile();
    }
}

void ServerTest::TearDown() {
    // The engine stops first, so that faults it records while shutting down are checked below and
    // nothing is running from the directory when it is removed.
    eng_quit();
    if (exactFaults_) {
        EXPECT_EQ(eng_faults(), expectedFaults_) << "engine faults";
    } else if (!expectFaults_) {
        std::string all;
        for (const std::string &f : eng_faults())
            all += "  " + f + "\n";
        EXPECT_TRUE(eng_faults().empty()) << "engine faults:\n" << all;
    }
    // Still empty when SetUp failed before it had a directory; TearDown runs even then.
    if (base_.empty())
        return;
    // HasFailure also covers the fault checks above, so unexpected faults alone are enough to keep
    // the directory.
    if (HasFailure() && getenv("SORVEX_KEEP_BASE")) {
        printf("base directory kept: %s\n", base_.c_str());
        return;
    }
    std::error_code ec;
    fs::remove_all(base_, ec);
}

void ServerTest::startServer(std::vector<std::string> extraArgs, Mode mode) {
    bootServer(extraArgs, mode);
    eng_frame();
    eng_execBuffer();
}

void ServerTest::bootServer(std::vector<std::string> extraArgs, Mode mode) {
    std::vector<std::string> args = {"+set", "basedir", base_};
    if (mode != DIRECT) {
        args.insert(args.end(), {"+set", "game", "sorvex"});
    }
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // The pointers lead into the strings of args, which must not change or go away until eng_init
    // returns.
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    if (getenv("SORVEX_ECHO"))
        eng_setEcho(1);
    if (mode == PROXIED_INPROCESS) {
#ifdef SORVEX_HAVE_CORE
        eng_setGameAPI(GetGameAPI);
#else
        ADD_FAILURE() << "PROXIED_INPROCESS needs sorvex_core";
#endif
    }
    eng_init((int)argv.size(), argv.data());
    eng_execute("map q2dm1");
}

// With the name default in baseq2 this replaces the copy SetUp made. A failed ASSERT leaves only
// this helper; the calling test runs on, marked as failed.
void ServerTest::installBotModule(const std::string &name, const std::string &builtFile, const std::string &gamedir) {
    ASSERT_TRUE(copyFile(builtFile, base_ + "/" + gamedir + "/bots/" + name + "/pawnmod" LIB_SUFFIX)) << builtFile;
}

// In baseq2 only the game library is replaced; the serfmod copy next to it stays the one from
// SetUp.
void ServerTest::installGameModule(const std::string &builtFile, const std::string &gamedir) {
    ASSERT_TRUE(copyFile(builtFile, base_ + "/" + gamedir + "/" GAME_LIBRARY)) << builtFile;
}

void ServerTest::writeFile(const std::string &relpath, const std::string &text) {
    fs::path p = fs::path(base_) / relpath;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    // Binary mode keeps line ends as given on Windows too.
    std::ofstream out(p, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << "cannot write " << p;
}

// A missing file reads as an empty string; fileExists tells the two apart.
std::string ServerTest::readFile(const std::string &relpath) {
    std::ifstream in(fs::path(base_) / relpath, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ServerTest::fileExists(const std::string &relpath) {
    std::error_code ec;
    return fs::exists(fs::path(base_) / relpath, ec);
}

int ServerTest::join(const std::string &name, const std::string &extra) {
    std::string info = "\\name\\" + name + "\\skin\\male/grunt\\hand\\0";
    /* apply the extra pairs one by one so that they replace the defaults */
    std::string rest = extra;
    if (!rest.empty() && rest[0] == '\\')
        rest.erase(0, 1);
    // Each pass takes one pair off the front of rest. With \skin\female/athena\hand\2 the first
    // pass sets skin and leaves hand\2, the second sets hand and leaves nothing; the result is
    // \name\<name>\skin\female/athena\hand\2. A trailing key without a value ends the loop and is
    // ignored.
    while (!rest.empty()) {
        size_t k = rest.find('\\');
        if (k == std::string::npos)
            break;
        std::string key = rest.substr(0, k);
        size_t v = rest.find('\\', k + 1);
        std::string value = rest.substr(k + 1, v == std::string::npos ? std::string::npos : v - k - 1);
        info = infoSet(info, key, value);
        rest = v == std::string::npos ? "" : rest.substr(v + 1);
    }
    return eng_join(info.c_str());
}
