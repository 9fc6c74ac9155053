// SPDX-License-Identifier: MIT
// Decode throughput and the heap that decoded records hold.
//
// Each iteration copies the stream into a fresh InputBuffer, decodes it with
// an Unmarshal loop into Results as Run does, and destroys the Results. Only
// the decode loop is timed (manual timing), so copying the stream in and
// freeing the records count in neither the time nor the throughput.
// peak_bytes_per_stream_byte is the growth of the resident set from before
// the buffer is made to its peak while decoding (input, scratch and records),
// per stream byte, the largest of all iterations. Memory that earlier runs
// freed and the allocator kept hides growth, so the figure means something
// only for streams whose large allocations are mapped afresh each time.
// faults_per_pass counts the page faults of the decode loop alone.
// peak_heap_bytes_per_stream_byte is the largest counted heap (heap_count.h:
// usable bytes of live allocations, reserved capacity included) over the
// same span, above what was live before the buffer was made.
#include <benchmark/benchmark.h>
#include <depotdump/p4.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "fstat_stream.h"
#include "heap_count.h"
#include "measure.h"

namespace {

using bench::decodeAll;
using bench::Decoded;
using bench::heapInUse;

using Clock = std::chrono::steady_clock;

// Page faults (minor and major) of this process so far.
long pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// With `reportPeak`, also the peak_bytes_per_stream_byte counter.
void runDecode(benchmark::State& state, const std::string& stream, bool reportPeak = false) {
  std::size_t heapHeld = 0;
  std::size_t records = 0;
  std::size_t pairs = 0;
  std::size_t peak = 0;
  std::size_t countedPeak = 0;
  long faults = 0;
  for (auto _ : state) {
    // Records may keep the buffer's storage alive after the buffer itself:
    // the heap they hold is measured from before the buffer was made to
    // after it is gone.
    std::size_t heapBefore = heapInUse();
    bool peakStarted = bench::resetPeakResident();
    std::size_t residentBefore = bench::residentBytes();
    std::size_t countedBefore = bench::countedHeap();
    bench::resetCountedPeak();
    auto buffer = std::make_unique<p4::InputBuffer>(stream);
    long faultsBefore = pageFaults();
    Clock::time_point start = Clock::now();
    Decoded decoded = decodeAll(*buffer);
    benchmark::DoNotOptimize(decoded.records.data());
    Clock::time_point stop = Clock::now();
    faults += pageFaults() - faultsBefore;
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    if (peakStarted) peak = std::max(peak, bench::peakResidentBytes() - residentBefore);
    countedPeak = std::max(countedPeak, bench::countedPeak() - countedBefore);
    if (decoded.err) {
      state.SkipWithError(("decode failed: " + std::string(decoded.err.text())).c_str());
      break;
    }
    buffer.reset();
    heapHeld = heapInUse() - heapBefore;
    records = decoded.records.size();
    pairs = decoded.pairs;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stream.size()));
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
  state.counters["records"] = static_cast<double>(records);
  state.counters["pairs"] = static_cast<double>(pairs);
  state.counters["time_per_pair"] =
      benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["faults_per_pass"] =
      benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  state.counters["heap_bytes_per_stream_byte"] =
      static_cast<double>(heapHeld) / static_cast<double>(stream.size());
  state.counters["peak_heap_bytes_per_stream_byte"] =
      static_cast<double>(countedPeak) / static_cast<double>(stream.size());
  if (reportPeak)
    state.counters["peak_bytes_per_stream_byte"] =
        static_cast<double>(peak) / static_cast<double>(stream.size());
}

// Generating a large stream takes a while; keep the last one of each shape
// across the repeated calls Google Benchmark makes.
template <std::string (*Make)(std::size_t)>
const std::string& cachedStream(const benchmark::State& state) {
  static std::string cache;
  static std::size_t cachedArg = 0;
  auto arg = static_cast<std::size_t>(state.range(0));
  if (cache.empty() || cachedArg != arg) {
    cache = Make(arg);
    cachedArg = arg;
  }
  return cache;
}

