#!/bin/sh
# A game on the stand-in engine with a camper: installs the proxy, the
# stand-in game and this build's module and profile into a fresh base
# directory, lets a human (alice) join and walk about, adds a camper and
# checks from the console and from what alice received that the bot
# entered the game, went for the item, heard the door and fired at her;
# q2stand's own expectations (!expect) check that it killed her (q2stand
# exits 1 when one is not met).
# Usage: test_camper.sh <camper build dir> <cmake> <q2stand> <game> <proxy>
set -eu
build=$1; cmake=$2; q2stand=$3; game=$4; proxy=$5
base=$(mktemp -d "${TMPDIR:-/tmp}/camper-test.XXXXXX")
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/baseq2" "$base/sorvex"
cp "$game" "$base/baseq2/game.so"
cp "$proxy" "$base/sorvex/game.so"
# the module and its profile, as a bot author installs them
"$cmake" --install "$build" --prefix "$base/sorvex" >/dev/null
cat > "$base/script.txt" <<'SCRIPT'
!join \name\alice\skin\female/athena
!move 0 0 100 0 90 0
!frames 45
set sx_debug 2
sv @add camper
!frames 120
!report
!expect ingame Camper001
!expect frags Camper001 >= 1
!expect deaths alice >= 1
!echo ---- alice received
!show 0
sv @clear
!frames 2
quit
SCRIPT
out=$("$q2stand" +set basedir "$base" +set game sorvex +set dedicated 1 +set maxclients 4 +map q2dm1 \
      "$base/script.txt" 2>&1) || { printf "%s\n" "$out"; echo "q2stand failed"; exit 1; }
fail=0
expect() { # what the console or alice must show
  case $out in *"$1"*) ;; *) echo "missing: $1"; fail=1 ;; esac
}
expect 'Camper'
expect 'entered the game'
expect 'camper: bot 1 in the game (4 clients)'
expect 'camper: heading for models/items/'
expect 'camper: heard a door'
expect 'camper: firing at alice'
# alice saw the bot's blaster: a muzzle flash (svc_muzzleflash 1, the bot's
# edict number, MZ_BLASTER 0) from the camper's slot, the highest (edict 4)
after=${out#*---- alice received}
case $after in *"byte 1, short 4, byte 0"*) ;; *) echo "missing: the camper's muzzle flash in what alice received"; fail=1 ;; esac
if [ $fail -ne 0 ]; then printf "%s\n" "$out"; exit 1; fi
echo "camper: entered, went for the item, heard the door, fired at alice"
