// SPDX-License-Identifier: MIT
// Signing in: `p4 login` with the password on standard input, `p4 login -s`
// read into a status, and `p4 logout`.
#include <depotdump/client.h>
#include <depotdump/error.h>
#include <depotdump/login.h>
#include <depotdump/outcome.h>
#include <depotdump/records.h>
#include <depotdump/value.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/decimal_integer.h"
#include "common/error_constant.h"
#include "common/wipe.h"
#include "common/zero_byte.h"
#include "sign_in_run.h"
#include "text_lines.h"

namespace p4 {

namespace {
constinit const detail::ErrorRep noTicketRep =
    detail::ErrorMaker::rep(ErrorKind::noTicket, "no ticket in the output");
}  // namespace

constinit const Error ErrNoTicket = detail::ErrorMaker::of(noTicketRep);

namespace {

// The line `p4 login` reads, built in place in the run's own input so that
// it is the library's one copy of the password (the input feed writes from
// it without copying), and wiped when the run is over, however it ends.
class PasswordLine {
 public:
  PasswordLine(RunOptions& options, std::string_view password) : line_(options.input.emplace()) {
    line_.reserve(password.size() + 1);
    line_.append(password);
    line_.push_back('\n');
  }
  ~PasswordLine() { detail::wipe(line_); }
  PasswordLine(const PasswordLine&) = delete;
  PasswordLine& operator=(const PasswordLine&) = delete;

