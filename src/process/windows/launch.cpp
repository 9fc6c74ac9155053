// SPDX-License-Identifier: MIT
// launch on Windows: the child started in a job object with its standard
// streams on overlapped named pipes, which one thread serves while it waits
// for the child's end, a stop and the deadline at once.
#include "process/launch.h"

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "child_environment.h"
#include "command_line.h"
#include "common/error_constant.h"
#include "common/zero_byte.h"
#include "job_process.h"
#include "overlapped_pipe.h"
#include "process/environment.h"
#include "process/input_feed.h"
#include "process/poll_timeout.h"
#include "process/settle.h"
#include "program_lookup.h"
#include "system_error.h"
#include "wide_text.h"

namespace p4::detail {
namespace {

// The child's ends of its standard streams until it is started, and the
// parent's ends of their pipes.
struct Streams {
  Handle childInput;
  Handle childOut;
  Handle childErr;
  OverlappedPipe input;
  InputFeed feed;
  OverlappedPipe out;
  OverlappedPipe err;

  void closeChildEnds() noexcept {
    childInput.reset();
    childOut.reset();
    childErr.reset();
  }
  void closeAll() noexcept {
    input.close();
    out.close();
    err.close();
  }
};

InputFeed feedFor(const LaunchControl& control) {
  if (control.input) return InputFeed(*control.input);
  return InputFeed(control.fileArguments->cursor());
}

// Standard input: a pipe the parent feeds, or NUL with nothing to feed.
Error openInput(const LaunchControl& control, Streams& streams) {
  if (control.input == nullptr && control.fileArguments == nullptr) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    streams.childInput.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherited, OPEN_EXISTING, 0, nullptr));
    if (!streams.childInput.isOpen())
      return errorWithCode(ErrorKind::notStarted, "open NUL", GetLastError());
    return Error();
  }
  if (std::uint32_t e = streams.input.open(false, kCapturePipeBytes, streams.childInput))
    return errorWithCode(ErrorKind::notStarted, "pipe", e);
  streams.feed = feedFor(control);
  return Error();
}

Error openOutputs(Streams& streams) {
  if (std::uint32_t e = streams.out.open(true, kCapturePipeBytes, streams.childOut))
    return errorWithCode(ErrorKind::notStarted, "pipe", e);
  if (std::uint32_t e = streams.err.open(true, 64 * 1024, streams.childErr))
    return errorWithCode(ErrorKind::notStarted, "pipe", e);
  return Error();
}

// The end of a pipe, or a reader of one that has gone.
bool readerGone(std::uint32_t code) noexcept {
  return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED;
}

// Makes a requested stop an event the wait sees, set by the stop callback
// from whichever thread requests the stop.
class StopEvent {
 public:
  explicit StopEvent(const std::stop_token& token)
      : event_(token.stop_possible() ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr),
        token_(token) {
    if (event_.isOpen()) callback_.emplace(token, Notify{event_.get()});
  }
  HANDLE handle() const noexcept { return event_.get(); }
  bool requested() const noexcept { return token_.stop_requested(); }
  // A wait's timeout such that a stop is seen in time without the event.
  int limitTimeout(int timeout) const noexcept {
    const bool unseen = token_.stop_possible() && !event_.isOpen();
    return unseen ? atMost(timeout, kExitProbeMs) : timeout;
  }

 private:
  struct Notify {
    HANDLE event;
    void operator()() const noexcept { SetEvent(event); }
  };
  // Declared after the event, so that the callback is unregistered (and any
  // run of it finished) before the event closes.
  Handle event_;
  std::stop_token token_;
  std::optional<std::stop_callback<Notify>> callback_;
};

// One run of the pump: each turn settles whether to stop, starts a read on
// each open output pipe and a write of what is due, waits, and serves what
// completed.
class Pumping {
 public:
  Pumping(Streams& streams, JobProcess& child, InputBuffer& out, InputBuffer& err,
          const LaunchControl& control)
      : streams_(streams),
        outputs_{{streams.out, out, {}}, {streams.err, err, {}}},
        control_(control),
        stop_(control.stopToken),
        child_(child) {}

  PumpOutcome run() {
    while (pipesOpen() || !child_.ended()) {
      const int untilDeadline = msUntil(control_.deadline, Clock::now());
      if (StopCause due = stopDue(stop_.requested(), untilDeadline); due != StopCause::none) {
        outcome_.stop = due;
        noteEndBeforeStop();
        for (Output& output : outputs_) output.pipe.takeWhatIsThere(output.buffer, output.room);
        break;
      }
      startOperations();
      if (!waitAndServe(stop_.limitTimeout(untilDeadline))) break;
    }
    return std::move(outcome_);
  }

