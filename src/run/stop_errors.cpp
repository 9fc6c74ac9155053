// SPDX-License-Identifier: MIT
// The sentinel errors of a run stopped through its options: by the stop
// token, or by the time limit.
#include <depotdump/client.h>
#include <depotdump/error.h>

#include "common/error_constant.h"

namespace p4 {

namespace {
using detail::ErrorMaker;

constinit const detail::ErrorRep canceledRep = ErrorMaker::rep(ErrorKind::canceled, "canceled");
constinit const detail::ErrorRep timeoutRep = ErrorMaker::rep(ErrorKind::timedOut, "timed out");
}  // namespace

constinit const Error ErrCanceled = ErrorMaker::of(canceledRep);
constinit const Error ErrTimeout = ErrorMaker::of(timeoutRep);

}  // namespace p4
