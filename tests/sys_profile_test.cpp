/*
 * sys_profile_test.cpp -- profile (ini) files through the operating system
 * layer, on every platform: files written elsewhere, writing, removal, the
 * refusals, and pairs that read back as they were written.
 */
#include "sys_fixture.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ProfileTest = SysDirTest;

/* Files written elsewhere: LF or CR LF, comments, blanks, letter case. */
TEST_F(ProfileTest, ReadsLfAndCrLfFiles)
{
    const char *texts[] = {
        "; a profile\n[UserInfo]\nname = Bob \nskin=male/grunt\n// note=1\n\n[botinfo]\nping=100\nname=other",
        "; a profile\r\n[UserInfo]\r\nname = Bob \r\nskin=male/grunt\r\n// note=1\r\n\r\n[botinfo]\r\nping=100\r\n"
        "name=other\r\n",
    };
    const std::string f = path("p.bot");
    for (const char *t : texts) {
        write("p.bot", t);
        EXPECT_EQ(get(f, "userinfo", "name"), "Bob");
        EXPECT_EQ(get(f, "USERINFO", "skin"), "male/grunt") << "section names ignore letter case";
        EXPECT_EQ(get(f, "userinfo", "SKIN", "none"), "none") << "key names do not";
        EXPECT_EQ(get(f, "userinfo", "note", "none"), "none") << "comment lines hold no keys";
        EXPECT_EQ(get(f, "botinfo", "name"), "other");
        EXPECT_EQ(get(f, "botinfo", "ping"), "100");
        EXPECT_EQ(get(f, "botinfo", "skin", "def"), "def") << "keys belong to their section";
        EXPECT_EQ(get(f, "nosuch", "name", "def"), "def");
        EXPECT_EQ(keys(f, "userinfo"), (std::vector<std::string>{"name", "skin"}));
        EXPECT_EQ(keys(f, "nosuch"), std::vector<std::string>{});
    }
    EXPECT_EQ(get(path("missing.bot"), "userinfo", "name", "dflt"), "dflt");
    EXPECT_EQ(keys(path("missing.bot"), "userinfo"), std::vector<std::string>{});
}

/* A value line as a hand-written file has it, and what it reads as. */
TEST_F(ProfileTest, ValueLinesWrittenByHand)
{
    struct Case {
        const char *line, *value; /* value of key k; null: no such key */
    } cases[] = {
        {"k=v", "v"},
        {"  k = v w  ", "v w"},        /* blanks around key and value go */
        {"k=\"v\"", "v"},              /* one pair of quotes goes */
        {"k= \" v \" ", " v "},        /* and keeps the blanks inside */
        {"k=\"\"\"\"", "\"\""},        /* only one pair */
        {"k=\"v", "\"v"},              /* a quote at one end stays */
        {"k=v\"", "v\""},
        {"k=\"", "\""},
        {"k='v'", "'v'"},              /* single quotes stay */
        {"k=a=b", "a=b"},              /* the first '=' ends the key */
        {"k=", ""},
        {"K=v", nullptr},              /* another key */
        {"k", nullptr},                /* no '=': no pair */
        {";k=v", nullptr},
    };
    const std::string f = path("p.bot");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        write("p.bot", std::string("[s]\r\n") + c.line + "\r\n");
        EXPECT_EQ(get(f, "s", "k", "(none)"), c.value ? c.value : "(none)");
    }
}

