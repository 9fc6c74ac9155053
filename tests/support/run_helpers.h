// SPDX-License-Identifier: MIT
// Helpers the runner and launch tests share: a description of the
// records they got, the descriptors open and whether a child was reaped, and
// a forked copy of the test process for cases that change process-wide state.
#ifndef DEPOTDUMP_TESTS_SUPPORT_RUN_HELPERS_H
#define DEPOTDUMP_TESTS_SUPPORT_RUN_HELPERS_H

#include <depotdump/p4.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace runhelp {

// "absent" or "N records", for failure messages.
inline std::string describe(const std::optional<p4::Results>& results) {
  if (!results) return "absent";
  return std::to_string(results->size()) + " records";
}

// The descriptors open in this process, sorted ascending.
inline std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
      fds.push_back(std::atoi(entry->d_name));
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

// The process is neither running nor a zombie: it has been reaped.
inline bool reaped(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

// Runs `body`, which returns a report, in a forked copy of this process, so
// that what it changes for the whole process stays there. Returns the
// report, or "killed by signal N" when the copy died of a signal.
template <typename Body>
std::string inForkedChild(Body body) {
  int report[2];
  if (pipe(report) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    std::string text = body();
    ssize_t ignored = write(report[1], text.data(), text.size());
    (void)ignored;
    _exit(0);
  }
  close(report[1]);
  std::string got;
  char chunk[256];
  for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;)
    got.append(chunk, static_cast<std::size_t>(n));
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return got;
}

}  // namespace runhelp

#endif