void BM_DecodeFstat(benchmark::State& state) {
  runDecode(state, cachedStream<bench::makeFstatStream>(state));
}
BENCHMARK(BM_DecodeFstat)
    ->Arg(16 << 20)
    ->Arg(128 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Many small records of short strings.
void BM_DecodeChanges(benchmark::State& state) {
  runDecode(state, cachedStream<bench::makeChangesStream>(state));
}
BENCHMARK(BM_DecodeChanges)
    ->Arg(16 << 20)
    ->Arg(128 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The floor the decode rows are set against: a memcpy of the stream into
// fresh memory (mapped for each pass, so every page faults on first touch,
// as the decoded records' memory does in a fresh process).
void copyIntoFresh(benchmark::State& state, const std::string& stream) {
  for (auto _ : state) {
    void* fresh =
        mmap(nullptr, stream.size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      break;
    }
    Clock::time_point start = Clock::now();
    std::memcpy(fresh, stream.data(), stream.size());
    benchmark::DoNotOptimize(fresh);
    benchmark::ClobberMemory();
    Clock::time_point stop = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    munmap(fresh, stream.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stream.size()));
}
void BM_CopyFstatFresh(benchmark::State& state) {
  copyIntoFresh(state, cachedStream<bench::makeFstatStream>(state));
}
BENCHMARK(BM_CopyFstatFresh)
    ->Arg(16 << 20)
    ->Arg(128 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
void BM_CopyChangesFresh(benchmark::State& state) {
  copyIntoFresh(state, cachedStream<bench::makeChangesStream>(state));
}
BENCHMARK(BM_CopyChangesFresh)
    ->Arg(16 << 20)
    ->Arg(128 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DecodeWideDict(benchmark::State& state) {
  runDecode(state, cachedStream<bench::makeWideDictStream>(state));
}
// One record shaped like a describe of a large change (300,000 keys), and one
// of 1,000,000 keys.
BENCHMARK(BM_DecodeWideDict)
    ->Arg(100'000)
    ->Arg(300'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A describe of a change of 100,000 files (about 21 MB), and a record of
// 1,000,000 random distinct keys with mixed values.
void BM_DecodeDescribe(benchmark::State& state) {
  runDecode(state, cachedStream<bench::makeDescribeStream>(state));
}
BENCHMARK(BM_DecodeDescribe)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_DecodeRandomKeys(benchmark::State& state) {
  runDecode(state, cachedStream<bench::makeRandomKeysStream>(state));
}
BENCHMARK(BM_DecodeRandomKeys)->Arg(1'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keys that an outsider built to share one hash chain must cost about what
// ordinary keys of a wide record cost.
void BM_DecodeCollidingKeys(benchmark::State& state) {
  runDecode(state, cachedStream<bench::makeCollidingKeysStream>(state));
}
BENCHMARK(BM_DecodeCollidingKeys)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A record of two findable keys among NaN keys must decode at about the cost
// per key of the same record with ordinary float keys.
template <bench::FloatKeys Kind>
std::string floatKeysStream(std::size_t keys) {
  return bench::makeFloatKeysStream(keys, Kind);
}
void BM_DecodeNaNKeys(benchmark::State& state) {
  runDecode(state, cachedStream<floatKeysStream<bench::FloatKeys::NaN>>(state));
}
BENCHMARK(BM_DecodeNaNKeys)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_DecodeDistinctFloatKeys(benchmark::State& state) {
  runDecode(state, cachedStream<floatKeysStream<bench::FloatKeys::Distinct>>(state));
}
BENCHMARK(BM_DecodeDistinctFloatKeys)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

// One record that repeats one key: every pair folds into the first.
void BM_DecodeRepeatedKey(benchmark::State& state) {
  runDecode(state, cachedStream<bench::makeRepeatedKeyStream>(state), true);
}
BENCHMARK(BM_DecodeRepeatedKey)->Arg(3'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The memory a hostile stream can make the decoder take: one record holding
// a List of single-byte nones.
void BM_DecodeNonesInDict(benchmark::State& state) {
  runDecode(state, cachedStream<bench::makeNonesInDictStream>(state), true);
}
BENCHMARK(BM_DecodeNonesInDict)->Arg(10'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
