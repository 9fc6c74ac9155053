// SPDX-License-Identifier: MIT
// Starting a child in a job object with only its three standard handles
// inherited, waiting for it and ending it.
#include "job_process.h"

#include <memory>
#include <vector>

#include "common/error_constant.h"
#include "system_error.h"

namespace p4::detail {
namespace {

// The attribute list that names the only handles the child inherits, so
// that handles other threads make inheritable meanwhile never reach it.
class InheritedHandles {
 public:
  explicit InheritedHandles(const ChildHandles& handles) noexcept
      : handles_{handles.input, handles.output, handles.error} {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error_ = GetLastError();
      return;
    }
    list_ = list;
    // A handle named twice is refused; the standard input may be the same
    // as none of the others, but output and error are always two pipes.
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                   sizeof handles_, nullptr, nullptr))
      error_ = GetLastError();
  }
  ~InheritedHandles() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  std::uint32_t error() const noexcept { return error_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const noexcept { return list_; }

 private:
  HANDLE handles_[3];
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  std::uint32_t error_ = 0;
};

Handle killingJob() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.isOpen()) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits))
    job.reset();
  return job;
}

}  // namespace

std::uint32_t JobProcess::start(const std::wstring& program, std::wstring commandLine,
                                const std::wstring& environment, const std::wstring& directory,
                                const ChildHandles& handles) {
  job_ = killingJob();
  if (!job_.isOpen()) return GetLastError();
  InheritedHandles inherited(handles);
  if (inherited.error() != 0) return inherited.error();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input;
  startup.StartupInfo.hStdOutput = handles.output;
  startup.StartupInfo.hStdError = handles.error;
  startup.lpAttributeList = inherited.get();
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                      const_cast<wchar_t*>(environment.c_str()),
                      directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &info))
    return GetLastError();
  Handle thread(info.hThread);
  Handle process(info.hProcess);
  // Put in the job before it runs a single instruction, so that nothing
  // it starts is outside the job.
  if (!AssignProcessToJobObject(job_.get(), process.get())) {
    const std::uint32_t error = GetLastError();
    TerminateProcess(process.get(), kStopExitCode);
    WaitForSingleObject(process.get(), INFINITE);
    return error;
  }
  process_ = std::move(process);
  ResumeThread(thread.get());
  return 0;
}

bool JobProcess::awaitEnd(DWORD timeoutMs) noexcept {
  if (ended_) return true;
  if (WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(process_.get(), &code);
  code_ = code;
  ended_ = true;
  return true;
}

void JobProcess::terminate() noexcept {
  TerminateJobObject(job_.get(), kStopExitCode);
  awaitEnd(INFINITE);
}

Error JobProcess::exitError() const {
  std::string text = exitCodeText(code_);
  return text.empty() ? Error() : ErrorMaker::withText(ErrorKind::exitStatus, text);
}

std::optional<int> JobProcess::exitCode() const noexcept {
  if (!ended_) return std::nullopt;
  return static_cast<int>(code_);
}

}  // namespace p4::detail
