/*
 * registry_test.cpp -- the info registry: setInfo's protection rules and
 * notifications, the defaults of a bot, listing, and the moduleinfo and
 * teaminfo tables, on a server run in-process with bots of the recording
 * test module (tests/modules/tm_record.cpp).
 */
#include "fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "botrec.h"
#include "inprocess_bots.h"
#include "sorvex.h"

namespace {

class RegistryTest : public ServerTest {
protected:
    std::string log_;

    void SetUp() override
    {
        ServerTest::SetUp();
        log_ = base() + "/tm_record.log";
        setenv("TM_RECORD_LOG", log_.c_str(), 1);
        installBotModule("rec", testModule("tm_record"));
        installBotModule("rec2", testModule("tm_record"));
    }
    void TearDown() override
    {
        ServerTest::TearDown();
        unsetenv("TM_RECORD_LOG");
    }

    void start() { startServer({"+set", "maxclients", "8", "+set", "sx_debug", "1"}, PROXIED_INPROCESS); }

    /* connect a bot of that module from the template and wait until it is in the game */
    int addBot(const char *module)
    {
        setInfo(0, "module", module, INFO_BOT);
        int b = addBotAndWait();
        if (!b)
            ADD_FAILURE() << "no bot of module " << module << " entered the game\n" << console();
        return b;
    }

    void clearLog() { std::ofstream(log_, std::ios::trunc); }

    /* the info messages (SXM_USERINFO .. SXM_TEAMINFO) delivered since the
     * last clearLog, as "bot kind" */
    std::vector<std::string> infoMessages()
    {
        std::vector<std::string> out;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            int kind = botrec::messageKind(line);
            if (kind >= SXM_USERINFO && kind <= SXM_TEAMINFO)
                out.push_back(botrec::field(line, "bot") + " " + std::to_string(kind));
        }
        return out;
    }

    static std::string value(const char *info, const char *key) { return infoValue(info, key); }
};

std::string msg(int bot, int kind)
{
    return std::to_string(bot) + " " + std::to_string(kind);
}

