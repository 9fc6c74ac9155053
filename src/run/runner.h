// SPDX-License-Identifier: MIT
// runner.h: internals of P4::Run, visible to tests.
#ifndef DEPOTDUMP_RUNNER_H
#define DEPOTDUMP_RUNNER_H

#include <depotdump/client.h>
#include <depotdump/error.h>
#include <depotdump/settings.h>

#include <string>
#include <vector>

namespace p4::detail {

// The global options for the settings: "-G", then "-p" PORT, "-u" USER,
// "-c" CLIENT, "-H" HOST, "-C" CHARSET, "-zprog=PROGRAM" and
// "-zversion=PROGRAMVERSION" for each setting that is not empty, each value
// one element (or joined to its option); then "-r" RETRIES when set, and
// "-v" NAME=VALUE for each configurable in order.
std::vector<std::string> getOptions(const Settings& settings);

// An error naming the first setting that holds a zero byte, a negative
// retry count, the first configurable that cannot be passed, or the first
// malformed environment change; none when the settings may be used.
Error settingsError(const Settings& settings);

// An error naming the first file argument that cannot be passed on a line of
// its own (a line feed or a zero byte in it), or saying that file arguments
// and input are both given; none when the options may be used.
Error optionsError(const RunOptions& options);

// What refuses a run before anything starts: settingsError, else
// optionsError.
Error refusal(const Settings& settings, const RunOptions& options);

}  // namespace p4::detail

#endif
