/*
 * botrec.h -- helpers of the bot connection, spawning and pawnmod tests.
 *
 * The server runs in-process (the proxy's globals are readable) and the
 * recording test module tm_record is installed as bots/rec.  tm_record
 * appends one line per call to a log file; spies put in front of the game's
 * own client entries append to the same file, so the log shows the
 * interleaving of module calls and game calls exactly as it happened.
 */
#ifndef SORVEX_TESTS_BOTREC_H
#define SORVEX_TESTS_BOTREC_H

#include <dlfcn.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "bots.h"
#include "edicts.h"
#include "info.h"
#include "modules/tm_kinds.h"
#include "proxy.h"
#include "tables.h"

namespace botrec {

inline std::string &logPath() {
    static std::string path;
    return path;
}

inline void logLine(const std::string &line) {
    if (logPath().empty())
        return;
    std::ofstream out(logPath(), std::ios::app);
    out << line << "\n";
}

inline std::vector<std::string> readLog() {
    std::vector<std::string> lines;
    std::ifstream in(logPath());
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

inline void clearLog() {
    std::ofstream out(logPath(), std::ios::trunc);
}

/* the log without the per-frame think lines */
inline std::vector<std::string> eventsOnly(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.find(" SXM_THINK ") == std::string::npos)
            out.push_back(l);
    return out;
}

inline bool startsWith(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

/* the kind of a "msg bot=N <kind>" line (its name, tm_kinds.h): -1 for
 * other lines */
inline int messageKind(const std::string &line) {
    if (!startsWith(line, "msg bot="))
        return -1;
    size_t p = line.find(' ', 8);
    if (p == std::string::npos)
        return -1;
    size_t e = line.find(' ', p + 1);
    return tm_kindOf(line.substr(p + 1, e == std::string::npos ? std::string::npos : e - p - 1).c_str());
}

/* the connection and entry calls only: no thinks, no queued events */
inline std::vector<std::string> lifecycleOnly(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const std::string &l : lines) {
        int k = messageKind(l);
        if (k == SXM_THINK || k >= SXM_PACKET)
            continue;
        out.push_back(l);
    }
    return out;
}

/* lines equal the expected prefixes, one by one */
inline ::testing::AssertionResult linesMatch(const std::vector<std::string> &lines,
                                             const std::vector<std::string> &prefixes) {
    std::ostringstream all;
    for (const std::string &l : lines)
        all << "    " << l << "\n";
    if (lines.size() != prefixes.size())
        return ::testing::AssertionFailure() << "expected " << prefixes.size() << " lines, got " << lines.size()
                                             << ":\n"
                                             << all.str();
    for (size_t i = 0; i < lines.size(); i++)
        if (!startsWith(lines[i], prefixes[i]))
            return ::testing::AssertionFailure() << "line " << i << " is \"" << lines[i] << "\", expected \""
                                                 << prefixes[i] << "...\"; all lines:\n"
                                                 << all.str();
    return ::testing::AssertionSuccess();
}

/* the lines of a file, none where it cannot be read */
inline std::vector<std::string> readLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

/* the value of " key=" in a log line, up to the next blank */
inline std::string field(const std::string &line, const std::string &key) {
    size_t p = line.find(" " + key + "=");
    if (p == std::string::npos)
        return "";
    p += key.size() + 2;
    size_t e = line.find(' ', p);
    return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
}

/* ---- spies in front of the game's own client entries ---- */

inline game_export_t &gameEntries() {
    static game_export_t entries;
    return entries;
}
/* when set, the spy refuses the next connection without a reason */
inline bool &refuseNext() {
    static bool refuse;
    return refuse;
}
/* called for every ClientThink the game receives */
inline std::function<void(edict_t *, usercmd_t *)> &thinkObserver() {
    static std::function<void(edict_t *, usercmd_t *)> f;
    return f;
}

/* called after every ClientBegin of the game */
inline std::function<void(edict_t *)> &beginObserver() {
    static std::function<void(edict_t *)> f;
    return f;
}

inline qboolean spyClientConnect(edict_t *e, char *userinfo) {
    logLine("game ClientConnect " + std::to_string(edictNum(e)));
    if (refuseNext()) {
        refuseNext() = false;
        return 0;
    }
    return gameEntries().ClientConnect(e, userinfo);
}
inline void spyClientBegin(edict_t *e) {
    logLine("game ClientBegin " + std::to_string(edictNum(e)));
    gameEntries().ClientBegin(e);
    if (beginObserver())
        beginObserver()(e);
}
inline void spyClientDisconnect(edict_t *e) {
    logLine("game ClientDisconnect " + std::to_string(edictNum(e)));
    gameEntries().ClientDisconnect(e);
}
inline void spyClientThink(edict_t *e, usercmd_t *cmd) {
    if (thinkObserver())
        thinkObserver()(e, cmd);
    gameEntries().ClientThink(e, cmd);
}

/* after every (re)load of the proxy: the spies take the game's entries */
inline void installSpies() {
    gameEntries() = game_export_saved;
    refuseNext() = false;
    game_export_saved.ClientConnect = spyClientConnect;
    game_export_saved.ClientBegin = spyClientBegin;
    game_export_saved.ClientDisconnect = spyClientDisconnect;
    game_export_saved.ClientThink = spyClientThink;
}

/* whether the process holds the library at this path */
inline bool libraryLoaded(const std::string &path) {
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return false;
    dlclose(h);
    return true;
}

} // namespace botrec

class BotTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure())
            return;
        botrec::logPath() = base() + "/record.log";
        setenv("TM_RECORD_LOG", botrec::logPath().c_str(), 1);
        installBotModule("rec", testModule("tm_record"));
    }
    void TearDown() override {
        botrec::thinkObserver() = nullptr;
        botrec::beginObserver() = nullptr;
        ServerTest::TearDown();
        unsetenv("TM_RECORD_LOG");
        botrec::logPath().clear();
    }

    /* the proxy in-process, the spies in place */
    void start(std::vector<std::string> args = {}) {
        startServer(args, PROXIED_INPROCESS);
        ASSERT_TRUE(eng_running()) << eng_lastError();
        botrec::installSpies();
    }

    /* the template's botinfo: default, then the module and further keys */
    void templateBot(const std::string &module, const std::vector<std::pair<std::string, std::string>> &keys = {}) {
        resetBotInfo(0);
        storeInfoKey(0, INFO_BOT, "module", module.c_str());
        for (const auto &kv : keys)
            storeInfoKey(0, INFO_BOT, kv.first.c_str(), kv.second.c_str());
    }
    /* a new pending bot made from the template, as @add does */
    int addBot(const std::string &module, const std::vector<std::pair<std::string, std::string>> &keys = {}) {
        templateBot(module, keys);
        return allocBot();
    }
    /* run frames until bot b is in the game, at most n; the frames run */
    int framesUntilLive(int b, int n) {
        for (int i = 1; i <= n; i++) {
            frames(1);
            if (botLive(b))
                return i;
        }
        return -1;
    }
    void removeBot(int b) {
        disconnectBot(b);
        unloadBot(b);
    }
    std::string modulePath(const std::string &module, const std::string &gamedir = "baseq2") {
        return base() + "/" + gamedir + "/bots/" + module + "/pawnmod" LIB_SUFFIX;
    }
    std::string botinfo(int b, const char *key) {
        const char *v = infoValue(botInfo(b)->botinfo, key);
        return v ? v : "";
    }
    std::string userinfo(int b, const char *key) {
        const char *v = infoValue(botInfo(b)->userinfo, key);
        return v ? v : "";
    }
    /* lines of the log about bot b (module lines) or naming edict b's slot */
    std::vector<std::string> botLines(int b) {
        std::vector<std::string> out;
        for (const std::string &l : botrec::eventsOnly(botrec::readLog()))
            if (botrec::field(l, "bot") == std::to_string(b))
                out.push_back(l);
        return out;
    }
};

/* After the map start the level waits 40 frames, then a new bot counts
 * down 10: a bot allocated right after startServer (whose level load ran
 * LOAD_FRAMES of them, then one frame more) connects and enters in the
 * 47th frame after it. */
constexpr int FIRST_BOT_FRAMES = 40 + 10 - LOAD_FRAMES - 1;

#endif
