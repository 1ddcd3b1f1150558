/*
 * hostile_test.cpp -- every client command and every @ command, from a
 * plain player, from the bot admin and from the server console, with
 * arguments a player could type to break the server: format specifiers,
 * 2,000-character words, quotes, backslashes, semicolons, bytes of 128 and
 * above, empty words, names that match nothing, bot numbers out of range,
 * profile names that lead out of the profile directory.
 *
 * Each command gets its reply or is passed on to the game; a reply that
 * names the argument names it literally (a "%n" or "%s" from a player is
 * never a format); nothing is written in the base directory outside the
 * game directory's bots and save directories, nor anywhere outside it; the
 * server keeps running without an engine fault.  Run in-process as well,
 * where the proxy's tables and every info string it wrote are checked
 * after each command.
 */
#include "admin_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#ifdef SORVEX_HAVE_CORE
#include "info_check.h"
#include "admin.h"
#include "bots.h"
#include "clients.h"
#include "edicts.h"
#include "info.h"
#endif

namespace fs = std::filesystem;

namespace {

/* An argument: how it is written on the command line and the word the
 * command receives.  Numbers and the empty word select things; the others
 * are text that a reply naming them must show as it is. */
struct Arg {
    std::string name;
    std::string written;
    std::string word;
    bool text;
};

std::string inQuotes(const std::string &s)
{
    return "\"" + s + "\"";
}

std::vector<Arg> hostileArgs(const std::string &outside)
{
    std::string longfmt;
    for (int i = 0; i < 1000; i++)
        longfmt += "%n";
    std::string rel = "../../../" + fs::path(outside).filename().generic_string() + "/evil";
    std::vector<Arg> args = {
        {"format", inQuotes("%s %n %x %%"), "%s %n %x %%", true},
        {"formatword", "%n%n%s%s%p%99999d", "%n%n%s%s%p%99999d", true},
        {"long2000", inQuotes(longfmt), longfmt, true},
        {"longplain", std::string(2000, 'w'), std::string(2000, 'w'), true},
        {"quotes", "a\"b\"c", "a\"b\"c", true},
        {"backslashes", inQuotes("\\name\\evil\\"), "\\name\\evil\\", true},
        {"semicolons", inQuotes("a;b; quit"), "a;b; quit", true},
        {"highbytes", inQuotes("\xc1\xff\x80\xfe"), "\xc1\xff\x80\xfe", true},
        {"unprintable", inQuotes("\xff\x80"), "\xff\x80", true},
        {"empty", "\"\"", "", false},
        {"nomatch", "nobody", "nobody", true},
        {"zero", "0", "0", false},
        {"minusone", "-1", "-1", false},
        {"huge", "2147483648", "2147483648", false},
        {"dotdot", inQuotes(rel), rel, true},
        {"updir", "../escape", "../escape", true},
        {"absolute", inQuotes(outside + "/abs"), outside + "/abs", true},
        {"drive", "c:foo", "c:foo", true},
        {"backdots", inQuotes("..\\..\\x"), "..\\..\\x", true},
    };
    return args;
}

enum Expect {
    ANY,    /* no reply is due (a silent success, or one that depends on the state) */
    REPLY,  /* the issuer hears something */
    ECHO,   /* the issuer hears the argument, exactly as typed */
    PASSED  /* the game gets the command: its "Unknown server command" or, for a player, its chat */
};

struct Row {
    const char *line; /* '$' stands for the argument */
    Expect player;    /* from a player who is not the bot admin */
    Expect admin;
    Expect console;   /* as "sv <line>" */
    int debug;        /* sx_debug while it runs */
};

/* clang-format off */
const Row rows[] = {
    {"bots $",          REPLY,  REPLY,  REPLY, 0},
    {"bot $",           ECHO,   ECHO,   PASSED, 0},
    {"be $",            ECHO,   ECHO,   PASSED, 0},
    {"guide $",         ECHO,   ECHO,   PASSED, 1},
    {"do $ $",          ECHO,   ECHO,   PASSED, 0},
    {"do * $",          ANY,    ANY,    PASSED, 0},
    {"do_team $ $",     ANY,    ANY,    PASSED, 0},
    {"sorvex $",        REPLY,  ANY,    PASSED, 0},
    {"@select $",       PASSED, ECHO,   ECHO,   0},
    {"@next $",         PASSED, REPLY,  PASSED, 0},
    {"@prev $",         PASSED, REPLY,  PASSED, 0},
    {"@new $",          PASSED, ANY,    PASSED, 0},
    {"@add $",          PASSED, ECHO,   ECHO,   0},
    {"@add $ * 2",      PASSED, ECHO,   ECHO,   0},
    {"@add * $",        PASSED, REPLY,  REPLY,  0},
    {"@fill $",         PASSED, ANY,    ANY,    0},
    {"@remove $",       PASSED, ECHO,   ECHO,   0},
    {"@clear $",        PASSED, REPLY,  REPLY,  0},
    {"@uset $",         PASSED, ECHO,   ECHO,   0},
    {"@uset $ $",       PASSED, ANY,    ANY,    0},
    {"@uset name $",    PASSED, ANY,    ANY,    0},
    {"@uset skin $",    PASSED, ANY,    ANY,    0},
    {"@uclr $",         PASSED, REPLY,  PASSED, 0},
    {"@bset $",         PASSED, ECHO,   ECHO,   0},
    {"@bset $ $",       PASSED, ANY,    ANY,    0},
    {"@bset team $",    PASSED, ANY,    ANY,    0},
    {"@bset module $",  PASSED, ANY,    ANY,    0},
    {"@bclr $",         PASSED, REPLY,  PASSED, 0},
    {"@mset $",         PASSED, REPLY,  REPLY,  0},
    {"@mset $ $",       PASSED, ANY,    ANY,    0},
    {"@tset $",         PASSED, REPLY,  REPLY,  0},
    {"@tset $ $",       PASSED, ANY,    ANY,    0},
    {"@sset $",         PASSED, ANY,    ANY,    0},
    {"@load $",         PASSED, ECHO,   ECHO,   0},
    {"@save $",         PASSED, REPLY,  REPLY,  0},
    {"@version $",      PASSED, ECHO,   ECHO,   0},
    {"@cmd $",          PASSED, ANY,    ANY,    1},
    {"@cmd $ $",        PASSED, ECHO,   ECHO,   1},
    {"@pause $",        PASSED, REPLY,  REPLY,  0},
};
/* clang-format on */

std::string fill(const char *line, const std::string &arg)
{
    std::string out;
    for (const char *p = line; *p; p++)
        out += *p == '$' ? arg : std::string(1, *p);
    return out;
}

std::string firstWord(const char *line)
{
    const char *e = strchr(line, ' ');
    return e ? std::string(line, (size_t)(e - line)) : std::string(line);
}

/* every file and directory under a root, with size and modification time */
struct Entry {
    bool dir;
    uintmax_t size;
    fs::file_time_type mtime;
    bool operator==(const Entry &o) const { return dir == o.dir && size == o.size && mtime == o.mtime; }
};

std::map<std::string, Entry> listTree(const std::string &root)
{
    std::map<std::string, Entry> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code e2;
        bool dir = it->is_directory(e2);
        uintmax_t size = dir ? 0 : it->file_size(e2);
        out[it->path().generic_string()] = {dir, size, it->last_write_time(e2)};
    }
    return out;
}

