// SPDX-License-Identifier: MIT
// A sign-in or trust command run through P4::Run, its records copied.
#include "sign_in_run.h"

#include <span>
#include <utility>

#include "common/error_constant.h"

namespace p4::detail {

SignInRun runSignIn(const P4& client, const std::vector<std::string>& command,
                    const RunOptions& options) {
  RunResult run = client.Run(std::span<const std::string>(command), options);
  SignInRun done{{}, std::move(run.err), run.outcome};
  if (run.results) done.records.assign(run.results->begin(), run.results->end());
  return done;
}

Error signInRefusal(std::string_view text) {
  return ErrorMaker::withText(ErrorKind::settingRefused, text);
}

}  // namespace p4::detail
