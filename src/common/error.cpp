// SPDX-License-Identifier: MIT
// Error values: "no error", every sentinel error of the library, and
// counted texts.
#include <depotdump/error.h>
#include <depotdump/marshal.h>
#include <depotdump/run.h>

#include <atomic>
#include <cstring>
#include <new>

#include "error_constant.h"

namespace p4 {

namespace {
constinit const detail::ErrorRep eofRep = detail::ErrorConstant::rep("EOF");
constinit const detail::ErrorRep unexpectedEofRep = detail::ErrorConstant::rep("unexpected EOF");
constinit const detail::ErrorRep parseRep = detail::ErrorConstant::rep("invalid data");
constinit const detail::ErrorRep unknownCodeRep = detail::ErrorConstant::rep("unknown code");
constinit const detail::ErrorRep marshalRep =
    detail::ErrorConstant::rep("value cannot be marshalled");
constinit const detail::ErrorRep canceledRep = detail::ErrorConstant::rep("canceled");
constinit const detail::ErrorRep timeoutRep = detail::ErrorConstant::rep("timed out");

bool isConstant(const detail::ErrorRep* rep) noexcept {
  return rep->refs.load(std::memory_order_relaxed) == -1;
}
}  // namespace

constinit const Error EndOfStream = detail::ErrorConstant::of(eofRep);
constinit const Error UnexpectedEnd = detail::ErrorConstant::of(unexpectedEofRep);
constinit const Error ErrParse = detail::ErrorConstant::of(parseRep);
constinit const Error ErrUnknownCode = detail::ErrorConstant::of(unknownCodeRep);
constinit const Error ErrMarshal = detail::ErrorConstant::of(marshalRep);
constinit const Error ErrCanceled = detail::ErrorConstant::of(canceledRep);
constinit const Error ErrTimeout = detail::ErrorConstant::of(timeoutRep);

void Error::retain() const noexcept {
  if (!isConstant(rep_)) rep_->refs.fetch_add(1, std::memory_order_relaxed);
}

void Error::release() noexcept {
  if (isConstant(rep_)) return;
  if (rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    rep_->~ErrorRep();
    ::operator delete(const_cast<detail::ErrorRep*>(rep_));
  }
}

Error Error::WithText(std::string_view text) {
  // One allocation holds the counted header and the text after it.
  void* memory = ::operator new(sizeof(detail::ErrorRep) + text.size());
  char* copy = static_cast<char*>(memory) + sizeof(detail::ErrorRep);
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  return Error(new (memory) detail::ErrorRep{1, text.size(), copy});
}

std::string_view Error::text() const noexcept {
  if (rep_ == nullptr) return {};
  return {rep_->text, rep_->length};
}

}  // namespace p4
