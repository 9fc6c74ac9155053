// SPDX-License-Identifier: MIT
// The records of a whole output decoded in one plain pass: what Run and
// Stream must give for that output, however it arrives.
#ifndef DEPOTDUMP_TESTS_SUPPORT_DECODE_RECORDS_H
#define DEPOTDUMP_TESTS_SUPPORT_DECODE_RECORDS_H

#include <depotdump/p4.h>

#include <optional>
#include <utility>

#include "run/record_stream.h"

namespace reference {

// Decodes records from `stdoutBuf` until it ends or fails. The returned
// error is `launchErr` when set, else the first decode error other than
// EndOfStream (a top-level value that is not a Dict is ErrParse).
inline p4::RunResult decodeRecords(p4::InputBuffer& stdoutBuf, p4::Error launchErr) {
  p4::RunResult result{p4::Results{}, std::move(launchErr)};
  while (true) {
    p4::UnmarshalResult next = p4::Unmarshal(stdoutBuf);
    if (std::optional<p4::Error> end = p4::detail::recordsEnd(next)) {
      if (!result.err) result.err = std::move(*end);
      return result;
    }
    result.results->push_back(std::move(next.ret.asDict()));
  }
}

}  // namespace reference

#endif  // DEPOTDUMP_TESTS_SUPPORT_DECODE_RECORDS_H
