/*
 * real_fixture.h -- what the real-engine scenarios share: a server of one
 * engine on a port of its own, the humans playing it, and their logs shown
 * when a test failed.  Each test file takes its own range of scenario
 * numbers (the port within an engine's block): real_test.cpp 0-19, replies_test.cpp 20-39, slots_test.cpp
 * 40-59, memo_test.cpp 60-79, levels_test.cpp 80-99, witness_test.cpp 100-139,
 * ext_test.cpp 140-159, decoder_test.cpp 160-179.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace real {

inline const char *const kEngines[] = {"yamagi", "q2pro", "yamagi_i386", "yamagi_win32"};  /* port blocks */

inline int engineIndex(const std::string &name)
{
    for (int i = 0; i < 4; i++)
        if (name == kEngines[i])
            return i;
    return 0;
}

/* the engine's console line for a client it dropped (q2pro adds the address) */
inline std::string dropped(const std::string &name)
{
    return "^" + name + "(\\[[0-9.:]+\\])? (timed out|was dropped)";
}

/* each engine's block of ports: a test file's scenarios take numbers of
 * their own below this */
constexpr int kEngineBlock = 200;

/* a server, the humans playing it, and what they showed when a test failed */
class ServerFixture : public ::testing::Test {
protected:
    /* the server of a scenario on an engine (the scenario's number picks the
     * port in the engine's block), laid out for its start form and
     * started with these extra arguments; null after a skip or a failure */
    Server *serveOn(const std::string &engineName, StartForm form, int scenario, const std::vector<std::string> &args,
                    const std::function<void(Server &)> &prepare)
    {
        Engine engine;
        std::string why;
        if (!findEngine(engineName, &engine, &why)) {
            skipped_ = why;
            return nullptr;
        }
        server_ = std::make_unique<Server>(engine, loopbackPort(kEngineBlock * engineIndex(engineName) + scenario), form);
        if (!server_->layOut(&why)) {
            ADD_FAILURE() << why;
            return nullptr;
        }
        if (prepare)
            prepare(*server_);
        if (!server_->start(args, &why)) {
            ADD_FAILURE() << why << "\n--- console ---\n" << server_->console();
            return nullptr;
        }
        return server_.get();
    }

    Client &client(const std::string &name)
    {
        clients_.push_back(std::make_unique<Client>(server_->port(), name));
        return *clients_.back();
    }

    void TearDown() override
    {
        if (HasFailure() && server_) {
            std::string text = server_->console();
            if (text.size() > 12000)
                text = "...\n" + text.substr(text.size() - 12000);
            printf("--- console of the %s server (%s) ---\n%s\n", server_->engine().name.c_str(),
                   server_->status().c_str(), text.c_str());
            for (auto &c : clients_) {
                std::string log = c->log();
                if (log.size() > 6000)
                    log = "...\n" + log.substr(log.size() - 6000);
                printf("--- client log ---\n%s\n", log.c_str());
            }
        }
        clients_.clear();
        server_.reset();
    }

    std::string skipped_;
    std::unique_ptr<Server> server_;
    std::vector<std::unique_ptr<Client>> clients_;
};

/* the scenarios of one engine, the parameter, started in the plain form */
class RealFixture : public ServerFixture, public ::testing::WithParamInterface<std::string> {
protected:
    Server *serve(int scenario, const std::vector<std::string> &args,
                  const std::function<void(Server &)> &prepare = nullptr)
    {
        return serveOn(GetParam(), StartForm::Plain, scenario, args, prepare);
    }

    bool q2pro() const { return GetParam() == "q2pro"; }

    /* a level change during which client c (started with
     * --vanish-at-precache 2) vanishes; waits until the engine dropped him
     * and freed his slot (timeout 3, zombie time 2) */
    void vanishInALevelChange(Client &c, const std::string &name)
    {
        size_t m = server_->mark();
        server_->send("gamemap sxtest");
        ASSERT_TRUE(c.waitLog("vanished", 10));
        ASSERT_TRUE(server_->waitFor(dropped(name), 12, m)) << "the server never dropped " << name;
        sleepFor(2.5);
    }
};

#define SERVE(...) SERVE_WITH(serve(__VA_ARGS__))
#define SERVE_WITH(call)                                                                                              \
    Server *s = call;                                                                                                 \
    if (!s && !skipped_.empty())                                                                                      \
        GTEST_SKIP() << skipped_;                                                                                     \
    ASSERT_NE(s, nullptr)

inline const std::vector<std::string> kDeathmatch = {"+set", "deathmatch", "1", "+set", "maxclients", "4"};

/* the engines' names as test names */
inline std::string engineName(const ::testing::TestParamInfo<std::string> &info)
{
    return info.param;
}

}  // namespace real
