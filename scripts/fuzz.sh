#!/usr/bin/env bash
# Build the libFuzzer targets of fuzz/ with clang into build-fuzz and run
# each of them for the given time (default 60 s), all at once.  Fails when
# any target finds a crash, a sanitizer report, a leak or a broken property;
# the input that did it is kept and its path printed.
# Usage: scripts/fuzz.sh [seconds]   (e.g. 3600 for an hour of each target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
# clang, and libFuzzer with the sanitizer runtimes (only recommended by clang)
bash scripts/setup.sh clang libclang-rt-dev
build=${SORVEX_FUZZ_BUILD:-build-fuzz}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSORVEX_FUZZ=ON -DSORVEX_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target sorvex_fuzz

targets=(info token ini profile capture command decode)
# New inputs go into a scratch corpus; the committed seeds stay as they are.
work=$(mktemp -d "${TMPDIR:-/tmp}/sorvex-fuzz-XXXXXX")
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp" # the files the targets write
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# CI runs with a fixed seed so that a run can be repeated exactly; set
# SORVEX_FUZZ_SEED (0: a new seed every run, libFuzzer's default) to change it.
seed=${SORVEX_FUZZ_SEED:-$([ "${CI:-}" = true ] && echo 1 || echo 0)}
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/crash"
  "$build/fuzz/fuzz_$t" -seed="$seed" -max_total_time="$seconds" -timeout=20 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$work/$t/crash/" "$work/$t/corpus" "fuzz/corpus/$t" >"$work/$t/log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$t: clean, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t/log" | grep -o '[0-9]*$') runs"
  else
    failed=1
    echo "fuzz_$t: FAILED, log $work/$t/log"
    ls "$work/$t/crash/"* 2>/dev/null | sed 's/^/  input: /'
    grep -aE 'PROPERTY BROKEN|ERROR:|runtime error|SUMMARY' "$work/$t/log" | head -5 | sed 's/^/  /'
  fi
done
if [ "$failed" -eq 0 ]; then
  rm -rf "$work"
else
  echo "fuzz: inputs and logs kept in $work"
fi
exit "$failed"
