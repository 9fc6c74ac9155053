// SPDX-License-Identifier: MIT
// The working directory of a child: opening it, checking it may be entered,
// and the PWD the child gets.
#include "working_directory.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "status_text.h"

namespace p4::detail {
namespace {

// 0 when the directory open at `fd` may be entered, else the reason it may
// not; 0 too when the system cannot tell, leaving the answer to the child.
int searchDenied(int fd) noexcept {
  if (::faccessat(fd, "", X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return 0;
  return errno == EINVAL || errno == ENOSYS ? 0 : errno;
}

// An absolute name of the directory open at `fd`, `path` being relative:
// what the system resolved it to, else `path` from the current directory.
std::string absoluteName(int fd, const std::string& path) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string resolved(PATH_MAX, '\0');
  ssize_t n = ::readlink(link.c_str(), resolved.data(), resolved.size());
  if (n > 0 && static_cast<std::size_t>(n) < resolved.size() && resolved[0] == '/') {
    resolved.resize(static_cast<std::size_t>(n));
    return resolved;
  }
  std::string cwd(PATH_MAX, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr) return path;
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return cwd + "/" + path;
}

}  // namespace

WorkingDirectory openWorkingDirectory(const std::string& path) {
  WorkingDirectory dir;
  dir.path = path;
  dir.fd.reset(
      retryOnInterrupt([&] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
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
