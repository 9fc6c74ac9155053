// SPDX-License-Identifier: MIT
#include "credentials.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <random>

#include "platform.h"

namespace demo {

namespace {

// Decides whether a command may run for a session, working from plain text files that hold the
// server's state and the client's tickets and trusted fingerprints. connectionRefusal is the gate:
// it first checks the fingerprint the server presents against the trust file, then, when tickets
// are required, looks for the session's candidates among the issued tickets. Nothing is cached: a
// lookup reads its file again, and a change reads the whole list, edits it and writes it back.
// Times are in seconds from now(), and a ticket is valid only while now() is below its expiry.
constexpr std::int32_t kSeverityFatal = 4;
constexpr std::int64_t kDefaultLifetime = 12 * 3600;

// An empty variable counts as unset, so an empty DEMO_P4_SERVER_DIR means no server and an empty
// P4PASSWD offers no candidate.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> serverFile(std::string_view name) {
  std::optional<std::string> dir = environment("DEMO_P4_SERVER_DIR");
  if (!dir) return std::nullopt;
  return *dir + "/" + std::string(name);
}

// The client's file named by `variable`, else `fallback` in $HOME.
std::string clientFile(const char* variable, const char* fallback) {
  if (std::optional<std::string> path = environment(variable)) return *path;
  return environment("HOME").value_or("") + "/" + fallback;
}

// A file that cannot be opened reads as no lines, so callers treat a missing file as an empty one.
// Blank lines are dropped, as is the carriage return that binary mode leaves at the end of a CRLF
// line.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// Replaces the whole file, so `lines` must hold everything that is to stay in it.
void writeLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
}

std::string ticketFile() { return clientFile("P4TICKETS", ".p4tickets"); }
std::string trustFile() { return clientFile("P4TRUST", ".p4trust"); }

std::int64_t lifetime() {
  int seconds = 0;
  // A value that parseNumber refuses leaves the default of 43200 seconds in force.
  if (std::optional<std::string> given = environment("DEMO_P4_TICKET_LIFETIME");
      given && parseNumber(*given, seconds))
    return seconds;
  return kDefaultLifetime;
}

// The 32 hexadecimal digits hold no space, so the ticket stays one word in the server's
// space-separated `tickets` lines.
std::string newTicket() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string ticket;
  for (int i = 0; i < 32; ++i) ticket += kHex[random() % 16];
  return ticket;
}

// "ADDRESS=USER:" of the ticket file's lines.
std::string ticketKey(std::string_view address, std::string_view user) {
  // The closing colon keeps a user's key from matching a longer name: "host:1666=an:" is no prefix
  // of "host:1666=ana:TICKET".
  return std::string(address) + "=" + std::string(user) + ":";
}

std::optional<Ticket> issued(std::string_view ticket) {
  // The list is a temporary that lives as long as the loop, so the match can be moved out of it.
  for (Ticket& t : issuedTickets())
    if (t.ticket == ticket) return std::move(t);
  return std::nullopt;
}

// The first of the candidates the server knows for this user and host.
Credential credentialOf(const Session& s, const std::vector<std::string>& candidates) {
  Credential found;
  for (const std::string& candidate : candidates) {
    std::optional<Ticket> ticket = issued(candidate);
    if (!ticket || ticket->user != s.user) continue;
    if (ticket->host != "*" && ticket->host != clientHost(s)) continue;
    const TicketState state = now() < ticket->expiry ? TicketState::valid : TicketState::expired;
    // An expired ticket is kept only while nothing better is found, and a later valid one replaces
    // it. With an expired P4PASSWD and a valid stored ticket the result is valid; with both
    // expired it is the first, so that loginNeeded can speak of an expired session.
    if (found.state == TicketState::missing || state == TicketState::valid)
      found = {state, std::move(*ticket)};
    if (state == TicketState::valid) break;
  }
  return found;
}

