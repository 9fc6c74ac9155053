// SPDX-License-Identifier: MIT
// Trust: `p4 trust` to list, install and delete the fingerprints of `ssl:`
// servers, and to accept the one presented when asked to by name.
#include <depotdump/client.h>
#include <depotdump/error.h>
#include <depotdump/outcome.h>
#include <depotdump/records.h>
#include <depotdump/trust.h>
#include <depotdump/value.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sign_in_run.h"
#include "text_lines.h"

namespace p4 {

namespace {

// `trust`, the flags that combine with the others, then the action's.
std::vector<std::string> trustCommand(const TrustOptions& trust,
                                      std::initializer_list<std::string_view> action) {
  std::vector<std::string> command{"trust"};
  // These flags go before the action because an action may end in a value: with both set,
  // installing AB:0C gives trust -r -f -i AB:0C.
  if (trust.replacement) command.emplace_back("-r");
  if (trust.force) command.emplace_back("-f");
  for (std::string_view arg : action) command.emplace_back(arg);
  return command;
}

TrustResult trustOf(detail::SignInRun run) {
  // The fingerprint list starts empty; only TrustList fills it afterwards, from the records moved
  // in here.
  return {{}, std::move(run.records), std::move(run.err), run.outcome};
}

// The lines "ADDRESS FINGERPRINT" of a listing message.
void readListedLines(std::string_view text, std::vector<TrustedFingerprint>& listed) {
  // Each pass cuts a line and its line feed off the text, so the loop ends even when lines are
  // empty.
  while (!text.empty()) {
    std::string_view line = detail::takeLine(text);
    std::string_view before;
    // The word just before the first fingerprint is taken as its address: "host:1666 AB:0C" gives
    // host:1666 and AB:0C. A line that starts with a fingerprint gets an empty address, and a line
    // without one adds nothing.
    for (std::string_view word; !(word = detail::takeWord(line)).empty(); before = word) {
      if (!detail::isFingerprint(word)) continue;
      listed.push_back({std::string(before), std::string(word)});
      break;
    }
  }
}

void readListed(const Dict& record, std::vector<TrustedFingerprint>& listed) {
  if (const std::optional<Message> message = MessageOf(record)) {
    // A message graver than info is not searched for fingerprints, but it stays in the result's
    // messages.
    if (message->severity <= Severity::info) readListedLines(message->text, listed);
    return;
  }
  // A tagged record holds one fingerprint in a field of its own, kept as given except for blanks
  // at its ends.
  const std::optional<std::string_view> fingerprint = record.findString("fingerprint");
  if (!fingerprint) return;
  listed.push_back({std::string(record.findString("address").value_or("")),
                    std::string(detail::trimBlanks(*fingerprint))});
}

}  // namespace

TrustResult TrustList(const P4& client, const RunOptions& options) {
  TrustResult result = trustOf(detail::runSignIn(client, trustCommand({}, {"-l"}), options));
  // The records are read in place, so each one also remains in messages after its fingerprints are
  // listed.
  for (const Dict& record : result.messages) readListed(record, result.fingerprints);
  return result;
}

TrustResult TrustInstall(const P4& client, std::string_view fingerprint, const TrustOptions& trust,
                         const RunOptions& options) {
  // Checked before anything runs, so a value such as "-d" comes back as an error and never reaches
  // the command line as a flag.
  if (!detail::isFingerprint(fingerprint))
    return {{},
            {},
            detail::signInRefusal("trust: the fingerprint is not hex-digit pairs joined by \":\""),
            {}};
  return trustOf(detail::runSignIn(client, trustCommand(trust, {"-i", fingerprint}), options));
}

TrustResult TrustDelete(const P4& client, const TrustOptions& trust, const RunOptions& options) {
  return trustOf(detail::runSignIn(client, trustCommand(trust, {"-d"}), options));
}

TrustResult TrustPresentedFingerprint(const P4& client, const TrustOptions& trust,
                                      const RunOptions& options) {
  // No fingerprint is passed here; a caller who already knows the expected one names it through
  // TrustInstall.
  return trustOf(detail::runSignIn(client, trustCommand(trust, {"-y"}), options));
}

}  // namespace p4
