// SPDX-License-Identifier: MIT
// What signing in and trust rest on in the demo stand-in: a pretend server
// (its accounts, the tickets it issued, the fingerprint of its key) and the
// client's ticket and trust files, and the check made before each command.
//
// The pretend server exists only when DEMO_P4_SERVER_DIR names a directory
// of its state; without it the stand-in behaves as it always has. In it:
//  - `users`, written by whoever sets the server up: lines "NAME:PASSWORD".
//    When it exists the server accepts tickets only (as from security level
//    3): every command but `help`, `login` and `trust` needs a valid ticket,
//    from P4PASSWD or the ticket file. No account is built in.
//  - `tickets`, written by the stand-in: the tickets issued, one per line,
//    "TICKET USER EXPIRY HOST" (EXPIRY in seconds since 1970, HOST "*" for a
//    ticket valid on every host). A ticket lasts DEMO_P4_TICKET_LIFETIME
//    seconds (12 hours without it; 0 gives one that has expired at once).
//    As a server does, it keeps one ticket per user and host: logging in
//    again while that ticket is valid extends it (the same ticket, a new
//    expiry), else replaces it, and every other ticket that has expired is
//    dropped then.
//  - `fingerprint`, written by whoever sets the server up: the fingerprint
//    of the key it presents on an `ssl:` port; without it no port needs
//    trust.
// The client's files are those `p4` uses: P4TICKETS (else $HOME/.p4tickets),
// lines "ADDRESS=USER:TICKET", and P4TRUST (else $HOME/.p4trust), lines
// "ADDRESS FINGERPRINT" (a replacement key's with " replacement" after), the
// ADDRESS being the port without "ssl:".
#ifndef DEPOTDUMP_DEMO_CREDENTIALS_H
#define DEPOTDUMP_DEMO_CREDENTIALS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"
#include "session.h"

namespace demo {

// The generic code of the sign-in and trust messages: Perforce documents
// none for them.
inline constexpr std::int32_t kGenericNone = 0;

// The port as ticket and trust files name it: without "ssl:".
std::string addressOf(std::string_view port);
bool isSslPort(std::string_view port);

// The host a ticket is for: -H HOST, else the machine's name.
std::string clientHost(const Session& s);

// Whether the pretend server exists, and whether it accepts tickets only.
bool serverExists();
bool ticketsRequired();
// The user's password, when the server has the account.
std::optional<std::string> passwordOf(std::string_view user);

// A ticket the server issued.
struct Ticket {
  std::string ticket;
  std::string user;
  std::int64_t expiry = 0;
  std::string host;  // "*": every host
};

std::vector<Ticket> issuedTickets();
void saveIssuedTickets(const std::vector<Ticket>& tickets);
// Issues a ticket for the user, valid for the host, and keeps it in place
// of the one the user held for the host (whose value it keeps while that is
// valid), dropping every expired ticket.
Ticket issueTicket(std::string_view user, std::string_view host);
std::int64_t now();

// The client's ticket file.
std::optional<std::string> storedTicket(std::string_view address, std::string_view user);
void storeTicket(std::string_view address, std::string_view user, std::string_view ticket);
void removeStoredTicket(std::string_view address, std::string_view user);

// What the session signs in with, and whether the server takes it.
enum class TicketState { valid, expired, missing };
struct Credential {
  TicketState state = TicketState::missing;
  Ticket ticket;  // when valid or expired
};
Credential currentCredential(const Session& s);
// The error of a missing or expired ticket.
Record loginNeeded(TicketState state);

// The client's trust file.
struct TrustEntry {
  std::string address;
  std::string fingerprint;
  bool replacement = false;
};
std::vector<TrustEntry> trustEntries();
void saveTrustEntries(const std::vector<TrustEntry>& entries);
// The fingerprint the server presents on the session's port; none when the
// port is no `ssl:` one or the server presents none.
std::optional<std::string> presentedFingerprint(const Session& s);
// The errors of a fingerprint that is not trusted, and of one that differs
// from the trusted one.
Record unknownFingerprint(std::string_view address, std::string_view fingerprint);
Record changedFingerprint(std::string_view address, std::string_view fingerprint);

// Why the command cannot run on the session's connection: its fingerprint is
// not trusted (all but `help` and `trust`), or no valid ticket is held (all
// but `help`, `login` and `trust`, when tickets are required). A trusted
// replacement fingerprint that the server now presents becomes the current
// one, as `p4` does at a key change announced ahead.
std::optional<Record> connectionRefusal(const Session& s, std::string_view command);

}  // namespace demo

#endif  // DEPOTDUMP_DEMO_CREDENTIALS_H
