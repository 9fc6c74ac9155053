// SPDX-License-Identifier: MIT
// windows_api.h: <windows.h> as the process layer's Windows implementation
// includes it, and Handle, an owned handle (internal).
#ifndef DEPOTDUMP_WINDOWS_API_H
#define DEPOTDUMP_WINDOWS_API_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace p4::detail {

// Owns one handle; nullptr is "closed" (INVALID_HANDLE_VALUE is taken as
// nullptr, as the calls that make handles use both for a failure).
class Handle {
 public:
  Handle() noexcept = default;
  explicit Handle(HANDLE h) noexcept : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const noexcept { return h_; }
  bool isOpen() const noexcept { return h_ != nullptr; }
  HANDLE release() noexcept {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) noexcept {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace p4::detail

#endif