 private:
  std::string& line_;
};

Error loginRefusal(std::string_view password, const LoginOptions& login) {
  if (password.find('\n') != std::string_view::npos)
    return detail::signInRefusal("login: the password holds a line feed");
  if (detail::holdsZeroByte(password))
    return detail::signInRefusal("login: the password holds a zero byte");
  if (login.host.starts_with('-'))
    return detail::signInRefusal("login: the host begins with \"-\"");
  return Error();
}

std::vector<std::string> loginCommand(const LoginOptions& login) {
  std::vector<std::string> command{"login"};
  if (login.allHosts) command.emplace_back("-a");
  if (!login.host.empty()) {
    command.emplace_back("-h");
    command.push_back(login.host);
  }
  if (login.printTicket) command.emplace_back("-p");
  return command;
}

// A ticket as `login -p` prints it: one word of letters and digits.
bool isTicket(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// The position of the one info record that is a ticket; none when there is
// no such record, or more than one.
std::optional<std::size_t> ticketRecord(const Results& records) noexcept {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::optional<Message> message = MessageOf(records[i]);
    if (!message || message->severity > Severity::info) continue;
    if (!isTicket(detail::trimBlanks(message->text))) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

// The outcome's one message text, when it is that of the ticket's record
// (an info record, first among messages no graver): then the text of the
// next info message kept, so that the ticket is not left in the outcome,
// which people print.
void dropTicketText(Outcome& outcome, const Results& messages, std::size_t ticketAt) {
  if (outcome.gravestSeverity != Severity::info ||
      outcome.gravestText != MessageOf(messages[ticketAt])->text)
    return;
  outcome.gravestText.clear();
  for (std::size_t i = ticketAt + 1; i < messages.size(); ++i) {
    const std::optional<Message> message = MessageOf(messages[i]);
    if (!message || message->severity != Severity::info) continue;
    outcome.gravestText = message->text;
    return;
  }
}

LoginResult loginOf(detail::SignInRun run, bool ticketAsked) {
  LoginResult login{{}, std::move(run.records), std::move(run.err), run.outcome};
  if (!ticketAsked || login.failed()) return login;
  if (std::optional<std::size_t> at = ticketRecord(login.messages)) {
    login.ticket = detail::trimBlanks(MessageOf(login.messages[*at])->text);
    dropTicketText(login.outcome, login.messages, *at);
    login.messages.erase(login.messages.begin() + static_cast<std::ptrdiff_t>(*at));
  } else if (!login.err) {
    login.err = ErrNoTicket;
  }
  return login;
}

}  // namespace

LoginResult Login(const P4& client, std::string_view password, const LoginOptions& login,
                  const RunOptions& options) {
  if (Error refused = loginRefusal(password, login)) return {{}, {}, std::move(refused), {}};
  RunOptions withPassword = options;
  const PasswordLine line(withPassword, password);
  return loginOf(detail::runSignIn(client, loginCommand(login), withPassword), login.printTicket);
}

namespace {

std::optional<std::int64_t> wholeNumber(std::string_view text) noexcept {
  const std::optional<std::int64_t> number = detail::decimalInteger(text);
  if (!number || *number < 0) return std::nullopt;
  return number;
}

// The seconds in a unit's name ("hours", "minute"), or 0 for another word.
std::int64_t unitSeconds(std::string_view unit) noexcept {
  while (!unit.empty() && (unit.back() == '.' || unit.back() == ',')) unit.remove_suffix(1);
  if (unit.ends_with('s')) unit.remove_suffix(1);
  if (unit == "day") return 86400;
  if (unit == "hour") return 3600;
  if (unit == "minute") return 60;
  if (unit == "second") return 1;
  return 0;
}

// "11 hours 59 minutes." and the like: the sum of the numbers and units up
// to the first pair that is neither; none without a single one.
std::optional<std::chrono::seconds> durationOf(std::string_view text) noexcept {
  std::optional<std::int64_t> total;
  for (;;) {
    const std::optional<std::int64_t> count = wholeNumber(detail::takeWord(text));
    const std::int64_t unit = unitSeconds(detail::takeWord(text));
    if (!count || unit == 0 || *count > (INT64_MAX - total.value_or(0)) / unit) break;
    total = total.value_or(0) + *count * unit;
  }
  if (!total) return std::nullopt;
  return std::chrono::seconds(*total);
}

// "User ana ticket expires in 11 hours 59 minutes." (or "... does not
// expire."): the user and the time left.
void readStatusMessage(std::string_view text, LoginStatusResult& status) {
  std::string_view words = detail::trimBlanks(text);
  if (detail::takeWord(words) != "User") return;
  const std::string_view user = detail::takeWord(words);
  if (detail::takeWord(words) != "ticket") return;
  if (status.user.empty()) status.user = user;
  const std::size_t expires = words.find("expires in ");
  if (expires != std::string_view::npos && !status.timeLeft)
    status.timeLeft = durationOf(words.substr(expires + 11));
}

// A tagged record: `User`, and `TicketExpiration` in seconds, as text or an
// integer.
void readStatusRecord(const Dict& record, LoginStatusResult& status) {
  if (std::optional<std::string_view> user = record.findString("User"); user && status.user.empty())
    status.user = *user;
  if (status.timeLeft) return;
  if (std::optional<std::int64_t> seconds = record.findInteger("TicketExpiration");
      seconds && *seconds >= 0)
    status.timeLeft = std::chrono::seconds(*seconds);
}

}  // namespace

bool LoginStatusResult::failed(FailOn on) const noexcept {
  return outcome.failed(err, on) && SignInNeedOf(err, messages) != SignInNeed::login;
}

LoginStatusResult LoginStatus(const P4& client, const RunOptions& options) {
  detail::SignInRun run = detail::runSignIn(client, {"login", "-s"}, options);
  LoginStatusResult status{false,      std::nullopt, {}, std::move(run.records), std::move(run.err),
                           run.outcome};
  if (status.outcome.failed(status.err)) return status;
  status.loggedIn = true;
  for (const Dict& record : status.messages) {
    if (const std::optional<Message> message = MessageOf(record)) {
      if (message->severity <= Severity::info) readStatusMessage(message->text, status);
    } else {
      readStatusRecord(record, status);
    }
  }
  return status;
}

LogoutResult Logout(const P4& client, const LogoutOptions& logout, const RunOptions& options) {
  std::vector<std::string> command{"logout"};
  if (logout.allHosts) command.emplace_back("-a");
  detail::SignInRun run = detail::runSignIn(client, command, options);
  return {std::move(run.records), std::move(run.err), run.outcome};
}

}  // namespace p4
