/*
 * admin_fixture.h -- the server fixture of the command tests: a dedicated
 * server, the bot admin, the replies to commands from the console and from
 * players, waiting for bots, and the recording test module.
 */
#ifndef SORVEX_TESTS_ADMIN_FIXTURE_H
#define SORVEX_TESTS_ADMIN_FIXTURE_H

#include "fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class AdminTest : public ServerTest {
  protected:
    void TearDown() override
    {
        ServerTest::TearDown();
        if (!log_.empty())
            unsetenv("TM_RECORD_LOG");
    }

    /* a dedicated server, so that no player is made bot admin by itself,
     * with 8 clients, the bot admin password (none when empty) and the
     * extra arguments */
    void startDedicated(const std::string &password = "secret", std::vector<std::string> extra = {},
                        Mode mode = PROXIED_FILE)
    {
        std::vector<std::string> args = {"+set", "dedicated", "1", "+set", "maxclients", "8"};
        if (!password.empty())
            args.insert(args.end(), {"+set", "sx_password", password});
        args.insert(args.end(), extra.begin(), extra.end());
        startServer(args, mode);
    }

    /* what client c was sent since the last call */
    std::string take(int c)
    {
        std::string s = eng_printed(c);
        eng_clearReceived(c);
        return s;
    }
    /* the console since the last call */
    std::string takeConsole()
    {
        std::string s = eng_console();
        eng_clearConsole();
        return s;
    }
    /* what the console shows for one "sv" command */
    std::string ask(const std::string &command)
    {
        takeConsole();
        sv(command);
        return takeConsole();
    }
    /* what client c hears in reply to one command line */
    std::string ask(int c, const std::string &line)
    {
        take(c);
        say(c, line);
        return take(c);
    }

    /* what the game answers to a command line it does not know: the
     * player `name` says it aloud, to every player in the game (as baseq2
     * does), so a command that reached the game comes back as this chat */
    static std::string chat(const std::string &name, const std::string &line) { return name + ": " + line + "\n"; }

    /* a player made bot admin with the password "secret" */
    int admin(const std::string &name)
    {
        int c = join(name);
        say(c, "sorvex secret");
        take(c);
        return c;
    }

    int botCount() { return atoi(eng_cvarString("sx_count")); }
    /* run frames until n bots are connected (at most 400) */
    bool waitBots(int n)
    {
        for (int i = 0; i < 400 && botCount() != n; i++)
            frames(1);
        return botCount() == n;
    }
    /* the same, then 30 frames more so that nothing is pending any more */
    bool settle(int n)
    {
        waitBots(n);
        frames(30);
        return botCount() == n;
    }

    /* the test bot module tm_record as the module "default", logging into
     * <base>/tm_record.log */
    void recordingModule()
    {
        log_ = base() + "/tm_record.log";
        setenv("TM_RECORD_LOG", log_.c_str(), 1);
        installBotModule("default", testModule("tm_record"));
    }
    /* the whole log of tm_record */
    std::string recorded()
    {
        std::ifstream in(log_);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string log_; /* the log of tm_record, "" until recordingModule */
};

#endif
