/* SPDX-License-Identifier: MIT */
/* The floor of depotdump's start and finish: a minimal C program that does
 * what a short depotdump run cannot do without.
 *
 *     PATH=DIR depotdump_start_floor ARGS...
 *
 * Spawns `p4 -G ARGS...` found on PATH with its standard output and standard
 * error on two pipes, reads both to the end, waits for it and exits 0 (1 on
 * any failure). It prints nothing. */
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addclose(&actions, err[1]);

  char* args[256];
  int n = 0;
  args[n++] = "p4";
  args[n++] = "-G";
  for (int i = 1; i < argc && n < 255; ++i) args[n++] = argv[i];
  args[n] = 0;
  pid_t pid;
  if (posix_spawnp(&pid, "p4", &actions, 0, args, environ) != 0) return 1;
  close(out[1]);
  close(err[1]);

  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char bytes[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) return 1;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (read(fds[i].fd, bytes, sizeof bytes) <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status;
  return waitpid(pid, &status, 0) == pid ? 0 : 1;
}
