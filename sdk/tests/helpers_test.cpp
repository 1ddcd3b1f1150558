/*
 * helpers_test.cpp -- the kit's entity, configstring and sound helpers.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "sorvex_kit.h"

namespace {

/* a game's edicts: the shared prefix and fields of the game's own after it */
struct GameEdict {
    edict_t e;
    char game_fields[52];
};

struct EdictsFixture : ::testing::Test {
    GameEdict ents[12];
    module_t md;
    void SetUp() override {
        memset(ents, 0, sizeof ents);
        md.moduleindex = 0;
        md.edicts = &ents[0].e;
        md.edict_size = (int)sizeof(GameEdict);
        md.num_edicts = 10;
        md.max_edicts = 12;
    }
};

/* the proxy's configstring service over a table of its own */
const char *configstrings[MAX_CONFIGSTRINGS];
const char *fakeConfigstring(int index)
{
    return index >= 0 && index < MAX_CONFIGSTRINGS ? configstrings[index] : nullptr;
}
const char *server_maxclients;
const char *fakeInfoGet(int type, const char *key, float *value)
{
    if (type == INFO_SERVER && strcmp(key, "maxclients") == 0 && server_maxclients)
        return server_maxclients;
    return "";
}

bot_import_t fakeImport()
{
    bot_import_t bi;
    memset(&bi, 0, sizeof bi);
    bi.api_configstring = fakeConfigstring;
    bi.api_info_get = fakeInfoGet;
    return bi;
}

} // namespace

TEST_F(EdictsFixture, NumbersAndEdictsBothWays)
{
    for (int n = 0; n < md.num_edicts; n++) {
        EXPECT_EQ(sxk_edict(&md, n), &ents[n].e);
        EXPECT_EQ(sxk_edict_num(&md, &ents[n].e), n);
    }
    EXPECT_EQ(sxk_edict(&md, -1), nullptr);
    EXPECT_EQ(sxk_edict(&md, md.num_edicts), nullptr);
    /* inside the array but not at the start of an edict; outside it */
    EXPECT_EQ(sxk_edict_num(&md, (const edict_t *)((const char *)&ents[2] + 4)), -1);
    EXPECT_EQ(sxk_edict_num(&md, (const edict_t *)((const char *)&ents[0] - sizeof(GameEdict))), -1);
    EXPECT_EQ(sxk_edict_num(&md, &ents[11].e), 11); /* capacity, not yet in use */
    EXPECT_EQ(sxk_edict_num(&md, (const edict_t *)((const char *)&ents[0] + sizeof ents)), -1); /* past capacity */
    EXPECT_EQ(sxk_edict_num(nullptr, &ents[1].e), -1);
    EXPECT_EQ(sxk_edict_num(&md, nullptr), -1);
}

TEST_F(EdictsFixture, ClientsAreTheEdictsAfterTheWorld)
{
    const int maxclients = 4;
    for (int c = 0; c < maxclients; c++) {
        EXPECT_EQ(sxk_client_edict(&md, maxclients, c), &ents[c + 1].e);
        EXPECT_EQ(sxk_client_num(&md, maxclients, &ents[c + 1].e), c);
    }
    EXPECT_EQ(sxk_client_edict(&md, maxclients, maxclients), nullptr);
    EXPECT_EQ(sxk_client_edict(&md, maxclients, -1), nullptr);
    EXPECT_EQ(sxk_client_num(&md, maxclients, &ents[0].e), -1); /* the world */
    EXPECT_EQ(sxk_client_num(&md, maxclients, &ents[maxclients + 1].e), -1);
}

TEST_F(EdictsFixture, ABrushModelIsPlacedAtTheMiddleOfItsBox)
{
    edict_t *door = &ents[5].e;
    door->solid = SOLID_BSP;
    door->s.origin[0] = 100;
    door->mins[0] = 240;
    door->maxs[0] = 272;
    door->mins[2] = 0;
    door->maxs[2] = 96;
    vec3_t p;
    sxk_entity_position(door, p);
    EXPECT_FLOAT_EQ(p[0], 356);
    EXPECT_FLOAT_EQ(p[2], 48);

    soundevent_t se;
    memset(&se, 0, sizeof se);
    se.ent = door;
    ASSERT_EQ(sxk_sound_origin(SXM_SOUND, &se, p), 1);
    EXPECT_FLOAT_EQ(p[0], 356);
    se.origin[0] = 7;
    ASSERT_EQ(sxk_sound_origin(SXM_POSITIONEDSOUND, &se, p), 1);
    EXPECT_FLOAT_EQ(p[0], 7);
    se.ent = nullptr;
    EXPECT_EQ(sxk_sound_origin(SXM_SOUND, &se, p), 0);

    edict_t *player = &ents[1].e;
    player->solid = SOLID_BBOX;
    player->s.origin[1] = -20;
    player->mins[1] = -16;
    sxk_entity_position(player, p);
    EXPECT_FLOAT_EQ(p[1], -20);
}

