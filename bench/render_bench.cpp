// SPDX-License-Identifier: MIT
// Rendering throughput of the result line that depotdump prints last.
//
// The fstat-like stream is decoded once, outside the timing; each iteration
// then builds the line "\nResult: " + the rendering of all records + "\n" in
// a fresh string, as one print does. Bytes per second count the text made.
#include <benchmark/benchmark.h>
#include <depotdump/p4.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fstat_stream.h"
#include "measure.h"
#include "render.h"

namespace {

void BM_RenderFstat(benchmark::State& state) {
  std::string stream = bench::makeFstatStream(static_cast<std::size_t>(state.range(0)));
  p4::InputBuffer buffer(stream);
  bench::Decoded decoded = bench::decodeAll(buffer);
  if (decoded.err) {
    state.SkipWithError(("decode failed: " + std::string(decoded.err.text())).c_str());
    return;
  }
  std::size_t textBytes = 0;
  for (auto _ : state) {
    std::string line = "\nResult: ";
    depotdump::render(line, decoded.records);
    line += '\n';
    benchmark::DoNotOptimize(line.data());
    textBytes = line.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(textBytes));
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
  state.counters["text_bytes"] = static_cast<double>(textBytes);
  state.counters["records"] = static_cast<double>(decoded.records.size());
  state.counters["stream_bytes_per_second"] = benchmark::Counter(
      static_cast<double>(stream.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RenderFstat)->Arg(16 << 20)->Arg(128 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