 private:
  struct Output {
    OverlappedPipe& pipe;
    InputBuffer& buffer;
    ReadRoom room;
  };

  bool pipesOpen() const noexcept { return streams_.out.isOpen() || streams_.err.isOpen(); }

  void startOperations() {
    for (Output& output : outputs_) {
      if (!output.pipe.isOpen() || output.pipe.busy()) continue;
      std::uint32_t error = 0;
      if (!output.pipe.startRead(output.buffer, output.room, error)) endOutput(output, error);
    }
    OverlappedPipe& input = streams_.input;
    if (!input.isOpen() || input.busy()) return;
    const std::string_view due = streams_.feed.pending();
    std::uint32_t error = 0;
    if (due.empty())
      input.close();
    else if (!input.startWrite(due, error))
      endInput(error);
  }

  // At the end of the output (a broken pipe) or a failure to read it.
  void endOutput(Output& output, std::uint32_t error) {
    if (!readerGone(error)) noteFailure("read", error);
    output.pipe.close();
  }
  // A reader that has gone is the child's choice, not a failure.
  void endInput(std::uint32_t error) {
    if (!readerGone(error)) noteFailure("write", error);
    streams_.input.close();
  }

  bool anyCompleted() const noexcept {
    return streams_.input.completed() || streams_.out.completed() || streams_.err.completed();
  }

  // False when pumping is over. An operation that completed as it started
  // (the pipe held bytes) is served without a wait: under Wine each wait is
  // a call to its server, which a large output would pay for per read.
  bool waitAndServe(int timeout) {
    if (!anyCompleted()) {
      HANDLE handles[5];
      DWORD count = 0;
      for (Output& output : outputs_)
        if (output.pipe.busy()) handles[count++] = output.pipe.event();
      if (streams_.input.busy()) handles[count++] = streams_.input.event();
      const DWORD endSlot = count;
      if (child_.endHandle() != nullptr) handles[count++] = child_.endHandle();
      if (stop_.handle() != nullptr) handles[count++] = stop_.handle();
      // Nothing left to wait for: the pipes reached their end as the child did.
      if (count == 0) return true;
      const DWORD waited = WaitForMultipleObjects(
          count, handles, FALSE, timeout < 0 ? INFINITE : static_cast<DWORD>(timeout));
      if (waited == WAIT_FAILED) {
        abandon(GetLastError());
        return false;
      }
      if (waited == WAIT_TIMEOUT) return true;
      if (waited == WAIT_OBJECT_0 + endSlot && child_.endHandle() != nullptr)
        (void)child_.awaitEnd(0);
    }
    // Everything that has completed is served, so that a busy standard
    // output cannot hold standard error back.
    if (streams_.input.completed()) serveInput();
    for (Output& output : outputs_)
      if (output.pipe.completed() && !serveOutput(output)) return false;
    return true;
  }

  void abandon(std::uint32_t error) noexcept {
    noteFailure("wait", error);
    streams_.closeAll();
    child_.awaitEnd(INFINITE);
  }

  void serveInput() {
    std::uint32_t error = 0;
    const long n = streams_.input.finishWrite(error);
    if (n < 0) return endInput(error);
    streams_.feed.consume(static_cast<std::size_t>(n));
    if (streams_.feed.pending().empty()) streams_.input.close();
  }

  // False when the control asks to stop after what was read.
  bool serveOutput(Output& output) {
    std::uint32_t error = 0;
    const long n = output.pipe.finishRead(output.buffer, output.room, error);
    if (n < 0) {
      endOutput(output, error);
      return true;
    }
    const bool isOut = &output == &outputs_[0];
    if (n == 0 || !isOut || !control_.onOutput || control_.onOutput(output.buffer)) return true;
    outcome_.stop = StopCause::asked;
    // As on POSIX: what the child had already written on standard error
    // counts, and so, once it has ended, does the rest of its output.
    noteEndBeforeStop();
    outputs_[1].pipe.takeWhatIsThere(outputs_[1].buffer, outputs_[1].room);
    if (child_.ended()) output.pipe.takeWhatIsThere(output.buffer, output.room);
    return false;
  }

  void noteEndBeforeStop() noexcept { (void)child_.awaitEnd(0); }

  void noteFailure(const char* what, std::uint32_t code) {
    if (!outcome_.streamFailure)
      outcome_.streamFailure = errorWithCode(ErrorKind::pipeFailed, what, code);
  }

