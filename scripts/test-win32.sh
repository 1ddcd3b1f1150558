#!/usr/bin/env bash
# Set up, build and run every test as a 32-bit Windows (i686) build, in
# build-win32 (or the directory SORVEX_WIN32_BUILD names), with
# cmake/toolchain-mingw-i686.cmake; the tests run under
# Wine in a fresh prefix.  Self-contained: it installs what it needs (the
# mingw-w64 cross compilers, Wine with its 32-bit loader, GoogleTest's
# sources) on a fresh Debian machine and can run after scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
script=test-win32
. scripts/lib.sh

# ---- the packages: wine32 is an i386 package ----
SUDO=""
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then
  SUDO=sudo
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "test-win32: adding the i386 architecture for wine32"
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
fi
bash scripts/setup.sh g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32 googletest

# the build directory: build-win32 unless SORVEX_WIN32_BUILD names another
dir=${SORVEX_WIN32_BUILD:-build-win32}

# ---- Wine: a fresh prefix for this run, removed afterwards ----
# The build runs the test program once already (the test list), so the
# prefix is made first.  The Wine server and its services are started here,
# once, with their output away from any test, and stay up until the end
# (-p): a service started by a test would keep the test's output open and
# ctest would wait for it until the server left, and a test started while
# the server is leaving fails ("recvmsg: Connection reset by peer").  So
# each test starts in a fraction of a second, and reliably.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/sorvex-wine.XXXXXX")
export WINEPREFIX
export WINEARCH=win32 WINEDEBUG=-all
# no desktop integration, no Mono or Gecko installers in the fresh prefix
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot -i </dev/null >/dev/null 2>&1

# ---- build ----
build_with_toolchain "$dir" cmake/toolchain-mingw-i686.cmake

# what a 32-bit Windows server loads: i386 PE libraries exporting only their
# entry, importing only system libraries (no C++ runtime DLL)
check_dll() { # file entry
  local file=$1 entry=$2 dump exports imports
  dump=$(i686-w64-mingw32-objdump -p "$file")
  if ! grep -q '^architecture: i386' <<<"$(i686-w64-mingw32-objdump -f "$file")"; then
    fail "$file is not an i386 PE file"
  fi
  exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^\t\[/ {print $NF; next} t {t = 0}' \
              <<<"$dump" | sort -u | tr '\n' ' ')
  expect_exports "$file" "$entry" "$exports"
  imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u | tr '\n' ' ')
  for lib in $imports; do
    case $lib in
      kernel32.dll | msvcrt.dll | user32.dll | advapi32.dll) ;;
      *) fail "$file needs $lib at run time" ;;
    esac
  done
}
check_dll "$dir/serfmod.dll" GetGameAPI
check_dll "$dir/pawnmod.dll" GetBotAPI

# A failure counts the first time: a test program that crashes, even at its
# exit after its test passed, has a fault to find (one was the exit while
# GoogleTest's watcher thread was still starting: tests/win32/test_main.cpp).
run_tests "$dir"
