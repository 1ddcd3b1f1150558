/*
 * soak_test.cpp -- a long, scripted churn of everything that changes the
 * bot and client tables: bots added, removed and filled, humans arriving
 * in bots' slots and leaving, bot and guide mode toggled, level changes
 * (including a cinematic and the victory picture), pauses, @clear.
 *
 * The script is drawn from a fixed seed, so every run is the same.  Every
 * few hundred frames the tables must agree with each other; after every
 * @clear and a frame the proxy holds nothing beyond its tables, the entity
 * string and the profile list; at the end, when the game's own Shutdown is
 * called, the proxy holds no block at all; the engine sees no fault.
 */
#include "fixture.h"

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#ifdef SORVEX_HAVE_CORE
#include "bots.h"
#include "clients.h"
#include "edicts.h"
#include "frame.h"
#include "info.h"
#include "proxy.h"
#include "tables.h"

namespace {

/* the game's own blocks (TAG_GAME) around its Init, and the proxy's
 * (TAG_SORVEX) when the game's Shutdown is entered */
int blocks_before_game_init = -1;
int game_own_blocks = -1;
int blocks_at_game_shutdown = -1;
void (*game_init)(void);
void (*game_shutdown_entry)(void);

void spyGameInit(void)
{
    blocks_before_game_init = eng_tagBlocks(TAG_GAME);
    game_init();
    game_own_blocks = eng_tagBlocks(TAG_GAME) - blocks_before_game_init;
}

void spyGameShutdown(void)
{
    blocks_at_game_shutdown = eng_tagBlocks(TAG_SORVEX);
    game_shutdown_entry();
}

/* the proxy's entry, with spies in front of the game's Init and Shutdown */
game_export_t *soakGetGameAPI(game_import_t *import)
{
    game_export_t *ge = GetGameAPI(import);
    if (ge) {
        game_init = game_export_saved.Init;
        game_shutdown_entry = game_export_saved.Shutdown;
        game_export_saved.Init = spyGameInit;
        game_export_saved.Shutdown = spyGameShutdown;
    }
    return ge;
}

class SoakTest : public ServerTest {
  protected:
    /* every connected bot sits in its slot and the slot names it back;
     * numbots and sx_count count the connected bots */
    ::testing::AssertionResult tablesAgree()
    {
        if (!botslots || !clientslots)
            return ::testing::AssertionFailure() << "no tables";
        int mc = maxClients(), connected = 0;
        for (int b = 1; b <= mc; b++) {
            if (!botConnected(b))
                continue;
            connected++;
            int c = botslots[b].clientnum;
            if (c < 0 || c >= mc || clientslots[c].bot != b)
                return ::testing::AssertionFailure() << "bot " << b << " in slot " << c << ", which names bot "
                                                     << (c >= 0 && c < mc ? clientslots[c].bot : -1);
        }
        for (int c = 0; c < mc; c++) {
            int b = clientslots[c].bot;
            if (b != 0 && (!botConnected(b) || botslots[b].clientnum != c))
                return ::testing::AssertionFailure() << "slot " << c << " names bot " << b << ", which is not there";
        }
        if (numbots != connected)
            return ::testing::AssertionFailure() << "numbots " << numbots << ", connected " << connected;
        if (atoi(eng_cvarString("sx_count")) != numbots)
            return ::testing::AssertionFailure() << "sx_count " << eng_cvarString("sx_count");
        return ::testing::AssertionSuccess();
    }
};

TEST_F(SoakTest, TenThousandFramesOfChurnLeaveTablesConsistentAndNothingHeld)
{
    for (const char *p : {"hunter", "viper", "grunt", "oni"})
        writeFile(std::string("sorvex/bots/") + p + ".bot",
                  std::string("[userinfo]\r\nname=") + p + "\r\n[botinfo]\r\nmodule=default\r\nping=120\r\n");
    blocks_before_game_init = game_own_blocks = blocks_at_game_shutdown = -1;
    eng_setGameAPI(soakGetGameAPI);
    startServer({"+set", "dedicated", "1", "+set", "maxclients", "8", "+set", "sx_debug", "1", "+set",
                 "sx_allow_pause", "1", "+set", "sx_typing_speed", "200"});
    ASSERT_TRUE(eng_running()) << eng_lastError();
    ASSERT_EQ(game_own_blocks, 2) << "the game's own blocks: its entities and its clients";
    srand(20240611); /* the proxy's own picks too */

    std::mt19937 rng(1998);
    auto pick = [&rng](int n) { return (int)(rng() % (unsigned)n); };
    std::vector<int> humans;
    int joined = 0, clears = 0, mapChanges = 0, pauses = 0, modeToggles = 0, intoBotSlots = 0;
    const char *maps[] = {"q2dm1", "q2dm2", "base1"};
    unsigned frames_run = 0;
    unsigned next_check = 300;

    auto run = [&](int n) {
        for (int i = 0; i < n; i++) {
            eng_frame();
            frames_run++;
            if (frames_run >= next_check) {
                next_check += 300;
                ASSERT_TRUE(eng_running()) << eng_lastError();
                ASSERT_TRUE(tablesAgree()) << "after " << frames_run << " frames";
                clearConsole();
            }
        }
    };

    while (frames_run < 10000) {
        SCOPED_TRACE("frame " + std::to_string(frames_run));
        int action = pick(20);
        switch (action) {
        case 0:
        case 1:
            sv("@add");
            break;
        case 2:
            sv(pick(2) ? "@add * 3" : "@add hunter viper");
            break;
        case 3:
        case 4:
            sv("@remove " + std::to_string(1 + pick(8)));
            break;
        case 5:
            sv(pick(3) ? "@fill " + std::to_string(pick(9)) : std::string("@fill"));
            break;
        case 6:
        case 7: {
            /* a human arrives (at most four at a time, to leave room for
             * bots); with the bots in the high slots and the server full,
             * he lands in a bot's slot */
            if (humans.size() >= 4)
                break;
            int lowest = 0;
            while (lowest < 8 && eng_clientState(lowest) != 0)
                lowest++;
            bool botThere = lowest < 8 && clientslots[lowest].bot != 0;
            int c = join("human" + std::to_string(joined++));
            if (c >= 0) {
                humans.push_back(c);
                if (botThere && c == lowest)
                    intoBotSlots++;
            }
            break;
        }
        case 8:
        case 17:
            if (!humans.empty()) {
                int i = pick((int)humans.size());
                eng_disconnect(humans[i]);
                humans.erase(humans.begin() + i);
            }
            break;
        case 9:
        case 10:
            if (!humans.empty()) {
                say(humans[pick((int)humans.size())], pick(2) ? "be" : "guide");
                modeToggles++;
            }
            break;
        case 11:
            if (!humans.empty())
                say(humans[pick((int)humans.size())], "say hello from a human");
            break;
        case 12:
            eng_execute(("gamemap " + std::string(maps[pick(3)])).c_str());
            mapChanges++;
            break;
        case 13:
            /* a cinematic, or the end of the episode: then a real level again */
            eng_execute(pick(2) ? "gamemap ntro.cin" : "gamemap victory.pcx");
            run(5 + pick(20));
            eng_execute("gamemap q2dm1");
            mapChanges += 2;
            break;
        case 14:
            sv("@pause");
            run(1 + pick(30));
            if (!humans.empty() && pick(2))
                say(humans[pick((int)humans.size())], "@pause");
            else
                sv("@pause");
            pauses++;
            break;
        case 15: {
            sv("@clear");
            run(1);
            clears++;
            /* only the tables, the entity string and the unused profiles remain */
            int expected = 2 + (bot_entstring ? 1 : 0) + profile_count;
            EXPECT_EQ(eng_tagBlocks(TAG_SORVEX), expected) << "after @clear";
            EXPECT_EQ(numbots, 0);
            break;
        }
        case 16:
            sv("do * jump");
            /* the game answers the bot: a print to a bot's own queue */
            sv("@cmd " + std::to_string(1 + pick(8)) + " help");
            break;
        default:
            break;
        }
        if (HasFatalFailure())
            return;
        run(1 + pick(40));
        if (HasFatalFailure())
            return;
    }

    /* the script did what it was written for */
    EXPECT_GE(frames_run, 10000u);
    EXPECT_GT(clears, 5);
    EXPECT_GT(mapChanges, 10);
    EXPECT_GT(pauses, 5);
    EXPECT_GT(modeToggles, 10);
    EXPECT_GT(intoBotSlots, 0) << "no human ever took a bot's slot";
    ASSERT_TRUE(tablesAgree());
    ASSERT_TRUE(eng_running()) << eng_lastError();

    /* the proxy's Shutdown leaves only the game's own blocks for the game */
    eng_quit();
    EXPECT_EQ(blocks_at_game_shutdown, 0) << "the proxy holds no block when the game shuts down";
    EXPECT_EQ(console().find("blocks still held"), std::string::npos) << console();
}

} // namespace
#endif
