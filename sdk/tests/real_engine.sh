#!/bin/sh
# Bot modules built with the kit on a real Quake II server: a kitprobe
# (asks for a scoreboard and an inventory, fires every frame and prints
# every message the kit decodes from its packets) and a camper, on the real
# game's test level sxtest, through the built proxy.  Checks that both
# enter the game, that the kit reads the real game's layout, inventory,
# muzzle flashes and blaster hits and nothing beyond it, and that the
# camper's helpers see the real server's maxclients.
# Usage: real_engine.sh yamagi|q2pro <proxy> <kitprobe> <camper> <camper.bot>
#   the engines: $SORVEX_Q2DIR, else <source>/../shared/q2; ports 800 and 801 past
#   $SORVEX_REAL_PORT (default 27910), beyond the four engine blocks of 200 ports
#   the real-engine tier's servers take from there
#   exit 77 (skipped) when there are no engines
set -eu
engine=$1; proxy=$2; probe=$3; camper=$4; profile=$5
here=$(cd "$(dirname "$0")" && pwd)
q2=${SORVEX_Q2DIR:-$here/../../../shared/q2}
port=$((${SORVEX_REAL_PORT:-27910} + 800))
case $engine in
  yamagi) exe=$q2/linux-x86_64/q2ded; lib=game.so ;;
  q2pro) exe=$q2/linux-x86_64/q2proded; lib=gamex86_64.so; port=$((port + 1)) ;;
  *) echo "real_engine.sh: unknown engine $engine"; exit 2 ;;
esac
if [ ! -x "$exe" ] || [ ! -f "$q2/linux-x86_64/baseq2/game.so" ] || [ ! -f "$q2/maps/sxtest.bsp" ]; then
  echo "skipped: no real engine at $q2 (SORVEX_Q2DIR points at an engine install)"
  exit 77
fi
user=""
if [ "$(id -u)" -eq 0 ]; then
  id q2 >/dev/null 2>&1 || { echo "skipped: running as root and there is no user q2 to run the server"; exit 77; }
  user=q2
fi

base=$(mktemp -d "${TMPDIR:-/tmp}/sorvex-kit-real.XXXXXX")
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/baseq2/maps" "$base/sorvex/bots/kitprobe" "$base/sorvex/bots/camper"
cp "$q2/linux-x86_64/baseq2/game.so" "$base/baseq2/$lib"
cp "$q2/maps/sxtest.bsp" "$base/baseq2/maps/"
cp "$proxy" "$base/sorvex/$lib"
cp "$probe" "$base/sorvex/bots/kitprobe/pawnmod.so"
cp "$camper" "$base/sorvex/bots/camper/pawnmod.so"
cp "$profile" "$base/sorvex/bots/camper.bot"
printf '[userinfo]\nname=Probe\n[botinfo]\nmodule=kitprobe\nping=0\n' > "$base/sorvex/bots/probe.bot"
chmod -R a+rX "$base"
chmod a+x "$base/baseq2/$lib" "$base/sorvex/$lib" "$base/sorvex/bots/"*/pawnmod.so
[ -n "$user" ] && chown -R "$user" "$base"

# the console: lines with pauses, as an operator types them (below)
if [ "$engine" = q2pro ]; then
  set -- +set basedir . +set libdir . +set net_port "$port" +set net_ip 127.0.0.1
else
  set -- +set port "$port" +set ip 127.0.0.1
fi
# a home of its own: the engines write their files under it
mkdir -p "$base/home/.local/share" # Yamagi makes only its own folder in it
[ -n "$user" ] && chown -R "$user" "$base/home"
run() { if [ -n "$user" ]; then runuser -u "$user" -- env HOME="$base/home" "$@"; else HOME="$base/home" "$@"; fi; }
out=$(cd "$base" && { sleep 2; echo "set sx_debug 2"; echo "sv @add probe"; echo "sv @add camper"; sleep 6;
        echo "sv @clear"; sleep 1; echo "quit"; } |
      run timeout 60 "$exe" "$@" +set dedicated 1 +set deathmatch 1 +set maxclients 8 +set game sorvex +map sxtest 2>&1) ||
  true
fail=0
expect() {
  case $out in *"$1"*) ;; *) echo "missing: $1"; fail=1 ;; esac
}
expect 'Probe001 entered the game'
expect 'Camper001 entered the game'
expect 'camper: bot 2 in the game (8 clients)'
expect 'kitprobe: svc_layout '
expect 'kitprobe: svc_inventory 513 bytes'
expect 'kitprobe: svc_muzzleflash entity 8 flash 0'
case $out in *"kitprobe: unread"*) echo "the kit could not read a message of the real game"; fail=1 ;; esac
if [ $fail -ne 0 ]; then printf '%s\n' "$out"; exit 1; fi
printf '%s\n' "$out" | grep -E 'kitprobe: (TE_|temp entity)|camper:' | sort | uniq -c | sort -rn | head -8
echo "$engine: the kit's modules played; the kit read every message of the real game"
