/*
 * configstring_test.cpp -- the engine services the proxy answers in
 * between: its copy of the configstrings, fed by the game's configstring
 * and index calls and rebuilt at each map start, and the command line
 * override of argc, argv and args.
 */
#include "fixture.h"

#include <string>
#include <vector>

#include "args.h"
#include "bots.h"
#include "configstrings.h"
#include "edicts.h"
#include "info.h"
#include "proxy.h"
#include "tables.h"

namespace {

class ConfigstringTest : public ServerTest {
  protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        startServer({"+set", "maxclients", "4"}, PROXIED_INPROCESS);
        ASSERT_TRUE(eng_running()) << eng_lastError();
    }
    std::string entry(int i) { return configstrings[i]; }
    std::string lastCall() { return eng_calls().empty() ? "" : eng_calls().back(); }
};

std::string letters(int n, char from)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += (char)(from + i % 26);
    return s;
}

/* A value longer than one entry spreads over the following ones, as the
 * engine's own table does; the engine still gets the value unchanged. */
TEST_F(ConfigstringTest, LongValuesSpreadOverEntries)
{
    std::string bar = letters(150, 'a');
    proxy_configstring(CS_STATUSBAR, bar.c_str());
    EXPECT_EQ(entry(5), bar.substr(0, 64));
    EXPECT_EQ(entry(6), bar.substr(64, 64));
    EXPECT_EQ(entry(7), bar.substr(128));
    EXPECT_EQ(lastCall(), "configstring 5 " + bar);
    EXPECT_EQ(eng_configstring(CS_STATUSBAR), bar);

    proxy_configstring(CS_STATUSBAR, "0123456789");
    EXPECT_EQ(entry(5), "0123456789");
    EXPECT_EQ(entry(6), bar.substr(64, 64));
    EXPECT_EQ(entry(7), bar.substr(128));
    /* no byte of the longer piece is left behind after the new end */
    for (int i = 10; i < CONFIGSTRING_SIZE; i++)
        EXPECT_EQ(configstrings[5][i], 0) << i;

    /* exactly 64 characters take one entry (the engine refuses them outside
     * the status bar, as real engines do; the proxy's copy keeps them) */
    expectFaults({"configstring " + std::to_string(CS_SKY) + " of 64 characters (at most 63): refused"});
    std::string full = letters(64, 'A');
    proxy_configstring(CS_SKY, full.c_str());
    EXPECT_EQ(entry(CS_SKY), full);
    EXPECT_EQ(entry(CS_SKY + 1), "");
}

TEST_F(ConfigstringTest, EmptyOrNullValueClearsTheEntry)
{
    const char *none[] = {"", nullptr};
    for (const char *v : none) {
        proxy_configstring(CS_SKY, "unit1_");
        ASSERT_EQ(entry(CS_SKY), "unit1_");
        size_t calls = eng_calls().size();
        proxy_configstring(CS_SKY, v);
        EXPECT_EQ(entry(CS_SKY), "");
        EXPECT_EQ(eng_calls().size(), calls + 1) << "the engine still receives the call";
    }
}

/* Pieces beyond the last configstring are dropped, nothing is written
 * past the table. */
TEST_F(ConfigstringTest, LastEntriesDoNotOverflow)
{
    std::string v = letters(200, 'k');
    /* the engine refuses the value, as real engines do; the proxy's copy keeps it */
    expectFaults({"configstring " + std::to_string(MAX_CONFIGSTRINGS - 2) + " of 200 characters (at most 63): refused"});
    proxy_configstring(MAX_CONFIGSTRINGS - 2, v.c_str());
    EXPECT_EQ(entry(MAX_CONFIGSTRINGS - 2), v.substr(0, 64));
    EXPECT_EQ(entry(MAX_CONFIGSTRINGS - 1), v.substr(64, 64));
    EXPECT_EQ(configstrings[MAX_CONFIGSTRINGS - 1][CONFIGSTRING_SIZE - 1], 0);
}

/* Every index service records the name at its block the first time it is
 * indexed at a level, and returns the engine's index. */