TEST(KitConfigstrings, EmptyWhereThereIsNoneNamesByIndex)
{
    memset(configstrings, 0, sizeof configstrings);
    configstrings[CS_MODELS + 1] = "maps/q2dm1.bsp";
    configstrings[CS_MODELS + 3] = "models/weapons/g_shotg/tris.md2";
    configstrings[CS_SOUNDS + 2] = "doors/dr1_strt.wav";
    configstrings[CS_IMAGES + 1] = "i_health";
    bot_import_t bi = fakeImport();

    EXPECT_STREQ(sxk_model_name(&bi, 3), "models/weapons/g_shotg/tris.md2");
    EXPECT_STREQ(sxk_sound_name(&bi, 2), "doors/dr1_strt.wav");
    EXPECT_STREQ(sxk_image_name(&bi, 1), "i_health");
    /* never set, index 0, out of range, no service */
    EXPECT_STREQ(sxk_model_name(&bi, 2), "");
    EXPECT_STREQ(sxk_model_name(&bi, 0), "");
    EXPECT_STREQ(sxk_model_name(&bi, MAX_MODELS), "");
    EXPECT_STREQ(sxk_sound_name(&bi, -1), "");
    EXPECT_STREQ(sxk_configstring(&bi, MAX_CONFIGSTRINGS), "");
    EXPECT_STREQ(sxk_configstring(nullptr, CS_NAME), "");
}

TEST(KitConfigstrings, MaxclientsFromTheServerKey)
{
    memset(configstrings, 0, sizeof configstrings);
    bot_import_t bi = fakeImport();
    const struct {
        const char *key;
        const char *cs;
        int want;
    } cases[] = {{"8", nullptr, 8}, {nullptr, "16", 16}, {"0", nullptr, 1}, {"9999", nullptr, MAX_CLIENTS},
                 {"junk", nullptr, 1}, {nullptr, nullptr, 1}};
    for (auto &c : cases) {
        server_maxclients = c.key;
        configstrings[CS_MAXCLIENTS] = c.cs;
        EXPECT_EQ(sxk_maxclients(&bi), c.want) << (c.key ? c.key : "(none)");
    }
    server_maxclients = nullptr;
    EXPECT_EQ(sxk_maxclients(nullptr), 1);
}

TEST(KitSounds, HeardVolumeAsTheEngineMixesIt)
{
    const struct {
        float volume, attenuation, distance, want;
    } cases[] = {
        {1, ATTN_NORM, 0, 1},                  /* at the source */
        {1, ATTN_NORM, 80, 1},                 /* full volume within 80 units */
        {1, ATTN_NORM, 1080, 127 / 255.0f},    /* 1000 units on: half, in whole steps of 1/255 */
        {1, ATTN_IDLE, 580, 127 / 255.0f},     /* idle: twice as fast */
        {1, ATTN_STATIC, 1080, 0},             /* static: gone after 1000 units (x 0.001 x 3) */
        {1, ATTN_STATIC, 413.3f, 0.0f},        /* 80 + 1000/3: nothing left */
        {1, ATTN_NONE, 100000, 1},             /* no attenuation: everywhere */
        {1, ATTN_NORM, 5000, 0},               /* never below zero */
        {3, ATTN_NORM, 0, 1},                  /* a volume out of range counts as 1 */
        {1, 5, 5000, 1},                       /* an attenuation out of range as none */
        {0, ATTN_NORM, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.distance);
        EXPECT_NEAR(sxk_heard_volume(c.volume, c.attenuation, c.distance), c.want, 1.0f / 255 + 1e-6f);
    }
    /* a door 1,000 units away on the static attenuation is silent, one at 200 is not */
    EXPECT_EQ(sxk_heard_volume(1, ATTN_STATIC, 1000), 0.0f);
    EXPECT_GT(sxk_heard_volume(1, ATTN_STATIC, 200), 0.5f);
}

TEST(KitNames, SvcNames)
{
    EXPECT_STREQ(sxk_svc_name(svc_temp_entity), "svc_temp_entity");
    EXPECT_STREQ(sxk_svc_name(svc_frame), "svc_frame");
    EXPECT_STREQ(sxk_svc_name(21), "?");
    EXPECT_STREQ(sxk_svc_name(-1), "?");
}
