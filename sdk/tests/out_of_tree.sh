#!/bin/sh
# The SDK as a bot author gets it: installs the sdk component of the build
# into a fresh prefix, builds the tutorial module out of tree against it
# with find_package(Sorvex), checks that the module is pawnmod.so with the
# single export GetBotAPI and installs as bots/camper/pawnmod.so, that the
# pkg-config file builds the same module from a Makefile's command line,
# and runs the module's own test on the stand-in engine.  With a seventh
# argument it leaves the module it built there, for the real-engine test.
# Usage: out_of_tree.sh <build dir> <camper sources> <cmake> <ctest> <cc> <c++> [<keep as>]
set -eu
build=$1; src=$2; cmake=$3; ctest=$4; cc=$5; cxx=$6; keep=${7:-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/sorvex-sdk.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
sdk=$tmp/sdk
"$cmake" --install "$build" --component sdk --prefix "$sdk" >/dev/null
fail=0
for f in include/sorvex/sorvex_bot.h include/sorvex/quake2.h include/sorvex/sorvex_kit.h lib/libsorvexkit.a \
         lib/cmake/Sorvex/SorvexConfig.cmake lib/pkgconfig/sorvex.pc bin/q2stand lib/sorvex/q2dm.so \
         lib/sorvex/serfmod.so; do
  [ -f "$sdk/$f" ] || { echo "not installed: $f"; fail=1; }
done
[ $fail -eq 0 ] || { find "$sdk"; exit 1; }

# the headers' language needs: C99, C++11
printf '#include "sorvex_kit.h"\nint main(void) { return 0; }\n' > "$tmp/lang.c"
"$cc" -std=c99 -pedantic -Werror -fsyntax-only -I"$sdk/include/sorvex" "$tmp/lang.c" || { echo "the headers are not C99"; exit 1; }
"$cxx" -std=c++11 -pedantic -Werror -fsyntax-only -x c++ -I"$sdk/include/sorvex" "$tmp/lang.c" ||
  { echo "the headers are not C++11"; exit 1; }

# CMake, out of tree
"$cmake" -S "$src" -B "$tmp/camper" -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log"; exit 1; }
"$cmake" --build "$tmp/camper" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; exit 1; }
if grep -q 'warning' "$tmp/build.log"; then cat "$tmp/build.log"; echo "warnings in the module's build"; exit 1; fi
lib=$tmp/camper/camper/pawnmod.so
[ -f "$lib" ] || { echo "no $lib"; find "$tmp/camper" -name '*.so'; exit 1; }
exports=$(nm -D --defined-only "$lib" | awk '$2 == "T" { print $3 }')
[ "$exports" = "GetBotAPI" ] || { echo "exports other than GetBotAPI alone: $exports"; exit 1; }
if nm -D --undefined-only "$lib" | grep -Eq ' _Z|__gxx|GLIBCXX|CXXABI|__cxa_(pure|guard|throw|begin|end|allocate|atexit)'; then
  echo "the C module needs the C++ library:"; nm -D --undefined-only "$lib"; exit 1
fi
"$cmake" --install "$tmp/camper" --prefix "$tmp/game" >/dev/null
[ -x "$tmp/game/bots/camper/pawnmod.so" ] || { echo "not installed as bots/camper/pawnmod.so"; find "$tmp/game"; exit 1; }
[ -f "$tmp/game/bots/camper.bot" ] || { echo "the profile is not installed as bots/camper.bot"; exit 1; }

# pkg-config, as a Makefile builds it
if command -v pkg-config >/dev/null 2>&1; then
  pc=$sdk/lib/pkgconfig
  "$cc" -shared $(PKG_CONFIG_PATH=$pc pkg-config --cflags sorvex) "$src/camper.c" \
    $(PKG_CONFIG_PATH=$pc pkg-config --variable=module_ldflags sorvex) $(PKG_CONFIG_PATH=$pc pkg-config --libs sorvex) \
    -o "$tmp/pawnmod.so" || { echo "the pkg-config build failed"; exit 1; }
  exports=$(nm -D --defined-only "$tmp/pawnmod.so" | awk '$2 == "T" { print $3 }')
  [ "$exports" = "GetBotAPI" ] || { echo "pkg-config build exports: $exports"; exit 1; }
fi

# the module's own test: a game on the stand-in engine
"$ctest" --test-dir "$tmp/camper" --output-on-failure
[ -z "$keep" ] || { mkdir -p "$(dirname "$keep")" && cp "$tmp/game/bots/camper/pawnmod.so" "$keep"; }
