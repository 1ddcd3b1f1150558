#!/usr/bin/env python3
# Writes sxportal.map: two rooms joined by a straight corridor with a door in
# it; an area portal fills the doorway, so that the rooms' areas are joined
# only while the door is open, and a timer opens the door every few seconds
# (the visibility test of delivery watches the areas change).  A file name
# with "closed" in it gets the level without the timer: the door stays shut.
#   python3 sxportal_gen.py sxportal.map && q2tool -bsp -vis sxportal.map
import sys

T = 16
TEX = "e1u1/floor1_1"


def box(x1, y1, z1, x2, y2, z2, tex=TEX):
    def face(a, b, c):
        return "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1 0 0 0\n" % (*a, *b, *c, tex)
    return ("{\n" + face((x1, y1, z1), (x1, y1 + 1, z1), (x1, y1, z1 + 1)) +
            face((x1, y1, z1), (x1, y1, z1 + 1), (x1 + 1, y1, z1)) +
            face((x1, y1, z1), (x1 + 1, y1, z1), (x1, y1 + 1, z1)) +
            face((x2, y2, z2), (x2, y2 + 1, z2), (x2 + 1, y2, z2)) +
            face((x2, y2, z2), (x2 + 1, y2, z2), (x2, y2, z2 + 1)) +
            face((x2, y2, z2), (x2, y2, z2 + 1), (x2, y2 + 1, z2)) + "}\n")


H = 256
world = [box(-T, -T, -T, 1280 + T, 512 + T, 0), box(-T, -T, H, 1280 + T, 512 + T, H + T)]


def wall(x1, y1, x2, y2):
    world.append(box(x1, y1, 0, x2, y2, H))


# room A 0..512, room B 768..1280 (y 0..512), the corridor x 512..768, y 192..320
wall(-T, -T, 1280 + T, 0)
wall(-T, 512, 1280 + T, 512 + T)
wall(-T, 0, 0, 512)
wall(1280, 0, 1280 + T, 512)
for x1, x2 in ((512, 768),):
    wall(x1, 0, x2, 192)
    wall(x1, 320, x2, 512)
world.append(box(512, 192, 128, 768, 320, H))  # the corridor's ceiling at 128

ents = ['{\n"classname" "worldspawn"\n"message" "sorvex portal test"\n' + "".join(world) + "}\n"]


def ent(cls, x, y, z, extra=""):
    return '{\n"classname" "%s"\n"origin" "%d %d %d"\n%s}\n' % (cls, x, y, z, extra)


ents.append(ent("info_player_start", 128, 128, 24))
for x, y in [(128, 128), (384, 128), (128, 384), (384, 384), (896, 128), (1152, 128), (896, 384), (1152, 384)]:
    ents.append(ent("info_player_deathmatch", x, y, 24, '"angle" "0"\n'))
for x, y in [(256, 256), (1024, 256), (640, 256)]:
    ents.append(ent("light", x, y, 100, '"light" "300"\n'))
ents.append(ent("weapon_shotgun", 256, 256, 16))
ents.append(ent("item_health", 1024, 256, 16))
# the door fills the corridor; the area portal lies inside it
ents.append('{\n"classname" "func_door"\n"angle" "-1"\n"speed" "400"\n"wait" "1"\n'
            '"targetname" "door1"\n"target" "portal1"\n' + box(632, 192, 0, 648, 320, 128, "e1u1/door1_1") + "}\n")
ents.append('{\n"classname" "func_areaportal"\n"targetname" "portal1"\n' + box(636, 192, 0, 644, 320, 128) + "}\n")
name = sys.argv[1] if len(sys.argv) > 1 else "sxportal.map"
if "closed" not in name:
    ents.append(ent("func_timer", 640, 100, 64, '"wait" "3"\n"spawnflags" "1"\n"target" "door1"\n'))
open(name, "w").write("".join(ents))
