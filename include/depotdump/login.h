// SPDX-License-Identifier: MIT
// login.h: signing in to a server: Login, LoginStatus and Logout (`p4
// login`, `p4 login -s`, `p4 logout`), and SignInNeedOf, which tells a run
// that failed for want of a login or of a trusted fingerprint from every
// other failure. The trust helpers for `ssl:` ports (`p4 trust`) are in
// trust.h, which this header includes.
//
//     p4::P4 client({.port = "ssl:perforce:1666", .user = "ana",
//                    .ticketFile = jobDir + "/tickets", .trustFile = jobDir + "/trust",
//                    .isolated = true});
//     p4::TrustResult trusted = p4::TrustInstall(client, knownFingerprint);
//     p4::LoginResult login = p4::Login(client, password);
//     if (login.failed()) return fail(login.err, login.messages);
//     auto [records, err] = client.Run({"fstat", "//depot/main/..."});
//
// Each helper runs `p4` through P4::Run, with the client's settings and the
// caller's RunOptions (time limit, stop token; file arguments given there
// are added to the command as for Run, so give none), and gives the records
// it wrote as messages, copied out of the run's storage, with the run's error
// and Outcome. `p4`'s documentation gives the commands and their flags but
// not what `-G` makes of their output, nor how `p4 login` takes a password
// when its standard input is not a terminal; each helper says below what it
// assumes, and reads tolerantly: a record it cannot read is left among the
// messages and fails nothing by itself.
#ifndef DEPOTDUMP_LOGIN_H
#define DEPOTDUMP_LOGIN_H

#include <depotdump/client.h>
#include <depotdump/error.h>
#include <depotdump/export.h>
#include <depotdump/outcome.h>
#include <depotdump/results.h>
#include <depotdump/trust.h>
#include <depotdump/value.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace p4 {

// What a failed run was missing, as far as signing in goes.
enum class SignInNeed : std::uint8_t {
  none,   // nothing of the kind: it failed for another reason, or not at all
  login,  // a valid ticket: there was none, it had expired, or the password
          // was refused; Login, then run again
  trust,  // a trusted fingerprint: the `ssl:` server's is unknown or changed;
          // TrustInstall (or report it), then run again
};

// What the run whose error is `err` and whose records are `records` was
// missing. Perforce documents no generic code for these failures (they come
// with severity failed and a code shared with unrelated failures), so the
// rule reads texts: the text of `err` when it is standard-error text
// (ErrorKind::standardError), and that of each message record (MessageOf)
// of severity failed or graver. A text tells only when it is, as a whole
// and but for one line end at its close, one of these (a line feed in them
// may be a carriage return and line feed):
//  - login: "Perforce password (P4PASSWD) invalid or unset." (no ticket or
//    password), "Your session has expired, please login again." (the ticket
//    expired) and "Password invalid." (`p4 login` refused the password);
//  - trust: the fingerprint is unknown,
//      The authenticity of 'ADDRESS' can't be established,
//      this may be your first attempt to connect to this P4PORT.
//      The fingerprint for the key sent to your client is
//      FINGERPRINT
//      To allow connection use the 'p4 trust' command.
//    or the server presents a fingerprint other than the trusted one,
//      ******* WARNING P4PORT IDENTIFICATION HAS CHANGED! *******
//      It is possible that someone is intercepting your connection
//      to the Perforce P4PORT 'ADDRESS'
//      If this is not a scheduled key change, then you should contact
//      your Perforce administrator.
//      The fingerprint for the mismatched key sent to your client is
//      FINGERPRINT
//      To allow connection use the 'p4 trust' command.
//    with the server's address in place of ADDRESS (no blank, quote or
//    control character) and pairs of hex digits joined by ":" in place of
//    FINGERPRINT. These two are not among the texts Perforce documents;
//    they are what `p4` is known to print in these cases.
// So a file name, a trigger's output or a warning that holds one of these
// texts tells nothing: what a depot holds cannot make a program that signs
// in again on SignInNeed::login do so. A login need is told before a trust
// one when both appear.
//
//     p4::RunResult run = client.Run({"files", "//depot/..."});
//     if (p4::SignInNeedOf(run) == p4::SignInNeed::login) relogin();
DEPOTDUMP_API SignInNeed SignInNeedOf(const Error& err, std::span<const Dict> records) noexcept;
// SignInNeedOf(run.err, the run's records, none when absent).
DEPOTDUMP_API SignInNeed SignInNeedOf(const RunResult& run) noexcept;

// `p4 login`'s flags.
struct LoginOptions {
  // "-a": the ticket is valid on every host, not only on this one.
  bool allHosts = false;
  // "-h" HOST: the ticket is valid for that host's address. It must not
  // begin with "-", which `p4` could read as a flag; such a host refuses
  // the login before anything starts.
  std::string host{};
  // "-p": the ticket is not stored in the ticket file but returned in
  // LoginResult::ticket, for the program to give as Settings::password.
  bool printTicket = false;
};

