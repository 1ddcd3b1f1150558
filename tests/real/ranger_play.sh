#!/bin/sh
# The ranger bot module's figures on a real server (see README, "ranger, a bot
# module that plays"): each game of tests/real/ranger_play.cpp at once, each on
# its own loopback ports, RANGER_SECONDS of game time a game (default 300).
#   sh tests/real/ranger_play.sh [build directory]      (default: build)
set -e
build=${1:-build}
export RANGER_SECONDS=${RANGER_SECONDS:-300}
export SORVEX_REAL_PORT=${SORVEX_REAL_PORT:-35000}
cmake --build "$build" --target ranger_play ranger serfmod pawnmod >/dev/null
pids=""
for t in ExploresLearnsAndKeepsTheLevel AgainstPawnmodBots AgainstScriptedHumans CostPerFrame; do
  "$build/tests/real/ranger_play" --gtest_filter="*$t" >"$build/ranger_$t.log" 2>&1 &
  pids="$pids $!"
  sleep 2
done
status=0
for p in $pids; do wait "$p" || status=1; done
grep -h "FIGURE\|^bot \|^map \|module_us" "$build"/ranger_*.log
exit $status
