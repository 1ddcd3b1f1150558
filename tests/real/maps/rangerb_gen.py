#!/usr/bin/env python3
# Writes rangerb.map, the second test level of the ranger bot module: four rooms
# around a tall central atrium. West, behind a door; south, with a deep pool and
# an item at its bottom; east, with stairs up to a ledge; north, 256 up, reached
# only by the lift in the atrium onto the balcony in front of it (a ledge over
# the atrium). A crate in the atrium to jump onto. Items on every level.
#   python3 rangerb_gen.py && q2tool -bsp -vis rangerb.map
from maplib import box, level, write

SIZE, ZMIN, ZMAX = 2304, -192, 576
# open spaces: x1 y1 x2 y2 floor ceiling; a later one wins where they overlap
spaces = [
    (768, 768, 1536, 1536, 0, 512),      # the atrium
    (64, 832, 704, 1472, 0, 256),        # west room
    (704, 1088, 768, 1216, 0, 128),      # west corridor, the door in it
    (832, 64, 1472, 704, 0, 256),        # south room
    (1024, 192, 1280, 448, -160, 256),   # its pool
    (1088, 704, 1216, 768, 0, 160),      # south opening
    (1600, 832, 2240, 1472, 0, 384),     # east room
    (1536, 1088, 1600, 1216, 0, 128),    # east opening
    (832, 1600, 1472, 2240, 256, 512),   # north room, 256 up
    (1088, 1536, 1216, 1600, 256, 384),  # north opening, from the balcony
]

def space_at(x, y):
    found = None
    for s in spaces:
        if s[0] <= x < s[2] and s[1] <= y < s[3]:
            found = s
    return found

# solid wherever there is no open space: the plan cut on every edge of a space
xs = sorted({0, SIZE} | {s[0] for s in spaces} | {s[2] for s in spaces})
ys = sorted({0, SIZE} | {s[1] for s in spaces} | {s[3] for s in spaces})
world = []
for x1, x2 in zip(xs, xs[1:]):
    for y1, y2 in zip(ys, ys[1:]):
        s = space_at((x1 + x2) / 2, (y1 + y2) / 2)
        if s is None:
            world.append(box(x1, y1, ZMIN, x2, y2, ZMAX))
            continue
        world.append(box(x1, y1, ZMIN, x2, y2, s[4]))
        world.append(box(x1, y1, s[5], x2, y2, ZMAX))
world.append(box(1024, 192, -160, 1280, 448, -8, "e1u1/water1_8", 32))  # the pool's water
world.append(box(768, 1344, 0, 1536, 1536, 256))                         # the balcony
world.append(box(1088, 1024, 0, 1216, 1152, 32))                         # the crate
# east room: 12 steps of 16 up to the ledge along its east wall
for k in range(12):
    world.append(box(1728 + 32 * k, 832, 0, 2112, 960, 16 * (k + 1)))
world.append(box(2112, 832, 0, 2240, 1472, 192))

spawns = [(200, 950, 24), (600, 1350, 24), (900, 150, 24), (1400, 600, 24), (1700, 900, 24), (1800, 1400, 24),
          (900, 900, 24), (1450, 900, 24), (950, 1700, 280), (1350, 2150, 280), (900, 1440, 280)]
lights = [(384, 1152, 200), (1152, 384, 200), (1920, 1152, 300), (1152, 1920, 450), (1152, 1152, 450)]
items = [("weapon_rocketlauncher", 200, 1400, 16), ("ammo_rockets", 600, 900, 16), ("item_health", 400, 1150, 16),
         ("weapon_shotgun", 900, 600, 16), ("ammo_shells", 1400, 150, 16), ("item_health_large", 1152, 320, -144),
         ("weapon_supershotgun", 1700, 1300, 16), ("item_armor_body", 2176, 1400, 208),
         ("ammo_slugs", 2176, 1150, 208), ("weapon_machinegun", 1000, 1000, 16),
         ("item_armor_jacket", 1152, 1088, 48), ("ammo_bullets", 1450, 1000, 16),
         ("item_health_mega", 1000, 1440, 272), ("weapon_railgun", 1152, 2000, 272),
         ("ammo_cells", 900, 2150, 272), ("item_health", 1400, 1700, 272)]
# the door in the west corridor; the lift against the balcony
write("rangerb.map", level("ranger atrium level", world, (900, 900, 24), spawns, lights, items,
                           (728, 1088, 0, 744, 1216, 128), (1344, 1216, 0, 1472, 1344, 256)))
