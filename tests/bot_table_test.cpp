/*
 * bot_table_test.cpp -- the lookups over the bot and client tables and the
 * selection of the current bot.
 */
#include <cstring>
#include <string>
#include <vector>

#include "handbot.h"

class BotTableTest : public HandBotTest {
  protected:
    /* mark exactly these records connected (no game calls: lookups only) */
    void connectOnly(std::vector<int> bots, std::vector<std::string> names = {})
    {
        for (int b = 1; b <= maxClients(); b++)
            memset(&botslots[b], 0, sizeof botslots[b]);
        numbots = 0;
        for (size_t i = 0; i < bots.size(); i++) {
            botslot_t *bs = &botslots[bots[i]];
            bs->inuse = 1;
            bs->connected = 1;
            std::string name = i < names.size() ? names[i] : "bot" + std::to_string(bots[i]);
            storeInfoString(bots[i], INFO_USER, ("\\name\\" + name + "\\skin\\male/grunt").c_str());
            numbots++;
        }
    }
    /* the records were never connected to the game: leave the table empty */
    void TearDown() override
    {
        if (botslots && eng_running()) {
            for (int b = 1; b <= maxClients(); b++)
                if (!botslots[b].export_)
                    memset(&botslots[b], 0, sizeof botslots[b]);
            int n = 0;
            for (int b = 1; b <= maxClients(); b++)
                n += botConnected(b);
            numbots = n;
        }
        HandBotTest::TearDown();
    }
};

TEST_F(BotTableTest, NextAndPrevWrapAroundTheConnectedBots)
{
    startProxied(); /* maxclients 8 */
    struct Case {
        std::vector<int> connected;
        int numbots; /* -1: as many as connected */
        int n, next, prev;
    } cases[] = {
        {{}, -1, 5, 0, 0},        /* no bots at all */
        {{}, -1, 0, 0, 0},
        {{2, 5}, -1, 5, 2, 2},
        {{2, 5}, -1, 2, 5, 5},
        {{2, 5}, -1, 0, 2, 5},
        {{2, 5}, -1, 3, 5, 2},
        {{2, 5}, -1, 8, 2, 5},
        {{4}, -1, 4, 4, 4},       /* the only bot: itself */
        {{4}, -1, 0, 4, 4},
        {{}, 1, 6, 6, 6},         /* none connected but numbots says one: n itself */
        {{1, 8}, -1, 8, 1, 1},
        {{1, 8}, -1, 1, 8, 8},
    };
    for (const Case &c : cases) {
        connectOnly(c.connected);
        if (c.numbots >= 0)
            numbots = c.numbots;
        std::string what = "n " + std::to_string(c.n) + " with " + std::to_string(c.connected.size()) + " bots";
        EXPECT_EQ(nextBot(c.n), c.next) << what;
        EXPECT_EQ(prevBot(c.n), c.prev) << what;
    }
}

