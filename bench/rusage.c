// SPDX-License-Identifier: MIT
// Runs one program and reports what it used, from a process small enough not
// to count in it.
//
//     depotdump_rusage REPORT_FILE PROGRAM ARGS...
//
// Spawns PROGRAM ARGS... (found on PATH, standard streams and environment
// inherited), waits for it and writes "USER_SECONDS SYSTEM_SECONDS
// MAX_RSS_KIB\n" to REPORT_FILE, from wait4: the program and the children it
// waited for. A process's peak resident set survives exec, so a program
// started straight from a large process (the Python runner, bench/rounds.py)
// would report that process's size as its own peak; started from this one it
// reports at least this one's (about 1 MiB). Exits with the program's exit
// status, or 128 plus the signal that ended it; 127 when it cannot start.
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: depotdump_rusage REPORT_FILE PROGRAM ARGS...\n", stderr);
    return 2;
  }
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[2], NULL, NULL, argv + 2, environ) != 0) {
    perror("depotdump_rusage: spawn");
    return 127;
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 127;
  FILE* report = fopen(argv[1], "w");
  if (report == NULL) return 127;
  fprintf(report, "%ld.%06ld %ld.%06ld %ld\n", (long)usage.ru_utime.tv_sec,
          (long)usage.ru_utime.tv_usec, (long)usage.ru_stime.tv_sec, (long)usage.ru_stime.tv_usec,
          usage.ru_maxrss);
  if (fclose(report) != 0) return 127;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
