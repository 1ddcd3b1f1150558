#!/bin/sh
# Installs the build into a fresh base directory exactly as the README tells
# operators, adds the real game under baseq2, and checks that a server started
# with "+set game sorvex" loads the proxy, skips it, loads the game, and that
# "sv @add" brings a bot from an installed profile into the game.
# Usage: install_check.sh <build dir> <game module> <q2stand>
set -eu
build=$1; gamemod=$2; q2stand=$3
base=$(mktemp -d "${TMPDIR:-/tmp}/sorvex-install.XXXXXX")
trap 'rm -rf "$base"' EXIT
cmake --install "$build" --prefix "$base" >/dev/null
cp "$gamemod" "$base/baseq2/game.so"
printf 'sv @add hunter\n!frames 60\nsv @clear\n!frames 1\nquit\n' > "$base/script.txt"
out=$("$q2stand" +set basedir "$base" +set game sorvex +set dedicated 1 +set maxclients 4 +map q2dm1 "$base/script.txt" 2>&1) || { echo "$out"; exit 1; }
fail=0
for want in '...loading default game module' 'Sorvex launcher.cfg executed' 'Hunter001 entered the game' 'Hunter001 disconnected' '=== Shutdown (Sorvex) ==='; do
  case $out in *"$want"*) ;; *) echo "missing: $want"; fail=1 ;; esac
done
[ $fail -eq 0 ] || { echo "$out"; exit 1; }
echo "install layout ok"
