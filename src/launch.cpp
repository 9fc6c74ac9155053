#include "launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stop_token>
#include <unordered_set>
#include <utility>

extern char** environ;

namespace p4::detail {
namespace {

// Reads go straight into the buffer's storage. The first read of a stream
// asks for this much room; while reads fill the room they get, each asks for
// twice as much, up to readChunk, so that a long stream is drained in a few
// large reads, and a short one is stored in storage of its size.
constexpr std::size_t firstRead = 16 * 1024;
constexpr std::size_t readChunk = 256 * 1024;
// The capacity asked for the standard-output and standard-input pipes.
constexpr int capturePipeBytes = 1 << 20;
// How long a process stopped with SIGTERM has before it gets SIGKILL.
constexpr int terminationGraceMs = 1000;
// Without a pidfd, how often the end of a process is looked for while
// something else (a stop, a deadline) must be watched as well; without an
// eventfd, how often a stop is looked for.
constexpr int exitProbeMs = 10;

// Owns one descriptor; -1 is "closed".
class Descriptor {
 public:
  Descriptor() noexcept = default;
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Descriptor() { reset(); }

  int get() const noexcept { return fd_; }
  bool isOpen() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

template <typename Call>
auto retryOnInterrupt(Call call) {
  decltype(call()) rc;
  do rc = call();
  while (rc == -1 && errno == EINTR);
  return rc;
}

Error errorWithErrno(std::string_view prefix, int errnum) {
  return Error::WithText(std::string(prefix) + ": " + errnoText(errnum));
}

// The child's standard descriptors are set up by dup2 in order 0, 1, 2; a
// source descriptor below 3 (when the caller runs with some of 0..2 closed)
// would be overwritten before its turn, so it is moved up first.
int moveAboveStandard(Descriptor& fd) {
  if (fd.get() > 2) return 0;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return errno;
  fd.reset(moved);
  return 0;
}

struct Pipe {
  Descriptor read;
  Descriptor write;
};

int makePipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  if (int e = moveAboveStandard(pipe.read)) return e;
  return moveAboveStandard(pipe.write);
}

bool holdsZeroByte(const std::vector<std::string>& argv) {
  for (const std::string& arg : argv)
    if (arg.find('\0') != std::string::npos) return true;
  return false;
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string_view> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    entries.emplace_back(*entry);
  return dedupEnvironment(entries);
}

std::vector<char*> pointerVector(std::vector<std::string>& items) {
  std::vector<char*> pointers;
  pointers.reserve(items.size() + 1);
  for (std::string& item : items) pointers.push_back(item.data());
  pointers.push_back(nullptr);
  return pointers;
}

class FileActions {
 public:
  FileActions() noexcept
      : status_(::posix_spawn_file_actions_init(&actions_)), initialised_(status_ == 0) {}
  ~FileActions() {
    if (initialised_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  void dup2(int from, int to) noexcept {
    if (status_ == 0) status_ = ::posix_spawn_file_actions_adddup2(&actions_, from, to);
  }
  // Closes every descriptor from `lowest` up in the child, including those
  // the calling program opened without close-on-exec.
  void closeFrom(int lowest) noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (status_ == 0) status_ = ::posix_spawn_file_actions_addclosefrom_np(&actions_, lowest);
#else
#error "closing inherited descriptors needs posix_spawn_file_actions_addclosefrom_np (glibc 2.34)"
#endif
  }
  int status() const noexcept { return status_; }
  const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int status_;
  bool initialised_;
};

// The child starts with no signal blocked, whatever the calling thread
// blocks, and with SIGPIPE at its default action; other ignored signals stay
// ignored, as a shell wants for its background jobs.
class SpawnAttributes {
 public:
  SpawnAttributes() noexcept : status_(::posix_spawnattr_init(&attributes_)) {
    initialised_ = status_ == 0;
    sigset_t none, pipeOnly;
    sigemptyset(&none);
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    if (status_ == 0) status_ = ::posix_spawnattr_setsigmask(&attributes_, &none);
    if (status_ == 0) status_ = ::posix_spawnattr_setsigdefault(&attributes_, &pipeOnly);
    if (status_ == 0)
      status_ =
          ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() {
    if (initialised_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  int status() const noexcept { return status_; }
  const posix_spawnattr_t* get() const noexcept { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  int status_;
  bool initialised_;
};

// Milliseconds until the deadline for poll, rounded up; -1 without one.
int msUntil(const std::optional<std::chrono::steady_clock::time_point>& deadline,
            std::chrono::steady_clock::time_point now) {
  if (!deadline) return -1;
  if (*deadline <= now) return 0;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// A started child until it is reaped. Its end is seen through a pidfd where
// the system gives one; a child that is not reaped when this is destroyed
// (an exception on the way out) is terminated and reaped.
class Child {
 public:
  explicit Child(pid_t pid) noexcept
      : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
  ~Child() {
    if (!reaped_) terminate();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool reaped() const noexcept { return reaped_; }
  // The descriptor that becomes readable when the child ends; -1 when there
  // is none or the child is reaped.
  int endDescriptor() const noexcept { return reaped_ ? -1 : pidfd_.get(); }
  bool hasEndDescriptor() const noexcept { return pidfd_.isOpen(); }

  // Waits up to timeoutMs (-1: without limit) for the child to end and reaps
  // it; false when it is still running.
  bool awaitEnd(int timeoutMs) noexcept {
    if (reaped_) return true;
    if (timeoutMs < 0) return reap(0);
    // Counted against the clock, so that signals interrupting the wait
    // neither prolong it nor cut it short.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      const int left = msUntil(deadline, std::chrono::steady_clock::now());
      if (pidfd_.isOpen()) {
        pollfd end{pidfd_.get(), POLLIN, 0};
        int ready = ::poll(&end, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        // A failing poll gives no answer; the blocking wait does.
        return ready == 0 ? false : reap(0);
      }
      if (reap(WNOHANG)) return true;
      if (left == 0) return false;
      timespec slice{0, (left < exitProbeMs ? left : exitProbeMs) * 1000000L};
      ::nanosleep(&slice, nullptr);
    }
  }

  // SIGTERM; SIGKILL when the child has not ended a grace period later;
  // then reaps it.
  void terminate() noexcept {
    if (reaped_) return;
    signal(SIGTERM);
    if (awaitEnd(terminationGraceMs)) return;
    signal(SIGKILL);
    awaitEnd(-1);
  }

  // The error of how the child ended: a failed wait, an exit status other
  // than 0, or a signal; none for status 0. Precondition: reaped().
  Error ending() const {
    if (waitFailure_ != 0) return errorWithErrno("wait", waitFailure_);
    std::string text = waitStatusText(status_);
    return text.empty() ? Error() : Error::WithText(text);
  }

 private:
  // True once the child is reaped, or waiting for it failed.
  bool reap(int flags) noexcept {
    int status = 0;
    pid_t got = retryOnInterrupt([&] { return ::waitpid(pid_, &status, flags); });
    if (got == 0) return false;
    if (got < 0)
      waitFailure_ = errno;
    else
      status_ = status;
    reaped_ = true;
    pidfd_.reset();
    return true;
  }

  // Through the pidfd where there is one, so that a child the system reaped
  // itself (SIGCHLD ignored) can never be confused with a later process.
  void signal(int sig) noexcept {
    if (pidfd_.isOpen())
      ::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0);
    else
      ::kill(pid_, sig);
  }

  pid_t pid_;
  Descriptor pidfd_;
  bool reaped_ = false;
  int status_ = 0;
  int waitFailure_ = 0;
};

// Writes to a pipe whose reader may be gone without SIGPIPE reaching the
// process: the signal is blocked in this thread for the moment of the write,
// and one the write raised is taken back before it is unblocked. A SIGPIPE
// pending before is left as it was.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t n) noexcept {
  sigset_t pipeOnly, previous, pending;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  ssize_t written = retryOnInterrupt([&] { return ::write(fd, data, n); });
  const int writeErrno = errno;
  if (written < 0 && writeErrno == EPIPE && !pendingBefore) {
    timespec now{0, 0};
    retryOnInterrupt([&] { return ::sigtimedwait(&pipeOnly, nullptr, &now); });
  }
  if (sigismember(&previous, SIGPIPE) != 1) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = writeErrno;
  return written;
}

// Makes a requested stop visible to poll: an eventfd that the stop callback,
// run by whichever thread requests the stop, makes readable.
class StopSignal {
 public:
  explicit StopSignal(const std::stop_token& token)
      : event_(token.stop_possible() ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1),
        token_(token) {
    if (event_.isOpen()) callback_.emplace(token, Notify{event_.get()});
  }
  int descriptor() const noexcept { return event_.get(); }
  bool requested() const noexcept { return token_.stop_requested(); }
  // A stop may come, and no eventfd could be made to show it to poll.
  bool unseen() const noexcept { return token_.stop_possible() && !event_.isOpen(); }

 private:
  struct Notify {
    int fd;
    void operator()() const noexcept {
      std::uint64_t one = 1;
      ssize_t ignored = ::write(fd, &one, sizeof one);
      (void)ignored;
    }
  };
  // Declared after the eventfd, so that the callback is unregistered (and
  // any run of it finished) before the eventfd closes.
  Descriptor event_;
  std::stop_token token_;
  std::optional<std::stop_callback<Notify>> callback_;
};

// The parent's ends of the child's pipes while they are read and written.
struct ParentEnds {
  Descriptor input;
  std::string_view unwritten;
  Descriptor out;
  Descriptor err;

  void closeAll() noexcept {
    input.reset();
    out.reset();
    err.reset();
  }
};

// Reads what the pipes already hold, without waiting for more: at most a
// pipe's capacity from each, so a child that keeps writing cannot hold the
// stop up.
void takeWhatIsThere(ParentEnds& ends, InputBuffer& out, InputBuffer& err) {
  for (auto [end, buffer] : {std::pair{&ends.out, &out}, std::pair{&ends.err, &err}}) {
    const int fd = end->get();
    for (std::size_t taken = 0; fd >= 0 && taken < capturePipeBytes;) {
      pollfd ready{fd, POLLIN, 0};
      if (retryOnInterrupt([&] { return ::poll(&ready, 1, 0); }) <= 0) break;
      std::span<char> space = buffer->prepareAppend(readChunk);
      ssize_t n = retryOnInterrupt([&] { return ::read(fd, space.data(), space.size()); });
      if (n <= 0) break;
      buffer->commitAppend(static_cast<std::size_t>(n));
      taken += static_cast<std::size_t>(n);
    }
  }
}

// The room the next read of one stream asks for. After a read that left
// room, the pipe was drained, and whatever room is left serves: asking for
// more would grow the storage for bytes that may never come.
class ReadRoom {
 public:
  std::size_t next() const noexcept { return filled_ ? wanted_ : 1; }
  void note(std::size_t got, std::size_t room) noexcept {
    filled_ = got == room;
    if (filled_ && wanted_ < readChunk) wanted_ *= 2;
  }

 private:
  std::size_t wanted_ = firstRead;
  bool filled_ = true;
};

// Reads both pipes until each reaches end-of-file, writing the input as the
// child takes it, and reaps the child when it ends; returns the first read or
// write failure. Ends early, with `stop` set, when the control asks to.
Error pump(ParentEnds& ends, Child& child, InputBuffer& out, InputBuffer& err,
           const LaunchControl& control, StopCause& stop) {
  StopSignal stopSignal(control.stopToken);
  struct Stream {
    Descriptor* fd;
    InputBuffer* buffer;
    ReadRoom room;
  };
  Stream streams[2] = {{&ends.out, &out, {}}, {&ends.err, &err, {}}};
  Error firstFailure;
  auto noteFailure = [&](const char* what, int errnum) {
    if (!firstFailure) firstFailure = errorWithErrno(what, errnum);
  };
  const bool watchesStop = control.stopToken.stop_possible() || control.deadline.has_value();
  while (true) {
    const bool draining = ends.out.isOpen() || ends.err.isOpen();
    if (!draining && child.reaped()) break;
    // Output written before a stop is kept, as far as it is already there.
    if (stopSignal.requested()) {
      stop = StopCause::canceled;
      takeWhatIsThere(ends, out, err);
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    int timeout = msUntil(control.deadline, now);
    if (timeout == 0) {
      stop = StopCause::timedOut;
      takeWhatIsThere(ends, out, err);
      break;
    }
    if (!draining && !child.hasEndDescriptor()) {
      // The end of the child is awaited, and no pidfd shows it: wait for it
      // outright when nothing else needs watching, else look now and then.
      if (!watchesStop && !ends.input.isOpen()) {
        child.awaitEnd(-1);
        continue;
      }
      if (child.awaitEnd(0)) continue;
      if (timeout < 0 || timeout > exitProbeMs) timeout = exitProbeMs;
    }
    // Without the eventfd a stop is seen only at the top of a turn.
    if (stopSignal.unseen() && (timeout < 0 || timeout > exitProbeMs)) timeout = exitProbeMs;

    enum { outSlot, errSlot, inputSlot, endSlot, stopSlot, slots };
    pollfd polls[slots];
    polls[outSlot] = {ends.out.get(), POLLIN, 0};
    polls[errSlot] = {ends.err.get(), POLLIN, 0};
    polls[inputSlot] = {ends.input.get(), POLLOUT, 0};
    polls[endSlot] = {child.endDescriptor(), POLLIN, 0};
    polls[stopSlot] = {stopSignal.descriptor(), POLLIN, 0};
    const int ready = ::poll(polls, slots, timeout);
    // Round again after a signal, so that the deadline is measured anew.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      // Without poll the pipes cannot be drained; closing them lets the
      // child see a broken pipe instead of blocking forever.
      noteFailure("poll", errno);
      ends.closeAll();
      child.awaitEnd(-1);
      break;
    }
    if (polls[stopSlot].revents != 0) continue;  // seen at the top
    if (polls[endSlot].revents != 0) child.awaitEnd(-1);
    if (polls[inputSlot].revents != 0) {
      ssize_t n =
          writeWithoutSigpipe(ends.input.get(), ends.unwritten.data(), ends.unwritten.size());
      if (n >= 0) {
        ends.unwritten.remove_prefix(static_cast<std::size_t>(n));
        if (ends.unwritten.empty()) ends.input.reset();
      } else if (errno != EAGAIN) {
        // A reader that has gone is the child's choice, not a failure.
        if (errno != EPIPE) noteFailure("write", errno);
        ends.input.reset();
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      std::span<char> space = streams[i].buffer->prepareAppend(streams[i].room.next());
      ssize_t n = retryOnInterrupt([&] { return ::read(polls[i].fd, space.data(), space.size()); });
      if (n > 0) {
        streams[i].room.note(static_cast<std::size_t>(n), space.size());
        streams[i].buffer->commitAppend(static_cast<std::size_t>(n));
        if (i == outSlot && control.onOutput && !control.onOutput(out)) {
          stop = StopCause::asked;
          return firstFailure;
        }
      } else {
        if (n < 0) noteFailure("read", errno);
        streams[i].fd->reset();
      }
    }
  }
  return firstFailure;
}
}  // namespace

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t leadingParents = 0;  // ".." that cannot be dropped in a relative path
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
      else if (!rooted)
        ++leadingParents;
      continue;
    }
    parts.push_back(part);
  }
  std::string cleaned = rooted ? "/" : "";
  auto add = [&](std::string_view part) {
    if (!cleaned.empty() && cleaned.back() != '/') cleaned += '/';
    cleaned.append(part);
  };
  for (std::size_t i = 0; i < leadingParents; ++i) add("..");
  for (std::string_view part : parts) add(part);
  return cleaned.empty() ? "." : cleaned;
}

LookupResult lookPath(std::string_view name, std::optional<std::string_view> searchPath) {
  if (searchPath && !searchPath->empty()) {
    std::string_view rest = *searchPath;
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view element = rest.substr(0, colon);
      std::string candidate = element.empty()
                                  ? std::string(name)
                                  : cleanPath(std::string(element) + "/" + std::string(name));
      struct stat info;
      if (::stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
          (info.st_mode & 0111) != 0)
        return {std::move(candidate), Error()};
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return {"", Error::WithText("exec: \"" + std::string(name) +
                              "\": executable file not found in $PATH")};
}

std::vector<std::string> dedupEnvironment(std::span<const std::string_view> entries) {
  std::vector<std::string> kept;
  kept.reserve(entries.size());
  std::unordered_set<std::string_view> names;
  for (std::string_view entry : entries) {
    if (entry.empty()) continue;
    std::size_t equals = entry.find('=');
    if (equals != std::string_view::npos && !names.insert(entry.substr(0, equals)).second) continue;
    kept.emplace_back(entry);
  }
  return kept;
}

std::string errnoText(int errnum) {
  // strerrordesc_np reads a constant table: safe from any thread, and null
  // for numbers the C library has no description of.
  const char* description = ::strerrordesc_np(errnum);
  if (description == nullptr || *description == '\0') return "errno " + std::to_string(errnum);
  std::string text(description);
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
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
  constexpr int count = static_cast<int>(std::size(names));
  if (signal > 0 && signal < count) return names[signal];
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

Error launch(const std::vector<std::string>& argv, InputBuffer& out, InputBuffer& err) {
  return launch(argv, out, err, LaunchControl{}).err;
}

LaunchOutcome launch(const std::vector<std::string>& argv, InputBuffer& out, InputBuffer& err,
                     const LaunchControl& control) {
  if (control.stopToken.stop_requested()) return {Error(), StopCause::canceled};
  const char* searchPath = std::getenv("PATH");
  LookupResult found = lookPath(
      argv.front(), searchPath ? std::optional<std::string_view>(searchPath) : std::nullopt);
  if (found.err) return {found.err};
  const std::string startFailure = "fork/exec " + found.path;
  if (holdsZeroByte(argv)) return {errorWithErrno(startFailure, EINVAL)};

  Descriptor childInput;
  ParentEnds ends;
  if (control.input != nullptr) {
    Pipe inputPipe;
    if (int e = makePipe(inputPipe)) return {errorWithErrno("pipe2", e)};
    // Only the parent's end is non-blocking: the flag belongs to one end.
    if (::fcntl(inputPipe.write.get(), F_SETFL, O_NONBLOCK) != 0)
      return {errorWithErrno("fcntl", errno)};
    ::fcntl(inputPipe.write.get(), F_SETPIPE_SZ, capturePipeBytes);
    childInput = std::move(inputPipe.read);
    ends.input = std::move(inputPipe.write);
    ends.unwritten = *control.input;
  } else {
    childInput.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!childInput.isOpen()) return {errorWithErrno("open /dev/null", errno)};
    if (int e = moveAboveStandard(childInput)) return {errorWithErrno("open /dev/null", e)};
  }
  Pipe outPipe, errPipe;
  if (int e = makePipe(outPipe)) return {errorWithErrno("pipe2", e)};
  if (int e = makePipe(errPipe)) return {errorWithErrno("pipe2", e)};
  // A larger pipe lets the child write in long runs between our reads,
  // which makes capturing large outputs several times faster. Best effort:
  // the system may refuse (per-user pipe limits), and the default works too.
  ::fcntl(outPipe.read.get(), F_SETPIPE_SZ, capturePipeBytes);

  FileActions actions;
  actions.dup2(childInput.get(), 0);
  actions.dup2(outPipe.write.get(), 1);
  actions.dup2(errPipe.write.get(), 2);
  actions.closeFrom(3);
  if (actions.status() != 0) return {errorWithErrno(startFailure, actions.status())};
  SpawnAttributes attributes;
  if (attributes.status() != 0) return {errorWithErrno(startFailure, attributes.status())};

  std::vector<std::string> childArgv(argv);
  std::vector<std::string> childEnv = currentEnvironment();
  std::vector<char*> argvPointers = pointerVector(childArgv);
  std::vector<char*> envPointers = pointerVector(childEnv);

  // posix_spawn starts the child without copying the caller's address space
  // and reports exec failures as its result, so it is safe in threaded callers.
  pid_t pid;
  int spawned = ::posix_spawn(&pid, found.path.c_str(), actions.get(), attributes.get(),
                              argvPointers.data(), envPointers.data());
  childInput.reset();
  outPipe.write.reset();
  errPipe.write.reset();
  if (spawned != 0) return {errorWithErrno(startFailure, spawned)};

  Child child(pid);
  ends.out = std::move(outPipe.read);
  ends.err = std::move(errPipe.read);
  LaunchOutcome outcome;
  try {
    Error streamFailure = pump(ends, child, out, err, control, outcome.stop);
    if (outcome.stop != StopCause::none) {
      // What was known when the stop came stands; how the stop ends the
      // child does not.
      Error before = child.reaped() ? child.ending() : Error();
      ends.closeAll();
      child.terminate();
      outcome.err = before ? before : streamFailure;
      return outcome;
    }
    outcome.err = child.ending();
    if (!outcome.err) outcome.err = streamFailure;
  } catch (...) {
    // Out of memory, or a consumer that threw: stop reading (the child
    // then sees a broken pipe) and end and reap it before passing it on.
    ends.closeAll();
    child.terminate();
    throw;
  }
  return outcome;
}

}  // namespace p4::detail
