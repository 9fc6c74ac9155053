// SPDX-License-Identifier: MIT
// Starting the child through posix_spawn.
#include "spawn.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "system/posix/features.h"

namespace p4::detail {
namespace {

std::vector<char*> pointerVector(std::vector<std::string>& items) {
  std::vector<char*> pointers;
  pointers.reserve(items.size() + 1);
  for (std::string& item : items) pointers.push_back(item.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The descriptors of this process from `lowest` up, as /dev/fd lists them
// (the listing's own left out); none where it cannot be read.
[[maybe_unused]] std::vector<int> openDescriptorsFrom(int lowest) {
  std::vector<int> found;
  DIR* listing = ::opendir("/dev/fd");
  if (listing == nullptr) return found;
  while (const dirent* entry = ::readdir(listing)) {
    const int fd = std::atoi(entry->d_name);
    if (fd >= lowest && fd != ::dirfd(listing)) found.push_back(fd);
  }
  ::closedir(listing);
  return found;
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

  // Enters the directory open at `fd` in the child.
  void enterDirectory(int fd) noexcept {
    if (status_ == 0) status_ = ::posix_spawn_file_actions_addfchdir_np(&actions_, fd);
  }
  void dup2(int from, int to) noexcept {
    if (status_ == 0) status_ = ::posix_spawn_file_actions_adddup2(&actions_, from, to);
  }
  // Closes every descriptor from `lowest` up in the child, including those
  // the calling program opened without close-on-exec. Where the system has
  // no such action, SpawnAttributes asks for the same with
  // POSIX_SPAWN_CLOEXEC_DEFAULT (macOS).
  void closeFrom(int lowest) {
#if DEPOTDUMP_HAS_CLOSEFROM_ACTION
    if (status_ == 0) status_ = ::posix_spawn_file_actions_addclosefrom_np(&actions_, lowest);
#elif defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    (void)lowest;
#else
    // Each descriptor open at this moment, as /dev/fd lists them.
    for (int fd : openDescriptorsFrom(lowest))
      if (status_ == 0) status_ = ::posix_spawn_file_actions_addclose(&actions_, fd);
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
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if !DEPOTDUMP_HAS_CLOSEFROM_ACTION && defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;  // every descriptor but 0..2 closed
#endif
    if (status_ == 0) status_ = ::posix_spawnattr_setflags(&attributes_, flags);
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

}  // namespace

SpawnResult spawnProcess(const std::string& path, const std::vector<std::string>& argv,
                         const EnvironmentBlock& environment, const ChildStdio& stdio,
                         int directory) {
  FileActions actions;
  // First, while every descriptor is still open.
  if (directory >= 0) actions.enterDirectory(directory);
  actions.dup2(stdio.input, 0);
  actions.dup2(stdio.output, 1);
  actions.dup2(stdio.error, 2);
  actions.closeFrom(3);
  if (actions.status() != 0) return {-1, actions.status()};
  SpawnAttributes attributes;
  if (attributes.status() != 0) return {-1, attributes.status()};

  std::vector<std::string> childArgv(argv);
  std::vector<char*> argvPointers = pointerVector(childArgv);

  // posix_spawn starts the child without copying the caller's address space
  // and reports exec failures as its result, so it is safe in threaded callers.
  SpawnResult result;
  result.errnum = ::posix_spawn(&result.pid, path.c_str(), actions.get(), attributes.get(),
                                argvPointers.data(), environment.pointers());
  if (result.errnum != 0) result.pid = -1;
  return result;
}

}  // namespace p4::detail
