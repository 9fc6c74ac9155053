// SPDX-License-Identifier: MIT
// job_process.h: a child started in a job object of its own, until it has
// ended (internal).
#ifndef DEPOTDUMP_JOB_PROCESS_H
#define DEPOTDUMP_JOB_PROCESS_H

#include <depotdump/error.h>

#include <cstdint>
#include <optional>
#include <string>

#include "windows_api.h"

namespace p4::detail {

// The exit code a stop ends the job's processes with.
inline constexpr std::uint32_t kStopExitCode = 1;

// The handles the child gets as its standard input, output and error; each
// inheritable, and the only handles it inherits.
struct ChildHandles {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

// A started child in a job that ends with it: the job is made to kill every
// process in it when its handle closes, so that what the child started
// cannot outlive the run holding its pipes.
class JobProcess {
 public:
  JobProcess() noexcept = default;
  JobProcess(const JobProcess&) = delete;
  JobProcess& operator=(const JobProcess&) = delete;
  ~JobProcess() {
    if (started() && !ended_) terminate();
  }

  // Starts `program` with the command line `commandLine`, the environment
  // block `environment` and the working directory `directory` (empty: this
  // process's), created suspended, put in the job, then resumed. 0, or the
  // error code of the failure (nothing is left running then).
  std::uint32_t start(const std::wstring& program, std::wstring commandLine,
                      const std::wstring& environment, const std::wstring& directory,
                      const ChildHandles& handles);

  bool started() const noexcept { return process_.isOpen(); }
  bool ended() const noexcept { return ended_; }
  // Signalled when the child ends.
  HANDLE endHandle() const noexcept { return ended_ ? nullptr : process_.get(); }

  // Waits up to timeoutMs (INFINITE: without limit) for the child's end and
  // notes its exit code; false when it still runs.
  bool awaitEnd(DWORD timeoutMs) noexcept;
  // Ends every process of the job with kStopExitCode and waits for the
  // child's end.
  void terminate() noexcept;

  // "exit status N" (see exitCodeText) for a code other than 0, kind
  // exitStatus; none for 0. Precondition: ended().
  Error exitError() const;
  // The 32-bit exit code once ended, its bits kept in an int (0xC0000005
  // reads -1073741819).
  std::optional<int> exitCode() const noexcept;
  // Windows has no signals: always none.
  std::optional<int> endingSignal() const noexcept { return std::nullopt; }

 private:
  Handle job_;
  Handle process_;
  bool ended_ = false;
  std::uint32_t code_ = 0;
};

}  // namespace p4::detail

#endif
