/*
 * fixture.h -- a server per test: a fresh base directory laid out like a
 * server's, the stand-in engine started on it, and helpers to drive it.
 *
 * Layout of the base directory (copies, not links):
 *   <base>/baseq2/game.so                   our game module (q2dm)
 *   <base>/baseq2/serfmod.so                the same game module: the proxy's
 *                                           fallback name when it cannot learn
 *                                           its own file name (in-process copy)
 *   <base>/sorvex/game.so                   the proxy (serfmod)
 *   <base>/baseq2/bots/default/pawnmod.so   the default bot module
 * A file that is not built yet is left out.
 *
 * Set SORVEX_KEEP_BASE to keep the base directory of a failed test, and
 * SORVEX_ECHO to see the console on stdout while a test runs.
 */
#ifndef SORVEX_TESTS_FIXTURE_H
#define SORVEX_TESTS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"

/* the proxy's entry in the static sorvex_core, for PROXIED_INPROCESS */
extern "C" game_export_t *GetGameAPI(game_import_t *import);

/* built files, "" when not built */
std::string serfmodFile(void);
std::string gameFile(void);
std::string pawnmodFile(void);
/* TESTMOD_DIR/<name>.so: a module built from tests/modules/<name>.cpp */
std::string testModule(const std::string &name);

/* copy a file, creating the directories of the destination; false on failure */
bool copyFile(const std::string &from, const std::string &to);
/* how often needle stands in hay, without overlaps */
inline int countOf(const std::string &hay, const std::string &needle)
{
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size()))
        n++;
    return n;
}
/* set key to value in a userinfo string (replacing the key if present) */
std::string infoSet(const std::string &info, const std::string &key, const std::string &value);

/* RunFrames the engine runs inside every level load (map, gamemap, load),
 * as real servers do: the proxy's frames of a level count them */
constexpr int LOAD_FRAMES = 2;

class ServerTest : public ::testing::Test {
  protected:
    enum Mode {
        PROXIED_FILE,      /* the engine loads <base>/sorvex/game.so: serfmod */
        PROXIED_INPROCESS, /* the engine calls the static sorvex_core's GetGameAPI */
        DIRECT             /* the engine loads <base>/baseq2/game.so straight */
    };

    void SetUp() override;
    void TearDown() override;

    /* eng_init with basedir (and game sorvex unless DIRECT) and the extra
     * arguments, then `map q2dm1` (whose level load runs the first
     * LOAD_FRAMES frames) and one frame more; then the command buffer, as
     * the next frame would start with it: what the proxy queued in that
     * frame (its third: the launcher) has run when the test begins */
    void startServer(std::vector<std::string> extraArgs = {}, Mode mode = PROXIED_FILE);
    /* the same up to and with `map q2dm1`, without the frame after it */
    void bootServer(std::vector<std::string> extraArgs = {}, Mode mode = PROXIED_FILE);

    /* <base>/<gamedir>/bots/<name>/pawnmod.so = builtFile */
    void installBotModule(const std::string &name, const std::string &builtFile,
                          const std::string &gamedir = "baseq2");
    /* <base>/<gamedir>/game.so = builtFile (e.g. testModule("mini_game")) */
    void installGameModule(const std::string &builtFile, const std::string &gamedir = "baseq2");

    /* files relative to the base directory */
    void writeFile(const std::string &relpath, const std::string &text);
    std::string readFile(const std::string &relpath);
    bool fileExists(const std::string &relpath);
    const std::string &base() const { return base_; }

    std::string console() { return eng_console(); }
    void clearConsole() { eng_clearConsole(); }
    /* connect and begin a client named `name`; `extra` holds further
     * userinfo pairs ("\\skin\\female/athena\\hand\\2"); -1 when refused */
    int join(const std::string &name, const std::string &extra = "");
    void say(int c, const std::string &line) { eng_clientCommand(c, line.c_str()); }
    void sv(const std::string &text) { eng_execute(("sv " + text).c_str()); }
    void frames(int n) { eng_frames(n); }
    /* the test provokes faults on purpose: TearDown does not check them */
    void expectFaults() { expectFaults_ = true; }
    /* the test provokes exactly these faults: TearDown expects them, in
     * this order, and no other */
    void expectFaults(const std::vector<std::string> &exactly)
    {
        expectedFaults_ = exactly;
        exactFaults_ = true;
    }

  private:
    std::string base_;
    bool expectFaults_ = false;
    bool exactFaults_ = false;
    std::vector<std::string> expectedFaults_;
};

#endif
