#!/usr/bin/env bash
# Set up, build and run every test: the 64-bit Linux build, then the same
# suite as an i386 Linux build, as an i686 Windows build under Wine, and
# under AddressSanitizer/UndefinedBehaviorSanitizer, then every fuzz target
# for a bounded time.
# Usage: scripts/test.sh [--quick]   (--quick: the 64-bit Linux build only)
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1

bash scripts/setup.sh
jobs=$(nproc)
start=$(date +%s)
step() { echo; echo "==== $* ($(( $(date +%s) - start ))s)"; }

step "x86-64 Linux"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300 -LE real
step "x86-64 Linux on real engines"
bash scripts/test-real.sh x86-64
[ "$quick" -eq 1 ] && exit 0

step "i386 Linux"
bash scripts/test-i386.sh
bash scripts/test-real.sh i386
if [ -f scripts/test-win32.sh ]; then
  step "i686 Windows under Wine"
  bash scripts/test-win32.sh
  bash scripts/test-real.sh win32
fi
step "sanitizers"
bash scripts/test-sanitize.sh
step "fuzzing"
bash scripts/fuzz.sh "${SORVEX_FUZZ_SECONDS:-60}"
step "all test runs passed"
