#!/usr/bin/env bash
# The tests on real engines: real Quake II dedicated servers from
# ../shared/q2 (or $SORVEX_Q2DIR) run our install, humans play them over
# loopback (tools/q2client.py), qstat reads their serverinfo.
#   scripts/test-real.sh [x86-64] [i386] [win32]      (default: x86-64)
#     x86-64  every scenario on Yamagi and q2pro x86-64 (ctest -L real in build/)
#     i386    the smoke and the bot modules of every kind (the Smoke and
#             Extensions scenarios) on Yamagi i386 with build-i386/'s libraries
#     win32   the same on Yamagi Windows under Wine with build-win32/'s DLLs
# It installs what the tests need (python3, qstat; the i386 C library; Wine)
# and builds only the test program if build/ lacks it (SORVEX_REAL_TESTS_BUILD,
# SORVEX_I386_BUILD and SORVEX_WIN32_BUILD name other build directories).
# Without the engines it says so in one line and succeeds.  The servers run as the user q2 when
# this runs as root (the engines refuse root); the user is made if missing.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(x86-64)

q2=${SORVEX_Q2DIR:-$src/../shared/q2}
if [ ! -d "$q2" ]; then
  echo "test-real: skipped, no real engines (../shared/q2 is absent; SORVEX_Q2DIR points at an engine install)"
  exit 0
fi
export SORVEX_Q2DIR
SORVEX_Q2DIR=$(cd "$q2" && pwd)

extra=(python3 qstat)
for t in "${targets[@]}"; do
  case $t in
    x86-64) ;;
    i386) extra+=(libc6-i386) ;;
    win32) extra+=(wine wine32) ;;
    *) echo "test-real: unknown target $t (x86-64, i386, win32)" >&2; exit 2 ;;
  esac
done
if printf '%s\n' "${targets[@]}" | grep -qx win32 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1 && SUDO=sudo
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
fi
bash scripts/setup.sh "${extra[@]}"
if [ "$(id -u)" -eq 0 ] && ! id q2 >/dev/null 2>&1; then
  useradd -m q2
fi

# the test program lives in the 64-bit build
build=${SORVEX_REAL_TESTS_BUILD:-build}
prog=$build/tests/real/sorvex_realtests
if [ ! -x "$prog" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" -j"$(nproc)" --target sorvex_realtests
fi

# the scenarios of one 32-bit engine against a 32-bit build of ours: the
# smoke, and the bot modules of every kind (a version-1 module as built
# today, one built against the saved version-1 header, one that uses the
# extension table) in one server with the level's clock.  Each scenario in
# a test program of its own, all at once (each has its own port); every one
# must pass, and a skipped one fails the run.
smoke() { # engine build-dir script
  local engine=$1 dir=$2 logs names name i rc why failed=0
  [ "${dir#/}" = "$dir" ] && dir=$src/$dir
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    echo "test-real: $dir is not built (scripts/test-${3}.sh builds it)" >&2
    return 1
  fi
  names=$("$prog" --gtest_list_tests --gtest_filter="Engines/Smoke.*/$engine:Engines/Extensions.*/$engine" |
    awk '/^[^ ]/ {suite = $1; next} /^  / {print suite $1}')
  if [ -z "$names" ]; then
    echo "test-real: $prog has no scenario for $engine" >&2
    return 1
  fi
  logs=$(mktemp -d "${TMPDIR:-/tmp}/sorvex-smoke.XXXXXX")
  i=0
  for name in $names; do
    i=$((i + 1))
    ( rc=0
      SORVEX_REAL_BUILD=$dir "$prog" --gtest_filter="$name" >"$logs/$i.out" 2>&1 || rc=$?
      echo "$rc" >"$logs/$i.rc" ) &
  done
  wait
  i=0
  for name in $names; do
    i=$((i + 1))
    rc=$(cat "$logs/$i.rc")
    why=""
    if grep -q '^\[  SKIPPED \]' "$logs/$i.out"; then
      why="was skipped"
    elif [ "$rc" -ne 0 ]; then
      why="failed (exit $rc)"
    elif ! grep -q '^\[       OK \]' "$logs/$i.out"; then
      why="did not run"
    fi
    if [ -n "$why" ]; then
      cat "$logs/$i.out"
      echo "test-real: $name $why" >&2
      failed=1
    else
      grep -E '^\[ +OK +\]' "$logs/$i.out"
    fi
  done
  rm -rf "$logs"
  return "$failed"
}

for t in "${targets[@]}"; do
  start=$(date +%s)
  case $t in
    x86-64) ctest --test-dir "$build" -L real --output-on-failure -j"$(nproc)" --timeout 300 ;;
    i386) smoke yamagi_i386 "${SORVEX_I386_BUILD:-build-i386}" i386 ;;
    win32) smoke yamagi_win32 "${SORVEX_WIN32_BUILD:-build-win32}" win32 ;;
  esac
  echo "test-real: $t done in $(( $(date +%s) - start ))s"
done
