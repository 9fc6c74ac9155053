// SPDX-License-Identifier: MIT
// trust.h: trusting an `ssl:` server: TrustList, TrustInstall, TrustDelete
// and TrustPresentedFingerprint (`p4 trust`).
//
// Each helper runs `p4` through P4::Run, with the client's settings and the
// caller's RunOptions (time limit, stop token; file arguments given there
// are added to the command as for Run, so give none), and gives the records
// it wrote as messages, copied out of the run's storage, with the run's error
// and Outcome, as the sign-in helpers of login.h do. `p4`'s documentation
// gives the commands and their flags but not what `-G` makes of their
// output; each helper says below what it assumes, and reads tolerantly: a
// record it cannot read is left among the messages and fails nothing by
// itself.
//
//     p4::TrustResult trusted = p4::TrustInstall(client, knownFingerprint);
//     if (trusted.failed()) return fail(trusted.err, trusted.messages);
#ifndef DEPOTDUMP_TRUST_H
#define DEPOTDUMP_TRUST_H

#include <depotdump/client.h>
#include <depotdump/error.h>
#include <depotdump/export.h>
#include <depotdump/outcome.h>
#include <depotdump/value.h>

#include <string>
#include <string_view>
#include <vector>

namespace p4 {

// Trust: `p4` connects to an `ssl:` port only when the fingerprint of the
// key the server presents is in the trust file (Settings::trustFile,
// P4TRUST); SignInNeed::trust tells a run that failed for that. A program
// installs a fingerprint it knows from elsewhere (the server's
// administrator, a configuration it trusts) with TrustInstall; only
// TrustPresentedFingerprint trusts whatever the server presents, and no
// helper does that unasked.

// `p4 trust`'s flags that combine with the others.
struct TrustOptions {
  // "-r": the replacement fingerprint, of the key a server announced
  // before a key change, not the current one.
  bool replacement = false;
  // "-f": replace a trusted fingerprint that does not match.
  bool force = false;
};

// A fingerprint the trust file holds.
struct TrustedFingerprint {
  // The server's address as `p4` lists it ("10.0.0.1:1666"); may be empty.
  std::string address{};
  // Pairs of hex digits joined by ":".
  std::string fingerprint{};
};

// What the trust helpers give.
struct [[nodiscard]] TrustResult {
  // TrustList: the fingerprints listed, in order; empty for the others.
  std::vector<TrustedFingerprint> fingerprints{};
  // The records of the run, in stream order (the listed ones among them).
  Results messages{};
  Error err{};
  Outcome outcome{};

  // outcome.failed(err): whether the command failed; failed(FailOn) and
  // reason() as LoginResult's.
  bool failed() const noexcept { return outcome.failed(err); }
  bool failed(FailOn on) const noexcept { return outcome.failed(err, on); }
  std::string_view reason() const noexcept { return outcome.reason(err); }
};

// Runs `p4 trust -l`. Assumed of its output under `-G`: each trusted
// fingerprint is a record that is either no message, with the fields
// `fingerprint` and (when given) `address`, or an info message whose lines
// read "ADDRESS FINGERPRINT" (the fingerprint the first word of hex-digit
// pairs joined by ":", the address the word before it).
DEPOTDUMP_API TrustResult TrustList(const P4& client, const RunOptions& options = {});

// Runs `p4 trust [-r] [-f] -i FINGERPRINT`: trusts that fingerprint for the
// client's port. A fingerprint that is not pairs of hex digits joined by ":"
// ("AB:0C:...") refuses the run before anything starts
// (ErrorKind::settingRefused): nothing else can reach `p4` as the argument.
DEPOTDUMP_API TrustResult TrustInstall(const P4& client, std::string_view fingerprint,
                                       const TrustOptions& trust = {},
                                       const RunOptions& options = {});

// Runs `p4 trust [-r] [-f] -d`: forgets the fingerprint of the client's port.
DEPOTDUMP_API TrustResult TrustDelete(const P4& client, const TrustOptions& trust = {},
                                      const RunOptions& options = {});

// Runs `p4 trust [-r] [-f] -y`: trusts whatever fingerprint the server
// presents now, unchecked, and with `force` replaces a trusted one that
// differs. This is what makes a changed key (and a server in the middle)
// go unnoticed: call it only where the program has decided to, never as a
// default.
DEPOTDUMP_API TrustResult TrustPresentedFingerprint(const P4& client,
                                                    const TrustOptions& trust = {},
                                                    const RunOptions& options = {});

}  // namespace p4

#endif  // DEPOTDUMP_TRUST_H
