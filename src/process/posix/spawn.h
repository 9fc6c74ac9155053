// SPDX-License-Identifier: MIT
// spawn.h: starting a child process with its standard descriptors given
// (internal).
#ifndef DEPOTDUMP_SPAWN_H
#define DEPOTDUMP_SPAWN_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "descriptor.h"
#include "environment_block.h"

namespace p4::detail {

// The descriptors the child gets as its standard input, output and error;
// each above 2 (see moveAboveStandard).
struct ChildStdio {
  int input;
  int output;
  int error;
};

struct [[nodiscard]] SpawnResult {
  pid_t pid = -1;
  int errnum = 0;  // the errno of the failure to start the child; 0 when started
};

// Starts the program at `path` with argument vector `argv`, environment
// `environment` and standard descriptors `stdio`, in the directory open at
// `directory` (-1: this process's). The child holds no other descriptor of
// this process, starts with no signal blocked and with SIGPIPE at its
// default action; signals this process ignores stay ignored. Failures to
// enter the directory or execute the program are reported here, not by the
// child; a relative `path` is taken from the directory. Thread-safe: the
// directory changes in the child alone.
SpawnResult spawnProcess(const std::string& path, const std::vector<std::string>& argv,
                         const EnvironmentBlock& environment, const ChildStdio& stdio,
                         int directory = -1);

}  // namespace p4::detail

#endif
