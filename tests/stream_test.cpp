// Runs fed on standard input, streamed record by record, and stopped early,
// against stand-in `p4` executables.
#include <depotdump/p4.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/standin.h"

namespace {

using p4::Dict;
using p4::Results;
using standin::record;
using standin::ScopedEnv;
using standin::StandIn;

Dict dictOf(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  Dict d;
  for (const auto& [key, value] : pairs) d.insert(p4::Value(key), p4::Value(value));
  return d;
}

TEST(input, reachesStandardInput) {
  StandIn p4 = StandIn::withScript("cat");
  ScopedEnv path("PATH", p4.dir());
  const std::string spec = record({{"Change", "new"}, {"Description", "fix\n"}});
  p4::RunResult r = p4::NewP4().Run({"change", "-i"}, {.input = spec});
  EXPECT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.results, Results{dictOf({{"Change", "new"}, {"Description", "fix\n"}})});

  // Empty input is an empty pipe, not the null device.
  p4::RunResult empty = p4::NewP4().Run({}, {.input = ""});
  EXPECT_FALSE(empty.err) << empty.err.text();
  EXPECT_EQ(empty.results, Results{});
}

}  // namespace
