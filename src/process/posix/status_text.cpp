// SPDX-License-Identifier: MIT
// The texts of system errors and of how a process ended.
#include "status_text.h"

#include <sys/wait.h>

#include <cstring>
#include <iterator>

#include "common/error_constant.h"
#include "system/posix/features.h"

namespace p4::detail {

namespace {

#if !DEPOTDUMP_HAS_STRERRORDESC
// The POSIX strerror_r returns 0 with the text in the buffer, the GNU one
// the text itself: both are read.
[[maybe_unused]] const char* textOf(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* textOf(const char* result, const char*) { return result; }
#endif

// The C library's description of errnum; empty when it has none.
std::string description(int errnum) {
#if DEPOTDUMP_HAS_STRERRORDESC
  // strerrordesc_np reads a constant table: safe from any thread, and null
  // for numbers the C library has no description of.
  const char* text = ::strerrordesc_np(errnum);
  return text == nullptr ? std::string() : std::string(text);
#else
  // The POSIX strerror_r, which fills a buffer of the caller's; a number
  // without a description fails or is written "Unknown error: N".
  char buffer[256] = {};
  const char* text = textOf(::strerror_r(errnum, buffer, sizeof buffer), buffer);
  const std::string written(text == nullptr ? "" : text);
  return written.starts_with("Unknown error") ? std::string() : written;
#endif
}

}  // namespace

std::string errnoText(int errnum) {
  std::string text = description(errnum);
  if (text.empty()) return "errno " + std::to_string(errnum);
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

Error errorWithErrno(ErrorKind kind, std::string_view prefix, int errnum) {
  return ErrorMaker::withText(kind, std::string(prefix) + ": " + errnoText(errnum));
}

std::string signalName(int signal) {
  static constexpr const char* names[] = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  constexpr int kNameCount = static_cast<int>(std::size(names));
  if (signal > 0 && signal < kNameCount) return names[signal];
  return "signal " + std::to_string(signal);
}

std::string waitStatusText(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? std::string() : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status))
    return "signal: " + signalName(WTERMSIG(status)) + (WCOREDUMP(status) ? " (core dumped)" : "");
  return "wait status " + std::to_string(status);
}

}  // namespace p4::detail
