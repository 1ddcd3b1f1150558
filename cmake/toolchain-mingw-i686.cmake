# Toolchain for 32-bit Windows (i686) with Debian's mingw-w64 cross compiler
# (packages g++-mingw-w64-i686 and binutils-mingw-w64-i686):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
# The programs are Windows programs: ctest (and gtest_discover_tests) run
# them through Wine.  Keep a Wine server running for the whole test run, as
# scripts/test-win32.sh does (wineserver -p; wine wineboot): each test is a
# Wine process of its own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(SORVEX_MINGW_PREFIX i686-w64-mingw32)
# Debian ships the compilers in two thread models; the posix one has the
# C++ threading library that GoogleTest needs (std::mutex), and links its
# thread support statically like the rest of the runtime.
find_program(SORVEX_MINGW_CC NAMES ${SORVEX_MINGW_PREFIX}-gcc-posix ${SORVEX_MINGW_PREFIX}-gcc)
find_program(SORVEX_MINGW_CXX NAMES ${SORVEX_MINGW_PREFIX}-g++-posix ${SORVEX_MINGW_PREFIX}-g++)
if(NOT SORVEX_MINGW_CC OR NOT SORVEX_MINGW_CXX)
  message(FATAL_ERROR "no ${SORVEX_MINGW_PREFIX} compilers (install g++-mingw-w64-i686)")
endif()
set(CMAKE_C_COMPILER ${SORVEX_MINGW_CC})
set(CMAKE_CXX_COMPILER ${SORVEX_MINGW_CXX})
set(CMAKE_RC_COMPILER ${SORVEX_MINGW_PREFIX}-windres)

# look for libraries and headers of the target only, programs on the host
set(CMAKE_FIND_ROOT_PATH /usr/${SORVEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(SORVEX_WINE NAMES wine)
if(SORVEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SORVEX_WINE})
endif()

# GoogleTest is built for the target from its sources (cmake/googletest.cmake).
set(SORVEX_GTEST_FROM_SOURCE ON CACHE BOOL "Build GoogleTest from its sources for the target")
