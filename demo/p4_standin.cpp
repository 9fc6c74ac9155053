// SPDX-License-Identifier: MIT
// A demo stand-in for the `p4` client, for trying depotdump without a server.
//
// It is NOT a p4 client: it answers a handful of commands from a tiny depot
// compiled into it, writing the same kind of records a real client does. With
// the global option -G it writes them as marshal-serialised dictionaries (what
// depotdump reads) with the library's encoder; without -G it prints them as
// plain "... key value" lines. Records of code "error" make the exit status 1.
// Forms (change, client, label, branch, user, job) are in forms.cpp.
#include <depotdump/p4.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "depot_contents.h"
#include "forms.h"

namespace {

constexpr std::string_view helpText =
    "This is the demo stand-in for p4, built with depotdump. It is not a real\n"
    "p4 client and talks to no server: it answers from a tiny fixed depot.\n"
    "\n"
    "Usage: p4 [-G] [-p port] [-u user] [-c client] [-H host] [-C charset]\n"
    "          [-zprog=name] [-zversion=version] [-x file [-b batchsize]]\n"
    "          command [args...]\n"
    "\n"
    "Commands:\n"
    "    info                     the (pretend) client and server\n"
    "    files [file...]          the head revision of each file\n"
    "    changes [-m max] [file...]  submitted changes, newest first\n"
    "    describe [-s] change...  a change and the files it touched\n"
    "    fstat file...            the state of each file\n"
    "    print file...            the revision and contents of each file\n"
    "    where file...            where each file maps in the workspace\n"
    "    change -o [change]       a change form; a new one without a number\n"
    "    KIND -o [name]           the form of a client, label, branch, user or\n"
    "                             job (a label or branch needs its name)\n"
    "    KIND -i [-f]             read a form from standard input (with -G: one\n"
    "                             marshal dictionary) and check it\n"
    "    KIND -d [-f] name        delete a change, client, label, ... (pretend)\n"
    "    help                     this text\n"
    "\n"
    "Files are named in depot syntax (//depot/main/README), client syntax\n"
    "(//CLIENT/main/README) or as local paths under the client root; \"...\"\n"
    "matches anything, \"*\" anything within one path component, and #REV or\n"
    "@CHANGE pick an older revision. With -x FILE (- for standard input) each\n"
    "line of FILE is one more argument, and the command runs once for each\n"
    "batch of 128 of them (-b N: of N). Nothing is ever saved: the depot stays\n"
    "as it is. Try: p4 -G fstat //depot/...\n";

// ---------------------------------------------------------------------------
// The depot

struct Revision {
  std::string_view depotFile;
  int rev;
  int change;
  std::string_view action;
  std::string_view type;
  int size;
};

struct Change {
  int number;
  std::string_view user;
  std::string_view client;
  std::string_view time;
  std::string_view desc;
};

constexpr Revision revisions[] = {
    {"//depot/main/README", 1, 10, "add", "text", 105},
    {"//depot/main/src/main.c", 1, 10, "add", "text", 98},
    {"//depot/main/src/util.h", 1, 10, "add", "text", 85},
    {"//depot/main/docs/notes.txt", 1, 10, "add", "text", 45},
    {"//depot/main/data/table.bin", 1, 10, "add", "binary", 300},
    {"//depot/main/README", 2, 11, "edit", "text", 163},
    {"//depot/main/src/main.c", 2, 11, "edit", "text", 109},
    {"//depot/main/README", 3, 12, "edit", "text", 223},
    {"//depot/main/docs/notes.txt", 2, 12, "delete", "text", 0},
    {"//depot/rel/1.0/README", 1, 13, "branch", "text", 223},
};

// The sizes are those of the contents `print` writes.
constexpr bool sizesMatchContents() {
  for (const Revision& r : revisions)
    if (demo::contentOf(r.depotFile, r.rev).size() != static_cast<std::size_t>(r.size))
      return false;
  return true;
}
static_assert(sizesMatchContents());

// Newest first, as `changes` lists them.
constexpr Change changes[] = {
    {13, "bo", "bo-ws", "1700300000", "Branch main for the 1.0 release.\n"},
    {12, "ana", "ana-ws", "1700200000", "Update the README; retire the notes.\n"},
    {11, "bo", "bo-ws", "1700100000", "Fix the greeting in main.c.\n"},
    {10, "ana", "ana-ws", "1700000000", "Initial import.\n"},
};

const Change* findChange(int number) {
  for (const Change& c : changes)
    if (c.number == number) return &c;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Records and their two output forms

using Field = std::variant<std::string, std::int32_t>;

struct Record {
  std::vector<std::pair<std::string, Field>> pairs;

  Record& add(std::string key, Field value) {
    pairs.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  std::string_view code() const { return std::get<std::string>(pairs.front().second); }
};

Record stat() { return Record{}.add("code", "stat"); }

// `generic` 17 and `severity` 2 are what a client sends for "no such file".
Record errorRecord(std::string data, std::int32_t severity = 2, std::int32_t generic = 17) {
  return Record{}
      .add("code", "error")
      .add("data", std::move(data))
      .add("severity", severity)
      .add("generic", generic);
}

Record infoLine(std::string_view line) {
  return Record{}.add("code", "info").add("level", std::int32_t{0}).add("data", std::string(line));
}

// A marshal dictionary of the pairs, in their order, through the library's
// encoder.
void appendMarshal(std::string& out, const Record& record) {
  p4::Dict dict;
  for (const auto& pair : record.pairs)
    std::visit([&](const auto& v) { dict.insert(pair.first, v); }, pair.second);
  (void)p4::MarshalAppend(dict, out);  // text and int32 fields always encode
}

std::string fieldText(const Field& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return std::to_string(std::get<std::int32_t>(value));
}

// Without -G: info lines as they are, errors on standard error, file contents
// as they are, other records as "... key value" lines followed by an empty
// line.
void appendPlain(std::string& out, std::string& err, const Record& record) {
  if (record.code() == "text" || record.code() == "binary") {
    out += std::get<std::string>(record.pairs.back().second);
    return;
  }
  if (record.code() == "info") {
    out += std::get<std::string>(record.pairs.back().second);
    out += '\n';
    return;
  }
  if (record.code() == "error") {
    err += std::get<std::string>(record.pairs[1].second);
    return;
  }
  for (std::size_t i = 1; i < record.pairs.size(); ++i) {
    out += "... " + record.pairs[i].first + ' ' + fieldText(record.pairs[i].second) + '\n';
  }
  out += '\n';
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// ---------------------------------------------------------------------------
// The session: global options, then one command

struct Session {
  bool marshal = false;
  std::optional<std::string> argumentFile;  // -x FILE
  int batchSize = 128;                      // -b N: lines of FILE per run of the command
  std::string port = "demo:1666";
  std::string user = "demo";
  std::string client = "demo-ws";
  std::optional<std::string> host;     // -H HOST; else the machine's name
  std::optional<std::string> charset;  // -C CHARSET
  std::optional<std::string> program;  // -zprog=NAME

  std::string clientRoot() const { return "/home/" + user + "/" + client; }
};

// A file argument: a path pattern in depot syntax and an optional limit.
struct FileArgument {
  std::string given;
  std::string pattern;
  int maxRev = 0;     // #N: revisions up to N
  int maxChange = 0;  // @N: revisions submitted at or before change N
  bool valid = true;
};

bool parseNumber(std::string_view text, int& number) {
  if (text.empty() || text.size() > 9) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  return true;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Client syntax and local paths map onto the depot through the one view line
// //depot/... //CLIENT/... with the client root standing for //CLIENT.
std::string toDepotSyntax(const Session& session, std::string_view path) {
  const std::string clientPrefix = "//" + session.client + "/";
  const std::string rootPrefix = session.clientRoot() + "/";
  if (startsWith(path, clientPrefix))
    return "//depot/" + std::string(path.substr(clientPrefix.size()));
  if (startsWith(path, rootPrefix)) return "//depot/" + std::string(path.substr(rootPrefix.size()));
  return std::string(path);
}

FileArgument parseFileArgument(const Session& session, std::string_view given) {
  FileArgument wanted{std::string(given), {}, 0, 0, true};
  std::string_view path = given;
  std::size_t mark = path.find_first_of("#@");
  if (mark != std::string_view::npos) {
    std::string_view limit = path.substr(mark + 1);
    if (limit == "head") {
    } else if (path[mark] == '#') {
      wanted.valid = parseNumber(limit, wanted.maxRev) && wanted.maxRev > 0;
    } else {
      wanted.valid = parseNumber(limit, wanted.maxChange);
    }
    path = path.substr(0, mark);
  }
  wanted.pattern = toDepotSyntax(session, path);
  return wanted;
}

// "..." matches any run of characters, "*" any run without "/".
bool matches(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return path.empty();
  if (startsWith(pattern, "...")) {
    for (std::size_t i = 0; i <= path.size(); ++i)
      if (matches(pattern.substr(3), path.substr(i))) return true;
    return false;
  }
  if (pattern.front() == '*') {
    for (std::size_t i = 0; i <= path.size(); ++i) {
      if (matches(pattern.substr(1), path.substr(i))) return true;
      if (i < path.size() && path[i] == '/') break;
    }
    return false;
  }
  return !path.empty() && pattern.front() == path.front() &&
         matches(pattern.substr(1), path.substr(1));
}

// The newest revision of each matching file within the argument's limits, in
// depot path order.
std::vector<const Revision*> headRevisions(const FileArgument& wanted) {
  std::vector<const Revision*> heads;
  for (const Revision& r : revisions) {
    if (!matches(wanted.pattern, r.depotFile)) continue;
    if (wanted.maxRev && r.rev > wanted.maxRev) continue;
    if (wanted.maxChange && r.change > wanted.maxChange) continue;
    bool replaced = false;
    for (const Revision*& head : heads) {
      if (head->depotFile == r.depotFile) {
        if (r.rev > head->rev) head = &r;
        replaced = true;
      }
    }
    if (!replaced) heads.push_back(&r);
  }
  std::sort(heads.begin(), heads.end(),
            [](const Revision* a, const Revision* b) { return a->depotFile < b->depotFile; });
  return heads;
}

std::string noSuchFile(const FileArgument& wanted) {
  return wanted.given + " - no such file(s).\n";
}

using Records = std::vector<Record>;

std::string num(int n) { return std::to_string(n); }

std::string timeOf(int change) { return std::string(findChange(change)->time); }

std::string machineName() {
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 ? name : "localhost";
}

// Reports what the client was given: its directory, host, charset and
// program as well as the connection settings.
Records runInfo(const Session& s) {
  char cwd[4096];
  const char* here = getcwd(cwd, sizeof cwd) ? cwd : "/";
  Record info = stat()
                    .add("userName", s.user)
                    .add("clientName", s.client)
                    .add("clientRoot", s.clientRoot())
                    .add("clientCwd", here)
                    .add("clientHost", s.host.value_or(machineName()));
  if (s.charset) info.add("charset", *s.charset);
  if (s.program) info.add("clientProgram", *s.program);
  info.add("serverAddress", s.port)
      .add("serverRoot", "/demo/depot")
      .add("serverDate", "2023/11/18 12:00:00 +0000 UTC")
      .add("serverVersion", "DEMO-STANDIN/1.0 (a stand-in built with depotdump; no real server)")
      .add("serverLicense", "none")
      .add("caseHandling", "sensitive");
  return {info};
}

// Appends the records of one file revision.
using PerFile = void (*)(const Session&, const Revision&, Records&);

// The PerFile of one record per revision.
template <Record (*recordOf)(const Session&, const Revision&)>
void oneRecord(const Session& s, const Revision& r, Records& out) {
  out.push_back(recordOf(s, r));
}

// Runs `perFile` on the head revision of every file that each argument names;
// an argument that names none yields an error record. No argument means //...
Records forEachFile(const Session& s, std::vector<std::string_view> args, PerFile perFile) {
  if (args.empty()) args.push_back("//...");
  Records out;
  for (std::string_view arg : args) {
    FileArgument wanted = parseFileArgument(s, arg);
    std::vector<const Revision*> heads;
    if (wanted.valid) heads = headRevisions(wanted);
    if (heads.empty()) out.push_back(errorRecord(noSuchFile(wanted)));
    for (const Revision* r : heads) perFile(s, *r, out);
  }
  return out;
}

Record filesRecord(const Session&, const Revision& r) {
  return stat()
      .add("depotFile", std::string(r.depotFile))
      .add("rev", num(r.rev))
      .add("change", num(r.change))
      .add("action", std::string(r.action))
      .add("type", std::string(r.type))
      .add("time", timeOf(r.change));
}

std::string localPath(const Session& s, std::string_view depotFile) {
  return s.clientRoot() + "/" + std::string(depotFile.substr(std::strlen("//depot/")));
}

Record fstatRecord(const Session& s, const Revision& r) {
  Record record = stat()
                      .add("depotFile", std::string(r.depotFile))
                      .add("clientFile", localPath(s, r.depotFile))
                      .add("isMapped", "")
                      .add("headAction", std::string(r.action))
                      .add("headType", std::string(r.type))
                      .add("headTime", timeOf(r.change))
                      .add("headRev", num(r.rev))
                      .add("headChange", num(r.change))
                      .add("headModTime", timeOf(r.change));
  if (r.action != "delete") record.add("haveRev", num(r.rev)).add("fileSize", num(r.size));
  return record;
}

// The demo's chunks are small, so that even its small files come in several.
constexpr std::size_t printChunkBytes = 64;

// The revision's record, then its content as records of code "text" or
// "binary" that each hold the next printChunkBytes of it as `data`; a deleted
// revision has no content.
void printRecords(const Session&, const Revision& r, Records& out) {
  out.push_back(stat()
                    .add("depotFile", std::string(r.depotFile))
                    .add("rev", num(r.rev))
                    .add("change", num(r.change))
                    .add("action", std::string(r.action))
                    .add("type", std::string(r.type))
                    .add("time", timeOf(r.change))
                    .add("fileSize", num(r.size)));
  const std::string code = r.type == "binary" ? "binary" : "text";
  const std::string_view bytes = demo::contentOf(r.depotFile, r.rev);
  for (std::size_t at = 0; at < bytes.size(); at += printChunkBytes)
    out.push_back(
        Record{}.add("code", code).add("data", std::string(bytes.substr(at, printChunkBytes))));
}

// Mapping needs no file: any path under //depot/ is in the view.
Records runWhere(const Session& s, const std::vector<std::string_view>& args) {
  if (args.empty())
    return {errorRecord("Usage: where file...\nMissing/wrong number of arguments.\n", 3, 1)};
  Records out;
  for (std::string_view arg : args) {
    std::string depotFile = toDepotSyntax(s, arg);
    if (!startsWith(depotFile, "//depot/")) {
      out.push_back(errorRecord(std::string(arg) + " - file(s) not in client view.\n"));
      continue;
    }
    std::string rest = depotFile.substr(std::strlen("//depot/"));
    out.push_back(stat()
                      .add("depotFile", depotFile)
                      .add("clientFile", "//" + s.client + "/" + rest)
                      .add("path", s.clientRoot() + "/" + rest));
  }
  return out;
}

bool changeTouches(const Change& c, const std::vector<FileArgument>& wanted) {
  if (wanted.empty()) return true;
  for (const Revision& r : revisions) {
    if (r.change != c.number) continue;
    for (const FileArgument& file : wanted)
      if (file.valid && matches(file.pattern, r.depotFile)) return true;
  }
  return false;
}

// The narrowest "//dir/..." holding every file of the change.
std::string changePath(const Change& c) {
  std::string common;
  bool first = true;
  for (const Revision& r : revisions) {
    if (r.change != c.number) continue;
    std::string_view dir = r.depotFile.substr(0, r.depotFile.rfind('/') + 1);
    if (first) {
      common = dir;
      first = false;
    }
    while (!startsWith(dir, common)) common.erase(common.rfind('/', common.size() - 2) + 1);
  }
  return common + "...";
}

Record changeRecord(const Change& c) {
  return stat()
      .add("change", num(c.number))
      .add("time", std::string(c.time))
      .add("user", std::string(c.user))
      .add("client", std::string(c.client))
      .add("status", "submitted")
      .add("changeType", "public")
      .add("path", changePath(c))
      .add("desc", std::string(c.desc));
}

Records runChanges(const Session& s, const std::vector<std::string_view>& args) {
  int max = 0;
  std::vector<FileArgument> wanted;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-m") {
      if (i + 1 == args.size() || !parseNumber(args[i + 1], max))
        return {errorRecord("Usage: changes [-m max] [file...]\nInvalid -m value.\n", 3, 1)};
      ++i;
    } else {
      wanted.push_back(parseFileArgument(s, args[i]));
    }
  }
  Records out;
  for (const Change& c : changes) {
    if (max && static_cast<int>(out.size()) == max) break;
    if (changeTouches(c, wanted)) out.push_back(changeRecord(c));
  }
  return out;
}

Records runDescribe(const std::vector<std::string_view>& args) {
  Records out;
  for (std::string_view arg : args) {
    if (arg == "-s") continue;
    int number = 0;
    const Change* c = parseNumber(arg, number) ? findChange(number) : nullptr;
    if (!c) {
      out.push_back(errorRecord(std::string(arg) + " - no such changelist.\n"));
      continue;
    }
    Record record = changeRecord(*c);
    int index = 0;
    for (const Revision& r : revisions) {
      if (r.change != c->number) continue;
      std::string n = num(index++);
      record.add("depotFile" + n, std::string(r.depotFile))
          .add("action" + n, std::string(r.action))
          .add("type" + n, std::string(r.type))
          .add("rev" + n, num(r.rev));
    }
    out.push_back(std::move(record));
  }
  if (out.empty())
    out.push_back(errorRecord(
        "Usage: describe [-s] changelist#...\nMissing/wrong number of arguments.\n", 3, 1));
  return out;
}

// ---------------------------------------------------------------------------
// Forms

// The whole of standard input.
std::string readStandardInput() {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t n = read(0, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

// A time of the depot as a form shows it: 2023/11/14 22:13:20.
std::string formDate(std::string_view seconds) {
  std::time_t t = std::stol(std::string(seconds));
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &utc);
  return text;
}

// The form of a change of the depot, its files numbered.
demo::FormFields changeForm(const Change& c) {
  demo::FormFields form = {{"Change", num(c.number)},         {"Date", formDate(c.time)},
                           {"Client", std::string(c.client)}, {"User", std::string(c.user)},
                           {"Status", "submitted"},           {"Description", std::string(c.desc)}};
  int index = 0;
  for (const Revision& r : revisions)
    if (r.change == c.number)
      form.push_back(
          {"Files" + num(index++), std::string(r.depotFile) + "\t# " + std::string(r.action)});
  return form;
}

demo::FormContext formContext(const Session& s) {
  demo::FormContext context{s.user,    s.client, s.clientRoot(),   s.host,
                            s.marshal, {},       readStandardInput};
  for (const Change& c : changes) context.changes.push_back(changeForm(c));
  return context;
}

// A record of text and int32 fields, as the forms write them.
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

Records helpRecords() {
  Records out;
  std::string_view text = helpText;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    out.push_back(infoLine(text.substr(0, end)));
    text.remove_prefix(end + 1);
  }
  return out;
}

// Records for a known command, or nothing for an unknown one.
std::optional<Records> runCommand(const Session& s, std::string_view command,
                                  const std::vector<std::string_view>& args) {
  if (command == "help") return helpRecords();
  if (command == "info") return runInfo(s);
  if (command == "files") return forEachFile(s, args, oneRecord<filesRecord>);
  if (command == "fstat") {
    if (args.empty())
      return Records{
          errorRecord("Usage: fstat file...\nMissing/wrong number of arguments.\n", 3, 1)};
    return forEachFile(s, args, oneRecord<fstatRecord>);
  }
  if (command == "print") {
    if (args.empty())
      return Records{
          errorRecord("Usage: print file...\nMissing/wrong number of arguments.\n", 3, 1)};
    return forEachFile(s, args, printRecords);
  }
  if (command == "where") return runWhere(s, args);
  if (command == "changes") return runChanges(s, args);
  if (command == "describe") return runDescribe(args);
  if (auto forms = demo::runFormCommand(formContext(s), command, args)) {
    Records out;
    for (const p4::Dict& record : *forms) out.push_back(recordOf(record));
    return out;
  }
  return std::nullopt;
}

// "-z prog=NAME" or "-z version=VERSION" (accepted, not reported); false for
// any other tag.
bool takeZOption(Session& session, std::string_view value) {
  if (startsWith(value, "prog=")) session.program = std::string(value.substr(5));
  return startsWith(value, "prog=") || startsWith(value, "version=");
}

int fail(std::string_view message) {
  writeAll(2, message);
  return 1;
}

// The lines of an argument file ("-" for standard input), empty ones left
// out; nullopt when it cannot be read.
std::optional<std::vector<std::string>> argumentLines(const std::string& file) {
  std::string text;
  if (file == "-") {
    text = readStandardInput();
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The command once per batch of the file arguments, each time with `args`
// and then the batch, the records of all batches in order; nothing for an
// unknown command. No file arguments: no batch, no records.
std::optional<Records> runBatches(const Session& s, std::string_view command,
                                  const std::vector<std::string_view>& args,
                                  const std::vector<std::string>& fileArgs) {
  Records all;
  const std::size_t size = static_cast<std::size_t>(s.batchSize);
  for (std::size_t start = 0; start < fileArgs.size(); start += size) {
    std::vector<std::string_view> batchArgs = args;
    const std::size_t end = std::min(fileArgs.size(), start + size);
    batchArgs.insert(batchArgs.end(), fileArgs.begin() + static_cast<std::ptrdiff_t>(start),
                     fileArgs.begin() + static_cast<std::ptrdiff_t>(end));
    std::optional<Records> batch = runCommand(s, command, batchArgs);
    if (!batch) return std::nullopt;
    std::move(batch->begin(), batch->end(), std::back_inserter(all));
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  Session session;
  int i = 1;
  bool help = false;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    std::string_view option = argv[i];
    if (option == "-G") {
      session.marshal = true;
      continue;
    }
    if (option == "-h" || option == "--help") {
      help = true;
      continue;
    }
    const char letter = option.size() >= 2 ? option[1] : '\0';
    if (letter == 'x') session.argumentFile.emplace();
    if (letter == 'H') session.host.emplace();
    if (letter == 'C') session.charset.emplace();
    std::string zValue, batchValue;
    std::string* setting = letter == 'p'   ? &session.port
                           : letter == 'u' ? &session.user
                           : letter == 'c' ? &session.client
                           : letter == 'x' ? &*session.argumentFile
                           : letter == 'H' ? &*session.host
                           : letter == 'C' ? &*session.charset
                           : letter == 'z' ? &zValue
                           : letter == 'b' ? &batchValue
                                           : nullptr;
    if (!setting)
      return fail("p4 (demo stand-in): unknown global option '" + std::string(option) +
                  "'; try 'p4 help'.\n");
    if (option.size() > 2) {
      *setting = option.substr(2);
    } else if (i + 1 < argc) {
      *setting = argv[++i];
    } else {
      return fail("p4 (demo stand-in): option " + std::string(option) + " needs a value.\n");
    }
    if (letter == 'b' && (!parseNumber(batchValue, session.batchSize) || session.batchSize == 0))
      return fail("p4 (demo stand-in): -b needs a number of arguments above 0.\n");
    if (letter == 'z' && !takeZOption(session, zValue))
      return fail("p4 (demo stand-in): unknown -z option '" + zValue +
                  "'; it knows prog=NAME and version=VERSION.\n");
  }

  std::string_view command = help || i == argc ? "help" : argv[i++];
  const std::vector<std::string_view> args(argv + i, argv + argc);
  std::optional<Records> records;
  if (session.argumentFile) {
    std::optional<std::vector<std::string>> fileArgs = argumentLines(*session.argumentFile);
    if (!fileArgs)
      return fail("p4 (demo stand-in): cannot read the argument file " + *session.argumentFile +
                  ".\n");
    records = runBatches(session, command, args, *fileArgs);
  } else {
    records = runCommand(session, command, args);
  }
  if (!records) {
    return fail("Unknown command '" + std::string(command) +
                "'. This demo stand-in for p4 knows only: info, files, changes, describe, fstat, "
                "print, where, change, client, label, branch, user, job, help.\n");
  }

  std::string out, err;
  bool failed = false;
  for (const Record& record : *records) {
    if (record.code() == "error") failed = true;
    if (session.marshal) {
      appendMarshal(out, record);
    } else {
      appendPlain(out, err, record);
    }
  }
  bool written = writeAll(1, out) && writeAll(2, err);
  return failed || !written ? 1 : 0;
}
