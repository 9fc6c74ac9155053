// SPDX-License-Identifier: MIT
// Helpers the runner and launch tests share: a description of the
// records they got, the descriptors open and whether a child was reaped, and
// (POSIX only) a forked copy of the test process for cases that change
// process-wide state.
#ifndef DEPOTDUMP_TESTS_SUPPORT_RUN_HELPERS_H
#define DEPOTDUMP_TESTS_SUPPORT_RUN_HELPERS_H

#include <depotdump/p4.h>
#include <sys/types.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

// The descriptors open in this process, sorted ascending. On Windows, whose
// handles cannot be listed so, always empty.
inline std::vector<int> openDescriptors() {
  std::vector<int> fds;
#ifndef _WIN32
  DIR* dir = opendir("/proc/self/fd");
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
      fds.push_back(std::atoi(entry->d_name));
  closedir(dir);
  std::sort(fds.begin(), fds.end());
#endif
  return fds;
}

// The process is neither running nor a zombie: it has been reaped. On
// Windows: it has ended.
inline bool reaped(pid_t pid) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
#else
  return kill(pid, 0) == -1 && errno == ESRCH;
#endif
}

#ifndef _WIN32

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
#endif

}  // namespace runhelp

#endif
