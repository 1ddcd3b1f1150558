/*
 * registry_test.cpp -- the info registry: setInfo's protection rules and
 * notifications, the defaults of a bot, listing, and the moduleinfo and
 * teaminfo tables, on a server run in-process with bots of the recording
 * test module (tests/modules/tm_record.cpp), seen as the operator's
 * listings, the info a module reads and the module's log show them.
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
#include "observe.h"
#include "bots.h"
#include "info.h"

namespace {

/* "<bot> <message name>" */
std::string msg(int bot, int kind)
{
    char unknown[24];
    return std::to_string(bot) + " " + tm_kindName(kind, unknown, sizeof unknown);
}

class RegistryTest : public BotTest {
protected:
    void SetUp() override
    {
        BotTest::SetUp();
        if (HasFatalFailure())
            return;
        installBotModule("rec2", testModule("tm_record"));
    }

    void start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"+set", "maxclients", "8", "+set", "sx_debug", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        BotTest::start(args);
    }

    /* a bot of that module from the template, added as the operator does; 0
     * when none entered the game */
    int addBot(const char *module)
    {
        observe::addBot(module);
        int b = observe::framesUntilNewEntry(400);
        if (!b)
            ADD_FAILURE() << "no bot of module " << module << " entered the game\n" << console();
        return b;
    }

    void clearLog() { botrec::clearLog(); }

    /* the info messages (SXM_USERINFO .. SXM_TEAMINFO) delivered since the
     * last clearLog, as "bot kind" (msg) */
    std::vector<std::string> infoMessages()
    {
        std::vector<std::string> out;
        for (const std::string &line : botrec::readLog()) {
            int kind = botrec::messageKind(line);
            if (kind >= SXM_USERINFO && kind <= SXM_TEAMINFO)
                out.push_back(msg(atoi(botrec::field(line, "bot").c_str()), kind));
        }
        return out;
    }

    /* what the operator's listing of bot b's info of one kind shows
     * ("@uset", "@bset", "@mset", "@tset"); the selection moves to b */
    std::string listed(int b, const std::string &command)
    {
        observe::select(b);
        return observe::ask(command);
    }

    /* all the operator can list of bot b's info, and the key's value in
     * every kind: a refused request leaves it as it was */
    std::string everything(int b, const char *key)
    {
        std::string s = listed(b, "@uset") + listed(b, "@bset") + observe::ask("@sset");
        if (b)
            s += observe::ask("@mset") + observe::ask("@tset");
        for (int type : {INFO_USER, INFO_BOT, INFO_MODULE, INFO_TEAM, INFO_SERVER})
            s += std::to_string(type) + ": " + observe::info(b, key, type) + "\n";
        return s;
    }
};

/* the lines listInfo prints for these pairs */
std::string listing(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::string out;
    char line[256];
    for (const auto &kv : pairs) {
        snprintf(line, sizeof line, "%-20s%s\n", kv.first.c_str(), kv.second.c_str());
        out += line;
    }
    return out;
}

TEST_F(RegistryTest, RealBotsGetTheirInstanceNumberAppendedToTheName)
{
    start();
    int first = addBot("rec");
    int second = addBot("rec");
    ASSERT_TRUE(first && second);
    ASSERT_EQ(observe::instanceOf(second), 2);
    int client = observe::botClient(second);
    ASSERT_GE(client, 0);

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
        eng_import()->cvar_forceset("sx_enumerate", c.enumerate ? "1" : "0");
        int b = c.bot ? second : 0;
        setInfo(b, "name", c.name.c_str(), INFO_USER);
        EXPECT_EQ(observe::userKey(b, "name"), c.stored);
        if (b) {
            /* the game keeps the start of the name in its player skin */
            std::string shown = observe::gameName(client);
            EXPECT_FALSE(shown.empty());
            EXPECT_EQ(c.stored.compare(0, shown.size(), shown), 0) << "the game saw " << shown;
        }
    }

    /* a name of 64 characters is refused for its length */
    eng_import()->cvar_forceset("sx_enumerate", "1");
    setInfo(second, "name", "Hunter", INFO_USER);
    clearConsole();
    setInfo(second, "name", std::string(64, 'n').c_str(), INFO_USER);
    EXPECT_EQ(console(), "Keys and values must be < 64 characters.\n");
    EXPECT_EQ(observe::userKey(second, "name"), "Hunter002");
}

