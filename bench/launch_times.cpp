// SPDX-License-Identifier: MIT
// Wall time of short programs, run one after the other in a batch.
//
//     depotdump_launch_times RUNS PROGRAM ARGS...
//
// Runs PROGRAM ARGS... RUNS times in turn, standard output on /dev/null, and
// prints one JSON object: the mean, the median and the least wall time of
// one run, in seconds. Each run is spawned directly (no shell) and waited for before
// the next starts; the exit status is 1 should any run fail.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: depotdump_launch_times RUNS PROGRAM ARGS...\n", stderr);
    return 2;
  }
  long runs = std::strtol(argv[1], nullptr, 10);
  if (runs <= 0) return 2;
  int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink < 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sink, STDOUT_FILENO);
  using Clock = std::chrono::steady_clock;
  std::vector<double> times;
  for (long i = 0; i < runs; ++i) {
    Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[2], &actions, nullptr, argv + 2, environ) != 0) return 1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  double total = 0;
  for (double t : times) total += t;
  std::sort(times.begin(), times.end());
  std::printf(
      "{\"mean_seconds\": %.9f, \"median_seconds\": %.9f, \"min_seconds\": %.9f, "
      "\"p90_seconds\": %.9f, \"runs\": %ld}\n",
      total / static_cast<double>(runs), times[times.size() / 2], times.front(),
      times[times.size() * 9 / 10], runs);
  return 0;
}
