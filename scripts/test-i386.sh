#!/usr/bin/env bash
# Set up, build and run every test as a 32-bit x86 Linux (i386) build, in
# build-i386, with cmake/toolchain-i386.cmake.  Self-contained: it installs
# what it needs (the multilib compilers, GoogleTest's sources) on a fresh
# Debian machine and can run after scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh gcc-multilib g++-multilib googletest
jobs=$(nproc)
dir=build-i386
toolchain="$PWD/cmake/toolchain-i386.cmake"

# a build directory configured without this toolchain cannot be switched to it
if [ -f "$dir/CMakeCache.txt" ] &&
   ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$dir/CMakeCache.txt"; then
  echo "test-i386: $dir was configured without $toolchain, starting it afresh"
  rm -rf "$dir"
fi
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$dir" -j"$jobs"

# what a 32-bit server loads: 32-bit x86 code exporting only its entry point
check_lib() { # file entry
  local file=$1 entry=$2 class machine exports
  class=$(readelf -h "$file" | awk -F: '/^ *Class:/ {gsub(/ /, "", $2); print $2}')
  machine=$(readelf -h "$file" | awk -F: '/^ *Machine:/ {sub(/^ */, "", $2); print $2}')
  if [ "$class" != ELF32 ] || [ "$machine" != "Intel 80386" ]; then
    echo "test-i386: $file is $class $machine, not ELF32 Intel 80386" >&2
    exit 1
  fi
  exports=$(nm -D --defined-only "$file" | awk '{print $NF}' | sort -u | tr '\n' ' ')
  if [ "$exports" != "$entry " ]; then
    echo "test-i386: $file exports: ${exports}(only $entry expected)" >&2
    exit 1
  fi
}
check_lib "$dir/serfmod.so" GetGameAPI
check_lib "$dir/pawnmod.so" GetBotAPI

ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
