#include "launch.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <unordered_set>

extern char** environ;

namespace p4::detail {
namespace {

// Each read asks for at least this much room, so a pipe is drained in a few
// large reads straight into the buffer's storage.
constexpr std::size_t readChunk = 256 * 1024;
// The capacity asked for the standard-output pipe.
constexpr int capturePipeBytes = 1 << 20;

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

// Reads both pipes until each reaches end-of-file, whatever order and amounts
// the child writes in. Returns the first read failure, or none.
Error drain(Descriptor& outRead, InputBuffer& out, Descriptor& errRead, InputBuffer& err) {
  struct Stream {
    Descriptor* fd;
    InputBuffer* buffer;
  };
  Stream streams[2] = {{&outRead, &out}, {&errRead, &err}};
  Error firstFailure;
  while (outRead.isOpen() || errRead.isOpen()) {
    pollfd polls[2];
    for (int i = 0; i < 2; ++i)
      polls[i] = {streams[i].fd->isOpen() ? streams[i].fd->get() : -1, POLLIN, 0};
    if (retryOnInterrupt([&] { return ::poll(polls, 2, -1); }) < 0) {
      // Without poll the pipes cannot be drained; closing them lets the
      // child see a broken pipe instead of blocking forever.
      if (!firstFailure) firstFailure = errorWithErrno("poll", errno);
      outRead.reset();
      errRead.reset();
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      std::span<char> space = streams[i].buffer->prepareAppend(readChunk);
      ssize_t n = retryOnInterrupt([&] { return ::read(polls[i].fd, space.data(), space.size()); });
      if (n > 0) {
        streams[i].buffer->commitAppend(static_cast<std::size_t>(n));
      } else {
        if (n < 0 && !firstFailure) firstFailure = errorWithErrno("read", errno);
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
  const char* searchPath = std::getenv("PATH");
  LookupResult found = lookPath(
      argv.front(), searchPath ? std::optional<std::string_view>(searchPath) : std::nullopt);
  if (found.err) return found.err;
  const std::string startFailure = "fork/exec " + found.path;
  if (holdsZeroByte(argv)) return errorWithErrno(startFailure, EINVAL);

  Descriptor nullInput(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!nullInput.isOpen()) return errorWithErrno("open /dev/null", errno);
  if (int e = moveAboveStandard(nullInput)) return errorWithErrno("open /dev/null", e);
  Pipe outPipe, errPipe;
  if (int e = makePipe(outPipe)) return errorWithErrno("pipe2", e);
  if (int e = makePipe(errPipe)) return errorWithErrno("pipe2", e);
  // A larger pipe lets the child write in long runs between our reads,
  // which makes capturing large outputs several times faster. Best effort:
  // the system may refuse (per-user pipe limits), and the default works too.
  ::fcntl(outPipe.read.get(), F_SETPIPE_SZ, capturePipeBytes);

  FileActions actions;
  actions.dup2(nullInput.get(), 0);
  actions.dup2(outPipe.write.get(), 1);
  actions.dup2(errPipe.write.get(), 2);
  actions.closeFrom(3);
  if (actions.status() != 0) return errorWithErrno(startFailure, actions.status());

  std::vector<std::string> childArgv(argv);
  std::vector<std::string> childEnv = currentEnvironment();
  std::vector<char*> argvPointers = pointerVector(childArgv);
  std::vector<char*> envPointers = pointerVector(childEnv);

  // posix_spawn starts the child without copying the caller's address space
  // and reports exec failures as its result, so it is safe in threaded callers.
  pid_t pid;
  int spawned = ::posix_spawn(&pid, found.path.c_str(), actions.get(), nullptr, argvPointers.data(),
                              envPointers.data());
  nullInput.reset();
  outPipe.write.reset();
  errPipe.write.reset();
  if (spawned != 0) return errorWithErrno(startFailure, spawned);

  Error readFailure;
  try {
    readFailure = drain(outPipe.read, out, errPipe.read, err);
  } catch (...) {
    // Out of memory while capturing: stop reading (the child then sees a
    // broken pipe) and reap it before passing the failure on.
    outPipe.read.reset();
    errPipe.read.reset();
    int ignored;
    retryOnInterrupt([&] { return ::waitpid(pid, &ignored, 0); });
    throw;
  }

  int status = 0;
  if (retryOnInterrupt([&] { return ::waitpid(pid, &status, 0); }) < 0)
    return errorWithErrno("wait", errno);
  std::string ending = waitStatusText(status);
  if (!ending.empty()) return Error::WithText(ending);
  return readFailure;
}

}  // namespace p4::detail
