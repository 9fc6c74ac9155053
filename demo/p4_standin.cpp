// SPDX-License-Identifier: MIT
// A demo stand-in for the `p4` client, for trying depotdump without a server.
//
// It is NOT a p4 client: it answers a handful of commands from a tiny depot
// compiled into it, writing the same kind of records a real client does. With
// the global option -G it writes them as marshal-serialised dictionaries (what
// depotdump reads) with the library's encoder; without -G it prints them as
// plain "... key value" lines. Records of code "error" make the exit status 1.
//
// It implements these commands, each with only these options (an unknown
// option, or a missing or extra argument, is p4's usage error: an error
// record of severity failed (3) and generic code usage (1) whose text is
// "Usage: " and the command's usage line, then "Invalid option: -X." or
// "Missing/wrong number of arguments."):
//
//   info
//   files [ -a -m max ] file[revRange] ...
//   fstat [ -T fields -m max -Ol ] file[rev]...   (fileSize and digest only with -Ol)
//   changes [ -c client -m max -u user ] [ file[revRange] ... ]
//   describe [ -s ] changelist# ...
//   print [ -q -m max ] file[revRange]...
//   where file...
//   KIND -o [name] | KIND -i [-f] | KIND -d [-f] name
//       for the forms change, client, label, branch, user and job (a label's
//       and a branch's -o needs the name)
//   help [command...]
//
// and the global options -G, -p PORT, -u USER, -c CLIENT, -H HOST,
// -C CHARSET, -zprog=NAME, -zversion=VERSION, -x FILE, -b N and -h. Options
// come before the operands; a value follows its option or is joined to it
// (-m 5, -m5). Of fstat's -O flags it knows only l. File arguments take
// Perforce's revision specifiers and ranges, read for every command in
// revisions.h (which says what is assumed where the documentation is silent).
// A value it cannot read is named, in texts assumed as Perforce documents
// none: "Invalid -m value 'abc'." (after the usage line), "Invalid
// changelist number 'abc'." (describe), "Invalid revision number '#abc'."
// and "Invalid changelist/client/label/date '@abc'." (file arguments).
//
// The global options are read in session.cpp; each command is a row of the
// table in command.cpp, with its options and usage line, and lives with its
// family in a file of its own (see families.h). `p4 help` is written from
// that table. `login`, `logout` and `trust` work against a pretend server
// when DEMO_P4_SERVER_DIR names a directory of its state, which also makes
// every command need a ticket or a trusted fingerprint (credentials.h).
// `where` reads the clients' view (where.cpp) by the rule on its
// own, apart from the library's Map, so that the tests can set one beside
// the other.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "credentials.h"
#include "platform.h"
#include "record.h"
#include "session.h"

namespace {

using demo::Records;

// The records of one run of a command, its arguments read against its
// options first.
Records runCommand(const demo::Session& s, const demo::Command& command,
                   const std::vector<std::string_view>& args) {
  auto read = demo::readArguments(command, args);
  if (auto* usage = std::get_if<demo::Record>(&read)) return {std::move(*usage)};
  if (std::optional<demo::Record> refused = demo::connectionRefusal(s, command.name))
    return {std::move(*refused)};
  return command.run(s, std::get<demo::Invocation>(read));
}

// The command once per batch of the file arguments, each time with `args`
// and then the batch, the records of all batches in order. No file
// arguments: no batch, no records.
Records runBatches(const demo::Session& s, const demo::Command& command,
                   const std::vector<std::string_view>& args,
                   const std::vector<std::string>& fileArgs) {
  Records all;
  const std::size_t size = static_cast<std::size_t>(s.batchSize);
  for (std::size_t start = 0; start < fileArgs.size(); start += size) {
    std::vector<std::string_view> batchArgs = args;
    const std::size_t end = std::min(fileArgs.size(), start + size);
    batchArgs.insert(batchArgs.end(), fileArgs.begin() + static_cast<std::ptrdiff_t>(start),
                     fileArgs.begin() + static_cast<std::ptrdiff_t>(end));
    Records batch = runCommand(s, command, batchArgs);
    std::move(batch.begin(), batch.end(), std::back_inserter(all));
  }
  return all;
}

int fail(std::string_view message) {
  demo::writeAll(2, message);
  return 1;
}

std::string unknownCommand(std::string_view name) {
  std::string known;
  for (const demo::Command& command : demo::commandTable())
    known += (known.empty() ? "" : ", ") + std::string(command.name);
  return "Unknown command '" + std::string(name) +
         "'. This demo stand-in for p4 knows only: " + known + ".\n";
}

}  // namespace

int run(int argc, char** argv) {
  const demo::SessionStart start = demo::readGlobalOptions(argc, argv);
  if (start.error) return fail(*start.error);
  const demo::Session& session = start.session;
  int i = start.commandAt;

  std::string_view name = session.help || i == argc ? "help" : argv[i++];
  const demo::Command* command = demo::findCommand(name);
  if (!command) return fail(unknownCommand(name));
  const std::vector<std::string_view> args(argv + i, argv + argc);
  Records records;
  if (session.argumentFile) {
    std::optional<std::vector<std::string>> fileArgs = demo::argumentLines(*session.argumentFile);
    if (!fileArgs)
      return fail("p4 (demo stand-in): cannot read the argument file " + *session.argumentFile +
                  ".\n");
    records = runBatches(session, *command, args, *fileArgs);
  } else {
    records = runCommand(session, *command, args);
  }

  std::string out, err;
  bool failed = false;
  for (const demo::Record& record : records) {
    if (record.code() == "error") failed = true;
    if (session.marshal) {
      demo::appendMarshal(out, record);
    } else {
      demo::appendPlain(out, err, record);
    }
  }
  bool written = demo::writeAll(1, out) && demo::writeAll(2, err);
  return failed || !written ? 1 : 0;
}

#if defined(_WIN32)
// With -municode: the arguments as the process got them, in UTF-16, passed
// on in UTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  demo::useBinaryStreams();
  return run(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
