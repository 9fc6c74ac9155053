// SPDX-License-Identifier: MIT
// Trusting an ssl: server: `trust`, on the client's trust file and the
// fingerprint the pretend server presents (credentials.h).
#include <algorithm>
#include <string>

#include "credentials.h"
#include "families.h"

namespace demo {

namespace {

Record trustError(std::string text) {
  return errorRecord(std::move(text), kSeverityFailed, kGenericNone);
}

Records listTrusted() {
  Records out;
  for (const TrustEntry& e : trustEntries())
    out.push_back(
        infoLine(e.address + " " + e.fingerprint + (e.replacement ? " (replacement)" : "")));
  return out;
}

// Sets the port's fingerprint (or its replacement); one already trusted
// that differs is replaced only with -f.
Records install(const Session& s, const Invocation& call, const std::string& fingerprint) {
  const std::string address = addressOf(s.port);
  const bool replacement = call.has('r');
  std::vector<TrustEntry> entries = trustEntries();
  auto same = [&](const TrustEntry& e) {
    return e.address == address && e.replacement == replacement;
  };
  auto existing = std::find_if(entries.begin(), entries.end(), same);
  if (existing != entries.end() && existing->fingerprint == fingerprint)
    return {infoLine("Trust already established.")};
  if (existing != entries.end() && !call.has('f'))
    return {trustError("A different fingerprint is trusted for '" + address +
                       "'; use -f to replace it.\n")};
  std::erase_if(entries, same);
  entries.push_back({address, fingerprint, replacement});
  saveTrustEntries(entries);
  return {infoLine("Added trust for P4PORT '" + s.port + "' (" + address + ")")};
}

Records remove(const Session& s, const Invocation& call) {
  const std::string address = addressOf(s.port);
  std::vector<TrustEntry> entries = trustEntries();
  const auto removed = std::erase_if(entries, [&](const TrustEntry& e) {
    return e.address == address && e.replacement == call.has('r');
  });
  if (removed == 0)
    return {trustError("No trust established for P4PORT '" + s.port + "' (" + address + ").\n")};
  saveTrustEntries(entries);
  return {infoLine("Removed trust for P4PORT '" + s.port + "' (" + address + ")")};
}

// -y (and -n, or no action): what the server presents, trusted or not.
Records answer(const Session& s, const Invocation& call) {
  const std::optional<std::string> presented = presentedFingerprint(s);
  if (!presented) return {trustError("The server at '" + s.port + "' presents no fingerprint.\n")};
  const std::string address = addressOf(s.port);
  std::optional<std::string> trusted;
  for (const TrustEntry& e : trustEntries())
    if (e.address == address && !e.replacement) trusted = e.fingerprint;
  if (trusted == presented) return {infoLine("Trust already established.")};
  if (!call.has('y'))
    return {trusted ? changedFingerprint(address, *presented)
                    : unknownFingerprint(address, *presented)};
  if (trusted && !call.has('f')) return {changedFingerprint(address, *presented)};
  return install(s, call, *presented);
}

Records runTrust(const Session& s, const Invocation& call) {
  int actions = 0;
  for (char letter : {'l', 'i', 'd', 'y', 'n'}) actions += call.has(letter) ? 1 : 0;
  if (actions > 1) return {usageError(*call.command, kWrongArguments)};
  if (call.has('l')) return listTrusted();
  if (!isSslPort(s.port)) return {trustError("Only ssl: ports need trust.\n")};
  if (std::optional<std::string_view> given = call.value('i'))
    return install(s, call, std::string(*given));
  if (call.has('d')) return remove(s, call);
  return answer(s, call);
}

}  // namespace

std::vector<Command> trustCommands() {
  return {{.name = "trust",
           .usage = "trust [-l -y -n -d -f -r] [-i fingerprint]",
           .summary = "the fingerprints of ssl: servers trusted, in the trust file",
           .options = {{'l', "", "list the trusted fingerprints"},
                       {'i', "fingerprint", "trust this fingerprint for the port"},
                       {'d', "", "forget the port's fingerprint"},
                       {'y', "", "trust the fingerprint the server presents"},
                       {'n', "", "trust nothing; show whether the server is trusted"},
                       {'f', "", "replace a trusted fingerprint that differs"},
                       {'r', "", "work on the replacement fingerprint"}},
           .maxOperands = 0,
           .run = runTrust}};
}

}  // namespace demo
