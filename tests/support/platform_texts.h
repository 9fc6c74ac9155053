// SPDX-License-Identifier: MIT
// The texts and facts a run gives that differ between POSIX and Windows,
// for the tests that expect them: the lookup's failure, the system's text
// for an error, and how a stop ends `p4`.
#ifndef DEPOTDUMP_TESTS_SUPPORT_PLATFORM_TEXTS_H
#define DEPOTDUMP_TESTS_SUPPORT_PLATFORM_TEXTS_H

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include "process/windows/system_error.h"
#endif

namespace platform {

// "exec: "NAME": executable file not found in $PATH" (%PATH% on Windows).
inline std::string notFoundOnPath(std::string_view name) {
#ifdef _WIN32
  constexpr std::string_view kPath = "%PATH%";
#else
  constexpr std::string_view kPath = "$PATH";
#endif
  return "exec: \"" + std::string(name) + "\": executable file not found in " + std::string(kPath);
}

// The system's text for an error: POSIX's as given, or on Windows that of
// the Windows error code (as FormatMessageW words it there).
inline std::string systemText([[maybe_unused]] std::string_view posix,
                              [[maybe_unused]] unsigned windowsCode) {
#ifdef _WIN32
  return p4::detail::systemErrorText(windowsCode);
#else
  return std::string(posix);
#endif
}

// The system's file that holds nothing: P4ENVIRO's value when isolated.
#ifdef _WIN32
inline const std::string kNullDevice = "NUL";
#else
inline const std::string kNullDevice = "/dev/null";
#endif

// How a stop ends `p4`: SIGTERM on POSIX; on Windows, which has no
// signals, its job ended with exit code 1.
#ifdef _WIN32
inline const std::optional<int> kStopSignal = std::nullopt;
inline const std::optional<int> kStopExitCode = 1;
#else
inline const std::optional<int> kStopSignal = 15;
inline const std::optional<int> kStopExitCode = std::nullopt;
#endif

// A time limit of `limit`, or longer where starting a child takes longer:
// under Wine a start costs about 60 ms alone and can take a second when
// many tests start children at once, and a limit the child's start uses up
// would stop it before its first step.
inline std::chrono::milliseconds timeLimitPastStart(std::chrono::milliseconds limit) {
#ifdef _WIN32
  return std::max(limit, std::chrono::milliseconds(5000));
#else
  return limit;
#endif
}

// Windows error codes the tests name (winerror.h), so that they need not
// include <windows.h>.
inline constexpr unsigned kFileNotFound = 2;
inline constexpr unsigned kPathNotFound = 3;
inline constexpr unsigned kDirectoryNameInvalid = 267;

}  // namespace platform

#endif