TEST_F(ProfileTest, ResultsAreCutToTheBuffer)
{
    write("p.bot", "[s]\nalpha=0123456789\nbeta=1\ngamma=2\n");
    const std::string f = path("p.bot");
    EXPECT_EQ(get(f, "s", "alpha", "", 5), "0123");
    EXPECT_EQ(get(f, "s", "none", "defaultvalue", 4), "def");
    /* the key list keeps whole names only */
    EXPECT_EQ(keys(f, "s", 12), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(keys(f, "s", 11), (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(keys(f, "s", 1), std::vector<std::string>{});
    char one[1] = {'x'};
    EXPECT_EQ(sys_getProfileString(f.c_str(), "s", "alpha", "", one, 1), 0);
    EXPECT_EQ(one[0], 0);
}

/* Writing: CR LF lines, a missing section at the end after a blank line,
 * an existing key replaced where it stands, a new key at the end of its
 * section. */
TEST_F(ProfileTest, Writing)
{
    ASSERT_TRUE(sys_writeProfileString(path("new.bot").c_str(), "userinfo", "name", "Bob"));
    EXPECT_EQ(read("new.bot"), "[userinfo]\r\nname=Bob\r\n");

    const std::string f = path("p.bot");
    write("p.bot", "; keep me\n[UserInfo]\nname=Bob\nskin=male/grunt\n\n[botinfo]\nping=100\n");
    ASSERT_TRUE(sys_writeProfileString(f.c_str(), "userinfo", "skin", "female/athena"));
    EXPECT_EQ(read("p.bot"),
              "; keep me\r\n[UserInfo]\r\nname=Bob\r\nskin=female/athena\r\n\r\n[botinfo]\r\nping=100\r\n");
    ASSERT_TRUE(sys_writeProfileString(f.c_str(), "userinfo", "hand", "2"));
    EXPECT_EQ(read("p.bot"), "; keep me\r\n[UserInfo]\r\nname=Bob\r\nskin=female/athena\r\nhand=2\r\n\r\n"
                             "[botinfo]\r\nping=100\r\n");
    ASSERT_TRUE(sys_writeProfileString(f.c_str(), "teaminfo", "team", "red"));
    EXPECT_EQ(read("p.bot"), "; keep me\r\n[UserInfo]\r\nname=Bob\r\nskin=female/athena\r\nhand=2\r\n\r\n"
                             "[botinfo]\r\nping=100\r\n\r\n[teaminfo]\r\nteam=red\r\n");
    EXPECT_EQ(get(f, "teaminfo", "team"), "red");
    EXPECT_EQ(get(f, "userinfo", "skin"), "female/athena");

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

TEST_F(ProfileTest, KeyAndSectionRemoval)
{
    const std::string f = path("p.bot");
    write("p.bot", "[a]\nx=1\nX=2\n[b]\nz=3\n");
    ASSERT_TRUE(sys_writeProfileString(f.c_str(), "a", "x", nullptr));
    EXPECT_EQ(read("p.bot"), "[a]\r\nX=2\r\n[b]\r\nz=3\r\n") << "only the key of that letter case goes";
    ASSERT_TRUE(sys_writeProfileString(f.c_str(), "A", nullptr, nullptr));
    EXPECT_EQ(read("p.bot"), "[b]\r\nz=3\r\n");
}

/* What would read back as other lines is refused, and the file stays as
 * it was; so does a failed write. */
TEST_F(ProfileTest, RefusesWhatWouldCorruptTheFile)
{
    const std::string before = "[a]\r\nx=1\r\n";
    write("p.bot", before);
    struct Case {
        const char *section, *key, *value;
    } bad[] = {
        {"a", "x", "1\r\n[evil]\r\nk=v"}, {"a", "x", "two\nlines"}, {"a", "k=v", "1"}, {"a\n[b", "x", "1"},
        {"a]x", "x", "1"},                {"a", "", "1"},          {"a", "[b]", "1"},  {"a", "; c", "1"},
        {"", "x", "1"},                   {" a", "x", "1"},        {"a ", "x", "1"},
    };
    for (const Case &k : bad) {
        SCOPED_TRACE(std::string(k.section) + "/" + k.key + "/" + k.value);
        EXPECT_FALSE(sys_writeProfileString(path("p.bot").c_str(), k.section, k.key, k.value));
        EXPECT_EQ(read("p.bot"), before);
    }
    EXPECT_FALSE(sys_writeProfileString(path("nodir/p.bot").c_str(), "a", "x", "1"));
    EXPECT_FALSE(fs::exists(path("nodir")));
}

/* Every pair the layer takes reads back as it was written, into a file
 * that holds hand-written lines too; a pair it cannot store is refused and
 * leaves the file as it was. */
TEST_F(ProfileTest, PairsReadBackAsWritten)
{
    const std::string f = path("rt.bot");
    write("rt.bot", "// by hand\n[userinfo]\nname = Old \nfov=90\n[botinfo]\nping=100\n");
    struct Case {
        const char *key, *value;
        bool stored;
    } cases[] = {
        /* keys that differ in letter case only */
        {"name", "Hunter", true},
        {"NAME", "X", true},
        {"Name", "y", true},
        /* blanks at the ends of a value, or nothing but blanks */
        {"skin", " male/grunt ", true},
        {"lead", "\t x", true},
        {"trail", "x  ", true},
        {"blanks", "   ", true},
        /* quotes */
        {"quoted", "\"q\"", true},
        {"twoquotes", "\"\"", true},
        {"quotedblanks", "\" x \"", true},
        {"quote", "\"", true},
        {"open", "\"x", true},
        {"inner", "a \"b\" c", true},
        {"single", "'s'", true},
        {"empty", "", true},
        /* what would open a key, a comment or a section in a key stays a value */
        {"eq", "a=b", true},
        {"semi", "; c", true},
        {"slashes", "//x", true},
        {"bracket", "[botinfo]", true},
        {"two words", "v", true},
        /* keys that cannot be stored */
        {"a=b", "1", false},
        {"//note", "1", false},
        {";c", "1", false},
        {"[x", "1", false},
        {" lead", "1", false},
        {"trail ", "1", false},
        {"", "1", false},
        {"two\nlines", "1", false},
        {"cr\rkey", "1", false},
        /* nor a value with a line break */
        {"broken", "x\r\ny", false},
    };
    std::vector<std::string> stored = {"name", "fov"};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("key \"") + c.key + "\" value \"" + c.value + "\"");
        const std::string before = read("rt.bot");
        EXPECT_EQ(sys_writeProfileString(f.c_str(), "userinfo", c.key, c.value), c.stored ? 1 : 0);
        if (!c.stored) {
            EXPECT_EQ(read("rt.bot"), before);
            continue;
        }
        if (std::find(stored.begin(), stored.end(), c.key) == stored.end())
            stored.push_back(c.key);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("key \"") + c.key + "\" value \"" + c.value + "\"");
        EXPECT_EQ(get(f, "userinfo", c.key, "(none)"), c.stored ? c.value : "(none)");
    }
    EXPECT_EQ(get(f, "userinfo", "fov"), "90");
    EXPECT_EQ(get(f, "botinfo", "ping"), "100");
    EXPECT_EQ(keys(f, "userinfo", 1024), stored);

    /* replaced in place, the other letter cases left alone */
    ASSERT_TRUE(sys_writeProfileString(f.c_str(), "userinfo", "name", " again "));
    EXPECT_EQ(get(f, "userinfo", "name"), " again ");
    EXPECT_EQ(get(f, "userinfo", "NAME"), "X");
    EXPECT_EQ(keys(f, "userinfo", 1024), stored);

    /* the form in the file: quotes only where the reader needs them */
    const std::string text = read("rt.bot");
    for (const char *line : {"\r\nname=\" again \"\r\n", "\r\nNAME=X\r\n", "\r\nskin=\" male/grunt \"\r\n",
                             "\r\nquoted=\"\"q\"\"\r\n", "\r\nquote=\"\r\n", "\r\nempty=\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

} // namespace
