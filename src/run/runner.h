// SPDX-License-Identifier: MIT
// runner.h: internals of P4::Run, visible to tests.
#ifndef DEPOTDUMP_RUNNER_H
#define DEPOTDUMP_RUNNER_H

#include <depotdump/p4.h>

#include <string>
#include <vector>

namespace p4::detail {

// The global options for the settings: "-G", then "-p" PORT, "-u" USER,
// "-c" CLIENT, "-H" HOST, "-C" CHARSET, "-zprog=PROGRAM" and
// "-zversion=PROGRAMVERSION" for each setting that is not empty, each value
// one element (or joined to its option).
std::vector<std::string> getOptions(const Settings& settings);

// An error naming the first setting that holds a zero byte, or the first
// malformed environment change; none when the settings may be used.
Error settingsError(const Settings& settings);

// Decodes records from `stdoutBuf` until it ends or fails, in one pass over
// the whole output: the records Run returns for that output, decoded the
// plain way, against which the piecewise decoding is checked. The returned
// error is `launchErr` when set, else the first decode error other than
// EndOfStream (a top-level value that is not a Dict is ErrParse).
RunResult decodeRecords(InputBuffer& stdoutBuf, Error launchErr);

}  // namespace p4::detail

#endif
