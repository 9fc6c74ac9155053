// SPDX-License-Identifier: MIT
// The cost of one short call: Run against a bare spawn of the same program.
//
// The stand-in `p4` (tiny_p4.cpp, compiled) writes one small record and
// exits. Side by side, in wall time per call:
//   BM_SmallRun/run     P4::Run({"info"}): start, capture, wait, decode;
//   BM_SmallRun/spawn   the floor: posix_spawnp of the same stand-in with
//                       its standard output on a pipe, read to the end,
//                       then waitpid, written here with nothing else.
// Each in one thread and in eight (Threads(8), calls per second of all
// threads together). Beside them, in one thread:
//   BM_SmallRun/set     Run with settings that set kChanges new names;
//   BM_SmallRun/unset   Run with settings that remove kChanges names the
//                       process has (set in it for the benchmark's time). cpu_time is the calling
//                       threads' CPU per call; the
// counter `faults` is the calling threads' page faults per call.
//
// This file uses only the public header, so the same source also builds
// against an earlier build of the library, for a figure of that library's
// Run next to the same bare spawn (see bench/README.md).
#include <benchmark/benchmark.h>
#include <depotdump/p4.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

extern char** environ;

namespace {

// A temporary directory holding the stand-in as "p4", put first on PATH.
class TinyStandIn {
 public:
  TinyStandIn() {
    std::string pattern = "/tmp/depotdump-spawn-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    std::error_code failed;
    std::filesystem::copy_file(DEPOTDUMP_TINY_P4, dir_ + "/p4", failed);
    if (failed) return;
    std::string path = dir_;
    if (const char* rest = std::getenv("PATH")) path.append(":").append(rest);
    setenv("PATH", path.c_str(), 1);
    ready_ = true;
  }
  ~TinyStandIn() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  bool ready() const { return ready_; }

 private:
  std::string dir_;
  bool ready_ = false;
};

long threadFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

void countFaults(benchmark::State& state, long before) {
  state.counters["faults"] = benchmark::Counter(static_cast<double>(threadFaults() - before),
                                                benchmark::Counter::kAvgIterations);
}

// P4::Run({"info"}) of a client with `settings`, call after call.
void runWith(benchmark::State& state, const p4::Settings& settings) {
  const p4::P4 client(settings);
  const long faults = threadFaults();
  for (auto _ : state) {
    p4::RunResult r = client.Run({"info"});
    if (r.err || !r.results || r.results->size() != 1)
      return state.SkipWithError(("run failed: " + std::string(r.err.text())).c_str());
    benchmark::DoNotOptimize(r.results->data());
  }
  countFaults(state, faults);
}

void BM_SmallRun_run(benchmark::State& state) { runWith(state, p4::Settings{}); }

// The number of environment changes of the set and unset cases.
constexpr int kChanges = 4000;

std::string benchName(int i) { return "DEPOTDUMP_BENCH_NAME_" + std::to_string(i); }

void BM_SmallRun_set(benchmark::State& state) {
  p4::Settings settings;
  for (int i = 0; i < kChanges; ++i) settings.environment.set.push_back(benchName(i) + "=1");
  runWith(state, settings);
}

void BM_SmallRun_unset(benchmark::State& state) {
  p4::Settings settings;
  for (int i = 0; i < kChanges; ++i) {
    setenv(benchName(i).c_str(), "1", 1);
    settings.environment.unset.push_back(benchName(i));
  }
  runWith(state, settings);
  for (int i = 0; i < kChanges; ++i) unsetenv(benchName(i).c_str());
}

// posix_spawnp with standard output on a pipe; the bytes read; -1 on failure.
long spawnAndWait() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  char p4[] = "p4", g[] = "-G", info[] = "info";
  char* argv[] = {p4, g, info, nullptr};
  pid_t pid;
  int spawned = posix_spawnp(&pid, "p4", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  long total = 0;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) total += n;
  close(fds[0]);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || status != 0) return -1;
  return total;
}

void BM_SmallRun_spawn(benchmark::State& state) {
  const long faults = threadFaults();
  for (auto _ : state) {
    long bytes = spawnAndWait();
    if (bytes <= 0) return state.SkipWithError("bare spawn failed");
    benchmark::DoNotOptimize(bytes);
  }
  countFaults(state, faults);
}

BENCHMARK(BM_SmallRun_run)
    ->Name("BM_SmallRun/run")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Threads(1)
    ->Threads(8);
BENCHMARK(BM_SmallRun_spawn)
    ->Name("BM_SmallRun/spawn")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Threads(1)
    ->Threads(8);
BENCHMARK(BM_SmallRun_set)->Name("BM_SmallRun/set")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallRun_unset)
    ->Name("BM_SmallRun/unset")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  TinyStandIn standIn;
  if (!standIn.ready()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
