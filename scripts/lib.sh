# lib.sh -- what the scripts that build and test one target share; sourced
# by them (after `cd` to the top of the tree), not run.
#   script=<name of the script, for its messages>
#   . scripts/lib.sh

jobs=$(nproc)

# fail <message>: say what went wrong, in the script's name, and stop
fail() {
  echo "$script: $*" >&2
  exit 1
}

# build_with_toolchain <build dir> <toolchain file>: configure and build
# a RelWithDebInfo build of the tree with that toolchain; a build directory
# configured without it cannot be switched to it, so it starts afresh then
build_with_toolchain() {
  local dir=$1 toolchain=$PWD/$2
  if [ -f "$dir/CMakeCache.txt" ] &&
     ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$dir/CMakeCache.txt"; then
    echo "$script: $dir was configured without $toolchain, starting it afresh"
    rm -rf "$dir"
  fi
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$dir" -j"$jobs"
}

# expect_exports <file> <entry> <exports, sorted, each followed by a blank>:
# a deliverable exports its entry point and nothing else
expect_exports() {
  [ "$3" = "$2 " ] || fail "$1 exports: ${3}(only $2 expected)"
}

# run_tests <build dir>: the whole suite of a build
run_tests() {
  ctest --test-dir "$1" --output-on-failure -j"$jobs" --timeout 300
}