// Returns nothing when the connection may go on, which includes a server that presents no
// fingerprint. With A trusted and B recorded as its replacement, presenting A passes, presenting B
// passes and makes B the current entry in the file, and presenting C gives the changed-fingerprint
// error.
std::optional<Record> trustRefusal(const Session& s) {
  const std::optional<std::string> presented = presentedFingerprint(s);
  if (!presented) return std::nullopt;
  const std::string address = addressOf(s.port);
  std::vector<TrustEntry> entries = trustEntries();
  auto of = [&](bool replacement) {
    return std::find_if(entries.begin(), entries.end(), [&](const TrustEntry& e) {
      return e.address == address && e.replacement == replacement;
    });
  };
  auto current = of(false);
  if (current != entries.end() && current->fingerprint == *presented) return std::nullopt;
  if (auto next = of(true); next != entries.end() && next->fingerprint == *presented) {
    if (current != entries.end()) entries.erase(current);
    // The erase above invalidates iterators at and after the erased entry, so the replacement has
    // to be looked up again before it is changed.
    next = of(true);
    next->replacement = false;
    saveTrustEntries(entries);
    return std::nullopt;
  }
  // A replacement entry alone does not count as earlier trust: without a current entry a mismatch
  // is reported as unknown, not as changed.
  if (current == entries.end()) return unknownFingerprint(address, *presented);
  return changedFingerprint(address, *presented);
}

}  // namespace

// Turns "ssl:host:1666" into "host:1666"; a port without the prefix comes back as it is.
std::string addressOf(std::string_view port) {
  if (port.starts_with("ssl:")) port.remove_prefix(4);
  return std::string(port);
}

bool isSslPort(std::string_view port) { return port.starts_with("ssl:"); }

std::string clientHost(const Session& s) {
  if (s.host) return *s.host;
  return hostName();
}

bool serverExists() { return serverFile("").has_value(); }

// Being able to open the file is enough: a `users` file with no accounts still makes tickets
// required.
bool ticketsRequired() {
  std::optional<std::string> users = serverFile("users");
  return users && std::ifstream(*users).good();
}

std::optional<std::string> passwordOf(std::string_view user) {
  std::optional<std::string> users = serverFile("users");
  if (!users) return std::nullopt;
  for (const std::string& line : readLines(*users)) {
    // Only the first colon separates, so a password may contain more of them: "ana:a:b" gives
    // "a:b". The first line for a user wins.
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos && line.substr(0, colon) == user) return line.substr(colon + 1);
  }
  return std::nullopt;
}

std::vector<Ticket> issuedTickets() {
  std::vector<Ticket> tickets;
  std::optional<std::string> path = serverFile("tickets");
  if (!path) return tickets;
  for (const std::string& line : readLines(*path)) {
    std::vector<std::string> words;
    // Splits at each single space. For "AB ana 1700 *" the ends are 2, 6, 11 and 13, the last
    // being the line's size because find returns npos, and `at` becomes 14 and ends the loop. Two
    // spaces in a row give an empty word, and a line that does not come to four words is skipped.
    for (std::size_t at = 0; at <= line.size();) {
      std::size_t end = std::min(line.find(' ', at), line.size());
      words.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    if (words.size() != 4) continue;
    std::int64_t expiry = 0;
    // A word that does not start with a number leaves expiry at 0, which reads as long expired.
    std::from_chars(words[2].data(), words[2].data() + words[2].size(), expiry);
    tickets.push_back({words[0], words[1], expiry, words[3]});
  }
  return tickets;
}

// The field order and the single spaces are what issuedTickets splits on, so the two must change
// together.
void saveIssuedTickets(const std::vector<Ticket>& tickets) {
  std::optional<std::string> path = serverFile("tickets");
  if (!path) return;
  std::vector<std::string> lines;
  for (const Ticket& t : tickets)
    lines.push_back(t.ticket + " " + t.user + " " + std::to_string(t.expiry) + " " + t.host);
  writeLines(*path, lines);
}

// At time 1000 with the default lifetime, a ticket for the same user and host that expires at 5000
// keeps its value and now expires at 44200. Had it expired at 900, a new value would be made with
// that same expiry.
Ticket issueTicket(std::string_view user, std::string_view host) {
  const std::int64_t at = now();
  std::vector<Ticket> tickets = issuedTickets();
  std::optional<std::string> current;
  // Entries of other users or hosts go only when expired. The user's own entry for this host
  // always goes, its value being saved first if still valid, because the renewed ticket is
  // appended below.
  std::erase_if(tickets, [&](Ticket& t) {
    if (t.user != user || t.host != host) return t.expiry <= at;
    if (at < t.expiry) current = std::move(t.ticket);
    return true;
  });
  Ticket ticket{current ? std::move(*current) : newTicket(), std::string(user), at + lifetime(),
                std::string(host)};
  tickets.push_back(ticket);
  saveIssuedTickets(tickets);
  return ticket;
}

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::optional<std::string> storedTicket(std::string_view address, std::string_view user) {
  const std::string key = ticketKey(address, user);
  for (const std::string& line : readLines(ticketFile()))
    if (line.starts_with(key)) return line.substr(key.size());
  return std::nullopt;
}

void storeTicket(std::string_view address, std::string_view user, std::string_view ticket) {
  // Removing first leaves one line per address and user. It must come before the file is read
  // here, or the old line would be written back.
  removeStoredTicket(address, user);
  std::vector<std::string> lines = readLines(ticketFile());
  lines.push_back(ticketKey(address, user) + std::string(ticket));
  writeLines(ticketFile(), lines);
}

void removeStoredTicket(std::string_view address, std::string_view user) {
  std::vector<std::string> lines = readLines(ticketFile());
  const std::string key = ticketKey(address, user);
  auto kept = std::remove_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.starts_with(key); });
  // Without a match the file is left untouched, and a missing one is not created.
  if (kept == lines.end()) return;
  lines.erase(kept, lines.end());
  writeLines(ticketFile(), lines);
}