TEST_F(RegistryTest, RealBotsGetTheirInstanceNumberAppendedToTheName)
{
    start();
    int first = addBot("rec");
    int second = addBot("rec");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(botslots[second].instance, 2);
    int client = botslots[second].clientnum;

    struct Case {
        const char *what;
        int enumerate;
        int bot; /* 0 or the second bot */
        std::string name, stored;
    } cases[] = {
        {"real bot, enumerating", 1, 1, "Hunter", "Hunter002"},
        {"template, enumerating", 1, 0, "Hunter", "Hunter"},
        {"empty name: the bare number", 1, 1, "", "002"},
        /* the game shows 15 characters: the name gives way to the number */
        {"12 characters and the number", 1, 1, std::string(12, 'n'), std::string(12, 'n') + "002"},
        {"a longer name is cut to 12", 1, 1, std::string(60, 'n'), std::string(12, 'n') + "002"},
        {"not enumerating keeps it whole", 0, 1, std::string(60, 'n'), std::string(60, 'n')},
        {"real bot, not enumerating", 0, 1, "Hunter", "Hunter"},
        {"template, not enumerating", 0, 0, "Plain", "Plain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        engine_import.cvar_forceset("sx_enumerate", c.enumerate ? "1" : "0");
        int b = c.bot ? second : 0;
        setInfo(b, "name", c.name.c_str(), INFO_USER);
        EXPECT_EQ(value(botslots[b].userinfo, "name"), c.stored);
        if (b) {
            /* the game keeps the start of the name in its player skin */
            std::string skin = eng_configstring(CS_PLAYERSKINS + client);
            std::string shown = skin.substr(0, skin.find('\\'));
            EXPECT_FALSE(shown.empty());
            EXPECT_EQ(c.stored.compare(0, shown.size(), shown), 0) << "the game saw " << shown;
        }
    }

    /* a name of 64 characters is refused for its length */
    engine_import.cvar_forceset("sx_enumerate", "1");
    setInfo(second, "name", "Hunter", INFO_USER);
    clearConsole();
    setInfo(second, "name", std::string(64, 'n').c_str(), INFO_USER);
    EXPECT_EQ(console(), "Keys and values must be < 64 characters.\n");
    EXPECT_EQ(value(botslots[second].userinfo, "name"), "Hunter002");
}

TEST_F(RegistryTest, ProtectedKeysAreRefusedAndOnlyAcceptedChangesNotify)
{
    start();
    int bot = addBot("rec");
    ASSERT_TRUE(bot);
    const std::string name = value(botslots[bot].userinfo, "name");
    const std::string tmplName = value(botslots[0].userinfo, "name");
    const std::string tname = "setInfo [" + tmplName + "]: ";
    const std::string bname = "setInfo [" + name + "]: ";

    struct Case {
        int real;
        int type;
        const char *key, *value;
        std::string message; /* "" when accepted */
    } cases[] = {
        {0, INFO_BOT, "client", "3", tname + "can't modify key \"client\"\n"},
        {1, INFO_BOT, "client", "3", bname + "can't modify key \"client\"\n"},
        {1, INFO_BOT, "module", "rec2", bname + "can't modify key \"module\"\n"},
        {1, INFO_BOT, "guide", "1", bname + "can't modify key \"guide\"\n"},
        {1, INFO_BOT, "ping", "", bname + "can't remove key \"ping\"\n"},
        {1, INFO_BOT, "team", "", bname + "can't remove key \"team\"\n"},
        {0, INFO_BOT, "ping", "", tname + "can't remove key \"ping\"\n"},
        {1, INFO_MODULE, "module", "x", bname + "can't modify key \"module\"\n"},
        {1, INFO_TEAM, "team", "x", bname + "can't modify key \"team\"\n"},
        {1, INFO_SERVER, "k", "v", bname + "bots can't modify serverinfo\n"},
        {1, INFO_USER | INFO_BOT, "k", "v", bname + "unknown info type - 3\n"},
        {0, 6, "k", "v", "setInfo [???]: unknown info type - 6\n"},
        {0, INFO_BOT, "module", "rec2", ""},
        {0, INFO_BOT, "guide", "1", ""},
        {1, INFO_BOT, "ping", "100", ""},
        {1, INFO_BOT, "skill", "3", ""},
        {1, INFO_BOT, "skill", "", ""},
        {0, INFO_SERVER, "sk", "sv", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.real ? "bot " : "template ") + std::to_string(c.type) + " " + c.key + "=" +
                     c.value);
        int b = c.real ? bot : 0;
        std::string userinfo = botslots[b].userinfo, botinfo = botslots[b].botinfo;
        std::string mod = moduleinfo[botslots[b].moduleindex], team = teaminfo[botslots[b].teamindex];
        std::string server = serverinfo;
        clearLog();
        clearConsole();
        setInfo(b, c.key, c.value, c.type);
        EXPECT_EQ(console(), c.message);
        frames(1);
        if (!c.message.empty()) {
            EXPECT_EQ(botslots[b].userinfo, userinfo);
            EXPECT_EQ(botslots[b].botinfo, botinfo);
            EXPECT_EQ(moduleinfo[botslots[b].moduleindex], mod);
            EXPECT_EQ(teaminfo[botslots[b].teamindex], team);
            EXPECT_EQ(infoMessages(), std::vector<std::string>{}) << "a refusal notifies nobody";
            continue;
        }
        const char *stored = c.type == INFO_SERVER ? serverinfo : botslots[b].botinfo;
        EXPECT_EQ(value(stored, c.key), c.value);
        if (c.type == INFO_BOT && c.real)
            EXPECT_EQ(infoMessages(), std::vector<std::string>{msg(bot, SXM_BOTINFO)});
        else
            EXPECT_EQ(infoMessages(), std::vector<std::string>{});
    }

    /* refusals are silent unless the integer part of sx_debug is odd */
    for (const char *debug : {"2", "0", "4.9"}) {
        SCOPED_TRACE(debug);
        eng_execute((std::string("set sx_debug ") + debug).c_str());
        clearConsole();
        setInfo(bot, "client", "3", INFO_BOT);
        setInfo(bot, "k", "v", INFO_SERVER);
        setInfo(0, "k", "v", 3);
        EXPECT_EQ(console(), "");
    }
    eng_execute("set sx_debug 3.5");
    clearConsole();
    setInfo(bot, "k", "v", INFO_SERVER);
    EXPECT_EQ(console(), bname + "bots can't modify serverinfo\n");
}