TEST_F(RegistryTest, ProtectedKeysAreRefusedAndOnlyAcceptedChangesNotify)
{
    start();
    int bot = addBot("rec");
    ASSERT_TRUE(bot);
    const std::string name = observe::userKey(bot, "name");
    const std::string tmplName = observe::userKey(0, "name");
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
        std::string before = everything(b, c.key);
        clearLog();
        clearConsole();
        setInfo(b, c.key, c.value, c.type);
        EXPECT_EQ(console(), c.message);
        frames(1);
        if (!c.message.empty()) {
            EXPECT_EQ(everything(b, c.key), before);
            EXPECT_EQ(infoMessages(), std::vector<std::string>{}) << "a refusal notifies nobody";
            continue;
        }
        EXPECT_EQ(observe::info(b, c.key, c.type == INFO_SERVER ? INFO_SERVER : INFO_BOT), c.value);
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
    std::string userinfo = listed(bot, "@uset");
    clearLog();
    clearConsole();
    setInfo(bot, "skin", "a\\b", INFO_USER);
    setInfo(bot, "note", "a\"b", INFO_BOT);
    EXPECT_EQ(console(), "Can't use keys or values with a \\\nCan't use keys or values with a \"\n");
    EXPECT_EQ(listed(bot, "@uset"), userinfo);
    EXPECT_EQ(observe::botKey(bot, "note"), "");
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

    clearLog();
    setInfo(b, "k", "v", INFO_MODULE);
    frames(1);
    EXPECT_EQ(infoMessages(), (std::vector<std::string>{msg(a, SXM_MODULEINFO), msg(b, SXM_MODULEINFO)}));
    /* one entry for the bots of rec, another for rec2, neither the default's */
    EXPECT_EQ(observe::moduleKey(a, "k"), "v");
    EXPECT_EQ(observe::moduleKey(other, "k"), "");
    EXPECT_EQ(observe::moduleKey(0, "k"), "");
    EXPECT_EQ(listed(a, "@mset"), "Module info settings for module rec:\n" + listing({{"module", "rec"}, {"k", "v"}}));

    /* all three are in team none, the template's entry */
    clearLog();
    setInfo(other, "tk", "tv", INFO_TEAM);
    frames(1);
    std::vector<std::string> expect = {msg(a, SXM_TEAMINFO), msg(other, SXM_TEAMINFO), msg(b, SXM_TEAMINFO)};
    std::sort(expect.begin(), expect.end(), [](const std::string &x, const std::string &y) {
        return atoi(x.c_str()) < atoi(y.c_str());
    });
    EXPECT_EQ(infoMessages(), expect);
    const std::string noneEntry = "Team info settings for team none:\n" + listing({{"team", "none"}, {"tk", "tv"}});
    EXPECT_EQ(listed(a, "@tset"), noneEntry);
    EXPECT_EQ(observe::teamKey(0, "tk"), "tv");

    /* a new team name makes an entry holding only the team; the old one stays */
    setInfo(b, "team", "red", INFO_BOT);
    EXPECT_EQ(listed(b, "@tset"), "Team info settings for team red:\n" + listing({{"team", "red"}}));
    EXPECT_EQ(listed(a, "@tset"), noneEntry);
    EXPECT_EQ(observe::teamKey(0, "tk"), "tv");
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
    EXPECT_EQ(observe::moduleKey(0, "module"), "default");
    EXPECT_EQ(observe::moduleKey(0, "k0"), "v0");
    EXPECT_EQ(observe::moduleKey(a, "k0"), "");
}

TEST_F(RegistryTest, TheLastBotOfAModuleOrTeamClearsItsEntry)
{
    start();
    int a = addBot("rec");
    int b = addBot("rec");
    ASSERT_TRUE(a && b);
    setInfo(a, "k", "v", INFO_MODULE);
    setInfo(a, "team", "blue", INFO_BOT);
    setInfo(b, "team", "blue", INFO_BOT);
    setInfo(a, "tk", "tv", INFO_TEAM);
    ASSERT_EQ(observe::teamKey(b, "tk"), "tv") << "bots of one team share its entry";
    setInfo(0, "k0", "v0", INFO_MODULE);
    setInfo(0, "t0", "v0", INFO_TEAM);
    const std::string recEntry = "Module info settings for module rec:\n" + listing({{"module", "rec"}, {"k", "v"}});
    const std::string blueEntry = "Team info settings for team blue:\n" + listing({{"team", "blue"}, {"tk", "tv"}});

    sv("@remove " + std::to_string(b));
    frames(1);
    ASSERT_TRUE(observe::botFree(b));
    EXPECT_EQ(listed(a, "@mset"), recEntry) << "another bot still uses the entry";
    EXPECT_EQ(listed(a, "@tset"), blueEntry);

    sv("@remove " + std::to_string(a));
    frames(1);
    ASSERT_TRUE(observe::botFree(a));
    EXPECT_EQ(observe::moduleKey(0, "module"), "default");
    EXPECT_EQ(observe::moduleKey(0, "k0"), "v0") << "entry 0 is never cleared";
    EXPECT_EQ(observe::teamKey(0, "team"), "none");
    EXPECT_EQ(observe::teamKey(0, "t0"), "v0");

    /* the cleared entries: a new bot of the module, and of the team, starts
     * from a fresh one */
    int c = addBot("rec");
    ASSERT_TRUE(c);
    EXPECT_EQ(listed(c, "@mset"), "Module info settings for module rec:\n" + listing({{"module", "rec"}}))
        << "a new bot starts from a fresh entry";
    setInfo(c, "team", "blue", INFO_BOT);
    EXPECT_EQ(listed(c, "@tset"), "Team info settings for team blue:\n" + listing({{"team", "blue"}}));
}

