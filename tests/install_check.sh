#!/bin/sh
# Installs the build into a fresh base directory exactly as the README tells
# operators, adds the real game under baseq2, and checks that the proxy is
# installed under every name of SORVEX_GAME_LIBRARY_NAMES as a copy of the
# built library, that every installed library carries the execute bits
# (q2pro refuses a game library without them), and that a server started
# with "+set game sorvex" loads the proxy, skips it, loads the game, and that
# "sv @add" brings a bot from an installed profile into the game.
# Usage: install_check.sh <build dir> <game module> <q2stand> <proxy> <names>
#   <proxy>: the built proxy; <names>: the install names, ';' between them
set -eu
build=$1; gamemod=$2; q2stand=$3; proxy=$4; names=$5
base=$(mktemp -d "${TMPDIR:-/tmp}/sorvex-install.XXXXXX")
trap 'rm -rf "$base"' EXIT
cmake --install "$build" --prefix "$base" >/dev/null
fail=0
executable() { # path: a regular file (no link) with the execute bit for all
  mode=$(stat -c %a "$1")
  if [ -L "$1" ] || [ ! -f "$1" ]; then echo "not a file of its own: $1"; fail=1; return; fi
  case $mode in *[1357][1357][1357]) ;; *) echo "not executable for everyone (mode $mode): $1"; fail=1 ;; esac
}
old_ifs=$IFS; IFS=';'; set -- $names; IFS=$old_ifs
[ $# -gt 0 ] || { echo "no install names"; exit 1; }
for name in "$@"; do
  lib=$base/sorvex/$name
  if [ ! -e "$lib" ]; then echo "missing: sorvex/$name"; fail=1; continue; fi
  executable "$lib"
  cmp -s "$proxy" "$lib" || { echo "sorvex/$name is not the built proxy"; fail=1; }
done
executable "$base/baseq2/bots/default/pawnmod.so"
[ $fail -eq 0 ] || { ls -lR "$base"; exit 1; }
cp "$gamemod" "$base/baseq2/game.so"
printf 'sv @add hunter\n!frames 60\nsv @clear\n!frames 1\nquit\n' > "$base/script.txt"
out=$("$q2stand" +set basedir "$base" +set game sorvex +set dedicated 1 +set maxclients 4 +map q2dm1 "$base/script.txt" 2>&1) || { echo "$out"; exit 1; }
for want in '...loading default game module' 'Sorvex launcher.cfg executed' 'Hunter001 entered the game' 'Hunter001 disconnected' '=== Shutdown (Sorvex) ==='; do
  case $out in *"$want"*) ;; *) echo "missing: $want"; fail=1 ;; esac
done
[ $fail -eq 0 ] || { echo "$out"; exit 1; }
echo "install layout ok: sorvex/{$names} and pawnmod executable"
