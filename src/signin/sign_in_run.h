// SPDX-License-Identifier: MIT
// sign_in_run.h: one run of a sign-in or trust command, its records copied
// out of the run's storage (internal).
#ifndef DEPOTDUMP_SIGN_IN_RUN_H
#define DEPOTDUMP_SIGN_IN_RUN_H

#include <depotdump/client.h>
#include <depotdump/error.h>
#include <depotdump/outcome.h>
#include <depotdump/value.h>

#include <string>
#include <string_view>
#include <vector>

namespace p4::detail {

struct SignInRun {
  // Copies of the run's records, in stream order: a record of Run lives in
  // a shared chunk, which the few records of these commands would keep
  // alive. None when `p4` wrote on standard error.
  Results records;
  Error err;
  Outcome outcome;
};

// Runs the command through `client`, with `options`.
SignInRun runSignIn(const P4& client, const std::vector<std::string>& command,
                    const RunOptions& options);

// An error of kind settingRefused with `text`, for a helper's own refusals.
Error signInRefusal(std::string_view text);

}  // namespace p4::detail

#endif
