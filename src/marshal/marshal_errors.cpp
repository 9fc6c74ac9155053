// SPDX-License-Identifier: MIT
// The sentinel errors of the marshal stream: those of decoding and the one of
// encoding.
#include <depotdump/error.h>
#include <depotdump/marshal.h>

#include "common/error_constant.h"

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
}  // namespace

constinit const Error EndOfStream = ErrorMaker::of(eofRep);
constinit const Error UnexpectedEnd = ErrorMaker::of(unexpectedEofRep);
constinit const Error ErrParse = ErrorMaker::of(parseRep);
constinit const Error ErrUnknownCode = ErrorMaker::of(unknownCodeRep);
constinit const Error ErrMarshal = ErrorMaker::of(marshalRep);

}  // namespace p4