bool under(const std::string &path, const std::string &dir)
{
    return path.compare(0, dir.size() + 1, dir + "/") == 0 || path == dir;
}

#ifdef SORVEX_HAVE_CORE
/* the bot and client tables agree with each other, and every info string
 * the proxy keeps holds to the rules */
::testing::AssertionResult proxyConsistent()
{
    if (!botslots || !clientslots)
        return ::testing::AssertionFailure() << "no tables";
    int mc = maxClients();
    int connected = 0;
    for (int b = 0; b <= mc; b++) {
        const botslot_t &bs = botslots[b];
        if (b == 0 || bs.inuse) {
            const botinfo_t *info = botInfo(b);
            std::string f = infoStringFault(info->userinfo);
            if (f.empty())
                f = infoStringFault(info->botinfo);
            if (!f.empty())
                return ::testing::AssertionFailure() << "bot " << b << ": " << f << " in \"" << info->userinfo
                                                     << "\" / \"" << info->botinfo << "\"";
        }
        if (b == 0 || !bs.inuse || !bs.connected)
            continue;
        connected++;
        if (bs.clientnum < 0 || bs.clientnum >= mc || clientslots[bs.clientnum].bot != b)
            return ::testing::AssertionFailure() << "bot " << b << " in slot " << bs.clientnum
                                                 << " is not that slot's bot";
    }
    for (int c = 0; c < mc; c++) {
        int b = clientslots[c].bot;
        if (b && (b < 1 || b > mc || !botslots[b].inuse || !botslots[b].connected || botslots[b].clientnum != c))
            return ::testing::AssertionFailure() << "slot " << c << " names bot " << b << ", which is not there";
    }
    if (numbots != connected)
        return ::testing::AssertionFailure() << "numbots " << numbots << ", connected bots " << connected;
    if (atoi(eng_cvarString("sx_count")) != numbots)
        return ::testing::AssertionFailure() << "sx_count " << eng_cvarString("sx_count") << ", numbots " << numbots;
    for (int i = 0; i < MAX_MODULEINFO; i++)
        if (!infoStringFault(moduleinfo[i]).empty())
            return ::testing::AssertionFailure() << "moduleinfo " << i << ": " << infoStringFault(moduleinfo[i]);
    for (int i = 0; i < MAX_TEAMINFO; i++)
        if (!infoStringFault(teaminfo[i]).empty())
            return ::testing::AssertionFailure() << "teaminfo " << i << ": " << infoStringFault(teaminfo[i]);
    if (!infoStringFault(serverinfo).empty())
        return ::testing::AssertionFailure() << "serverinfo: " << infoStringFault(serverinfo) << " in " << serverinfo;
    return ::testing::AssertionSuccess();
}
#endif

