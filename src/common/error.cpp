// SPDX-License-Identifier: MIT
// Error values: "no error", every sentinel error of the library, and
// counted texts.
#include <depotdump/error.h>
#include <depotdump/login.h>
#include <depotdump/marshal.h>
#include <depotdump/run.h>

#include <atomic>
#include <cstring>
#include <new>

#include "error_constant.h"

namespace p4 {

namespace {
using detail::ErrorMaker;

constinit const detail::ErrorRep eofRep = ErrorMaker::rep(ErrorKind::decode, "EOF");
constinit const detail::ErrorRep unexpectedEofRep =
    ErrorMaker::rep(ErrorKind::decode, "unexpected EOF");
constinit const detail::ErrorRep parseRep = ErrorMaker::rep(ErrorKind::decode, "invalid data");
constinit const detail::ErrorRep unknownCodeRep =
    ErrorMaker::rep(ErrorKind::decode, "unknown code");
constinit const detail::ErrorRep marshalRep =
    ErrorMaker::rep(ErrorKind::encode, "value cannot be marshalled");
constinit const detail::ErrorRep canceledRep = ErrorMaker::rep(ErrorKind::canceled, "canceled");
constinit const detail::ErrorRep timeoutRep = ErrorMaker::rep(ErrorKind::timedOut, "timed out");
constinit const detail::ErrorRep noFormRep =
    ErrorMaker::rep(ErrorKind::noForm, "no form in the output");
constinit const detail::ErrorRep noTicketRep =
    ErrorMaker::rep(ErrorKind::noTicket, "no ticket in the output");

bool isConstant(const detail::ErrorRep* rep) noexcept {
  return rep->refs.load(std::memory_order_relaxed) == -1;
}
}  // namespace

constinit const Error EndOfStream = ErrorMaker::of(eofRep);
constinit const Error UnexpectedEnd = ErrorMaker::of(unexpectedEofRep);
constinit const Error ErrParse = ErrorMaker::of(parseRep);
constinit const Error ErrUnknownCode = ErrorMaker::of(unknownCodeRep);
constinit const Error ErrMarshal = ErrorMaker::of(marshalRep);
constinit const Error ErrCanceled = ErrorMaker::of(canceledRep);
constinit const Error ErrTimeout = ErrorMaker::of(timeoutRep);
constinit const Error ErrNoForm = ErrorMaker::of(noFormRep);
constinit const Error ErrNoTicket = ErrorMaker::of(noTicketRep);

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

Error detail::ErrorMaker::withText(ErrorKind kind, std::string_view text) {
  // One allocation holds the counted header and the text after it.
  void* memory = ::operator new(sizeof(ErrorRep) + text.size());
  char* copy = static_cast<char*>(memory) + sizeof(ErrorRep);
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  return Error(new (memory) ErrorRep{1, text.size(), copy, kind});
}

Error Error::WithText(std::string_view text) {
  return ErrorMaker::withText(ErrorKind::other, text);
}

std::string_view Error::text() const noexcept {
  if (rep_ == nullptr) return {};
  return {rep_->text, rep_->length};
}

}  // namespace p4