TEST_F(ConfigstringTest, IndexedNamesAreRecordedOnce)
{
    struct Case {
        const char *label;
        int (*index)(const char *);
        int block;
        const char *name;
    } cases[] = {
        {"model", proxy_modelindex, CS_MODELS, "models/test/a.md2"},
        {"sound", proxy_soundindex, CS_SOUNDS, "test/a.wav"},
        {"image", proxy_imageindex, CS_IMAGES, "test_a"},
    };
    /* names of 64 characters or more: the engine refuses them, as real engines do */
    expectFaults({"modelindex of a name of 82 characters (at most 63): refused",
                  "soundindex of a name of 82 characters (at most 63): refused",
                  "imageindex of a name of 82 characters (at most 63): refused"});
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        int i = k.index(k.name);
        ASSERT_GT(i, 0);
        EXPECT_EQ(entry(k.block + i), k.name);
        EXPECT_STREQ(eng_configstring(k.block + i), k.name);
        EXPECT_EQ(k.index(k.name), i);

        /* a name recorded at an index is not replaced during the level */
        snprintf(configstrings[k.block + i], CONFIGSTRING_SIZE, "%s", "kept");
        EXPECT_EQ(k.index(k.name), i);
        EXPECT_EQ(entry(k.block + i), "kept");

        /* a name the engine refuses has no index: the proxy passes the
         * engine's 0 on and records the name nowhere */
        std::string longname = "x/" + letters(80, 'a');
        int j = k.index(longname.c_str());
        EXPECT_EQ(j, 0);
        for (int e = k.block; e < k.block + 256; e++)
            EXPECT_NE(entry(e), longname.substr(0, 64)) << "the refused name recorded at " << e;
    }
}

TEST_F(ConfigstringTest, SetModelRecordsTheModel)
{
    edict_t *e = edictOf(game_export->num_edicts - 1);
    ASSERT_NE(e, nullptr);
    proxy_setmodel(e, "models/test/b.md2");
    int i = e->s.modelindex;
    ASSERT_GT(i, 0);
    EXPECT_EQ(entry(CS_MODELS + i), "models/test/b.md2");
}

/* The game's own indexing at the map start lands in the copy, and what
 * the copy holds agrees with the engine's table. */
TEST_F(ConfigstringTest, CopyFollowsTheGameAtMapStart)
{
    writeFile("baseq2/maps/q2dm2.ent",
              "// model *1 100 100 0 140 140 64\n"
              "// model *2 300 300 0 340 340 64\n"
              "{ \"classname\" \"worldspawn\" }\n"
              "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 0 24\" }\n"
              "{ \"classname\" \"func_door\" \"model\" \"*1\" }\n"
              "{ \"classname\" \"func_door\" \"model\" \"*2\" }\n"
              "{ \"classname\" \"item_health\" \"origin\" \"256 256 16\" }\n");
    proxy_soundindex("old/level.wav");
    proxy_configstring(CS_LIGHTS + 3, "mmnmmommommnonmmonqnmmo");
    eng_execute("gamemap q2dm2");
    ASSERT_GE(join("alice"), 0);
    eng_frames(3);

    /* model 1 is the map, as the engine has it */
    EXPECT_EQ(entry(CS_MODELS + 1), "maps/q2dm2.bsp");
    EXPECT_EQ(entry(CS_MODELS + 1), eng_configstring(CS_MODELS + 1));
    EXPECT_EQ(entry(CS_MODELS), "");
    EXPECT_EQ(entry(CS_MODELS + 2), "*1");
    EXPECT_EQ(entry(CS_MODELS + 3), "*2");
    int recorded = 0;
    for (int i = CS_MODELS + 2; i < CS_LIGHTS; i++) {
        if (!configstrings[i][0])
            continue;
        if (configstrings[i][0] != '*') {
            recorded++;
            EXPECT_STREQ(eng_configstring(i), configstrings[i]) << i;
        }
        EXPECT_NE(entry(i), "old/level.wav");
    }
    EXPECT_GT(recorded, 0) << "the game indexes something at its spawn";
    /* lights and later entries live across levels */
    EXPECT_EQ(entry(CS_LIGHTS + 3), "mmnmmommommnonmmonqnmmo");
}

/* The level preparation on its own: the map's file name, the old level's
 * names gone, the brush models of the entity string. */
