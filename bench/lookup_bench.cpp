// SPDX-License-Identifier: MIT
// Lookups in one wide record: find of a missing key, and NumberedLists.
//
// The record is bench::makeFloatKeysStream's: `code`, `B<N-1>,0` and N float
// keys, either all NaN (two findable keys among keys that equal no key) or
// the ordinary 0, 1, 2, ...; it is decoded once, outside the timing. The
// NaN record must cost about what the ordinary one does: a lookup that
// scanned it instead of probing its index would take time in N per find,
// and NumberedLists, which looks up "B<i>,0" for every i below N, time in
// N squared. time_per_key is the time of one pass divided by N.
#include <benchmark/benchmark.h>
#include <depotdump/p4.h>

#include <cstddef>
#include <string>

#include "fstat_stream.h"

namespace {

using bench::FloatKeys;

template <FloatKeys Kind>
const p4::Dict& decodedRecord(std::size_t keys) {
  static p4::Dict cache;
  static std::size_t cachedKeys = 0;
  if (cachedKeys != keys) {
    p4::InputBuffer buffer(bench::makeFloatKeysStream(keys, Kind));
    cache = std::move(p4::Unmarshal(buffer).ret.asDict());
    cachedKeys = keys;
  }
  return cache;
}

void setTimePerKey(benchmark::State& state, std::size_t keys) {
  state.counters["time_per_key"] =
      benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

template <FloatKeys Kind>
void BM_FindMissing(benchmark::State& state) {
  const p4::Dict& record = decodedRecord<Kind>(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(record.find("missing"));
}
BENCHMARK(BM_FindMissing<FloatKeys::NaN>)->Name("BM_FindMissing/NaNKeys")->Arg(100'000);
BENCHMARK(BM_FindMissing<FloatKeys::Distinct>)
    ->Name("BM_FindMissing/DistinctFloatKeys")
    ->Arg(100'000);

template <FloatKeys Kind>
void BM_NumberedLists(benchmark::State& state) {
  auto keys = static_cast<std::size_t>(state.range(0));
  const p4::Dict& record = decodedRecord<Kind>(keys);
  for (auto _ : state) {
    p4::List lists = p4::NumberedLists(record, "B");
    if (lists.size() != keys) {
      state.SkipWithError("unexpected number of lists");
      break;
    }
    benchmark::DoNotOptimize(lists);
  }
  setTimePerKey(state, keys);
}
BENCHMARK(BM_NumberedLists<FloatKeys::NaN>)
    ->Name("BM_NumberedLists/NaNKeys")
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberedLists<FloatKeys::Distinct>)
    ->Name("BM_NumberedLists/DistinctFloatKeys")
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
