// SPDX-License-Identifier: MIT
#include "session.h"

#include <cerrno>
#include <fstream>
#include <iterator>

#include "platform.h"

namespace demo {

// Nine digits keep the largest value, 999999999, within a 32-bit int, so the sum below cannot
// overflow. Signs and spaces are refused. On failure `number` may hold a partial result: "12x"
// leaves 12.
bool parseNumber(std::string_view text, int& number) {
  if (text.empty() || text.size() > 9) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return true;
}

namespace {

using Complaint = std::optional<std::string>;

// A setting taken as it is.
template <auto member>
Complaint store(Session& s, const std::string& value) {
  // `member` is a template argument, so each instantiation is a plain function that fits
  // GlobalOption::take, for string and optional string fields alike.
  s.*member = value;
  return std::nullopt;
}

Complaint takeMarshal(Session& s, const std::string&) {
  s.marshal = true;
  return std::nullopt;
}

Complaint takeHelp(Session& s, const std::string&) {
  s.help = true;
  return std::nullopt;
}

Complaint takeBatchSize(Session& s, const std::string& value) {
  // The number is parsed straight into the session, so after a complaint batchSize may already be
  // changed.
  if (!parseNumber(value, s.batchSize) || s.batchSize == 0)
    return "-b needs a number of arguments above 0.\n";
  return std::nullopt;
}

// "prog=NAME" or "version=VERSION" (accepted, not reported).
Complaint takeZ(Session& s, const std::string& value) {
  // "prog=" is five characters long; with nothing after it, program becomes an empty string rather
  // than staying unset.
  if (value.starts_with("prog=")) s.program = value.substr(5);
  if (value.starts_with("prog=") || value.starts_with("version=")) return std::nullopt;
  return "unknown -z option '" + value + "'; it knows prog=NAME and version=VERSION.\n";
}

Complaint takeRetries(Session&, const std::string& value) {
  int retries = 0;
  if (!parseNumber(value, retries)) return "-r needs a number of retries.\n";
  return std::nullopt;
}

// "NAME=VALUE" (accepted, not reported): a configurable, never a debug level.
Complaint takeConfigurable(Session&, const std::string& value) {
  const std::size_t equals = value.find('=');
  // The name must not be empty but the value may be: "=1" is refused, "a=" passes.
  if (equals == 0 || equals == std::string::npos) return "-v needs a configurable as NAME=VALUE.\n";
  return std::nullopt;
}

const GlobalOption* findGlobalOption(std::string_view given) {
  for (const GlobalOption& option : globalOptions()) {
    if (given == option.name) return &option;
    // Only options with a value may have text joined to them: "-p1666" finds -p, while "-Gx" finds
    // nothing.
    if (!option.value.empty() && given.size() > 2 && given.starts_with(option.name)) return &option;
  }
  return nullptr;
}

}  // namespace

const std::vector<GlobalOption>& globalOptions() {
  // Built once and kept until the program ends, so the pointers findGlobalOption returns stay
  // valid.
  static const std::vector<GlobalOption> options = {
      {"-G", "", takeMarshal},
      {"-p", "port", store<&Session::port>},
      {"-u", "user", store<&Session::user>},
      {"-c", "client", store<&Session::client>},
      {"-H", "host", store<&Session::host>},
      {"-C", "charset", store<&Session::charset>},
      {"-z", "prog=name|version=version", takeZ},
      {"-r", "retries", takeRetries},
      {"-v", "name=value", takeConfigurable},
      {"-x", "file", store<&Session::argumentFile>},
      {"-b", "batchsize", takeBatchSize},
      {"-h", "", takeHelp},
      {"--help", "", takeHelp},
  };
  return options;
}

SessionStart readGlobalOptions(int argc, char** argv) {
  SessionStart start;
  auto failed = [&](std::string message) {
    start.error = "p4 (demo stand-in): " + message;
    return start;
  };
  int i = 1;
  // Stops at the first argument without a leading dash, an empty one included; later dashes are
  // left to the command.
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string_view given = argv[i];
    const GlobalOption* option = findGlobalOption(given);
    if (!option)
      return failed("unknown global option '" + std::string(given) + "'; try 'p4 help'.\n");
    std::string value;
    if (option->value.empty()) {
    } else if (given.size() > option->name.size()) {
      value = given.substr(option->name.size());
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like: "-u -G" sets the user to "-G".
      // Advancing `i` keeps the loop from reading it as an option.
      value = argv[++i];
    } else {
      return failed("option " + std::string(given) + " needs a value.\n");
    }
    if (Complaint complaint = option->take(start.session, value)) return failed(*complaint);
  }
  start.commandAt = i;
  return start;
}

std::string readStandardInput() {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    long n = readSome(0, chunk, sizeof chunk);
    // An interrupted read is tried again, since it does not mean the input has ended.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::vector<std::string>> argumentLines(const std::string& file) {
  std::string text;
  if (file == "-") {
    text = readStandardInput();
  } else {
    // Binary mode leaves line endings untranslated; the loop below removes a "\r" itself.
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts; `start` then passes the end and the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Tested again because a line of only "\r" has just become empty: "a\r\n\r\nb" gives "a" and
    // "b".
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace demo
