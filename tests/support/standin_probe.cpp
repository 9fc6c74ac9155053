// SPDX-License-Identifier: MIT
// The compiled front of a stand-in `p4`: records what the process received
// (argument vector, environment, open descriptors, working directory, and the
// command line and environment the system shows other processes in /proc)
// into the directory it was installed in, then runs the stand-in's shell
// script with the same arguments.
// Kept to plain POSIX calls so that it opens nothing before listing its
// descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string ownDirectory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string exe(path, static_cast<std::size_t>(n));
  std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

std::vector<int> openDescriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  int own = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  return fds;
}

// Written under a temporary name and renamed, so a reader never sees half.
void writeRecord(const std::string& dir, const char* name, const std::string& bytes) {
  std::string final = dir + "/" + name;
  std::string temporary = final + "." + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  rename(temporary.c_str(), final.c_str());
}

// The whole of a /proc file, which reports no size of its own.
std::string procFile(const char* path) {
  std::string bytes;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
    bytes.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

std::string workingDirectory() {
  char path[4096];
  return getcwd(path, sizeof path) != nullptr ? path : "";
}

std::string nulTerminated(char* const* items) {
  std::string out;
  for (; *items != nullptr; ++items) {
    out += *items;
    out += '\0';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> fds = openDescriptors();
  std::string dir = ownDirectory();

  std::string fdText;
  for (int fd : fds) fdText += std::to_string(fd) + '\0';
  writeRecord(dir, "fds.rec", fdText);
  writeRecord(dir, "env.rec", nulTerminated(environ));
  writeRecord(dir, "cwd.rec", workingDirectory());
  writeRecord(dir, "cmdline.rec", procFile("/proc/self/cmdline"));
  writeRecord(dir, "environ.rec", procFile("/proc/self/environ"));
  writeRecord(dir, "argv.rec", nulTerminated(argv));

  std::string script = dir + "/script.sh";
  std::vector<char*> shellArgv;
  shellArgv.push_back(const_cast<char*>("sh"));
  shellArgv.push_back(script.data());
  for (int i = 1; i < argc; ++i) shellArgv.push_back(argv[i]);
  shellArgv.push_back(nullptr);
  execv("/bin/sh", shellArgv.data());
  std::perror("stand-in: exec /bin/sh");
  return 127;
}
