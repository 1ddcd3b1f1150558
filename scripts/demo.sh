#!/usr/bin/env bash
# Set up, build and run the demo session on the stand-in engine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target q2stand serfmod pawnmod ranger q2dm >/dev/null
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
mkdir -p "$base/baseq2/bots/default" "$base/baseq2/bots/ranger" "$base/sorvex"
cp build/game/q2dm.so "$base/baseq2/game.so"
cp build/serfmod.so "$base/sorvex/game.so"
cp build/pawnmod.so "$base/baseq2/bots/default/pawnmod.so"
# the profiles of dist/ name ranger bots too
cp build/ranger/pawnmod.so "$base/baseq2/bots/ranger/pawnmod.so"
cp -r dist/. "$base/"
build/engine/q2stand +set basedir "$base" +set game sorvex +set dedicated 1 +set maxclients 8 +map q2dm1 demo/demo.txt