Credential currentCredential(const Session& s) {
  std::vector<std::string> candidates;
  // P4PASSWD goes first, so a valid ticket in it wins over the one in the ticket file.
  if (std::optional<std::string> password = environment("P4PASSWD"))
    candidates.push_back(*password);
  if (std::optional<std::string> stored = storedTicket(addressOf(s.port), s.user))
    candidates.push_back(*stored);
  return credentialOf(s, candidates);
}

Record loginNeeded(TicketState state) {
  return errorRecord(state == TicketState::expired
                         ? "Your session has expired, please login again.\n"
                         : "Perforce password (P4PASSWD) invalid or unset.\n",
                     kSeverityFailed, kGenericNone);
}

std::vector<TrustEntry> trustEntries() {
  std::vector<TrustEntry> entries;
  for (const std::string& line : readLines(trustFile())) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string fingerprint = line.substr(space + 1);
    // The suffix is 12 characters with its space and is cut off here, so that the fingerprint
    // compares equal to the presented one; saveTrustEntries puts it back from the flag.
    const bool replacement = fingerprint.ends_with(" replacement");
    if (replacement) fingerprint.resize(fingerprint.size() - 12);
    entries.push_back({line.substr(0, space), std::move(fingerprint), replacement});
  }
  return entries;
}

void saveTrustEntries(const std::vector<TrustEntry>& entries) {
  std::vector<std::string> lines;
  for (const TrustEntry& e : entries)
    lines.push_back(e.address + " " + e.fingerprint + (e.replacement ? " replacement" : ""));
  writeLines(trustFile(), lines);
}

std::optional<std::string> presentedFingerprint(const Session& s) {
  std::optional<std::string> path = serverFile("fingerprint");
  if (!path || !isSslPort(s.port)) return std::nullopt;
  // The first line that is not blank is the fingerprint; a file without one counts as presenting
  // none.
  std::vector<std::string> lines = readLines(*path);
  if (lines.empty()) return std::nullopt;
  return lines.front();
}

Record unknownFingerprint(std::string_view address, std::string_view fingerprint) {
  return errorRecord("The authenticity of '" + std::string(address) +
                         "' can't be established,\n"
                         "this may be your first attempt to connect to this P4PORT.\n"
                         "The fingerprint for the key sent to your client is\n" +
                         std::string(fingerprint) +
                         "\nTo allow connection use the 'p4 trust' command.\n",
                     kSeverityFatal, kGenericNone);
}

Record changedFingerprint(std::string_view address, std::string_view fingerprint) {
  return errorRecord(
      "******* WARNING P4PORT IDENTIFICATION HAS CHANGED! *******\n"
      "It is possible that someone is intercepting your connection\n"
      "to the Perforce P4PORT '" +
          std::string(address) +
          "'\n"
          "If this is not a scheduled key change, then you should contact\n"
          "your Perforce administrator.\n"
          "The fingerprint for the mismatched key sent to your client is\n" +
          std::string(fingerprint) + "\nTo allow connection use the 'p4 trust' command.\n",
      kSeverityFatal, kGenericNone);
}

// The order matters: `trust` must get through on an untrusted port to record its key, and `login`
// skips the ticket check because it is how a ticket is obtained, but not the trust check. This
// call can rewrite the trust file when a replacement key is promoted.
std::optional<Record> connectionRefusal(const Session& s, std::string_view command) {
  if (command == "help" || command == "trust") return std::nullopt;
  if (std::optional<Record> untrusted = trustRefusal(s)) return untrusted;
  if (command == "login" || !ticketsRequired()) return std::nullopt;
  const Credential credential = currentCredential(s);
  if (credential.state == TicketState::valid) return std::nullopt;
  return loginNeeded(credential.state);
}

}  // namespace demo
