// SPDX-License-Identifier: MIT
// Waiting for the child while its pipes are read and written.
#include "pump.h"

#include <fcntl.h>
#include <poll.h>

#include "system/posix/features.h"
#if DEPOTDUMP_HAS_EVENTFD
#include <sys/eventfd.h>
#endif

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <utility>

#include "process/poll_timeout.h"
#include "status_text.h"

namespace p4::detail {
namespace {

// The descriptors a stop is made visible to poll with: an eventfd (both
// ends one descriptor), or, where there is none, a non-blocking pipe to
// itself; -1 for both when neither can be made.
struct StopEnds {
  int read = -1;
  int write = -1;
};

StopEnds openStopEnds() noexcept {
#if DEPOTDUMP_HAS_EVENTFD
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return {fd, fd};
#else
  Pipe pipe;
  if (makePipe(pipe) != 0) return {};
  for (const Descriptor* end : {&pipe.read, &pipe.write})
    if (::fcntl(end->get(), F_SETFL, O_NONBLOCK) != 0) return {};
  return {pipe.read.release(), pipe.write.release()};
#endif
}

// Makes a requested stop visible to poll: a descriptor that the stop
// callback, run by whichever thread requests the stop, makes readable.
// Where none can be made, a stop is looked for now and then instead.
class StopSignal {
 public:
  explicit StopSignal(const std::stop_token& token) : token_(token) {
    if (token.stop_possible()) {
      const StopEnds ends = openStopEnds();
      event_.reset(ends.read);
      if (ends.write != ends.read) writeEnd_.reset(ends.write);
    }
    if (event_.isOpen())
      callback_.emplace(token, Notify{writeEnd_.isOpen() ? writeEnd_.get() : event_.get()});
  }
  int descriptor() const noexcept { return event_.get(); }
  bool requested() const noexcept { return token_.stop_requested(); }
  // The timeout a poll may take so that a stop is seen in time.
  int limitTimeout(int timeout) const noexcept {
    const bool unseen = token_.stop_possible() && !event_.isOpen();
    return unseen ? atMost(timeout, kExitProbeMs) : timeout;
  }

 private:
  struct Notify {
    int fd;
    void operator()() const noexcept {
      std::uint64_t one = 1;
      ssize_t ignored = ::write(fd, &one, sizeof one);
      (void)ignored;
    }
  };
  // Declared after the descriptors, so that the callback is unregistered
  // (and any run of it finished) before they close.
  Descriptor event_;
  Descriptor writeEnd_;  // the pipe's other end, without an eventfd
  std::stop_token token_;
  std::optional<std::stop_callback<Notify>> callback_;
};

// How the end of the child is noticed once both output pipes have closed:
// through its pidfd, polled beside the pipes; or, where the system gives no
// pidfd, by waiting for it outright when nothing else needs watching and by
// looking now and then when something does.
class ChildWatch {
 public:
  explicit ChildWatch(Child& child) noexcept : child_(child), probes_(!child.hasEndDescriptor()) {}
  int descriptor() const noexcept { return child_.endDescriptor(); }
  // Before a poll of up to `timeout` ms once the pipes have closed: the
  // timeout the poll may take, or nullopt when the child was reaped instead.
  std::optional<int> beforePoll(int timeout, bool othersWatched) noexcept {
    if (!probes_) return timeout;
    if (!othersWatched) {
      child_.awaitEnd(-1);
      return std::nullopt;
    }
    if (child_.awaitEnd(0)) return std::nullopt;
    return atMost(timeout, kExitProbeMs);
  }
  void afterPoll(short revents) noexcept {
    if (revents != 0) child_.awaitEnd(-1);
  }

 private:
  Child& child_;
  const bool probes_;
};

// Reads what a pipe already holds, without waiting for more: at most a
// pipe's capacity, so a child that keeps writing cannot hold a stop up.
void takeWhatIsThere(int fd, InputBuffer& buffer, ReadRoom& room) {
  for (std::size_t taken = 0; fd >= 0 && taken < kCapturePipeBytes;) {
    pollfd ready{fd, POLLIN, 0};
    if (retryOnInterrupt([&] { return ::poll(&ready, 1, 0); }) <= 0) break;
    ssize_t n = readAppend(fd, buffer, room);
    if (n <= 0) break;
    taken += static_cast<std::size_t>(n);
  }
}

// One run of pump: each turn settles whether to stop, picks the poll's
// timeout, polls, and serves what is ready.
class Pumping {
 public:
  Pumping(ParentEnds& ends, Child& child, InputBuffer& out, InputBuffer& err,
          const LaunchControl& control)
      : ends_(ends),
        streams_{{ends.out, out, {}}, {ends.err, err, {}}},
        control_(control),
        stopSignal_(control.stopToken),
        watch_(child),
        child_(child),
        watchesStop_(control.stopToken.stop_possible() || control.deadline.has_value()) {}

