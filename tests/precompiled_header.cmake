# SPDX-License-Identifier: MIT
# The tests' precompiled header: GoogleTest, the public headers and the
# standard headers most tests use, parsed once for all the test programs
# instead of once for each of their sources (which spent about half of a
# small test's compile on it). Every test's compile waits for it, so the top
# level includes this before it defines the library: Ninja starts compiles
# in the order they are defined. The target only owns the header, and each
# test program reuses it (depotdump_test in tests/CMakeLists.txt); it
# carries no definition of its own, since clang refuses a precompiled
# header whose macros differ from those of the source that uses it.
include(${PROJECT_SOURCE_DIR}/cmake/googletest.cmake)
find_package(Threads REQUIRED)
set(source ${CMAKE_CURRENT_BINARY_DIR}/tests/test_pch.cpp)
file(CONFIGURE OUTPUT ${source} CONTENT "// SPDX-License-Identifier: MIT\n")
add_library(depotdump_test_pch OBJECT ${source})
target_link_libraries(depotdump_test_pch PRIVATE depotdump::p4 depotdump_warnings GTest::gtest
  Threads::Threads)
target_precompile_headers(depotdump_test_pch PRIVATE <gtest/gtest.h> <depotdump/p4.h>
  <algorithm> <chrono> <filesystem> <optional> <string> <string_view> <thread> <vector>)
