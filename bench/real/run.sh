#!/bin/sh
# bench/real/run.sh -- what the proxy costs a real Yamagi server per frame.
#
# Builds a Release tree with the benchmarks (build-realbench/ beside the
# sources, or $SORVEX_REALBENCH_BUILD), then runs sorvex_realbench twice:
# timed (whole-server CPU per frame, interleaved rounds, the median) and
# under callgrind (instructions per frame and the share of each part).
# Needs the engines of ../shared/q2 (or $SORVEX_Q2DIR) and valgrind for the
# second part; as root the servers run as the user q2 (made if missing).
# About ten minutes.  Arguments go to the timed run (Google Benchmark's,
# e.g. --benchmark_filter=bots64).  SORVEX_REALBENCH_CALLGRIND=0 skips the
# callgrind part; SORVEX_REALBENCH_VERSUS=1 adds the cost of a bot against a
# bot of 3ZB2 on ztn2dm2 (timed, then under callgrind unless skipped); the
# other settings are listed in realbench.cpp.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${SORVEX_REALBENCH_BUILD:-$root/build-realbench}
jobs=$(nproc 2>/dev/null || echo 4)

log=$build/realbench-build.log
mkdir -p "$build"
echo "== building $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVEX_BENCH=ON -DSORVEX_TESTS=OFF >"$log" 2>&1 ||
  { cat "$log"; exit 1; }
# everything: each base directory is laid out by cmake --install of this tree
cmake --build "$build" -j"$jobs" >>"$log" 2>&1 || { tail -40 "$log"; exit 1; }

echo "== timed: whole-server CPU per frame"
"$build/bench/sorvex_realbench" "$@"
if [ "${SORVEX_REALBENCH_VERSUS:-0}" = 1 ]; then
  echo "== timed: a bot against a bot of 3ZB2"
  "$build/bench/sorvex_realbench" --versus
fi

if [ "${SORVEX_REALBENCH_CALLGRIND:-1}" = 0 ]; then
  exit 0
fi
if ! command -v valgrind >/dev/null 2>&1 || ! command -v callgrind_annotate >/dev/null 2>&1; then
  echo "== callgrind: skipped (no valgrind; apt-get install valgrind)"
  exit 0
fi
echo "== callgrind: instructions per frame"
"$build/bench/sorvex_realbench" --callgrind
if [ "${SORVEX_REALBENCH_VERSUS:-0}" = 1 ]; then
  echo "== callgrind: a bot against a bot of 3ZB2"
  "$build/bench/sorvex_realbench" --versus --callgrind
fi
