# SPDX-License-Identifier: MIT
# GoogleTest for the tests: the system's package, or, when cross-building
# for Windows (no mingw-w64 package of it exists), built from the sources
# Debian's googletest package ships in /usr/src/googletest.
if(TARGET GTest::gtest)
  return()
endif()
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(DEPOTDUMP_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built with the cross compiler")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${DEPOTDUMP_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Recent versions name their targets GTest:: themselves.
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