TEST_F(BotTableTest, FindBotReadsANumberFirstThenAnExactName)
{
    startProxied();
    connectOnly({2, 5, 6}, {"Bob", "bob", "0"});
    struct {
        const char *text;
        int bot;
    } cases[] = {
        {"3", 3},      /* a number is returned unchecked */
        {"99", 99},
        {"  7up", 7},  /* leading blanks, digits up to the first other character */
        {"+4", 4},
        {"-2", -2},
        {"Bob", 2},    /* exact, case-sensitive */
        {"bob", 5},
        {"BOB", 0},
        {"Bo", 0},
        {"0", 6},      /* 0 is no number: looked up as a name */
        {"", 0},
        {"nobody", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(findBot(c.text), c.bot) << "\"" << c.text << "\"";
    EXPECT_EQ(findBot(nullptr), 0);

    /* a record that is not connected is never found by name */
    botslots[2].connected = 0;
    numbots = 2;
    EXPECT_EQ(findBot("Bob"), 0);
}

TEST_F(BotTableTest, BotForEdictIsTheBotOfTheClientSlotOnly)
{
    startProxied();
    int human = join("Alice");
    ASSERT_EQ(human, 0);
    int b = addBot(7, "Robo");
    edict_t *world = edictOf(0);
    edict_t *firstNonClient = edictOf(maxClients() + 1);
    EXPECT_EQ(botForEdict(nullptr), 0);
    EXPECT_EQ(botForEdict(world), 0);
    EXPECT_EQ(botForEdict(firstNonClient), 0);
    EXPECT_EQ(botForEdict(edictOf(1)), 0) << "a human";
    EXPECT_EQ(botForEdict(edictOf(8)), b);
    /* a pointer into the middle of an edict is no edict */
    EXPECT_EQ(botForEdict((const edict_t *)((const char *)edictOf(8) + 4)), 0);
}

TEST_F(BotTableTest, ModuleInstanceIsTheSmallestFreeNumberOfTheModule)
{
    startProxied();
    connectOnly({1, 2, 3});
    auto setBot = [](int b, const char *module, int instance) {
        storeInfoString(b, INFO_BOT, (std::string("\\module\\") + module + "\\ping\\0").c_str());
        botslots[b].instance = instance;
    };
    setBot(1, "default", 1);
    setBot(2, "default", 3);
    setBot(3, "hunter", 2);
    EXPECT_EQ(moduleInstance("default"), 2);
    EXPECT_EQ(moduleInstance("hunter"), 1);
    EXPECT_EQ(moduleInstance("Default"), 1) << "module names are case-sensitive";
    EXPECT_EQ(moduleInstance("other"), 1);

    /* the record being connected takes part with instance 0 and blocks nothing */
    botslots[4].inuse = 1;
    setBot(4, "default", 0);
    EXPECT_EQ(moduleInstance("default"), 2);

    /* a free record blocks nothing */
    botslots[1].inuse = 0;
    EXPECT_EQ(moduleInstance("default"), 1);

    /* every number taken: maxclients + 1 */
    for (int b = 1; b <= 8; b++) {
        botslots[b].inuse = 1;
        setBot(b, "full", b);
    }
    EXPECT_EQ(moduleInstance("full"), 9);
}

TEST_F(BotTableTest, AllocBotCopiesTheTemplateIntoTheLowestFreeRecord)
{
    startProxied();
    connectOnly({1, 3});
    storeInfoString(0, INFO_USER, "\\name\\Template\\skin\\female/athena");
    storeInfoString(0, INFO_BOT, "\\module\\hunter\\ping\\50\\team\\red");
    setBotProfile(0, "/some/where/hunter.bot");
    /* a record left over by a failed connection */
    botslots[2].instance = 4;
    botslots[2].typing = 9;
    botslots[2].hosted = 1;
    int pending = connect_num;

    int b = allocBot();
    ASSERT_EQ(b, 2);
    EXPECT_EQ(connect_num, pending + 1);
    EXPECT_EQ(botslots[2].inuse, 1);
    EXPECT_EQ(botslots[2].connected, 0);
    EXPECT_EQ(botslots[2].ingame, 0);
    EXPECT_EQ(botslots[2].spawndelay, 10);
    EXPECT_STREQ(botInfo(2)->userinfo, botInfo(0)->userinfo);
    EXPECT_STREQ(botInfo(2)->botinfo, botInfo(0)->botinfo);
    EXPECT_STREQ(botInfo(2)->profile, botInfo(0)->profile);
    EXPECT_EQ(botslots[2].typing, 0);
    EXPECT_EQ(botslots[2].hosted, 0);

    /* every record in use: 0 and nothing changes */
    for (int i = 1; i <= 8; i++)
        botslots[i].inuse = 1;
    std::vector<botslot_t> copy(botslots, botslots + 9);
    pending = connect_num;
    EXPECT_EQ(allocBot(), 0);
    EXPECT_EQ(connect_num, pending);
    EXPECT_EQ(memcmp(copy.data(), botslots, sizeof(botslot_t) * 9), 0);
    connect_num = 0;
}

TEST_F(BotTableTest, SelectBotGivesTheModuleItsBotDataAndTheEntityCount)
{
    startProxied();
    int a = addBot(6, "Alpha");
    int b = addBot(7, "Beta");
    handbot::record.botdata = nullptr;
    handbot::shared_md->num_edicts = 0;

    selectBot(b);
    EXPECT_EQ(current_bot, b);
    EXPECT_EQ(handbot::record.botdata, botslots[b].botdata);
    EXPECT_EQ(handbot::shared_md->num_edicts, game_export->num_edicts);
    selectBot(a);
    EXPECT_EQ(handbot::record.botdata, botslots[a].botdata);
    EXPECT_EQ(handbot::record.botdata->botnum, a);

    /* the template has no module: only current_bot changes */
    selectBot(0);
    EXPECT_EQ(current_bot, 0);
    EXPECT_EQ(handbot::record.botdata, botslots[a].botdata);

    /* every message reaches the module with its own bot selected */
    handbot::msgs.clear();
    frames(1);
    for (int bot : {a, b}) {
        std::vector<handbot::Msg> think = handbot::of(bot, SXM_THINK);
        ASSERT_EQ(think.size(), 1u);
        EXPECT_EQ(think[0].current, bot);
        EXPECT_EQ((unsigned)think[0].value, framenum);
    }
}

TEST_F(BotTableTest, CountClientsCountsHumansBotsAndEntitiesInUse)
{
    startProxied();
    EXPECT_EQ(countClients(), 0);
    join("Alice");
    join("Bob");
    EXPECT_EQ(countClients(), 2);
    addBot(7, "Robo");
    EXPECT_EQ(countClients(), 3);
    /* a client the engine connected whose slot the game has not accepted yet */
    edict_t *e = edictOf(5);
    int was = e->inuse;
    e->inuse = 1;
    EXPECT_EQ(countClients(), 4);
    e->inuse = was;
    EXPECT_EQ(countClients(), 3);
}
