// SPDX-License-Identifier: MIT
// Signing in: `login` (with -s, its status) and `logout`, against the
// pretend server of credentials.h.
#include <string>

#include "credentials.h"
#include "families.h"

namespace demo {

namespace {

Record notNecessary(std::string_view command) {
  return infoLine("'" + std::string(command) + "' not necessary, no password set for this user.");
}

// "11 hours 59 minutes", as `login -s` words the time left.
std::string timeLeft(std::int64_t seconds) {
  return std::to_string(seconds / 3600) + " hours " + std::to_string(seconds % 3600 / 60) +
         " minutes";
}

Records loginStatus(const Session& s) {
  if (!ticketsRequired()) return {notNecessary("login")};
  const Credential credential = currentCredential(s);
  if (credential.state != TicketState::valid) return {loginNeeded(credential.state)};
  return {infoLine("User " + s.user + " ticket expires in " +
                   timeLeft(credential.ticket.expiry - now()) + ".")};
}

// The password: the first line of standard input, as `p4` reads it when
// standard input is no terminal.
std::string passwordLine() {
  std::string input = readStandardInput();
  input.resize(std::min(input.find('\n'), input.size()));
  if (!input.empty() && input.back() == '\r') input.pop_back();
  return input;
}

Records runLogin(const Session& s, const Invocation& call) {
  if (call.has('s')) return loginStatus(s);
  if (call.has('a') && call.has('h')) return {usageError(*call.command, kWrongArguments)};
  if (!ticketsRequired()) return {notNecessary("login")};
  const std::optional<std::string> password = passwordOf(s.user);
  if (!password || passwordLine() != *password)
    return {errorRecord("Password invalid.\n", kSeverityFailed, kGenericNone)};
  const std::string host =
      call.has('a') ? "*" : std::string(call.value('h').value_or(clientHost(s)));
  const Ticket ticket = issueTicket(s.user, host);
  if (call.has('p')) return {infoLine(ticket.ticket)};
  storeTicket(addressOf(s.port), s.user, ticket.ticket);
  return {infoLine("User " + s.user + " logged in.")};
}

// Removes the ticket the session signed in with (on every host: every
// ticket of the user) from the server, and from the ticket file.
Records runLogout(const Session& s, const Invocation& call) {
  const Credential credential = currentCredential(s);
  std::vector<Ticket> tickets = issuedTickets();
  std::erase_if(tickets, [&](const Ticket& t) {
    return call.has('a') ? t.user == s.user : t.ticket == credential.ticket.ticket;
  });
  saveIssuedTickets(tickets);
  removeStoredTicket(addressOf(s.port), s.user);
  return {infoLine("User " + s.user + " logged out.")};
}

}  // namespace

std::vector<Command> signInCommands() {
  return {{.name = "login",
           .usage = "login [-a | -h host] [-p] | login -s",
           .summary = "sign in with the password on standard input (-s: the ticket's status)",
           .options = {{'a', "", "the ticket is valid on every host"},
                       {'h', "host", "the ticket is valid for that host"},
                       {'p', "", "print the ticket instead of storing it in the ticket file"},
                       {'s', "", "whether a valid ticket is held, and for how long"}},
           .maxOperands = 0,
           .run = runLogin},
          {.name = "logout",
           .usage = "logout [-a]",
           .summary = "end the session: remove its ticket",
           .options = {{'a', "", "remove the user's tickets on every host"}},
           .maxOperands = 0,
           .run = runLogout}};
}

}  // namespace demo
