// SPDX-License-Identifier: MIT
// Wall time of short programs, run one after the other in a batch.
//
//     depotdump_launch_times RUNS PROGRAM ARGS...
//
// Runs PROGRAM ARGS... RUNS times in turn, standard output on /dev/null, and
// prints one JSON object: the mean and the least wall time of one run, in
// seconds. Each run is spawned directly (no shell) and waited for before
// the next starts; the exit status is 1 should any run fail.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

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
  double total = 0;
  double least = 1e9;
  for (long i = 0; i < runs; ++i) {
    Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[2], &actions, nullptr, argv + 2, environ) != 0) return 1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    total += seconds;
    least = std::min(least, seconds);
  }
  std::printf("{\"mean_seconds\": %.9f, \"min_seconds\": %.9f, \"runs\": %ld}\n",
              total / static_cast<double>(runs), least, runs);
  return 0;
}
