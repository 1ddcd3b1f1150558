/*
 * serverinfo_test.cpp -- the server info keys: sorvex.ini, the key table and
 * the once-per-frame refresh, on a server run in-process so that the
 * proxy's serverinfo and key table can be read back.
 */
#include "fixture.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cvars.h"
#include "info.h"

namespace {

/* the keys of an info string, in order */
std::vector<std::string> infoKeys(const char *info)
{
    std::vector<std::string> keys;
    const char *s = info;
    while (*s) {
        if (*s == '\\')
            s++;
        std::string key;
        while (*s && *s != '\\')
            key += *s++;
        if (!*s)
            break;
        s++;
        while (*s && *s != '\\')
            s++;
        keys.push_back(key);
    }
    return keys;
}

std::vector<std::string> tableNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < numserverinfokeys; i++)
        names.push_back(serverinfokeys[i].name);
    return names;
}

std::string serverValue(const char *key)
{
    char buf[64] = "untouched";
    getInfo(buf, 0, key, INFO_SERVER);
    return buf;
}

class ServerInfoTest : public ServerTest {
protected:
    std::string iniPath(const std::string &gamedir = "sorvex") { return base() + "/" + gamedir + "/sorvex.ini"; }

    /* what Init does with the ini file, on the running server */
    void reload(const std::string &text)
    {
        writeFile("sorvex/sorvex.ini", text);
        clearConsole();
        resetServerInfoKeys();
        loadServerInfoKeys();
    }
};

TEST_F(ServerInfoTest, IniFileAtInitAddsOneKeyPerLineAndSkipsComments)
{
    writeFile("sorvex/sorvex.ini", "// keys that bots may read\r\n"
                                   "\r\n"
                                   "   \t\n"
                                   "hostname\r\n"
                                   "sv_gravity    // gravity\n"
                                   "sv_airaccelerate//no blank before the comment\n"
                                   "timelimit\n" /* a built-in key: nothing added, no error */
                                   "hostname\n"  /* already added: the same */
                                   "\xA0sv_extra\xA0\n"
                                   "   // indented comment");
    startServer({}, PROXIED_INPROCESS);
    EXPECT_NE(console().find("reading \"" + iniPath() + "\" ... \n4 server info-keys added\n"), std::string::npos)
        << console();
    EXPECT_EQ(tableNames(), (std::vector<std::string>{"hostname", "sv_gravity", "sv_airaccelerate", "sv_extra"}));

    frames(1);
    EXPECT_EQ(serverValue("hostname"), eng_cvarString("hostname"));
    EXPECT_NE(serverValue("hostname"), "");

    /* no ini file: nothing printed, no keys */
    std::filesystem::remove(iniPath());
    clearConsole();
    resetServerInfoKeys();
    loadServerInfoKeys();
    EXPECT_EQ(console(), "");
    EXPECT_EQ(numserverinfokeys, 0);
}