TEST_F(RegistryTest, NotificationsFollowARequestThatInfoSetValueRefuses)
{
    start();
    int bot = addBot("rec");
    ASSERT_TRUE(bot);
    std::string userinfo = botslots[bot].userinfo;
    clearLog();
    clearConsole();
    setInfo(bot, "skin", "a\\b", INFO_USER);
    setInfo(bot, "note", "a\"b", INFO_BOT);
    EXPECT_EQ(console(), "Can't use keys or values with a \\\nCan't use keys or values with a \"\n");
    EXPECT_EQ(botslots[bot].userinfo, userinfo);
    frames(1);
    EXPECT_EQ(infoMessages(), (std::vector<std::string>{msg(bot, SXM_USERINFO), msg(bot, SXM_BOTINFO)}));
}

TEST_F(RegistryTest, SharedInfoNotifiesEveryBotOfTheEntryInAscendingOrder)
{
    start();
    int a = addBot("rec");
    int other = addBot("rec2");
    int b = addBot("rec");
    ASSERT_TRUE(a && b && other);
    ASSERT_LT(a, b);
    EXPECT_EQ(botslots[a].moduleindex, botslots[b].moduleindex);
    EXPECT_NE(botslots[a].moduleindex, botslots[other].moduleindex);
    EXPECT_NE(botslots[a].moduleindex, 0);

    clearLog();
    setInfo(b, "k", "v", INFO_MODULE);
    frames(1);
    EXPECT_EQ(infoMessages(), (std::vector<std::string>{msg(a, SXM_MODULEINFO), msg(b, SXM_MODULEINFO)}));
    EXPECT_STREQ(moduleinfo[botslots[a].moduleindex], "\\module\\rec\\k\\v");

    /* all three are in team none: teaminfo entry 0 */
    clearLog();
    setInfo(other, "tk", "tv", INFO_TEAM);
    frames(1);
    std::vector<std::string> expect = {msg(a, SXM_TEAMINFO), msg(other, SXM_TEAMINFO), msg(b, SXM_TEAMINFO)};
    std::sort(expect.begin(), expect.end(), [](const std::string &x, const std::string &y) {
        return atoi(x.c_str()) < atoi(y.c_str());
    });
    EXPECT_EQ(infoMessages(), expect);
    EXPECT_STREQ(teaminfo[0], "\\team\\none\\tk\\tv");

    /* a new team name makes an entry holding only the team; the old one stays */
    setInfo(b, "team", "red", INFO_BOT);
    int red = botslots[b].teamindex;
    EXPECT_NE(red, 0);
    EXPECT_STREQ(teaminfo[red], "\\team\\red");
    EXPECT_STREQ(teaminfo[0], "\\team\\none\\tk\\tv");
    frames(1);
    clearLog();
    setInfo(b, "x", "y", INFO_TEAM);
    frames(1);
    EXPECT_EQ(infoMessages(), std::vector<std::string>{msg(b, SXM_TEAMINFO)});

    /* the template notifies the bots of entry 0 (module default): none here */
    clearLog();
    setInfo(0, "k0", "v0", INFO_MODULE);
    frames(1);
    EXPECT_EQ(infoMessages(), std::vector<std::string>{});
    EXPECT_STREQ(moduleinfo[0], "\\module\\default\\k0\\v0");
}

TEST_F(RegistryTest, TheLastBotOfAModuleOrTeamClearsItsEntry)
{
    start();
    int a = addBot("rec");
    int b = addBot("rec");
    ASSERT_TRUE(a && b);
    int index = botslots[a].moduleindex;
    setInfo(a, "k", "v", INFO_MODULE);
    setInfo(a, "team", "blue", INFO_BOT);
    setInfo(b, "team", "blue", INFO_BOT);
    int blue = botslots[a].teamindex;
    ASSERT_EQ(botslots[b].teamindex, blue);
    setInfo(a, "tk", "tv", INFO_TEAM);
    setInfo(0, "k0", "v0", INFO_MODULE);
    setInfo(0, "t0", "v0", INFO_TEAM);

    sv("@remove " + std::to_string(b));
    frames(1);
    ASSERT_FALSE(botslots[b].inuse);
    EXPECT_STREQ(moduleinfo[index], "\\module\\rec\\k\\v") << "another bot still uses the entry";
    EXPECT_STREQ(teaminfo[blue], "\\team\\blue\\tk\\tv");

    sv("@remove " + std::to_string(a));
    frames(1);
    ASSERT_FALSE(botslots[a].inuse);
    EXPECT_STREQ(moduleinfo[index], "");
    EXPECT_STREQ(teaminfo[blue], "");
    EXPECT_STREQ(moduleinfo[0], "\\module\\default\\k0\\v0") << "entry 0 is never cleared";
    EXPECT_STREQ(teaminfo[0], "\\team\\none\\t0\\v0");

    int c = addBot("rec");
    ASSERT_TRUE(c);
    EXPECT_STREQ(moduleinfo[botslots[c].moduleindex], "\\module\\rec") << "a new bot starts from a fresh entry";
}

