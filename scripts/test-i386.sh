#!/usr/bin/env bash
# Set up, build and run every test as a 32-bit x86 Linux (i386) build, in
# build-i386, with cmake/toolchain-i386.cmake.  Self-contained: it installs
# what it needs (the multilib compilers, GoogleTest's sources) on a fresh
# Debian machine and can run after scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
script=test-i386
. scripts/lib.sh
bash scripts/setup.sh gcc-multilib g++-multilib googletest
dir=build-i386
build_with_toolchain "$dir" cmake/toolchain-i386.cmake

# what a 32-bit server loads: 32-bit x86 code exporting only its entry point
check_lib() { # file entry
  local file=$1 entry=$2 class machine exports
  class=$(readelf -h "$file" | awk -F: '/^ *Class:/ {gsub(/ /, "", $2); print $2}')
  machine=$(readelf -h "$file" | awk -F: '/^ *Machine:/ {sub(/^ */, "", $2); print $2}')
  if [ "$class" != ELF32 ] || [ "$machine" != "Intel 80386" ]; then
    fail "$file is $class $machine, not ELF32 Intel 80386"
  fi
  exports=$(nm -D --defined-only "$file" | awk '{print $NF}' | sort -u | tr '\n' ' ')
  expect_exports "$file" "$entry" "$exports"
}
check_lib "$dir/serfmod.so" GetGameAPI
check_lib "$dir/pawnmod.so" GetBotAPI

run_tests "$dir"