TEST_F(ServerInfoTest, AnErrorDropsEveryKeyOfTheFile)
{
    startServer({}, PROXIED_INPROCESS);

    std::string many80, many81;
    for (int i = 1; i <= 81; i++) {
        std::string line = "key_" + std::to_string(i) + "\n";
        many81 += line;
        if (i <= 80)
            many80 += line;
    }
    const std::string n63(63, 'n'), n64(64, 'n');
    struct Case {
        const char *what;
        std::string text;
        int errorLine; /* 0: no error */
        int added;
        bool tooMany;
    } cases[] = {
        {"second word", "hostname\nsv_gravity\nfoo bar\n", 3, 0, false},
        {"second word after a comment-free name", "hostname\nbar baz // x\n", 2, 0, false},
        {"single slash is part of the name", "a/b\nc/d e\n", 2, 0, false},
        {"63 characters", "hostname\n" + n63 + "\n", 0, 2, false},
        {"64 characters", "hostname\n" + n64 + "\n", 2, 0, false},
        {"80 keys", many80, 0, 80, false},
        {"81 keys", many81, 81, 0, true},
        {"81 lines, 80 distinct keys", many80 + "key_1\n", 0, 80, false},
        /* a line longer than 1,023 characters is read in pieces: the second
         * piece of this comment is a line of its own, a name too long */
        {"long comment line", "//" + std::string(1500, 'c') + "\nhostname\n", 2, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reload(c.text);
        EXPECT_EQ(numserverinfokeys, c.added);
        std::string expect = "reading \"" + iniPath() + "\" ... \n";
        if (c.tooMany)
            expect += "addServerInfoKey: too many serverinfo keys!\n";
        if (c.errorLine)
            expect += "loadServerInfoKeys: error in sorvex.ini (line " + std::to_string(c.errorLine) + ")\n";
        else
            expect += std::to_string(c.added) + " server info-keys added\n";
        EXPECT_EQ(console(), expect);
    }

    /* the keys of the lines before the error are not read either */
    reload("hostname\nfoo bar\n");
    frames(1);
    EXPECT_EQ(serverValue("hostname"), "");
}

TEST_F(ServerInfoTest, EmptyGameReadsOnlyBaseq2)
{
    writeFile("sorvex/sorvex.ini", "key_in_sorvex\n");
    writeFile("baseq2/sorvex.ini", "key_in_baseq2\n");
    startServer({"+set", "game", ""}, PROXIED_INPROCESS);
    EXPECT_NE(console().find("reading \"" + iniPath("baseq2") + "\" ... \n1 server info-keys added\n"),
              std::string::npos)
        << console();
    EXPECT_EQ(tableNames(), std::vector<std::string>{"key_in_baseq2"});
    EXPECT_EQ(serverValue("game"), "baseq2");
}

TEST_F(ServerInfoTest, ASetGameIsNotLookedUpUnderBaseq2)
{
    writeFile("baseq2/sorvex.ini", "key_in_baseq2\n");
    startServer({}, PROXIED_INPROCESS);
    EXPECT_EQ(console().find("reading"), std::string::npos) << console();
    EXPECT_EQ(numserverinfokeys, 0);
    EXPECT_EQ(serverValue("game"), "sorvex");
}

TEST_F(ServerInfoTest, ReadsRefreshOncePerFrameAndMoveTheRefreshedKeysLast)
{
    writeFile("sorvex/sorvex.ini", "hostname\nsx_not_yet\n");
    startServer({}, PROXIED_INPROCESS);
    frames(3); /* past the third frame's rebuild */
    ASSERT_EQ(numserverinfokeys, 2);

    eng_execute("set timelimit 5");
    EXPECT_EQ(serverValue("timelimit"), "5");
    eng_execute("set timelimit 20");
    EXPECT_EQ(serverValue("timelimit"), "5") << "a second read in the same frame does not refresh";
    eng_execute("set dmflags 16");
    EXPECT_EQ(serverValue("dmflags"), "0");

    /* after a refresh: the other built-ins, then timelimit, fraglimit,
     * dmflags and the added keys in table order */
    std::vector<std::string> keys = infoKeys(serverinfo);
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
              (std::vector<std::string>{"timelimit", "fraglimit", "dmflags", "hostname"}))
        << serverinfo;

    /* a variable that did not exist is created empty and stays absent */
    EXPECT_NE(eng_cvar("sx_not_yet"), nullptr);
    EXPECT_EQ(serverValue("sx_not_yet"), "");

    frames(1);
    EXPECT_EQ(serverValue("timelimit"), "20");
    EXPECT_EQ(serverValue("dmflags"), "16");
    eng_execute("set sx_not_yet 7");
    frames(1);
    EXPECT_EQ(serverValue("sx_not_yet"), "7");
    keys = infoKeys(serverinfo);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 5, keys.end()),
              (std::vector<std::string>{"timelimit", "fraglimit", "dmflags", "hostname", "sx_not_yet"}))
        << serverinfo;

    /* a key added later is read at the next refresh, even in the same frame */
    eng_execute("set sx_late 3");
    EXPECT_EQ(addServerInfoKey("sx_late"), 1);
    EXPECT_EQ(serverValue("sx_late"), "3");
}

TEST_F(ServerInfoTest, TheKeyTableHoldsEightyNamesOfAtMost63Characters)
{
    startServer({}, PROXIED_INPROCESS);
    clearConsole();
    for (int i = 0; i < MAX_SERVERINFOKEYS - 1; i++)
        ASSERT_EQ(addServerInfoKey(("k" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(addServerInfoKey(std::string(64, 'x').c_str()), 0) << "a name that does not fit the table";
    EXPECT_EQ(numserverinfokeys, MAX_SERVERINFOKEYS - 1);
    EXPECT_EQ(addServerInfoKey(std::string(63, 'x').c_str()), 1);
    EXPECT_EQ(numserverinfokeys, MAX_SERVERINFOKEYS);
    EXPECT_EQ(console(), "addServerInfoKey: bad key name - \"" + std::string(64, 'x') + "\"\n");

    clearConsole();
    EXPECT_EQ(addServerInfoKey("k_81"), 0);
    EXPECT_EQ(console(), "addServerInfoKey: too many serverinfo keys!\n");
    EXPECT_EQ(numserverinfokeys, MAX_SERVERINFOKEYS);
    EXPECT_EQ(std::string(serverinfokeys[MAX_SERVERINFOKEYS - 1].name), std::string(63, 'x'));

    /* present already: no message even with a full table */
    clearConsole();
    EXPECT_EQ(addServerInfoKey("k0"), 1);
    EXPECT_EQ(addServerInfoKey("gamedate"), 1);
    EXPECT_EQ(console(), "");

    resetServerInfoKeys();
    EXPECT_EQ(numserverinfokeys, 0);
    EXPECT_EQ(serverinfokeys[0].name[0], '\0');
    EXPECT_EQ(serverinfokeys[0].cvar, nullptr);
}

} // namespace