TEST_F(RegistryTest, AFullModuleinfoTableEndsTheGame)
{
    start();
    for (int i = 1; i < MAX_MODULEINFO; i++) {
        moduleinfo[i][0] = 0;
        infoSetValue(moduleinfo[i], "module", ("m" + std::to_string(i)).c_str());
    }
    /* the last entry in use is shared, not an error */
    setInfo(0, "module", "m255", INFO_BOT);
    assignModuleInfo(0);
    EXPECT_EQ(botslots[0].moduleindex, 255);
    EXPECT_STREQ(eng_lastError(), "");

    setInfo(0, "module", "rec", INFO_BOT);
    sv("@add");
    for (int i = 0; i < 200 && eng_running(); i++)
        frames(1);
    EXPECT_STREQ(eng_lastError(), "assignModuleInfo: can't add new moduleinfo - \"rec\"\n");
    EXPECT_FALSE(eng_running());
    expectFaults();
}

TEST_F(RegistryTest, DefaultsKeepARealBotsConnectionKeys)
{
    start();
    int bot = addBot("rec");
    ASSERT_TRUE(bot);
    setInfo(bot, "team", "red", INFO_BOT);
    setInfo(bot, "ping", "120", INFO_BOT);
    setInfo(bot, "extra", "1", INFO_BOT);
    int red = botslots[bot].teamindex;
    const std::string client = value(botslots[bot].botinfo, "client");
    ASSERT_NE(client, "new");

    setDefaultBotinfo(bot);
    EXPECT_EQ(std::string(botslots[bot].botinfo),
              "\\module\\rec\\client\\" + client + "\\guide\\0\\ping\\0\\team\\none");
    EXPECT_EQ(botslots[bot].teamindex, red) << "the team entry stays until the team is set again";

    engine_import.cvar_forceset("sx_enumerate", "1");
    setDefaultUserinfo(bot);
    char expect[128];
    snprintf(expect, sizeof expect, "\\name\\bot%03d\\skin\\cyborg/oni911\\gender\\male\\hand\\0\\fov\\90",
             botslots[bot].instance);
    EXPECT_STREQ(botslots[bot].userinfo, expect);

    strcpy(botslots[0].profile, "/somewhere/x.bot");
    infoSetValue(botslots[0].botinfo, "client", "9");
    resetBotInfo(0);
    EXPECT_STREQ(botslots[0].profile, "");
    EXPECT_STREQ(botslots[0].userinfo, "\\name\\bot\\skin\\cyborg/oni911\\gender\\male\\hand\\0\\fov\\90");
    EXPECT_STREQ(botslots[0].botinfo, "\\module\\default\\client\\new\\guide\\0\\ping\\0\\team\\none");
}

TEST_F(RegistryTest, GetInfoAndListInfoStayWithinTheirBounds)
{
    start();
    char buf[64];
    strcpy(buf, "untouched");
    clearConsole();
    getInfo(buf, 0, "name", INFO_USER | INFO_BOT);
    EXPECT_EQ(console(), "getInfo: unknown info type - 3\n");
    EXPECT_STREQ(buf, "untouched");

    /* a value longer than infoSetValue would store is cut to fit 64 bytes */
    char guarded[80];
    memset(guarded, '#', sizeof guarded);
    strcpy(botslots[0].userinfo, ("\\long\\" + std::string(200, 'L')).c_str());
    getInfo(guarded, 0, "long", INFO_USER);
    EXPECT_EQ(std::string(guarded), std::string(63, 'L'));
    EXPECT_EQ(guarded[64], '#');
    getInfo(guarded, 0, "absent", INFO_USER);
    EXPECT_STREQ(guarded, "");

    /* listing: keys in 20 columns, text from the string never taken as a format */
    clearConsole();
    listInfo(nullptr, "\\%s%n\\%d\\k\\v\\last\\", nullptr, nullptr);
    EXPECT_EQ(console(), "%s%n                %d\nk                   v\nlast                \n");
    clearConsole();
    listInfo(nullptr, "", nullptr, nullptr);
    EXPECT_EQ(console(), "");
}

} // namespace