  PumpOutcome run() {
    while (pipesOpen() || !child_.ended()) {
      const int untilDeadline = msUntil(control_.deadline, Clock::now());
      if (StopCause due = stopDue(stopSignal_.requested(), untilDeadline); due != StopCause::none) {
        // Output written before a stop is kept, as far as it is already there.
        outcome_.stop = due;
        noteEndBeforeStop();
        for (Stream& stream : streams_)
          takeWhatIsThere(stream.end.get(), stream.buffer, stream.room);
        break;
      }
      std::optional<int> timeout = pollTimeout(untilDeadline);
      if (!timeout) continue;
      if (!pollAndServe(*timeout)) break;
    }
    return std::move(outcome_);
  }

 private:
  enum Slot { outSlot, errSlot, inputSlot, endSlot, stopSlot, slotCount };
  struct Stream {
    Descriptor& end;
    InputBuffer& buffer;
    ReadRoom room;
  };

  bool pipesOpen() const noexcept { return ends_.out.isOpen() || ends_.err.isOpen(); }

  // The poll's timeout; nullopt when the turn is over without a poll.
  std::optional<int> pollTimeout(int untilDeadline) noexcept {
    int timeout = untilDeadline;
    if (!pipesOpen()) {
      std::optional<int> watched = watch_.beforePoll(timeout, watchesStop_ || ends_.input.isOpen());
      if (!watched) return std::nullopt;
      timeout = *watched;
    }
    return stopSignal_.limitTimeout(timeout);
  }

  // False when pumping is over.
  bool pollAndServe(int timeout) {
    pollfd polls[slotCount];
    polls[outSlot] = {ends_.out.get(), POLLIN, 0};
    polls[errSlot] = {ends_.err.get(), POLLIN, 0};
    polls[inputSlot] = {ends_.input.get(), POLLOUT, 0};
    polls[endSlot] = {watch_.descriptor(), POLLIN, 0};
    polls[stopSlot] = {stopSignal_.descriptor(), POLLIN, 0};
    const int ready = ::poll(polls, slotCount, timeout);
    // Round again after a signal, so that the deadline is measured anew.
    if (ready < 0 && errno == EINTR) return true;
    if (ready < 0) {
      abandon(errno);
      return false;
    }
    if (polls[stopSlot].revents != 0) return true;  // seen at the top
    watch_.afterPoll(polls[endSlot].revents);
    if (polls[inputSlot].revents != 0) writeInput();
    for (Slot slot : {outSlot, errSlot})
      if (polls[slot].fd >= 0 && polls[slot].revents != 0 && !readOutput(slot)) return false;
    return true;
  }

  // Without poll the pipes cannot be drained; closing them lets the child
  // see a broken pipe instead of blocking forever.
  void abandon(int pollErrno) noexcept {
    noteFailure("poll", pollErrno);
    ends_.closeAll();
    child_.awaitEnd(-1);
  }

  void writeInput() {
    const std::string_view due = ends_.feed.pending();
    ssize_t n = due.empty() ? 0 : writeWithoutSigpipe(ends_.input.get(), due.data(), due.size());
    if (n >= 0) {
      ends_.feed.consume(static_cast<std::size_t>(n));
      if (ends_.feed.pending().empty()) ends_.input.reset();
    } else if (errno != EAGAIN) {
      // A reader that has gone is the child's choice, not a failure.
      if (errno != EPIPE) noteFailure("write", errno);
      ends_.input.reset();
    }
  }

  // False when the control asks to stop after what was read.
  bool readOutput(Slot slot) {
    Stream& stream = streams_[slot];
    ssize_t n = readAppend(stream.end.get(), stream.buffer, stream.room);
    if (n <= 0) {
      if (n < 0) noteFailure("read", errno);
      stream.end.reset();
      return true;
    }
    if (slot == outSlot && control_.onOutput && !control_.onOutput(stream.buffer)) {
      outcome_.stop = StopCause::asked;
      // Nothing more of standard output is passed, but what the child had
      // already written on standard error is part of how it ended, and so,
      // once it has ended, is the rest of its output.
      noteEndBeforeStop();
      Stream& errStream = streams_[errSlot];
      takeWhatIsThere(errStream.end.get(), errStream.buffer, errStream.room);
      if (child_.ended()) takeWhatIsThere(stream.end.get(), stream.buffer, stream.room);
      return false;
    }
    return true;
  }

  // A child that has ended by the time of a stop ended on its own, whether
  // or not its end had been seen yet: reaped now, how it ended counts, so
  // the answer does not depend on the moment of the stop. Looked at before
  // standard error is read, so that all it wrote there is in the pipe.
  void noteEndBeforeStop() noexcept { (void)child_.awaitEnd(0); }

  void noteFailure(const char* what, int errnum) {
    if (!outcome_.streamFailure)
      outcome_.streamFailure = errorWithErrno(ErrorKind::pipeFailed, what, errnum);
  }

  ParentEnds& ends_;
  Stream streams_[2];  // indexed by outSlot and errSlot
  const LaunchControl& control_;
  StopSignal stopSignal_;
  ChildWatch watch_;
  Child& child_;
  const bool watchesStop_;
  PumpOutcome outcome_;
};

}  // namespace

PumpOutcome pump(ParentEnds& ends, Child& child, InputBuffer& out, InputBuffer& err,
                 const LaunchControl& control) {
  return Pumping(ends, child, out, err, control).run();
}

}  // namespace p4::detail
