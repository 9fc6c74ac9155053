// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes, after a first byte that chooses how they are cut
// into pieces, to the piecewise decoding that Stream and Run use, and
// compares it with one decode loop over the whole: the same records, the
// same error by identity, and, as Stream passes them, each record passed as
// soon as the piece holding its last byte has arrived, not before and not
// later; and whether the stream ended inside a record the same however it
// was cut.
#include <depotdump/p4.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "run/record_stream.h"
#include "support/decode_records.h"

namespace {
// Where each record Run's loop returns ends in `bytes`.
std::vector<std::size_t> recordEnds(std::string_view bytes, std::size_t records) {
  std::vector<std::size_t> ends;
  p4::InputBuffer buffer(bytes);
  for (std::size_t i = 0; i < records; ++i) {
    (void)p4::Unmarshal(buffer);
    ends.push_back(bytes.size() - buffer.unreadLength());
  }
  return ends;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned cutSeed = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  p4::InputBuffer whole(bytes);
  const p4::RunResult expected = reference::decodeRecords(whole, p4::Error());
  const p4::Results& records = *expected.results;
  const std::vector<std::size_t> ends = recordEnds(bytes, records.size());

  std::size_t passed = 0;
  bool same = true;
  const p4::RecordCallback compare = [&](p4::Dict d) {
    same = same && passed < records.size() && d == records[passed];
    ++passed;
    return true;
  };
  p4::detail::RecordStream stream(compare);
  p4::detail::RecordCollector collected;
  p4::InputBuffer buffer, collectorBuffer;
  // Seed 0 cuts byte by byte; others cut pieces of 1 to 2 * seed bytes.
  std::uint32_t state = cutSeed;
  for (std::size_t fed = 0; fed < bytes.size();) {
    state = state * 1103515245u + 12345u;
    std::size_t piece = cutSeed == 0 ? 1 : 1 + (state >> 16) % (2 * cutSeed);
    if (piece > bytes.size() - fed) piece = bytes.size() - fed;
    buffer.append(bytes.substr(fed, piece));
    collectorBuffer.append(bytes.substr(fed, piece));
    fed += piece;
    if (!stream.take(buffer)) __builtin_trap();
    collected.take(collectorBuffer);
    // Before the end only whole records are settled; the end settles the rest.
    if (fed < bytes.size()) {
      std::size_t due = 0;
      while (due < ends.size() && ends[due] <= fed) ++due;
      if (passed != due) __builtin_trap();
    }
  }
  if (!stream.finish(buffer)) __builtin_trap();
  if (!same || passed != records.size() || !(stream.decodeError() == expected.err))
    __builtin_trap();
  collected.finish(collectorBuffer);
  if (collected.release() != records || !(collected.decodeError() == expected.err))
    __builtin_trap();

  // Whether the stream ended inside a record, and the gravest message, do
  // not depend on how the bytes arrived: in pieces as above, or all at once.
  const p4::RecordCallback keepGoing = [](p4::Dict) { return true; };
  p4::detail::RecordStream atOnce(keepGoing);
  p4::InputBuffer all(bytes);
  if (!atOnce.finish(all)) __builtin_trap();
  p4::Outcome inPieces, fromWhole;
  stream.addFacts(inPieces);
  atOnce.addFacts(fromWhole);
  if (inPieces.outputCut != fromWhole.outputCut ||
      inPieces.lastRecordCut != fromWhole.lastRecordCut ||
      inPieces.gravestSeverity != fromWhole.gravestSeverity ||
      (inPieces.lastRecordCut && !inPieces.outputCut))
    __builtin_trap();
  return 0;
}