// What Login gives.
struct [[nodiscard]] LoginResult {
  // With LoginOptions::printTicket, the ticket; otherwise empty. A secret:
  // it signs in as the user, as the password does.
  std::string ticket{};
  // The records of the run, in stream order, but the ticket's: "User ana
  // logged in.", or the error that refused the password.
  Results messages{};
  // The run's error, by Run's precedence; when that is none but a ticket
  // was asked for and none came, ErrNoTicket.
  Error err{};
  // How the run ended, as Run gives it, but that the ticket's text is never
  // its gravestText: where Run's would be the ticket, it is the text of the
  // next info message, or empty.
  Outcome outcome{};

  // outcome.failed(err): whether the login failed; failed(FailOn::warnings)
  // counts a warning record as failure too, and reason() says why, as one
  // text (Outcome::reason).
  bool failed() const noexcept { return outcome.failed(err); }
  bool failed(FailOn on) const noexcept { return outcome.failed(err, on); }
  std::string_view reason() const noexcept { return outcome.reason(err); }
};

// Login with LoginOptions::printTicket ended without an error but no record
// held a ticket. Text "no ticket in the output".
extern DEPOTDUMP_API const Error ErrNoTicket;

// Runs `p4 login [-a] [-h HOST] [-p]` as the client's user, with the
// password written to `p4`'s standard input as one line (the password and a
// line feed) and nothing else; options.input is replaced (so
// options.fileArguments cannot be given). The password is never put on a
// command line, in an environment variable, in an error text or in a
// record the result keeps, and the library's one copy of it (the line fed
// to `p4`) is wiped when the run has ended, however it ended: `p4` failing,
// killed, stopped, or never reading its input.
//
// A password that holds a line feed or a zero byte cannot be one line: it
// refuses the login before anything starts (ErrorKind::settingRefused, the
// error not showing it), as a host that begins with "-" does.
//
// Assumed of `p4 -G login`: it reads the password as one line from standard
// input when that is no terminal, as programs driving it commonly rely on;
// it answers with an info message ("User ana logged in.") or an error
// message ("Password invalid."); with "-p" the ticket is the text of the one
// info record that is a single word of letters and digits (a line feed or
// blanks around it aside), which is taken out of the messages.
//
//     p4::LoginResult login = p4::Login(client, password, {.printTicket = true});
//     p4::P4 signedIn({.port = client.port(), .user = client.user(), .password = login.ticket});
DEPOTDUMP_API LoginResult Login(const P4& client, std::string_view password,
                                const LoginOptions& login = {}, const RunOptions& options = {});

// What LoginStatus gives.
struct [[nodiscard]] LoginStatusResult {
  // Whether the client's user holds a valid ticket: `login -s` succeeded
  // (as it does where the server needs no login for the user).
  bool loggedIn = false;
  // How long the ticket has left, when the server said.
  std::optional<std::chrono::seconds> timeLeft{};
  // The user the ticket is for, when the server said.
  std::string user{};
  // The records of the run, in stream order.
  Results messages{};
  Error err{};
  Outcome outcome{};

  // Whether the status could not be learnt: the run failed, and not for
  // want of a login (SignInNeed::login is the answer "no valid ticket").
  // failed(FailOn::warnings) counts a warning record as a failure of the run
  // too (a warning never tells a need of login); reason() says why the run
  // ended so, as one text (Outcome::reason), the missing login's text
  // among them.
  bool failed() const noexcept { return failed(FailOn::failures); }
  DEPOTDUMP_API bool failed(FailOn on) const noexcept;
  std::string_view reason() const noexcept { return outcome.reason(err); }
};

// Runs `p4 login -s`: whether the client's user holds a valid ticket.
// Assumed of its output under `-G`: either a record that is no message,
// with the fields `User` (the user) and `TicketExpiration` (the seconds left,
// an integer or its decimal text, as Dict::findInteger reads it), or an info
// message such as "User ana ticket expires in 11 hours 59 minutes." (the
// user after "User", and after "expires in" numbers of days, hours, minutes
// and seconds, singular or plural), or "User ana ticket does not expire."
// (no time left given).
// Without a ticket it fails with one of the login texts of SignInNeedOf.
DEPOTDUMP_API LoginStatusResult LoginStatus(const P4& client, const RunOptions& options = {});

// `p4 logout`'s flags.
struct LogoutOptions {
  // "-a": the ticket is removed on every host, not only on this one.
  bool allHosts = false;
};

// What Logout gives.
struct [[nodiscard]] LogoutResult {
  // The records of the run ("User ana logged out."), in stream order.
  Results messages{};
  Error err{};
  Outcome outcome{};

  // outcome.failed(err): whether the logout failed; failed(FailOn) and
  // reason() as LoginResult's.
  bool failed() const noexcept { return outcome.failed(err); }
  bool failed(FailOn on) const noexcept { return outcome.failed(err, on); }
  std::string_view reason() const noexcept { return outcome.reason(err); }
};

// Runs `p4 logout [-a]`; `p4` removes the ticket from the ticket file.
DEPOTDUMP_API LogoutResult Logout(const P4& client, const LogoutOptions& logout = {},
                                  const RunOptions& options = {});

}  // namespace p4

#endif  // DEPOTDUMP_LOGIN_H
