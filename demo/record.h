// SPDX-License-Identifier: MIT
// The records the demo stand-in writes, and their two output forms: marshal
// dictionaries under -G, plain text without it.
#ifndef DEPOTDUMP_DEMO_RECORD_H
#define DEPOTDUMP_DEMO_RECORD_H

#include <depotdump/p4.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace demo {

using Field = std::variant<std::string, std::int32_t>;

// A record's pairs in the order they are written; the first is its code.
struct Record {
  std::vector<std::pair<std::string, Field>> pairs;

  Record& add(std::string key, Field value) {
    pairs.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  std::string_view code() const { return std::get<std::string>(pairs.front().second); }
};

using Records = std::vector<Record>;

// The generic codes of the messages the demo writes.
inline constexpr std::int32_t kGenericUsage = 1;
inline constexpr std::int32_t kGenericUnknown = 2;
inline constexpr std::int32_t kGenericEmpty = 17;

// The severities of messages.
inline constexpr std::int32_t kSeverityWarning = 2;
inline constexpr std::int32_t kSeverityFailed = 3;

// An empty record of code "stat", for a command's data.
Record stat();

// A message record of code "error": `data` (ending in a newline, as a
// server's do), `severity` and `generic`. The defaults are those of "no such
// file(s)".
Record errorRecord(std::string data, std::int32_t severity = kSeverityWarning,
                   std::int32_t generic = kGenericEmpty);

// An info message of one line, without its newline.
Record infoLine(std::string_view line);

// A record of text and int32 fields, such as the forms write.
Record recordOf(const p4::Dict& dict);

// Appends the record as a marshal dictionary, its pairs in their order.
void appendMarshal(std::string& out, const Record& record);

// Appends the record as plain text: info lines as they are, error texts to
// `err`, file contents as they are, other records as "... key value" lines
// followed by an empty line.
void appendPlain(std::string& out, std::string& err, const Record& record);

// Writes all of `bytes` to the descriptor; false when it cannot.
bool writeAll(int fd, std::string_view bytes);

}  // namespace demo

#endif  // DEPOTDUMP_DEMO_RECORD_H
