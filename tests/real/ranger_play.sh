#!/bin/sh
# The ranger bot module's figures on a real server (see README, "ranger, a bot
# module that plays"): the games of tests/real/ranger_play.cpp at once, each on
# its own loopback ports, RANGER_SECONDS of game time a game (default 300).
# The exploration game and the fights run on each test level of RANGER_MAPS
# (default "rangera rangerb"); the cost on the first of them.
#   sh tests/real/ranger_play.sh [build directory]      (default: build)
set -e
build=${1:-build}
export RANGER_SECONDS=${RANGER_SECONDS:-300}
port=${SORVEX_REAL_PORT:-36000}
maps=${RANGER_MAPS:-rangera rangerb}
first=${maps%% *}
cmake --build "$build" --target ranger_play ranger serfmod pawnmod >/dev/null
pids=""
slot=0
# one game: its level, its test, its log; a block of 40 ports of its own
game() {
  RANGER_MAP=$1 SORVEX_REAL_PORT=$((port + 40 * slot)) \
    "$build/tests/real/ranger_play" --gtest_filter="*$2" >"$build/ranger_$1_$2.log" 2>&1 &
  pids="$pids $!"
  slot=$((slot + 1))
  sleep 2
}
for m in $maps; do
  for t in ExploresLearnsAndKeepsTheLevel AgainstPawnmodBots AgainstScriptedHumans; do
    game "$m" "$t"
  done
done
game "$first" CostPerFrame
status=0
for p in $pids; do wait "$p" || status=1; done
for m in $maps; do
  grep -h "FIGURE\|^bot \|^map \|module_us" "$build"/ranger_"$m"_*.log
done
exit $status
