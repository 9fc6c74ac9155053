// SPDX-License-Identifier: MIT
// working_directory.h: the directory a child is to start in, opened and
// checked before the child is started (internal).
#ifndef DEPOTDUMP_WORKING_DIRECTORY_H
#define DEPOTDUMP_WORKING_DIRECTORY_H

#include <depotdump/error.h>

#include <string>

#include "descriptor.h"

namespace p4::detail {

// The working directory a child is to enter, held open from its check until
// the child has entered it, so that the child enters the directory checked
// whatever happens to its path meanwhile.
struct WorkingDirectory {
  Descriptor fd;
  std::string path;  // as given
  std::string pwd;   // the child's PWD: `path` when absolute, else resolved
  Error err;         // "chdir PATH: REASON" when it cannot be entered
};

// Opens the directory at `path` (relative: from this process's working
// directory) and checks that it may be entered.
WorkingDirectory openWorkingDirectory(const std::string& path);

// After a failed spawn in `dir`: the directory's error when it can no
// longer be entered (what the child tripped on), else none.
Error enteringFailure(const WorkingDirectory& dir);

}  // namespace p4::detail

#endif
