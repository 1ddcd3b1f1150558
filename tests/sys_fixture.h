/*
 * sys_fixture.h -- a fresh directory for each test of the operating system
 * layer, on every platform, with '/' as separator like every path of the
 * module; listings, profile values and key lists read through the layer.
 */
#ifndef SORVEX_TESTS_SYS_FIXTURE_H
#define SORVEX_TESTS_SYS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sys.h"

class SysDirTest : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        ASSERT_FALSE(ec) << ec.message();
        std::random_device random;
        for (unsigned i = 0; dir.empty() && i < 100; i++) {
            fs::path d = tmp / ("sorvex-sys-" + std::to_string(random()));
            if (fs::create_directory(d, ec))
                dir = d.generic_string();
        }
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string path(const std::string &name) { return dir + "/" + name; }
    /* a file below dir with exactly these bytes */
    void write(const std::string &name, const std::string &text)
    {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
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

    /* the names sys_findFirst and sys_findNext give for the directory below
     * dir, each expected once, with a name buffer of namesize bytes */
    std::set<std::string> listing(const std::string &sub, const char *ext, int namesize = 32)
    {
        std::set<std::string> names;
        std::vector<char> name((size_t)namesize);
        sys_find_t find = sys_findFirst(path(sub).c_str(), ext, name.data(), namesize);
        if (!find)
            return names;
        do
            EXPECT_TRUE(names.insert(name.data()).second) << name.data() << " listed twice";
        while (sys_findNext(find, name.data(), namesize));
        EXPECT_EQ(name[0], 0);
        EXPECT_EQ(sys_findNext(find, name.data(), namesize), 0) << "the end stays the end";
        sys_findClose(find);
        return names;
    }

    /* a value through the layer, from a buffer of size bytes (file as the
     * layer takes it) */
    std::string get(const std::string &file, const char *section, const char *key, const char *def = "",
                    int size = 256)
    {
        std::vector<char> buf((size_t)size + 8, '#');
        int n = sys_getProfileString(file.c_str(), section, key, def, buf.data(), size);
        std::string s(buf.data());
        EXPECT_EQ(n, (int)s.size());
        EXPECT_EQ(buf[(size_t)size], '#') << "nothing written past the buffer";
        return s;
    }
    /* the key names of a section through the layer */
    std::vector<std::string> keys(const std::string &file, const char *section, int size = 256)
    {
        std::vector<char> buf((size_t)size + 8, '#');
        int n = sys_getProfileString(file.c_str(), section, nullptr, "", buf.data(), size);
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

#endif
