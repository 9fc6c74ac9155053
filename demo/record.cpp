// SPDX-License-Identifier: MIT
#include "record.h"

#include <cerrno>

#include "platform.h"

namespace demo {

// The code has to be the first pair, and text: Record::code() reads it from there.
Record stat() { return Record{}.add("code", "stat"); }

Record errorRecord(std::string data, std::int32_t severity, std::int32_t generic) {
  return Record{}
      .add("code", "error")
      .add("data", std::move(data))
      .add("severity", severity)
      .add("generic", generic);
}

Record infoLine(std::string_view line) {
  return Record{}.add("code", "info").add("level", std::int32_t{0}).add("data", std::string(line));
}

// Keeps the order of the entries, so the code must be the first entry of `dict`. Whatever isn't an
// int32 is read as text.
Record recordOf(const p4::Dict& dict) {
  Record record;
  for (const p4::Dict::Entry& e : dict) {
    std::string key(e.key.asString());
    if (e.value.isInt32())
      record.add(std::move(key), e.value.asInt32());
    else
      record.add(std::move(key), std::string(e.value.asString()));
  }
  return record;
}

void appendMarshal(std::string& out, const Record& record) {
  p4::Dict dict;
  for (const auto& pair : record.pairs)
    std::visit([&](const auto& v) { dict.insert(pair.first, v); }, pair.second);
  (void)p4::MarshalAppend(dict, out);  // text and int32 fields always encode
}

namespace {

std::string fieldText(const Field& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::to_string(std::get<std::int32_t>(value));
}

// The reference points into `record`, so it lasts only as long as the record does. The first
// "data" pair counts and must hold text, or std::get throws.
const std::string& dataOf(const Record& record) {
  for (const auto& [key, value] : record.pairs)
    if (key == "data") return std::get<std::string>(value);
  // Static, so that the reference returned for a record without data stays valid.
  static const std::string none;
  return none;
}

}  // namespace

void appendPlain(std::string& out, std::string& err, const Record& record) {
  // No newline is added here: a file's content comes in several records that must join without a
  // seam.
  if (record.code() == "text" || record.code() == "binary") {
    out += dataOf(record);
    return;
  }
  if (record.code() == "info") {
    out += dataOf(record);
    out += '\n';
    return;
  }
  if (record.code() == "error") {
    // Error texts bring their own newline, unlike info lines.
    err += dataOf(record);
    return;
  }
  // Starts at 1 to leave out the code: a stat record with rev 3 gives "... rev 3" and an empty
  // line.
  for (std::size_t i = 1; i < record.pairs.size(); ++i) {
    out += "... " + record.pairs[i].first + ' ' + fieldText(record.pairs[i].second) + '\n';
  }
  out += '\n';
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    long n = writeSome(fd, bytes.data(), bytes.size());
    // A signal can interrupt the write before any byte is out; that is tried again. errno means
    // something only when `n` is negative, so both are tested.
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or the loop might never end.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace demo
