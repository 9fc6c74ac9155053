// SPDX-License-Identifier: MIT
// The version macros agree with each other and with the library linked.
#include <depotdump/version.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Version, NumberIsMadeOfTheParts) {
  static_assert(DEPOTDUMP_VERSION_MINOR < 100 && DEPOTDUMP_VERSION_PATCH < 100);
  EXPECT_EQ(DEPOTDUMP_VERSION, 10000 * DEPOTDUMP_VERSION_MAJOR + 100 * DEPOTDUMP_VERSION_MINOR +
                                   DEPOTDUMP_VERSION_PATCH);
}

TEST(Version, TextIsMadeOfTheParts) {
  const std::string parts = std::to_string(DEPOTDUMP_VERSION_MAJOR) + '.' +
                            std::to_string(DEPOTDUMP_VERSION_MINOR) + '.' +
                            std::to_string(DEPOTDUMP_VERSION_PATCH);
  EXPECT_EQ(DEPOTDUMP_VERSION_TEXT, parts);
  EXPECT_EQ(p4::VersionText(), parts);
}

// The number is usable where only the preprocessor runs.
#if DEPOTDUMP_VERSION < 300
#error "DEPOTDUMP_VERSION is below 0.3.0"
#endif

}  // namespace