/* the parameter: the proxy in-process (its tables readable) or from its file */
class HostileTest : public AdminTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override
    {
        AdminTest::SetUp();
        if (HasFatalFailure())
            return;
        /* a directory beside the base directory, as unique as it is */
        outside_ = base() + "-outside";
        std::error_code ec;
        ASSERT_TRUE(fs::create_directory(outside_, ec)) << outside_;
    }
    void TearDown() override
    {
        AdminTest::TearDown();
        std::error_code ec;
        fs::remove_all(outside_, ec);
    }
    /* a command line from client c (-1: "sv" at the console); what the
     * issuer heard */
    std::string issue(int c, const std::string &line)
    {
        if (c < 0) {
            clearConsole();
            sv(line);
            return console();
        }
        /* a player's replies come as fast as his connection takes them:
         * a long echo over several frames */
        std::string heard = ask(c, line);
        for (int i = 0; i < 8; i++) {
            frames(1);
            heard += take(c);
        }
        return heard;
    }

    /* After every command: no file outside bots and save, none changed
     * outside them, nothing outside the base directory; profiles that
     * @save wrote (inside bots) are taken away again so that later
     * commands do not find them. */
    void checkFiles(const std::string &what)
    {
        std::string bots = base() + "/sorvex/bots", save = base() + "/sorvex/save";
        std::map<std::string, Entry> now = listTree(base());
        for (const auto &e : now) {
            if (under(e.first, bots) || under(e.first, save))
                continue;
            auto was = tree_.find(e.first);
            EXPECT_TRUE(was != tree_.end() && was->second == e.second)
                << what << ": " << e.first << " written outside the bots and save directories";
        }
        for (const auto &e : tree_) {
            if (!under(e.first, bots) && !under(e.first, save)) {
                EXPECT_TRUE(now.count(e.first)) << what << ": " << e.first << " removed";
            }
        }
        std::error_code ec;
        if (!fs::is_empty(outside_, ec)) {
            ADD_FAILURE() << what << ": written outside the base directory";
            for (const auto &e : fs::directory_iterator(outside_, ec))
                fs::remove_all(e.path(), ec);
        }
        for (auto it = fs::recursive_directory_iterator(bots, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::string p = it->path().generic_string();
            EXPECT_EQ(p.find(':', base().size()), std::string::npos) << what << ": " << p;
            if (it->path().extension() == ".bot" && !tree_.count(p))
                fs::remove(it->path(), ec);
        }
    }

    /* `name`: the issuing player's name, "" for the console */
    void expect(Expect e, const std::string &heard, const Arg &arg, const std::string &line, bool console,
                const std::string &name)
    {
        if (e == PASSED) {
            /* the game says a player's unknown command aloud */
            std::string unknown = console ? "Unknown server command \"" + firstWord(line.c_str()) + "\""
                                          : name + ": " + firstWord(line.c_str());
            EXPECT_NE(heard.find(unknown), std::string::npos)
                << line.substr(0, 200) << "\n  heard: " << heard.substr(0, 400);
            return;
        }
        if (!arg.text || e == ANY)
            return;
        if (e == REPLY) {
            EXPECT_FALSE(heard.empty()) << line.substr(0, 200);
        } else {
            EXPECT_NE(heard.find(arg.word), std::string::npos)
                << line.substr(0, 200) << "\n  heard: " << heard.substr(0, 400);
        }
    }

    std::string outside_;
    std::map<std::string, Entry> tree_;
};

