// The result line of the decoded fstat-like stream, in stream bytes per
// second, so that it compares directly with BM_DecodeFstat on the same sizes.
//
// The stream is decoded once, outside the timing; each iteration builds
// "\nResult: " + the rendering of all records + "\n" in a fresh string, as
// the one print of that line does. bytes_per_second counts stream bytes;
// text_bytes gives the size of the line.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fstat_stream.h"
#include "p4.h"
#include "render.h"

namespace {

void BM_ResultLineFstat(benchmark::State& state) {
  const std::string stream = bench::makeFstatStream(static_cast<std::size_t>(state.range(0)));
  p4::Results records;
  {
    p4::InputBuffer buffer(stream);
    for (;;) {
      auto [value, err] = p4::Unmarshal(buffer);
      if (err) return state.SkipWithError(("decode failed: " + std::string(err.text())).c_str());
      if (!value.isDict()) break;
      records.push_back(std::move(value.asDict()));
    }
  }
  std::size_t textBytes = 0;
  for (auto _ : state) {
    std::string line = "\nResult: ";
    depotdump::render(line, records);
    line += '\n';
    benchmark::DoNotOptimize(line.data());
    textBytes = line.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stream.size()));
  state.counters["stream_bytes"] = static_cast<double>(stream.size());
  state.counters["text_bytes"] = static_cast<double>(textBytes);
  state.counters["records"] = static_cast<double>(records.size());
}
BENCHMARK(BM_ResultLineFstat)->Arg(16 << 20)->Arg(128 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
