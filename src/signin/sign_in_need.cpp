// SPDX-License-Identifier: MIT
// SignInNeedOf: whether a run failed for want of a login or of a trusted
// fingerprint, read from the texts `p4` gives for those failures.
#include <depotdump/error.h>
#include <depotdump/login.h>
#include <depotdump/records.h>
#include <depotdump/results.h>
#include <depotdump/value.h>

#include <optional>
#include <span>
#include <string_view>

#include "text_lines.h"

namespace p4 {

namespace {

constexpr std::string_view kLoginTexts[] = {
    "Perforce password (P4PASSWD) invalid or unset.",
    "Your session has expired, please login again.",
    "Password invalid.",
};

SignInNeed needOfLine(std::string_view line) noexcept {
  line = detail::trimBlanks(line);
  for (std::string_view text : kLoginTexts)
    if (line.starts_with(text)) return SignInNeed::login;
  if (line.starts_with("The authenticity of '") &&
      line.find("' can't be established") != std::string_view::npos)
    return SignInNeed::trust;
  if (line.find("IDENTIFICATION HAS CHANGED") != std::string_view::npos) return SignInNeed::trust;
  return SignInNeed::none;
}

// The graver of two needs: a login comes before a trust.
SignInNeed graver(SignInNeed a, SignInNeed b) noexcept {
  if (a == SignInNeed::login || b == SignInNeed::login) return SignInNeed::login;
  if (a == SignInNeed::trust || b == SignInNeed::trust) return SignInNeed::trust;
  return SignInNeed::none;
}

SignInNeed needOfText(std::string_view text) noexcept {
  SignInNeed need = SignInNeed::none;
  while (!text.empty() && need != SignInNeed::login)
    need = graver(need, needOfLine(detail::takeLine(text)));
  return need;
}

}  // namespace

SignInNeed SignInNeedOf(const Error& err, std::span<const Dict> records) noexcept {
  SignInNeed need =
      err.kind() == ErrorKind::standardError ? needOfText(err.text()) : SignInNeed::none;
  for (const Dict& record : records) {
    if (need == SignInNeed::login) break;
    const std::optional<Message> message = MessageOf(record);
    if (message && message->severity >= Severity::warning)
      need = graver(need, needOfText(message->text));
  }
  return need;
}

SignInNeed SignInNeedOf(const RunResult& run) noexcept {
  if (!run.results) return SignInNeedOf(run.err, {});
  return SignInNeedOf(run.err, *run.results);
}

}  // namespace p4
