// SPDX-License-Identifier: MIT
// Capture cost of Run against a plain pipe.
//
// A stand-in `p4` (a shell script that cats a prepared file) writes 256 MiB
// of fstat-like records to standard output. Measured side by side, in wall
// time since most of the work happens in the child:
//   BM_RunCapture/run        P4::Run: capture, decoding into Results as
//                            the output arrives;
//   BM_RunCapture/capture    the launch alone: capture into the buffers;
//   BM_RunCapture/stream     P4::Stream with a callback that drops each
//                            record, set against /run;
//   BM_RunCapture/cat        the reference: the same stand-in piped into
//                            `cat > /dev/null` by /bin/sh.
//
// And Run's way of keeping records without the process:
//   BM_CollectChanges/BYTES  the record collector over one buffer holding a
//                            changes-like stream, pass after pass in one
//                            process (CPU time of the collector alone), set
//                            against BM_DecodeChanges, which decodes the same
//                            stream with Unmarshal.
#include <benchmark/benchmark.h>
#include <depotdump/p4.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fstat_stream.h"
#include "process/launch.h"
#include "run/record_stream.h"

namespace {

constexpr std::size_t streamBytes = 256u << 20;

// A temporary directory holding the stand-in and its data, made once and
// removed when the benchmark program ends.
class CaptureStandIn {
 public:
  CaptureStandIn() {
    std::string pattern = "/tmp/depotdump-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    const std::string stream = bench::makeFstatStream(streamBytes);
    size_ = stream.size();
    std::ofstream(dir_ + "/stream.bin", std::ios::binary)
        .write(stream.data(), static_cast<std::streamsize>(size_));
    std::ofstream(dir_ + "/p4") << "#!/bin/sh\nexec /bin/cat '" << dir_ << "/stream.bin'\n";
    chmod((dir_ + "/p4").c_str(), 0755);
    setenv("PATH", dir_.c_str(), 1);
  }
  ~CaptureStandIn() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  bool ready() const { return size_ != 0; }
  std::size_t size() const { return size_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::size_t size_ = 0;
};

const CaptureStandIn& standIn() {
  static CaptureStandIn instance;
  return instance;
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(standIn().size()));
}

void BM_RunCapture_run(benchmark::State& state) {
  if (!standIn().ready()) return state.SkipWithError("could not prepare the stand-in");
  const p4::P4 client = p4::NewP4();
  std::size_t records = 0;
  for (auto _ : state) {
    p4::RunResult r = client.Run({"fstat", "//depot/..."});
    if (r.err || !r.results)
      return state.SkipWithError(("run failed: " + std::string(r.err.text())).c_str());
    records = r.results->size();
    benchmark::DoNotOptimize(r.results->data());
  }
  state.counters["records"] = static_cast<double>(records);
  finish(state);
}

void BM_RunCapture_stream(benchmark::State& state) {
  if (!standIn().ready()) return state.SkipWithError("could not prepare the stand-in");
  const p4::P4 client = p4::NewP4();
  std::size_t records = 0;
  for (auto _ : state) {
    records = 0;
    p4::Error err = client.Stream({"fstat", "//depot/..."}, [&](p4::Dict record) {
      benchmark::DoNotOptimize(record);
      ++records;
      return true;
    });
    if (err) return state.SkipWithError(("stream failed: " + std::string(err.text())).c_str());
  }
  state.counters["records"] = static_cast<double>(records);
  finish(state);
}

void BM_RunCapture_capture(benchmark::State& state) {
  if (!standIn().ready()) return state.SkipWithError("could not prepare the stand-in");
  const std::vector<std::string> argv{"p4", "-G", "fstat", "//depot/..."};
  for (auto _ : state) {
    p4::InputBuffer out, err;
    p4::Error e =
        p4::detail::launch(argv, p4::detail::ChildSetup{}, out, err, p4::detail::LaunchControl{})
            .err;
    if (e || out.size() != standIn().size())
      return state.SkipWithError(("capture failed: " + std::string(e.text())).c_str());
    benchmark::DoNotOptimize(out.unreadView().data());
  }
  finish(state);
}

void BM_RunCapture_cat(benchmark::State& state) {
  if (!standIn().ready()) return state.SkipWithError("could not prepare the stand-in");
  const std::string command =
      "'" + standIn().dir() + "/p4' -G fstat //depot/... | /bin/cat > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("reference pipeline failed");
  }
  finish(state);
}

void BM_CollectChanges(benchmark::State& state) {
  static const std::string stream =
      bench::makeChangesStream(static_cast<std::size_t>(state.range(0)));
  std::size_t records = 0;
  for (auto _ : state) {
    p4::InputBuffer buffer(stream);
    auto start = std::chrono::steady_clock::now();
    p4::detail::RecordCollector collector;
    collector.take(buffer);
    collector.finish(buffer);
    p4::Results kept = collector.release();
    auto stop = std::chrono::steady_clock::now();
    if (collector.decodeError()) return state.SkipWithError("decode failed");
    records = kept.size();
    benchmark::DoNotOptimize(kept.data());
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.counters["records"] = static_cast<double>(records);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stream.size()));
}

BENCHMARK(BM_CollectChanges)->Arg(16 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunCapture_run)
    ->Name("BM_RunCapture/run")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunCapture_stream)
    ->Name("BM_RunCapture/stream")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunCapture_capture)
    ->Name("BM_RunCapture/capture")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunCapture_cat)
    ->Name("BM_RunCapture/cat")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
