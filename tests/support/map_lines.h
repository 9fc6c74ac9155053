// SPDX-License-Identifier: MIT
// What the files of the map's tests share: a Map read from view lines, which
// fails the test where the lines are refused, and the two directions by
// short names.
#ifndef DEPOTDUMP_TESTS_SUPPORT_MAP_LINES_H
#define DEPOTDUMP_TESTS_SUPPORT_MAP_LINES_H

#include <depotdump/map.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace maptest {

using p4::Map;
using p4::MapCase;
using p4::MapDirection;

constexpr MapDirection kForth = MapDirection::leftToRight;
constexpr MapDirection kBack = MapDirection::rightToLeft;

inline Map mapOf(const std::vector<std::string>& lines, MapCase caseMode = MapCase::sensitive) {
  auto [map, err] = Map::FromLines(lines, caseMode);
  EXPECT_FALSE(err) << err.text();
  return map;
}

}  // namespace maptest

#endif
