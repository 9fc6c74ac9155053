// SPDX-License-Identifier: MIT
// SignInNeedOf: whether a run failed for want of a login or of a trusted
// fingerprint, read from the texts `p4` gives for those failures.
//
// A message counts only when it is the known text as a whole, with nothing
// before or after it but its line end: a file name, a trigger's output or a
// form's field reaches messages of every kind, and a rule that looked for
// the texts inside a message would answer to them.
#include <depotdump/error.h>
#include <depotdump/login.h>
#include <depotdump/records.h>
#include <depotdump/results.h>
#include <depotdump/value.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "text_lines.h"

namespace p4 {

namespace {

// What stands between two literal pieces of a known text.
enum class Slot : std::uint8_t { end, address, fingerprint };

struct Piece {
  std::string_view literal;
  Slot then;
};

struct KnownText {
  std::span<const Piece> pieces;
  SignInNeed need;
};

constexpr Piece kNoTicket[] = {{"Perforce password (P4PASSWD) invalid or unset.", Slot::end}};
constexpr Piece kExpired[] = {{"Your session has expired, please login again.", Slot::end}};
constexpr Piece kRefused[] = {{"Password invalid.", Slot::end}};
constexpr Piece kUnknownKey[] = {
    {"The authenticity of '", Slot::address},
    {"' can't be established,\n"
     "this may be your first attempt to connect to this P4PORT.\n"
     "The fingerprint for the key sent to your client is\n",
     Slot::fingerprint},
    {"\nTo allow connection use the 'p4 trust' command.", Slot::end},
};
constexpr Piece kChangedKey[] = {
    {"******* WARNING P4PORT IDENTIFICATION HAS CHANGED! *******\n"
     "It is possible that someone is intercepting your connection\n"
     "to the Perforce P4PORT '",
     Slot::address},
    {"'\n"
     "If this is not a scheduled key change, then you should contact\n"
     "your Perforce administrator.\n"
     "The fingerprint for the mismatched key sent to your client is\n",
     Slot::fingerprint},
    {"\nTo allow connection use the 'p4 trust' command.", Slot::end},
};

constexpr KnownText kKnownTexts[] = {
    {kNoTicket, SignInNeed::login},   {kExpired, SignInNeed::login},
    {kRefused, SignInNeed::login},    {kUnknownKey, SignInNeed::trust},
    {kChangedKey, SignInNeed::trust},
};

// Whether `text` begins with `literal`, a line feed of it matching a
// carriage return and line feed too; cuts what matched off `text`.
bool takeLiteral(std::string_view& text, std::string_view literal) noexcept {
  std::size_t at = 0;
  for (char c : literal) {
    if (c == '\n' && text.substr(at, 2) == "\r\n") ++at;
    if (at >= text.size() || text[at] != c) return false;
    ++at;
  }
  text.remove_prefix(at);
  return true;
}

// A server's address as `p4` quotes it: "10.0.0.1:1666", "[::1]:1666",
// "perforce.example.com:1666"; no blank, quote or control character.
bool isAddress(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (char c : text)
    if (static_cast<unsigned char>(c) <= ' ' || c == '\'' || c == '"' || c == 0x7f) return false;
  return true;
}

// Cuts the slot's value off `text`: what comes before the first character
// of the next piece's literal, an address or a fingerprint as the slot asks.
bool takeSlot(std::string_view& text, Slot slot, std::string_view next) noexcept {
  const std::size_t end = text.find(next.front());
  if (end == std::string_view::npos) return false;
  std::string_view value = text.substr(0, end);
  if (slot == Slot::fingerprint && value.ends_with('\r')) value.remove_suffix(1);
  if (slot == Slot::address ? !isAddress(value) : !detail::isFingerprint(value)) return false;
  text.remove_prefix(value.size());
  return true;
}

bool isKnownText(std::string_view text, std::span<const Piece> pieces) noexcept {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!takeLiteral(text, pieces[i].literal)) return false;
    if (pieces[i].then == Slot::end) return text.empty();
    if (!takeSlot(text, pieces[i].then, pieces[i + 1].literal)) return false;
  }
  return false;
}

// `text` less one line end at its close.
std::string_view withoutLineEnd(std::string_view text) noexcept {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

SignInNeed needOfText(std::string_view text) noexcept {
  text = withoutLineEnd(text);
  for (const KnownText& known : kKnownTexts)
    if (isKnownText(text, known.pieces)) return known.need;
  return SignInNeed::none;
}

// The graver of two needs: a login comes before a trust.
SignInNeed graver(SignInNeed a, SignInNeed b) noexcept {
  if (a == SignInNeed::login || b == SignInNeed::login) return SignInNeed::login;
  if (a == SignInNeed::trust || b == SignInNeed::trust) return SignInNeed::trust;
  return SignInNeed::none;
}

}  // namespace

SignInNeed SignInNeedOf(const Error& err, std::span<const Dict> records) noexcept {
  SignInNeed need =
      err.kind() == ErrorKind::standardError ? needOfText(err.text()) : SignInNeed::none;
  for (const Dict& record : records) {
    if (need == SignInNeed::login) break;
    const std::optional<Message> message = MessageOf(record);
    if (message && message->severity >= Severity::failed)
      need = graver(need, needOfText(message->text));
  }
  return need;
}

SignInNeed SignInNeedOf(const RunResult& run) noexcept {
  if (!run.results) return SignInNeedOf(run.err, {});
  return SignInNeedOf(run.err, *run.results);
}

}  // namespace p4
