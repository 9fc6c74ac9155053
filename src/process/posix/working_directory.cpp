// SPDX-License-Identifier: MIT
// The working directory of a child: opening it, checking it may be entered,
// and the PWD the child gets.
#include "working_directory.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "status_text.h"
#include "system/posix/features.h"

namespace p4::detail {
namespace {

// 0 when the directory open at `fd` may be entered, else the reason it may
// not; 0 too when the system cannot tell, leaving the answer to the child.
int searchDenied(int fd) noexcept {
#if DEPOTDUMP_HAS_PATH_DESCRIPTORS
  if (::faccessat(fd, "", X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return 0;
  return errno == EINVAL || errno == ENOSYS ? 0 : errno;
#else
  (void)fd;
  return 0;
#endif
}

// An absolute name of the directory open at `fd`, `path` being relative:
// what the system resolved it to, else `path` from the current directory.
std::string absoluteName(int fd, const std::string& path) {
#if DEPOTDUMP_HAS_PATH_DESCRIPTORS
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string resolved(PATH_MAX, '\0');
  ssize_t n = ::readlink(link.c_str(), resolved.data(), resolved.size());
  if (n > 0 && static_cast<std::size_t>(n) < resolved.size() && resolved[0] == '/') {
    resolved.resize(static_cast<std::size_t>(n));
    return resolved;
  }
#else
  // What the path names now; the directory is held open, so unless it was
  // moved meanwhile this is its name.
  (void)fd;
  if (char* resolved = ::realpath(path.c_str(), nullptr)) {
    std::string name(resolved);
    std::free(resolved);
    return name;
  }
#endif
  std::string cwd(PATH_MAX, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return path;
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return cwd + "/" + path;
}

// A directory opened only to be entered: O_PATH needs no read permission;
// without it the directory must be readable.
#if DEPOTDUMP_HAS_PATH_DESCRIPTORS
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

}  // namespace

WorkingDirectory openWorkingDirectory(const std::string& path) {
  WorkingDirectory dir;
  dir.path = path;
  dir.fd.reset(retryOnInterrupt([&] { return ::open(path.c_str(), kDirectoryFlags); }));
  const int denied = dir.fd.isOpen() ? searchDenied(dir.fd.get()) : errno;
  if (denied != 0) {
    dir.err = errorWithErrno(ErrorKind::notStarted, "chdir " + path, denied);
    return dir;
  }
  dir.pwd = path.front() == '/' ? path : absoluteName(dir.fd.get(), path);
  return dir;
}

Error enteringFailure(const WorkingDirectory& dir) {
  int denied = dir.fd.isOpen() ? searchDenied(dir.fd.get()) : 0;
  return denied != 0 ? errorWithErrno(ErrorKind::notStarted, "chdir " + dir.path, denied) : Error();
}

}  // namespace p4::detail