TEST_F(RegistryTest, AFullModuleinfoTableEndsTheGame)
{
    installBotModule("m255", testModule("tm_record"));
    start();
    /* the registry's published table, filled to the last entry */
    for (int i = 1; i < MAX_MODULEINFO; i++) {
        moduleinfo[i][0] = 0;
        infoSetValue(moduleinfo[i], "module", ("m" + std::to_string(i)).c_str());
    }
    infoSetValue(moduleinfo[MAX_MODULEINFO - 1], "filled", "1");

    /* the last entry in use is shared, not an error */
    int b = addBot("m255");
    ASSERT_TRUE(b);
    EXPECT_EQ(observe::moduleKey(b, "module"), "m255");
    EXPECT_EQ(observe::moduleKey(b, "filled"), "1") << "the bot of m255 has an entry of its own";
    EXPECT_STREQ(eng_lastError(), "");

    observe::addBot("rec");
    for (int i = 0; i < 200 && eng_running(); i++)
        frames(1);
    EXPECT_STREQ(eng_lastError(), "assignModuleInfo: can't add new moduleinfo - \"rec\"\n");
    EXPECT_FALSE(eng_running());
    expectFaults();
}

TEST_F(RegistryTest, DefaultsKeepARealBotsConnectionKeys)
{
    start({"+set", "sx_password", "secret"});
    int bot = addBot("rec");
    ASSERT_TRUE(bot);
    setInfo(bot, "team", "red", INFO_BOT);
    setInfo(bot, "ping", "120", INFO_BOT);
    setInfo(bot, "extra", "1", INFO_BOT);
    setInfo(bot, "tk", "of red", INFO_TEAM);
    const std::string client = observe::botKey(bot, "client");
    ASSERT_NE(client, "new");
    ASSERT_EQ(observe::botClient(bot), atoi(client.c_str()));

    const std::string header = "Bot info settings for bot #" + std::to_string(bot) + ":\n";
    observe::select(bot);
    observe::ask("@bset !");
    EXPECT_EQ(observe::ask("@bset"), header + listing({{"module", "rec"},
                                                       {"client", client},
                                                       {"guide", "0"},
                                                       {"ping", "0"},
                                                       {"team", "none"}}));
    EXPECT_EQ(observe::teamKey(bot, "team"), "red") << "the team entry stays until the team is set again";
    EXPECT_EQ(observe::teamKey(bot, "tk"), "of red");

    eng_import()->cvar_forceset("sx_enumerate", "1");
    observe::ask("@uset !");
    char name[16];
    snprintf(name, sizeof name, "bot%03d", observe::instanceOf(bot));
    EXPECT_EQ(observe::ask("@uset"), "User info settings for bot #" + std::to_string(bot) + ":\n" +
                                         listing({{"name", name},
                                                  {"skin", "cyborg/oni911"},
                                                  {"gender", "male"},
                                                  {"hand", "0"},
                                                  {"fov", "90"}}));

    /* the template from a profile, with a client key of its own, then
     * reset by the bot admin's @new */
    writeFile("sorvex/bots/x.bot", "[userinfo]\r\nname=Somebody\r\n[botinfo]\r\nclient=9\r\nmodule=rec2\r\n");
    observe::select(0);
    observe::ask("@load x");
    ASSERT_EQ(observe::botKey(0, "client"), "9");
    ASSERT_NE(observe::ask("@uset").find("\nProfile is " + base() + "/sorvex/bots/x.bot\n"), std::string::npos);
    int admin = join("admin");
    ASSERT_GE(admin, 0);
    say(admin, "sorvex secret");
    say(admin, "@new");
    EXPECT_EQ(observe::ask("@uset"), "User info settings for bot #0:\n" + listing({{"name", "bot"},
                                                                                  {"skin", "cyborg/oni911"},
                                                                                  {"gender", "male"},
                                                                                  {"hand", "0"},
                                                                                  {"fov", "90"}}))
        << "the profile is gone with the rest";
    EXPECT_EQ(observe::ask("@bset"), "Bot info settings for bot #0:\n" + listing({{"module", "default"},
                                                                                 {"client", "new"},
                                                                                 {"guide", "0"},
                                                                                 {"ping", "0"},
                                                                                 {"team", "none"}}));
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

    /* a value longer than infoSetValue would store is cut to fit 64 bytes;
     * no command, profile or service stores one (they refuse or cut it),
     * so the template's userinfo is stored whole, as a game could write
     * into the userinfo it is handed */
    char guarded[80];
    memset(guarded, '#', sizeof guarded);
    storeInfoString(0, INFO_USER, ("\\long\\" + std::string(200, 'L')).c_str());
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