  Streams& streams_;
  Output outputs_[2];  // standard output, standard error
  const LaunchControl& control_;
  StopEvent stop_;
  JobProcess& child_;
  PumpOutcome outcome_;
};

// The directory the child starts in, as a full path; empty: this process's.
struct Directory {
  std::wstring full;
  std::string pwd;
  Error err;
};

// C:\ws, c:/ws, \\server\share.
bool isFullPath(std::string_view path) noexcept {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
  return path.size() >= 3 && path[1] == ':' && separator(path[2]);
}

Directory openDirectory(const std::string& path) {
  Directory dir;
  const std::string failure = "chdir " + path;
  std::optional<std::wstring> wide = toWide(path);
  if (!wide) {
    dir.err = ErrorMaker::withText(ErrorKind::notStarted, failure + ": not valid UTF-8");
    return dir;
  }
  const DWORD size = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD n = size == 0 ? 0 : GetFullPathNameW(wide->c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) {
    dir.err = errorWithCode(ErrorKind::notStarted, failure, GetLastError());
    return dir;
  }
  full.resize(n);
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const DWORD code = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY;
    dir.err = errorWithCode(ErrorKind::notStarted, failure, code);
    return dir;
  }
  dir.full = std::move(full);
  // As on POSIX, PWD is the path as given when it is a full one.
  dir.pwd = isFullPath(path) ? path : toUtf8(dir.full);
  return dir;
}

// The entries the child gets: the process's own, first of each name, with
// the set-up's changes and PWD when it names a directory.
std::vector<std::string> childEntries(const ChildSetup& setup, const Directory& dir) {
  std::vector<std::string> inherited = currentEnvironmentEntries();
  std::vector<std::string_view> views(inherited.begin(), inherited.end());
  views = firstOfEachName(views);
  std::vector<std::string> entries(views.begin(), views.end());
  const EnvironmentChanges& changes = setup.environment;
  if (!changes.set.empty() || !changes.unset.empty())
    entries = changedEnvironment(std::move(entries), changes);
  if (!dir.pwd.empty()) setVariable(entries, "PWD=" + dir.pwd);
  return entries;
}

}  // namespace

LaunchOutcome launch(const std::vector<std::string>& argv, const ChildSetup& setup,
                     InputBuffer& out, InputBuffer& err, const LaunchControl& control) {
  if (control.stopToken.stop_requested()) return {Error(), StopCause::canceled};
  Directory dir;
  if (!setup.workingDirectory.empty()) {
    dir = openDirectory(setup.workingDirectory);
    if (dir.err) return {dir.err};
  }
  const std::vector<std::string> entries = childEntries(setup, dir);
  const std::vector<std::string_view> environment(entries.begin(), entries.end());
  ProgramFound found = findProgram(argv.front(), variableValue(environment, "PATH"), dir.full);
  if (found.err) return {found.err};
  const std::string startFailure = "fork/exec " + toUtf8(found.path);
  auto refused = [&](const char* why) {
    return LaunchOutcome{ErrorMaker::withText(ErrorKind::notStarted, startFailure + ": " + why)};
  };
  if (anyHoldsZeroByte(argv)) return refused("invalid argument");
  std::vector<std::wstring> wideArgv;
  wideArgv.reserve(argv.size());
  for (const std::string& argument : argv) {
    std::optional<std::wstring> wide = toWide(argument);
    if (!wide) return refused("an argument is not valid UTF-8");
    wideArgv.push_back(std::move(*wide));
  }
  std::optional<std::wstring> block = environmentBlock(environment);
  if (!block) return refused("the environment is not valid UTF-8");

  Streams streams;
  if (Error failed = openInput(control, streams)) return {failed};
  if (Error failed = openOutputs(streams)) return {failed};
  JobProcess child;
  const std::uint32_t failure =
      child.start(found.path, commandLine(wideArgv), *block, dir.full,
                  {streams.childInput.get(), streams.childOut.get(), streams.childErr.get()});
  streams.closeChildEnds();
  if (failure != 0) return {errorWithCode(ErrorKind::notStarted, startFailure, failure)};

  try {
    PumpOutcome pumped = Pumping(streams, child, out, err, control).run();
    return settle(pumped, streams, child);
  } catch (...) {
    // Out of memory, or a consumer that threw: stop reading and end the
    // job before passing it on.
    streams.closeAll();
    child.terminate();
    if (control.factsWhenThrown) setFacts(*control.factsWhenThrown, child, Error());
    throw;
  }
}

}  // namespace p4::detail
