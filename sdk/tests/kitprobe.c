/*
 * kitprobe.c -- a bot module for the kit's tests: it asks the game for a
 * scoreboard and an inventory, fires, and prints every message of every
 * packet it receives as the kit decodes it (with sx_debug 2), so that a
 * test can hold the decoder's reading against what a human client got.
 */
#include <stdio.h>
#include <string.h>

#include "sorvex_kit.h"

static bot_import_t bi;
static bot_export_t be;

static void printMessage(const sxk_message_t *m)
{
    const sxk_tempent_t *te = &m->te;
    if (m->status != SXK_OK) {
        bi.api_dprintf("kitprobe: unread %s (byte %d, status %d)\n", sxk_svc_name(m->svc), m->svc, m->status);
        return;
    }
    switch (m->svc) {
    case svc_muzzleflash:
        bi.api_dprintf("kitprobe: %s entity %d flash %d\n", sxk_svc_name(m->svc), m->entity, m->flash);
        break;
    case svc_temp_entity:
        /* the words the stand-in engine gives a human's copy of the writes */
        bi.api_dprintf("kitprobe: temp entity %d, pos %g %g %g, dir %g %g %g (%s)\n", te->type, te->pos[0],
                       te->pos[1], te->pos[2], te->dir[0], te->dir[1], te->dir[2], sxk_te_name(te->type));
        break;
    case svc_layout:
        bi.api_dprintf("kitprobe: svc_layout %s\n", m->text);
        break;
    case svc_inventory:
        bi.api_dprintf("kitprobe: svc_inventory %d bytes\n", m->length);
        break;
    default:
        bi.api_dprintf("kitprobe: %s %d bytes\n", sxk_svc_name(m->svc), m->length);
        break;
    }
}

static void BotMessage(int kind, intptr_t data)
{
    if (kind == SXM_THINK) {
        /* the frames after it entered: ask, then fire every frame */
        static unsigned first;
        unsigned frame = (unsigned)data;
        if (!first)
            first = frame;
        if (frame == first) {
            bi.api_ClientCommand("score");
            bi.api_ClientCommand("inven");
        }
        botmove_t mv;
        memset(&mv, 0, sizeof mv);
        mv.buttons = BUTTON_ATTACK;
        mv.angles[1] = (short)ANGLE2SHORT(45);
        bi.api_ClientThink(&mv);
    } else if (kind == SXM_PACKET) {
        sxk_message_t m;
        int pos = 0;
        while (sxk_packet_next((const packet_t *)data, &pos, &m))
            printMessage(&m);
    }
}

static void nothing(void) {}
static void command(edict_t *ent) { (void)ent; }

static bot_export_t be = {BOT_API_VERSION, "kitprobe", NULL, sizeof(module_t), NULL, sizeof(bot_t),
                          nothing, nothing, nothing, nothing, BotMessage, command};

SXK_BOT_ENTRY(bi, be)
