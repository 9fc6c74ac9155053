// SPDX-License-Identifier: MIT
// Error values: "no error", constant errors (each layer defines its sentinel
// errors in its own folder, with ErrorMaker), and counted texts.
#include <depotdump/error.h>

#include <atomic>
#include <cstring>
#include <new>

#include "error_constant.h"

namespace p4 {

namespace {
using detail::ErrorMaker;

// Needs a non-null rep. Relaxed order is enough: a constant's -1 is never changed, and a counted
// rep starts at 1.
bool isConstant(const detail::ErrorRep* rep) noexcept {
  return rep->refs.load(std::memory_order_relaxed) == -1;
}
}  // namespace

void Error::retain() const noexcept {
  // The caller already holds a reference, so the count cannot drop to zero meanwhile and the
  // increment needs no ordering.
  if (!isConstant(rep_)) rep_->refs.fetch_add(1, std::memory_order_relaxed);
}

void Error::release() noexcept {
  if (isConstant(rep_)) return;
  // fetch_sub returns the count before the decrement: with two holders the first release sees 2,
  // the second sees 1 and frees. acq_rel makes the other threads' uses happen before the
  // destruction.
  if (rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // Mirrors withText, which builds the rep by placement new in raw memory; freeing that block
    // frees the text too.
    rep_->~ErrorRep();
    ::operator delete(const_cast<detail::ErrorRep*>(rep_));
  }
}

Error detail::ErrorMaker::withText(ErrorKind kind, std::string_view text) {
  // One allocation holds the counted header and the text after it.
  void* memory = ::operator new(sizeof(ErrorRep) + text.size());
  char* copy = static_cast<char*>(memory) + sizeof(ErrorRep);
  // An empty view may have a null data pointer, which memcpy must not get even for zero bytes.
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  // The count of 1 stands for the returned Error. No terminator follows the text, so readers must
  // use the length.
  return Error(new (memory) ErrorRep{1, text.size(), copy, kind});
}

Error Error::WithText(std::string_view text) {
  return ErrorMaker::withText(ErrorKind::other, text);
}

// For a counted error, the view ends when the last Error sharing the rep is released.
std::string_view Error::text() const noexcept {
  if (rep_ == nullptr) return {};
  return {rep_->text, rep_->length};
}

}  // namespace p4
