// SPDX-License-Identifier: MIT
// Named pipes for overlapped I/O as the parent's ends of a child's streams.
#include "overlapped_pipe.h"

#include <string>

namespace p4::detail {
namespace {

// A name no other pipe has: the process, the thread, the clock and the
// address of the end, with FILE_FLAG_FIRST_PIPE_INSTANCE refusing one that
// is taken all the same, so that the pipe is never another's.
std::wstring pipeName(const void* end, unsigned attempt) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return L"\\\\.\\pipe\\depotdump-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetCurrentThreadId()) + L"-" +
         std::to_wstring(reinterpret_cast<std::uintptr_t>(end)) + L"-" +
         std::to_wstring(now.QuadPart) + L"-" + std::to_wstring(attempt);
}

}  // namespace

std::uint32_t OverlappedPipe::open(bool parentReads, std::uint32_t bytes, Handle& childEnd) {
  event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event_.isOpen()) return GetLastError();
  const DWORD access = (parentReads ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) |
                       FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  std::wstring name;
  for (unsigned attempt = 0; !pipe_.isOpen(); ++attempt) {
    name = pipeName(this, attempt);
    pipe_.reset(CreateNamedPipeW(
        name.c_str(), access,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        parentReads ? 0 : bytes, parentReads ? bytes : 0, 0, nullptr));
    if (!pipe_.isOpen() && (GetLastError() != ERROR_ACCESS_DENIED || attempt == 8))
      return GetLastError();
  }
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  childEnd.reset(CreateFileW(name.c_str(), parentReads ? GENERIC_WRITE : GENERIC_READ, 0,
                             &inherited, OPEN_EXISTING, 0, nullptr));
  if (!childEnd.isOpen()) return GetLastError();
  overlapped_.hEvent = event_.get();
  return 0;
}

void OverlappedPipe::close() noexcept {
  if (busy_) {
    CancelIoEx(pipe_.get(), &overlapped_);
    std::uint32_t ignored = 0;
    (void)finish(ignored, true);
  }
  pipe_.reset();
}

long OverlappedPipe::finish(std::uint32_t& error, bool wait) noexcept {
  DWORD n = 0;
  const BOOL done = GetOverlappedResult(pipe_.get(), &overlapped_, &n, wait ? TRUE : FALSE);
  if (!done && GetLastError() == ERROR_IO_INCOMPLETE) return -2;
  busy_ = false;
  if (!done) {
    error = GetLastError();
    return -1;
  }
  return static_cast<long>(n);
}

bool OverlappedPipe::startRead(InputBuffer& buffer, ReadRoom& room, std::uint32_t& error) {
  std::span<char> space = buffer.prepareAppend(room.next());
  room_ = space.size();
  const DWORD size = space.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(space.size());
  // ReadFile and WriteFile reset the event as they start.
  if (!ReadFile(pipe_.get(), space.data(), size, nullptr, &overlapped_) &&
      GetLastError() != ERROR_IO_PENDING) {
    error = GetLastError();
    return false;
  }
  busy_ = true;
  return true;
}

long OverlappedPipe::finishRead(InputBuffer& buffer, ReadRoom& room, std::uint32_t& error) {
  const long n = finish(error, true);
  if (n > 0) {
    room.note(static_cast<std::size_t>(n), room_);
    buffer.commitAppend(static_cast<std::size_t>(n));
  }
  return n;
}

void OverlappedPipe::takeWhatIsThere(InputBuffer& buffer, ReadRoom& room) noexcept {
  if (!pipe_.isOpen()) return;
  std::uint32_t error = 0;
  std::size_t taken = 0;
  if (busy_) {
    // A read that has not completed is cancelled; what it got before counts.
    if (finish(error, false) == -2) CancelIoEx(pipe_.get(), &overlapped_);
    if (busy_) (void)finish(error, true);
    // The bytes are the read's, whether it completed or was cancelled late.
    DWORD n = static_cast<DWORD>(overlapped_.InternalHigh);
    if (n > 0) {
      room.note(n, room_);
      buffer.commitAppend(n);
      taken += n;
    }
  }
  try {
    while (taken < kCapturePipeBytes) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0)
        return;
      if (!startRead(buffer, room, error)) return;
      const long n = finishRead(buffer, room, error);
      if (n <= 0) return;
      taken += static_cast<std::size_t>(n);
    }
  } catch (...) {
    // Out of memory for the buffer: what was taken stays.
  }
}

bool OverlappedPipe::startWrite(std::string_view bytes, std::uint32_t& error) {
  const DWORD size =
      bytes.size() > kCapturePipeBytes ? kCapturePipeBytes : static_cast<DWORD>(bytes.size());
  if (!WriteFile(pipe_.get(), bytes.data(), size, nullptr, &overlapped_) &&
      GetLastError() != ERROR_IO_PENDING) {
    error = GetLastError();
    return false;
  }
  busy_ = true;
  return true;
}

long OverlappedPipe::finishWrite(std::uint32_t& error) { return finish(error, true); }

}  // namespace p4::detail
