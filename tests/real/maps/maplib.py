# What the ranger test level generators share: axis-aligned brushes, point
# entities, and the level written as a .map for q2tool.
import sys

def face(a, b, c, tex, contents):
    return "( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1 %d 0 0\n" % (*a, *b, *c, tex, contents)

def box(x1, y1, z1, x2, y2, z2, tex="e1u1/floor1_1", contents=0):
    s = "{\n"
    s += face((x1, y1, z1), (x1, y1 + 1, z1), (x1, y1, z1 + 1), tex, contents)
    s += face((x1, y1, z1), (x1, y1, z1 + 1), (x1 + 1, y1, z1), tex, contents)
    s += face((x1, y1, z1), (x1 + 1, y1, z1), (x1, y1 + 1, z1), tex, contents)
    s += face((x2, y2, z2), (x2, y2 + 1, z2), (x2 + 1, y2, z2), tex, contents)
    s += face((x2, y2, z2), (x2 + 1, y2, z2), (x2, y2, z2 + 1), tex, contents)
    s += face((x2, y2, z2), (x2, y2, z2 + 1), (x2, y2 + 1, z2), tex, contents)
    return s + "}\n"

def ent(cls, x, y, z, extra=""):
    return '{\n"classname" "%s"\n"origin" "%d %d %d"\n%s}\n' % (cls, x, y, z, extra)

def brush_ent(cls, keys, brush):
    return '{\n"classname" "%s"\n%s%s}\n' % (cls, "".join('"%s" "%s"\n' % kv for kv in keys), brush)

def level(message, world, start, spawns, lights, items, door, lift):
    """The level's entities: worldspawn, the spawn points (facing north),
    lights, items (classname, x, y, z), a door that opens upwards when
    touched (brush model *1) and a lift drawn raised (*2), boxes x1..z2."""
    ents = [worldspawn(message, world), ent("info_player_start", *start)]
    ents += [ent("info_player_deathmatch", x, y, z, '"angle" "90"\n') for (x, y, z) in spawns]
    ents += [ent("light", x, y, z, '"light" "400"\n') for (x, y, z) in lights]
    ents += [ent(c, x, y, z) for (c, x, y, z) in items]
    ents.append(brush_ent("func_door", [("angle", "-1"), ("wait", "3"), ("speed", "200")],
                          box(*door, tex="e1u1/door1_1")))
    ents.append(brush_ent("func_plat", [], box(*lift, tex="e1u1/plat_top1")))
    return ents

def worldspawn(message, brushes):
    return '{\n"classname" "worldspawn"\n"message" "%s"\n%s}\n' % (message, "".join(brushes))

def write(default_name, ents):
    open(sys.argv[1] if len(sys.argv) > 1 else default_name, "w").write("".join(ents))
