// SPDX-License-Identifier: MIT
// Printing: one print is one write, carried on after interrupted and partial
// writes, failures returned, and a reader that has gone ending the process.
//
// POSIX only, the whole file: print writes to a descriptor, and these tests watch its write calls
// through socket pairs, pipes and signals.
#ifndef _WIN32
#include "print.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/marshal_bytes.h"

namespace {

using fixture::dictOf;
using p4::List;
using p4::Value;

// Sends prints through real descriptors (a socket pair, pipes, /dev/full, a closed number) and
// compares the returned count and errorNumber with what arrives at the other end. Pipe closes in
// its destructor each end that is not -1, so a test that closes an end itself stores -1 there, or
// the number would be closed twice. Tests that change stdout, the signal mask or a handler put
// them back before their final checks. The prints meant to end by SIGPIPE run in the child process
// of EXPECT_EXIT.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

TEST(Print, onePrintIsOneWrite) {
  // Every write on a datagram socket is one message, so a print made of
  // several writes would arrive as several reads.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  p4::Error err = p4::Error::WithText("exit status 1");
  p4::Results results{dictOf({{"code", "error"}, {"data", std::string(4000, 'd')}})};
  std::string expected =
      "Error: exit status 1 [map[code:error data:" + std::string(4000, 'd') + "]] %d%\n";
  auto [count, errorNumber] =
      depotdump::writeFormattedTo(fds[1], "Error: %v %v %d%\n", {err, results});
  EXPECT_EQ(errorNumber, 0);
  EXPECT_EQ(count, expected.size());
  // The 100 spare bytes let an overlong message show up, since a read into an exact buffer would
  // cut it to the expected size.
  std::string got(expected.size() + 100, '\0');
  ssize_t n = ::read(fds[0], got.data(), got.size());
  ASSERT_GT(n, 0);
  got.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(got, expected);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Print, placeholdersAndItemsThatDoNotMatch) {
  Pipe pipe;
  Value one(std::int32_t{1}), two("2");
  EXPECT_EQ(depotdump::writeFormattedTo(pipe.write, "%v:%v:%v", {one}).count, 7u);
  // Placeholders without an item stay as written, 7 bytes above; an item without a placeholder is
  // dropped, leaving "(1)", 3 bytes. The read below finds 7 + 3 + 0 = 10.
  EXPECT_EQ(depotdump::writeFormattedTo(pipe.write, "(%v)", {one, two}).count, 3u);
  EXPECT_EQ(depotdump::writeFormattedTo(pipe.write, "", {}).count, 0u);
  char got[32] = {};
  ASSERT_EQ(::read(pipe.read, got, sizeof got), 10);
  EXPECT_STREQ(got, "1:%v:%v(1)");
}

TEST(Print, writesToStandardOutput) {
  Pipe pipe;
  // Text still buffered would otherwise be flushed into the pipe while it stands in for stdout.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ::dup2(pipe.write, STDOUT_FILENO);
  Value key("k"), value(List{std::int32_t{1}, std::int32_t{2}});
  auto [count, errorNumber] = depotdump::writeFormatted("%v: %v\n", {key, value});
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(errorNumber, 0);
  EXPECT_EQ(count, 9u);
  char got[16] = {};
  ASSERT_EQ(::read(pipe.read, got, sizeof got), 9);
  EXPECT_STREQ(got, "k: [1 2]\n");
}

std::atomic<int> alarms{0};
void countAlarm(int) { alarms.fetch_add(1, std::memory_order_relaxed); }

TEST(Print, carriesOnAfterInterruptedAndPartialWrites) {
  // A slow reader keeps the pipe full while a timer interrupts the blocked
  // write again and again (no SA_RESTART): the write returns early, with
  // EINTR or with a partial count, and must be carried on.
  Pipe pipe;
  std::string big(8 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  Value item(big);

  sigset_t alarmOnly, previousMask;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  // Blocking comes before the thread starts because a thread inherits its creator's mask. The
  // alarm must not reach the reader, whose loop takes a failed read for the end.
  pthread_sigmask(SIG_BLOCK, &alarmOnly, &previousMask);  // the reader inherits the block
  std::string got;
  std::thread reader([&] {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(pipe.read, chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
      // A read adds at most 4096 bytes, so it cannot jump over this window, and the reader pauses
      // at least once per 64 KiB.
      if (got.size() % 65536 < sizeof chunk)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  struct sigaction action {
  }, previousAction{};
  action.sa_handler = countAlarm;
  sigemptyset(&action.sa_mask);
  // The handler is in place before the signal is unblocked and the timer started, since an
  // unhandled SIGALRM ends the process.
  sigaction(SIGALRM, &action, &previousAction);
  itimerval every100us{{0, 100}, {0, 100}}, off{};
  pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
  setitimer(ITIMER_REAL, &every100us, nullptr);

  auto [count, errorNumber] = depotdump::writeFormattedTo(pipe.write, "<%v>", {item});

  // The timer stops before the old handler returns, for the same reason.
  setitimer(ITIMER_REAL, &off, nullptr);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGALRM, &previousAction, nullptr);
  ::close(pipe.write);
  pipe.write = -1;
  reader.join();

  EXPECT_GT(alarms.load(), 0);
  EXPECT_EQ(errorNumber, 0);
  EXPECT_EQ(count, big.size() + 2);
  // EXPECT_TRUE keeps two 8 MiB strings out of a failure message.
  EXPECT_TRUE(got == "<" + big + ">") << "received " << got.size() << " bytes";
}

TEST(Print, failedWriteComesBack) {
  Value v("text");
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  auto [count, errorNumber] = depotdump::writeFormattedTo(full, "%v\n", {v});
  EXPECT_EQ(errorNumber, ENOSPC);
  EXPECT_EQ(count, 0u);
  ::close(full);

  // Duplicating and closing gives a number that was valid and is now free.
  int closed = ::dup(STDIN_FILENO);
  ASSERT_GE(closed, 0);
  ::close(closed);
  auto result = depotdump::writeFormattedTo(closed, "%v\n", {v});
  EXPECT_EQ(result.errorNumber, EBADF);
  EXPECT_EQ(result.count, 0u);
}

void writeIntoWidowedPipe() {
  Pipe pipe;
  ::close(pipe.read);
  pipe.read = -1;
  Value v("lost");
  (void)depotdump::writeFormattedTo(pipe.write, "%v\n", {v});
  // Reached only if the print returns; exit status 0 then fails the KilledBySignal check.
  std::_Exit(0);
}

TEST(PrintDeathTest, brokenPipeEndsTheProcessBySignal) {
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_IGN);
        writeIntoWidowedPipe();
      },
      ::testing::KilledBySignal(SIGPIPE), "");
  // A blocked SIGPIPE would merely stay pending, so this case needs more than the default action
  // restored.
  EXPECT_EXIT(
      {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
        writeIntoWidowedPipe();
      },
      ::testing::KilledBySignal(SIGPIPE), "");
}

}  // namespace

#endif  // _WIN32
