// SPDX-License-Identifier: MIT
// The demo stand-in's session: the global options that come before the
// command, read in one place, and what the commands take from it.
#ifndef DEPOTDUMP_DEMO_SESSION_H
#define DEPOTDUMP_DEMO_SESSION_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

struct Session {
  bool marshal = false;                     // -G
  bool help = false;                        // -h or --help
  std::optional<std::string> argumentFile;  // -x FILE
  int batchSize = 128;                      // -b N: lines of FILE per run of the command
  std::string port = "demo:1666";           // -p PORT
  std::string user = "demo";                // -u USER
  std::string client = "demo-ws";           // -c CLIENT
  std::optional<std::string> host;          // -H HOST; else the machine's name
  std::optional<std::string> charset;       // -C CHARSET
  std::optional<std::string> program;       // -zprog=NAME

  std::string clientRoot() const { return "/home/" + user + "/" + client; }
};

// A global option: how it is written, and what it does to the session.
struct GlobalOption {
  std::string_view name;   // "-p"; also "--help"
  std::string_view value;  // "port", as `p4 help` names it; empty for a flag
  // Takes the value (empty for a flag) into the session; the complaint, if
  // the value is not one the option takes.
  std::optional<std::string> (*take)(Session&, const std::string& value);
};

// The global options the stand-in takes, in the order `p4 help` shows them.
// A value follows its option as the next argument or joined to it (-pPORT).
const std::vector<GlobalOption>& globalOptions();

struct SessionStart {
  Session session;
  int commandAt = 0;                 // argv index of the command (argc: none)
  std::optional<std::string> error;  // the text to write on standard error
};

// Reads the global options at the front of the command line.
SessionStart readGlobalOptions(int argc, char** argv);

// The whole of standard input.
std::string readStandardInput();

// The lines of an argument file ("-" for standard input), empty ones left
// out; nullopt when it cannot be read.
std::optional<std::vector<std::string>> argumentLines(const std::string& file);

// A decimal number of at most nine digits.
bool parseNumber(std::string_view text, int& number);

}  // namespace demo

#endif  // DEPOTDUMP_DEMO_SESSION_H
