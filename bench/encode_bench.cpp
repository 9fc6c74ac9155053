// SPDX-License-Identifier: MIT
// Encode throughput, to set beside BM_DecodeFstat on the same records.
//
// The fstat stream is decoded once, outside the timing; each iteration then
// encodes all of its records, one MarshalAppend each, into one string.
// BM_MarshalFstat reuses that string, emptied outside the timing, so that the
// encoder writes into memory already touched, as the decoder does into the
// input storage filled outside its timing. BM_MarshalFstatFresh starts each
// iteration from a new string and so also times its growth and page faults.
// BM_MarshalFstatEach calls Marshal on each record instead, a string of its
// own per record, made and freed inside the timing, as a caller that sends
// records one by one does.
// Throughput counts the bytes written, which are the bytes of the stream.
#include <benchmark/benchmark.h>
#include <depotdump/p4.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "fstat_stream.h"
#include "measure.h"

namespace {

using Clock = std::chrono::steady_clock;

struct DecodedStream {
  std::size_t streamBytes = 0;
  std::size_t arg = 0;
  bench::Decoded decoded;
};

const DecodedStream& decodedFstat(std::size_t arg) {
  static DecodedStream cache;
  if (cache.arg != arg) {
    std::string stream = bench::makeFstatStream(arg);
    p4::InputBuffer buffer(stream);
    cache.decoded = bench::decodeAll(buffer);
    cache.streamBytes = stream.size();
    cache.arg = arg;
  }
  return cache;
}

void runMarshal(benchmark::State& state, bool reuse) {
  const DecodedStream& input = decodedFstat(static_cast<std::size_t>(state.range(0)));
  if (input.decoded.err) {
    state.SkipWithError("decoding the stream failed");
    return;
  }
  std::size_t written = 0;
  std::string reused;
  for (auto _ : state) {
    std::string fresh;
    std::string& out = reuse ? reused : fresh;
    out.clear();
    Clock::time_point start = Clock::now();
    for (const p4::Dict& record : input.decoded.records) {
      if (p4::Error err = p4::MarshalAppend(record, out)) {
        state.SkipWithError(("encode failed: " + std::string(err.text())).c_str());
        return;
      }
    }
    benchmark::DoNotOptimize(out.data());
    Clock::time_point stop = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    written = out.size();
  }
  if (written != input.streamBytes)
    state.SkipWithError("the bytes differ in length from the stream");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(written));
  state.counters["stream_bytes"] = static_cast<double>(input.streamBytes);
  state.counters["records"] = static_cast<double>(input.decoded.records.size());
}

void BM_MarshalFstatEach(benchmark::State& state) {
  const DecodedStream& input = decodedFstat(static_cast<std::size_t>(state.range(0)));
  if (input.decoded.err) {
    state.SkipWithError("decoding the stream failed");
    return;
  }
  std::size_t written = 0;
  for (auto _ : state) {
    written = 0;
    Clock::time_point start = Clock::now();
    for (const p4::Dict& record : input.decoded.records) {
      p4::MarshalResult encoded = p4::Marshal(record);
      if (encoded.err) {
        state.SkipWithError(("encode failed: " + std::string(encoded.err.text())).c_str());
        return;
      }
      benchmark::DoNotOptimize(encoded.bytes.data());
      written += encoded.bytes.size();
    }
    Clock::time_point stop = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  if (written != input.streamBytes)
    state.SkipWithError("the bytes differ in length from the stream");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(written));
  state.counters["records"] = static_cast<double>(input.decoded.records.size());
}
BENCHMARK(BM_MarshalFstatEach)
    ->Arg(16 << 20)
    ->Arg(128 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_MarshalFstat(benchmark::State& state) { runMarshal(state, true); }
BENCHMARK(BM_MarshalFstat)
    ->Arg(16 << 20)
    ->Arg(128 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_MarshalFstatFresh(benchmark::State& state) { runMarshal(state, false); }
BENCHMARK(BM_MarshalFstatFresh)
    ->Arg(16 << 20)
    ->Arg(128 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
