# GoogleTest for the test program: provides GTest::gtest and GTest::gtest_main
# (and GTest::gmock, GTest::gmock_main when the sources have them).
#
# A native build uses the installed package, after checking once that a
# program links against it.  A cross build (the toolchain files set
# SORVEX_GTEST_FROM_SOURCE ON), or a build that finds no installed package,
# builds GoogleTest from its sources instead, for the target and as part of
# the build: SORVEX_GTEST_SOURCE_DIR, by default Debian's /usr/src/googletest
# (package googletest, which libgtest-dev depends on).
include_guard(GLOBAL)

option(SORVEX_GTEST_FROM_SOURCE "Build GoogleTest from its sources instead of using the installed package" OFF)
set(SORVEX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources used with SORVEX_GTEST_FROM_SOURCE")

set(_sorvex_gtest_build_source ${SORVEX_GTEST_FROM_SOURCE})

if(NOT _sorvex_gtest_build_source)
  find_package(GTest QUIET)
  if(TARGET GTest::gtest_main AND TARGET GTest::gtest)
    # The package may be built for another target than this build's.  Its
    # targets are defined now and cannot give way to the sources any more,
    # so a package that does not link stops the configuration with advice.
    get_target_property(_gtest_location GTest::gtest_main LOCATION)
    if(NOT "${SORVEX_GTEST_PROBED}" STREQUAL "${_gtest_location}")
      set(_probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/sorvex_gtest_probe)
      file(WRITE ${_probe_dir}/probe.cpp
        "#include <gtest/gtest.h>\nTEST(Probe, Links) { EXPECT_EQ(1, 1); }\n")
      try_compile(_probe_ok ${_probe_dir}/build ${_probe_dir}/probe.cpp
        CMAKE_FLAGS -DCMAKE_CXX_STANDARD=${CMAKE_CXX_STANDARD}
        LINK_LIBRARIES GTest::gtest_main
        OUTPUT_VARIABLE _probe_log)
      if(NOT _probe_ok)
        file(WRITE ${_probe_dir}/probe.log "${_probe_log}")
        message(FATAL_ERROR "GoogleTest: the installed package (${_gtest_location}) does not link for "
          "this target (see ${_probe_dir}/probe.log); configure a fresh build directory with "
          "-DSORVEX_GTEST_FROM_SOURCE=ON to build GoogleTest from ${SORVEX_GTEST_SOURCE_DIR}")
      endif()
      set(SORVEX_GTEST_PROBED "${_gtest_location}" CACHE INTERNAL "the installed GoogleTest that links for this target")
    endif()
  else()
    message(STATUS "GoogleTest: no installed package, building it from ${SORVEX_GTEST_SOURCE_DIR}")
    set(_sorvex_gtest_build_source ON)
  endif()
endif()

if(_sorvex_gtest_build_source AND NOT TARGET gtest)
  if(NOT EXISTS ${SORVEX_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest: no sources at ${SORVEX_GTEST_SOURCE_DIR} "
      "(install Debian's googletest package or set SORVEX_GTEST_SOURCE_DIR)")
  endif()
  # part of this build, not of its install; the test program links it statically
  set(INSTALL_GTEST OFF)
  set(_sorvex_shared_libs ${BUILD_SHARED_LIBS})
  set(BUILD_SHARED_LIBS OFF)
  add_subdirectory(${SORVEX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(BUILD_SHARED_LIBS ${_sorvex_shared_libs})
  # older sources make no namespaced aliases
  foreach(_lib gtest gtest_main gmock gmock_main)
    if(TARGET ${_lib} AND NOT TARGET GTest::${_lib})
      add_library(GTest::${_lib} ALIAS ${_lib})
    endif()
  endforeach()
  message(STATUS "GoogleTest: built from ${SORVEX_GTEST_SOURCE_DIR}")
endif()

if(NOT TARGET GTest::gtest_main OR NOT TARGET GTest::gtest)
  message(FATAL_ERROR "GoogleTest: no GTest::gtest_main / GTest::gtest target")
endif()
