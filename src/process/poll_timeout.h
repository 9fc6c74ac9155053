// SPDX-License-Identifier: MIT
// poll_timeout.h: the timeouts the process layer polls and waits with
// (internal): milliseconds until a deadline, and how often the end of a
// child or a stop is looked for where nothing signals it.
#ifndef DEPOTDUMP_POLL_TIMEOUT_H
#define DEPOTDUMP_POLL_TIMEOUT_H

#include <chrono>
#include <optional>

namespace p4::detail {

using Clock = std::chrono::steady_clock;

// Without a pidfd, how often the end of a process is looked for while
// something else (a stop, a deadline) must be watched as well; without an
// eventfd, how often a stop is looked for.
inline constexpr int kExitProbeMs = 10;

// Milliseconds until the deadline for poll, rounded up; -1 without one.
inline int msUntil(const std::optional<Clock::time_point>& deadline, Clock::time_point now) {
  if (!deadline) return -1;
  if (*deadline <= now) return 0;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// A poll timeout (-1: without limit) of at most `limit` milliseconds.
inline int atMost(int timeout, int limit) {
  return timeout < 0 || timeout > limit ? limit : timeout;
}

}  // namespace p4::detail

#endif
