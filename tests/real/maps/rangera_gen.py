#!/usr/bin/env python3
# Writes rangera.map, the test level of the ranger bot module: two rooms on the
# ground joined by a corridor with a door, a pool in the east room, a raised
# north hall above a ledge, stairs up from the west room and a lift up from the
# east room; items spread over all of it, one under water.
#   python3 rangera_gen.py && q2tool -bsp -vis rangera.map
from maplib import box, level, write

T = 16
W, D, H, LOW = 2048, 1536, 512, -128
world = []
# the shell
world.append(box(-T, -T, LOW - T, W + T, D + T, LOW))     # bottom
world.append(box(-T, -T, H, W + T, D + T, H + T))         # top
world.append(box(-T, -T, LOW, 0, D, H)); world.append(box(W, -T, LOW, W + T, D, H))
world.append(box(-T, -T, LOW, W + T, 0, H)); world.append(box(-T, D, LOW, W + T, D + T, H))
# ground floor at 0 (slabs from LOW), with the pool of the east room left out
POOL = (1300, 150, 1600, 450)
world.append(box(0, 0, LOW, 1300, 768, 0))
world.append(box(1600, 0, LOW, W, 768, 0))
world.append(box(1300, 0, LOW, 1600, 150, 0))
world.append(box(1300, 450, LOW, 1600, 768, 0))
world.append(box(POOL[0], POOL[1], LOW, POOL[2], POOL[3], -8, "e1u1/water1_8", 32))
# the north hall, 192 up: its front at y 768 is a ledge over both rooms
world.append(box(0, 768, LOW, W, D, 192))
# the wall between the rooms, x 768..1024, with a corridor y 300..468 under a 128 ceiling
world.append(box(768, 0, 0, 1024, 300, H)); world.append(box(768, 468, 0, 1024, 768, H))
world.append(box(768, 300, 128, 1024, 468, H))
# stairs in the west room up to the north hall: 12 steps of 16
for k in range(12):
    world.append(box(64, 384 + 32 * k, 0, 256, 768, 16 * (k + 1)))
spawns = [(200, 200, 24), (600, 150, 24), (600, 600, 24), (1200, 150, 24), (1850, 300, 24), (1500, 650, 24),
          (300, 1200, 216), (1700, 1200, 216), (1000, 1400, 216)]
lights = [(384, 384, 300), (1536, 384, 300), (1024, 1152, 400), (384, 1152, 400), (1664, 1152, 400), (896, 384, 100)]
items = [("weapon_shotgun", 400, 400, 16), ("item_health", 150, 250, 16), ("ammo_shells", 600, 300, 16),
         ("weapon_supershotgun", 1200, 600, 16), ("item_armor_jacket", 1900, 150, 16),
         ("ammo_bullets", 1450, 700, 16), ("weapon_machinegun", 1800, 500, 16),
         ("item_health_large", 1450, 300, -112),
         ("weapon_railgun", 1000, 1200, 208), ("ammo_slugs", 1100, 1300, 208), ("item_armor_body", 200, 1400, 208),
         ("weapon_rocketlauncher", 1800, 1400, 208), ("ammo_rockets", 1600, 1000, 208),
         ("item_health_mega", 1000, 900, 208), ("ammo_cells", 600, 1000, 208)]
# the door in the corridor; the lift in the east room against the ledge
write("rangera.map", level("ranger test level", world, (200, 200, 24), spawns, lights, items,
                           (880, 300, 0, 896, 468, 128), (1792, 576, 0, 1920, 768, 192)))
