# Toolchain for 32-bit x86 Linux (i386) on an x86-64 Debian host with
# gcc-multilib and g++-multilib:
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake
# The host compilers build for the target with -m32 and link against the
# 32-bit libraries of /usr/lib32 and /usr/lib/i386-linux-gnu.  The programs
# run on the host, so the tests run there directly.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# 64-bit file offsets and inode numbers: with the 32-bit ones, stat and
# readdir fail (EOVERFLOW) on file systems with large inode numbers (XFS,
# NFS, overlays): the profiles, the ini file and the modules the proxy looks
# for would not be found.
set(CMAKE_C_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Find 32-bit libraries only: the multiarch directory of i386, the lib32
# directories, and never the host's x86-64 ones.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_SYSTEM_LIBRARY_PATH /usr/lib32 /lib32 /usr/lib/i386-linux-gnu /lib/i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib64 /lib64
    /usr/lib/x86_64-linux-gnu/cmake)

# The host's GoogleTest is built for x86-64: build it for the target from
# its sources (cmake/googletest.cmake).
set(SORVEX_GTEST_FROM_SOURCE ON CACHE BOOL "Build GoogleTest from its sources for the target")