TEST_F(ConfigstringTest, PreparationForAMap)
{
    for (int i = CS_MODELS; i < CS_PLAYERSKINS + 2; i++)
        snprintf(configstrings[i], CONFIGSTRING_SIZE, "old%d", i);
    const char *ents =
        "{ \"classname\" \"worldspawn\" }\n"
        "{ \"model\" \"*3\" }\n"
        "{ \"model\"\t\"*0\" }\n"
        "{ \"model\" \"*254\" }\n"
        "{ \"model\" \"*255\" }\n"
        "{ \"model\" \"*-1\" }\n"
        "{ \"model\" \"*7x\" }\n"
        "{ \"model\" \"models/items/healing/medium/tris.md2\" }\n"
        "{ \"model\"\"*12\" }\n"
        "{ \"model\" \"*99999999999999999999\" }\n"
        "{ \"model\" \"*";
    prepareConfigstrings("base1", ents);

    EXPECT_EQ(entry(CS_MODELS), "");
    EXPECT_EQ(entry(CS_MODELS + 1), "maps/base1.bsp") << "model 1 is the world, not *0";
    EXPECT_EQ(entry(CS_MODELS + 1 + 3), "*3");
    EXPECT_EQ(entry(CS_MODELS + 1 + 12), "*12");
    EXPECT_EQ(entry(CS_MODELS + 1 + 254), "*254");
    EXPECT_EQ(entry(CS_MODELS + 1 + 7), "");
    EXPECT_EQ(entry(CS_SOUNDS), "") << "*255 lies beyond the models";
    for (int i = CS_MODELS + 2; i < CS_LIGHTS; i++) {
        int n = i - CS_MODELS - 1;
        if (n != 3 && n != 12 && n != 254) {
            EXPECT_EQ(entry(i), "") << i;
        }
    }
    EXPECT_EQ(entry(CS_LIGHTS), "old800");
    EXPECT_EQ(entry(CS_PLAYERSKINS + 1), "old1313");

    /* a map name too long for the entry is cut */
    std::string longmap = letters(70, 'a');
    prepareConfigstrings(longmap.c_str(), nullptr);
    EXPECT_EQ(entry(CS_MODELS + 1), ("maps/" + longmap).substr(0, 64));
    EXPECT_EQ(entry(CS_MODELS + 4), "");
}

/* A cinematic leaves its name in entry 32 and the rest of the old map. */
TEST_F(ConfigstringTest, PreparationForACinematic)
{
    prepareConfigstrings("base1", "{ \"model\" \"*2\" }");
    snprintf(configstrings[CS_SOUNDS + 4], CONFIGSTRING_SIZE, "%s", "world/x.wav");
    prepareConfigstrings("victory.pcx", "{ \"model\" \"*5\" }");
    EXPECT_EQ(entry(CS_MODELS), "victory.pcx");
    EXPECT_EQ(entry(CS_MODELS + 3), "*2");
    EXPECT_EQ(entry(CS_MODELS + 6), "");
    EXPECT_EQ(entry(CS_SOUNDS + 4), "world/x.wav");
}

/* ---- the command line override ---- */

void setFake(const std::vector<std::string> &words, const std::string &args)
{
    fake_argc = (int)words.size();
    for (size_t i = 0; i < words.size(); i++)
        snprintf(fake_argv[i], sizeof fake_argv[i], "%s", words[i].c_str());
    snprintf(fake_args, sizeof fake_args, "%s", args.c_str());
    fake_active = 1;
}

/* the game's view of the arguments, taken inside its ServerCommand */
int seen_argc;
std::string seen_argv[3], seen_args;
void (*orig_servercommand)(void);
void recordingServerCommand(void)
{
    seen_argc = game_import.argc();
    for (int i = 0; i < 3; i++)
        seen_argv[i] = game_import.argv(i);
    seen_args = game_import.args();
    orig_servercommand();
}

TEST_F(ConfigstringTest, ArgumentOverride)
{
    setFake({"say", "hello"}, "hello");
    EXPECT_EQ(game_import.argc(), 2);
    EXPECT_STREQ(game_import.argv(0), "say");
    EXPECT_STREQ(game_import.argv(1), "hello");
    EXPECT_STREQ(game_import.argv(2), "");
    EXPECT_STREQ(game_import.argv(-1), "");
    EXPECT_STREQ(game_import.argv(FAKE_MAX_ARGS + 5), "");
    EXPECT_STREQ(game_import.args(), "hello");

    /* the engine's next command ends the override before the game reads */
    orig_servercommand = game_export_saved.ServerCommand;
    game_export_saved.ServerCommand = recordingServerCommand;
    sv("test one two");
    game_export_saved.ServerCommand = orig_servercommand;
    EXPECT_EQ(fake_active, 0);
    EXPECT_EQ(seen_argc, 4);
    EXPECT_EQ(seen_argv[0], "sv");
    EXPECT_EQ(seen_argv[1], "test");
    EXPECT_EQ(seen_argv[2], "one");
    EXPECT_EQ(seen_args, "test one two");
}

/* A bot's queued say runs through the game with the bot's own words. */
TEST_F(ConfigstringTest, BotCommandReachesTheGameWithItsWords)
{
    int alice = join("alice");
    ASSERT_GE(alice, 0);
    eng_frames(40);
    sv("@add");
    eng_frames(12);
    ASSERT_EQ(numbots, 1) << console();
    int b = selected_bot;
    ASSERT_GT(b, 0);
    eng_clearReceived(alice);
    botClientCommand(b, "say hello");
    std::string name = infoValue(botInfo(b)->userinfo, "name");
    EXPECT_NE(eng_printed(alice).find(name + ": hello\n"), std::string::npos) << eng_printed(alice);
}

} // namespace
