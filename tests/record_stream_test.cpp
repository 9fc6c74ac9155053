// SPDX-License-Identifier: MIT
// The piecewise decoding beneath Stream and Run, against one decode loop
// over the whole stream.
#include "run/record_stream.h"

#include <depotdump/p4.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/decode_records.h"
#include "support/heap.h"
#include "support/marshal_bytes.h"
#include "support/random_stream.h"

namespace {

using namespace fixture;
using p4::Dict;
using p4::Results;

// Piecewise decoding, as Stream passes the records and as Run collects them,
// gives the records and decode error of one pass over the whole stream,
// wherever the pieces are cut.
TEST(RecordStream, sameRecordsAsRunWhereverCut) {
  StreamMaker make(20251221);
  for (int round = 0; round < 3000; ++round) {
    const std::string bytes = make.stream();
    p4::InputBuffer whole(bytes);
    p4::RunResult expected = reference::decodeRecords(whole, p4::Error());

    Results passed;
    p4::RecordCallback keep = [&](Dict d) {
      passed.push_back(std::move(d));
      return true;
    };
    p4::detail::RecordStream records(keep);
    p4::detail::RecordCollector collected;
    p4::InputBuffer buffer, collectorBuffer;
    auto feed = [&](std::string_view piece) {
      buffer.append(piece);
      collectorBuffer.append(piece);
      collected.take(collectorBuffer);
      return records.take(buffer);
    };
    std::size_t from = 0;
    for (std::size_t cut : make.cuts(bytes.size())) {
      ASSERT_TRUE(feed(std::string_view(bytes).substr(from, cut - from)));
      from = cut;
    }
    ASSERT_TRUE(feed(std::string_view(bytes).substr(from)));
    ASSERT_TRUE(records.finish(buffer));
    collected.finish(collectorBuffer);

    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(passed, *expected.results);
    ASSERT_TRUE(records.decodeError() == expected.err)
        << records.decodeError().text() << " vs " << expected.err.text();
    ASSERT_EQ(collected.release(), *expected.results);
    ASSERT_TRUE(collected.decodeError() == expected.err)
        << collected.decodeError().text() << " vs " << expected.err.text();
  }
}

// Records are passed as soon as the bytes that settle them are there: not
// before (a record whose end is missing could still grow), and not later.
TEST(RecordStream, passesEachRecordOnceSettled) {
  const std::string first = record({{"a", "1"}}), second = record({{"b", "2"}});
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t passedBeforeEnd;
  } cases[] = {
      {"whole records", first + second, 2},
      {"second without its stop", first + second.substr(0, second.size() - 1), 1},
      {"list count cut", first + "[" + std::string("\x01\x00", 2), 1},
      {"unknown code settles at once", first + "x", 1},
      {"nesting too deep settles at once", std::string(p4::kMaxNestingDepth + 1, '{'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t count = 0;
    p4::RecordCallback counter = [&](Dict) { return ++count, true; };
    p4::detail::RecordStream records(counter);
    p4::InputBuffer buffer(c.bytes);
    ASSERT_TRUE(records.take(buffer));
    EXPECT_EQ(count, c.passedBeforeEnd);
  }
  // A callback that declines stops the passing at once.
  std::size_t count = 0;
  p4::RecordCallback once = [&](Dict) { return ++count, false; };
  p4::detail::RecordStream records(once);
  p4::InputBuffer buffer(first + second);
  EXPECT_FALSE(records.take(buffer));
  EXPECT_EQ(count, 1u);
}

// A record kept from a long stream holds its own storage only: neither the
// read buffer nor storage shared with the records dropped.
TEST(RecordStream, keptRecordHoldsNothingElse) {
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += record({{"depotFile", "//depot/f" + std::to_string(i)}});
  const std::size_t before = heap::inUse();
  std::optional<Dict> kept;
  {
    std::size_t seen = 0;
    p4::RecordCallback keepOne = [&](Dict d) {
      if (++seen == 10000) kept = std::move(d);
      return true;
    };
    p4::detail::RecordStream records(keepOne);
    p4::InputBuffer buffer(bytes);
    ASSERT_TRUE(records.take(buffer));
    ASSERT_TRUE(records.finish(buffer));
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, dictOf({{"depotFile", "//depot/f9999"}}));
  EXPECT_LT(heap::inUse() - before, std::size_t{4096});
}

}  // namespace
