#!/usr/bin/env python3
# Writes witnessa.map, the witness's test room: one room 1024 square with a
# single deathmatch spawn point at its south end (facing north), a shotgun
# 256 units east of it; a player who walks north meets the north wall.
#   python3 witness_gen.py witnessa.map && q2tool -bsp -vis witnessa.map
from maplib import box, ent, worldspawn, write

T, R, H = 16, 512, 256
world = [box(-R - T, -R - T, -T, R + T, R + T, 0),       # floor at 0
         box(-R - T, -R - T, H, R + T, R + T, H + T),    # ceiling
         box(-R - T, -R - T, 0, -R, R + T, H), box(R, -R - T, 0, R + T, R + T, H),
         box(-R, -R - T, 0, R, -R, H), box(-R, R, 0, R, R + T, H)]
ents = [worldspawn("witness room", world),
        ent("info_player_start", 0, -384, 24, '"angle" "90"\n'),
        ent("info_player_deathmatch", 0, -384, 24, '"angle" "90"\n'),
        ent("light", 0, 0, 200, '"light" "600"\n'),
        ent("weapon_shotgun", 256, -384, 16)]
write("witnessa.map", ents)
