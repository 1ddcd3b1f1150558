#!/usr/bin/env bash
# Build everything with AddressSanitizer and UndefinedBehaviorSanitizer (the
# Sanitize build type) into build-sanitize and run the whole test suite under
# them.  Any report of either sanitizer fails the run.
# Usage: scripts/test-sanitize.sh [extra ctest arguments ...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
build=${SORVEX_SANITIZE_BUILD:-build-sanitize}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Sanitize
cmake --build "$build" -j"$jobs"

# A report ends the test process at once (abort_on_error, halt_on_error), so
# the test fails; leaks are reported when a test process exits.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The real engines cannot load libraries built with the sanitizers (their
# runtime must come first in the process): the real-engine tier runs on the
# plain build only.
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 -LE real "$@"
