// SPDX-License-Identifier: MIT
// Runs a built program of the project (an example, the tool) the same way on
// POSIX and on Windows, for tests that need its output and exit status but
// nothing of how processes start on either.
#ifndef DEPOTDUMP_TESTS_SUPPORT_RUN_PROGRAM_H
#define DEPOTDUMP_TESTS_SUPPORT_RUN_PROGRAM_H

#include <optional>
#include <string>
#include <vector>

namespace standin {

struct ProgramRun {
  // Everything it wrote to standard output.
  std::string out;
  // Its exit status; std::nullopt when it could not start or did not exit
  // (a signal ended it).
  std::optional<int> exitStatus;
};

// Runs `program` with `args` (after the program name), standard input on the
// null device, standard output captured and standard error the caller's, in
// `workingDirectory` (or the caller's, when empty), and waits for its end.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workingDirectory = "");

}  // namespace standin

#endif