TEST_P(HostileTest, EveryCommandSurvivesHostileArguments)
{
    /* many lines of chat in bot mode in one frame: no flood limit here */
    startServer({"+set", "dedicated", "1", "+set", "maxclients", "8", "+set", "sx_password", "secret", "+set",
                 "sx_allow_pause", "0", "+set", "flood_msgs", "0"},
                GetParam() ? PROXIED_INPROCESS : PROXIED_FILE);
    ASSERT_TRUE(eng_running()) << eng_lastError();
    bool inprocess = GetParam();

    /* players whose own names are formats */
    const std::string adminName = "%n%n%n%n", playerName = "%s%n%x%%", bobName = "Bob%s%s";
    int player = join(playerName);
    int admin = join(adminName);
    int bob = join(bobName);
    ASSERT_GE(player, 0);
    ASSERT_GE(admin, 0);
    ASSERT_GE(bob, 0);
    say(admin, "sorvex secret");
    EXPECT_NE(take(player).find(adminName + " is bot admin\n"), std::string::npos);

    sv("@add * 2");
    for (int i = 0; i < 200 && botCount() != 2; i++)
        frames(1);
    ASSERT_EQ(botCount(), 2) << console();

    /* a player whose body a bot plays chats as "[BOT]name: text" */
    take(admin);
    say(bob, "be");
    frames(2);
    EXPECT_NE(take(admin).find(bobName + " entered the game as a bot\n"), std::string::npos);
    std::vector<Arg> args = hostileArgs(outside_);
    tree_ = listTree(base());
    for (const Arg &a : args) {
        SCOPED_TRACE("say in bot mode: " + a.name);
        take(admin);
        say(bob, "say " + a.written);
        std::string line = "[BOT]" + bobName + ": " + a.word;
        EXPECT_NE(take(admin).find(line.substr(0, 150) + "\n"), std::string::npos);
    }
    say(bob, "be");
    frames(2);

    struct Issuer {
        const char *name;
        int client; /* -1: the console */
        bool isAdmin;
        std::string player; /* the player's name */
    } issuers[] = {{"player", player, false, playerName}, {"admin", admin, true, adminName}, {"console", -1, false, ""}};

    for (const Issuer &who : issuers) {
        for (const Arg &a : args) {
            for (const Row &r : rows) {
                std::string line = fill(r.line, a.written);
                SCOPED_TRACE(std::string(who.name) + " / " + a.name + " / " + r.line);
                eng_execute(r.debug ? "set sx_debug 1" : "set sx_debug 0");
                Expect e = who.client < 0 ? r.console : who.isAdmin ? r.admin : r.player;
                expect(e, issue(who.client, line), a, line, who.client < 0, who.player);
                ASSERT_TRUE(eng_running()) << eng_lastError();
                ASSERT_FALSE(eng_quitRequested());
                checkFiles(line.substr(0, 120));
#ifdef SORVEX_HAVE_CORE
                if (inprocess) {
                    ASSERT_TRUE(proxyConsistent()) << line.substr(0, 120);
                }
#endif
                if (HasFatalFailure())
                    return;
            }
            /* what the commands set going runs; then a plain template and
             * two bots again for the next argument */
            eng_execute("set sx_debug 0");
            frames(3);
            ASSERT_TRUE(eng_running()) << eng_lastError();
            sv("@select 0");
            sv("@uset !");
            sv("@bset !");
            if (botCount() < 2)
                sv("@add * 2");
            for (int i = 0; i < 100 && botCount() < 2; i++)
                frames(1);
            ASSERT_GE(botCount(), 2) << console();
        }
    }

    /* While the game is paused the console knows only @pause and the
     * players only @pause, putaway, say and say_team: everything else is
     * dropped without a word, whatever its arguments. */
    eng_execute("set sx_allow_pause 1");
    clearConsole();
    sv("@pause");
    ASSERT_NE(console().find("type '@pause' to resume game"), std::string::npos) << console();
    for (const Issuer &who : issuers) {
        for (const Arg &a : args) {
            if (a.name != "format" && a.name != "long2000" && a.name != "semicolons")
                continue;
            for (const Row &r : rows) {
                if (firstWord(r.line) == "@pause")
                    continue;
                std::string line = fill(r.line, a.written);
                SCOPED_TRACE(std::string("paused: ") + who.name + " / " + a.name + " / " + r.line);
                EXPECT_EQ(issue(who.client, line), "") << line.substr(0, 200);
                ASSERT_TRUE(eng_running()) << eng_lastError();
            }
        }
    }
#ifdef SORVEX_HAVE_CORE
    if (inprocess) {
        EXPECT_EQ(paused, 1);
    }
#endif
    say(player, "@pause");
    frames(3);
#ifdef SORVEX_HAVE_CORE
    if (inprocess) {
        EXPECT_EQ(paused, 0);
    }
#endif
    eng_execute("set sx_allow_pause 0");
    checkFiles("paused");

    /* listings of everything the commands left behind */
    frames(60);
    for (const char *l : {"@select", "@uset", "@bset", "@mset", "@tset", "@sset", "@version"}) {
        sv(l);
        say(admin, l);
    }
    say(player, "bots");
    frames(5);
    ASSERT_TRUE(eng_running()) << eng_lastError();
    EXPECT_STREQ(eng_lastError(), "");
    checkFiles("listings");
#ifdef SORVEX_HAVE_CORE
    if (inprocess) {
        EXPECT_TRUE(proxyConsistent());
    }
#else
    (void)inprocess;
#endif
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool> &i) {
    return std::string(i.param ? "inprocess" : "file");
});

} // namespace
