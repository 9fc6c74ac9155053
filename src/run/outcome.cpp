// SPDX-License-Identifier: MIT
// What an outcome says beyond failed(): why the run ended so, as one text,
// and every fact of it written for people.
#include <depotdump/error.h>
#include <depotdump/outcome.h>
#include <depotdump/readable.h>
#include <depotdump/records.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/quoted_text.h"

namespace p4 {

namespace {

// Whether a message of the gravest severity explains the end of a run
// whose error is `err`: a failed one always, a warning only beside no
// error or an exit status.
bool messageExplains(const Outcome& outcome, const Error& err) noexcept {
  if (outcome.gravestSeverity >= Severity::failed) return true;
  const ErrorKind kind = err.kind();
  return outcome.gravestSeverity == Severity::warning &&
         (kind == ErrorKind::none || kind == ErrorKind::exitStatus);
}

void appendOptional(std::string& text, const char* name, const std::optional<int>& number) {
  text += name;
  text += number ? std::to_string(*number) : "none";
}

void appendSeverity(std::string& text, const std::optional<Severity>& severity) {
  text += ", gravestSeverity: ";
  if (!severity) {
    text += "none";
    return;
  }
  const std::string_view name = NameOf(*severity);
  text += name.empty() ? std::to_string(static_cast<int>(*severity)) : std::string(name);
}

}  // namespace

std::string_view Outcome::reason(const Error& err) const noexcept {
  switch (err.kind()) {
    case ErrorKind::standardError:
    case ErrorKind::canceled:
    case ErrorKind::timedOut:
      return err.text();
    default:
      break;
  }
  if (messageExplains(*this, err)) return gravestText;
  return err.text();
}

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  std::string text = outcome.started ? "{started: true" : "{started: false";
  appendOptional(text, ", exitCode: ", outcome.exitCode);
  appendOptional(text, ", signal: ", outcome.signal);
  text += outcome.outputCut ? ", outputCut: true" : ", outputCut: false";
  text += outcome.lastRecordCut ? ", lastRecordCut: true" : ", lastRecordCut: false";
  out << text << ", outputError: " << outcome.outputError;
  text.clear();
  appendSeverity(text, outcome.gravestSeverity);
  text += ", gravestText: ";
  detail::appendQuoted(text, outcome.gravestText);
  return out << text << '}';
}

}  // namespace p4
