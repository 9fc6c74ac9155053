// SPDX-License-Identifier: MIT
#include "support/standin.h"

#ifdef _WIN32
#include "support/windows_text.h"
//
#include <stdlib.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#ifndef DEPOTDUMP_STANDIN_PROBE
#error "DEPOTDUMP_STANDIN_PROBE must name the compiled stand-in program"
#endif

namespace standin {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------

namespace {

// The message part of the error code names the system's reason, so a test that cannot set itself
// up ends with an exception such as "standin: open /tmp/x/pid: No such file or directory".
[[noreturn]] void fail(const std::string& what, const std::error_code& error) {
  throw std::runtime_error("standin: " + what + ": " + error.message());
}

// Takes the reason from errno, so call it right after the operation that failed, before another
// library call can change errno.
[[noreturn]] void fail(const std::string& what) {
  fail(what, std::error_code(errno, std::generic_category()));
}

// A name no other directory under `base` has had, from a process-wide
// counter and a random number (test programs run side by side).
std::string freshName() {
  // The counter separates names within one process, and the seed, drawn once per process,
  // separates programs running at the same moment. Neither is a guarantee across processes; the
  // constructor of TempDir settles that by creating the directory.
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  const auto now =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  return "depotdump-test-" + std::to_string(seed) + "-" + std::to_string(now % 1000000007) + "-" +
         std::to_string(counter++);
}

}  // namespace

// Throws when no directory can be made. The destructor does not run then, so it never sees an
// empty path_.
TempDir::TempDir() {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) fail("temporary directory", error);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / freshName();
    // create_directory returns false without an error when the directory already exists. That case
    // goes round the loop to another name, while a real error such as a missing permission stops
    // at once.
    if (fs::create_directory(candidate, error)) {
      path_ = candidate.generic_string();
      return;
    }
    if (error) fail("create " + candidate.string(), error);
  }
  fail("no fresh temporary directory", std::make_error_code(std::errc::file_exists));
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Make every subdirectory writable again first, so tests may drop permissions.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // The permissions are added before the increment, which is when the iterator descends into
    // this directory and needs them. Symbolic links are passed over because changing permissions
    // through one would reach its target outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // Errors are dropped because a destructor must not throw; at worst files stay behind in the
  // temporary directory.
  fs::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

// The inner block closes the stream before the permissions are set, so the bytes are out of its
// buffer and a read-only mode cannot get in the way of writing them.
void writeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  {
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    if (!out) fail("open " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("write " + path);
  }
  std::error_code error;
  // The mask keeps the twelve permission bits of the mode, and replace makes the result
  // independent of the umask the file was created under.
  fs::permissions(path, static_cast<fs::perms>(mode & 07777), fs::perm_options::replace, error);
  if (error) fail("chmod " + path, error);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(fs::path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Empty items count: "a", NUL, NUL gives "a" and "". Empty input gives no items, and a last item
// without its NUL is still taken.
std::vector<std::string> splitNulTerminated(std::string_view bytes) {
  std::vector<std::string> items;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\0');
    if (end == std::string_view::npos) end = bytes.size();
    items.emplace_back(bytes.substr(0, end));
    // For an unterminated last item end + 1 would be one past the size, and remove_prefix must not
    // go beyond it, hence the minimum.
    bytes.remove_prefix(std::min(end + 1, bytes.size()));
  }
  return items;
}

char pathSeparator() {
#ifdef _WIN32
  return ';';
#else
  return ':';
#endif
}

std::string pathList(std::initializer_list<std::string_view> elements) {
  std::string out;
  for (std::string_view element : elements) {
    if (!out.empty()) out += pathSeparator();
    out += element;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The behaviour as the stand-in program reads it (see standin_probe.cpp).

namespace {

// Turns steps into the text that Parser in standin_probe.cpp reads. Operation names and the order
// of fields have to agree with the table in Parser::fieldsOf. For example, Write{.bytes = "hi"}
// becomes "write 1 2:hi 0: 0 1".
class BehaviourWriter {
 public:
  explicit BehaviourWriter(const TempDir& dir) : dir_(dir) {}

  void steps(const std::vector<Step>& steps) {
    // The visit picks the overload of write for the type held, so a new kind of step needs an
    // overload here before this compiles.
    for (const Step& step : steps) std::visit([this](const auto& s) { write(s); }, step);
  }
  void write(const Write& s) {
    op("write");
    number(s.to == Stream::out ? 1 : 2);
    text(s.bytes);
    text(s.file);
    number(static_cast<long long>(s.piece));
    number(s.times);
  }
  void write(const CopyInput& s) { op("copy"), text(s.toFile); }
  void write(const ReadInput& s) {
    // -1 stands for no limit, which the probe takes as reading to the end of the input.
    op("read"), number(s.bytes ? static_cast<long long>(*s.bytes) : -1);
  }
  void write(const CloseInput&) { op("close-in"); }
  void write(const CloseOutputs&) { op("close-out"); }
  void write(const RecordPid& s) { op("pid"), text(s.file); }
  void write(const Touch& s) { op("touch"), text(s.file); }
  void write(const Pause& s) { op("pause"), number(s.duration.count()); }
  void write(const AwaitFile& s) { op("await"), text(s.file); }
  void write(const Spawn& s) {
    // The count goes before the nested steps, which follow in the same flat form. The reader has
    // no closing mark and relies on the count to know where the copy's steps stop and the parent's
    // go on.
    op("spawn"), text(s.pidFile), number(s.outputToNull ? 1 : 0);
    number(static_cast<long long>(s.steps.size()));
    steps(s.steps);
  }
  void write(const Exit& s) { op("exit"), number(s.status), number(s.fromLastArgument ? 1 : 0); }
  void write(const RunProgram& s) { op("run"), text(s.program), text(s.inputFile); }
#ifndef _WIN32
  void write(const Kill& s) { op("kill"), number(s.signal); }
  void write(const IgnoreTerm&) { op("ignore-term"); }
  void write(const Shell& s) {
    // The test usually points PATH at the stand-in alone; the script still
    // needs the ordinary tools. The recorded environment is the unchanged one.
    const std::string name = "script" + std::to_string(scripts_++) + ".sh";
    writeFile(dir_.file(name), "STANDIN_DIR='" + quotedInside(dir_.path()) +
                                   "'\nPATH=\"${PATH:+$PATH:}/usr/local/bin:/usr/bin:/bin\"\n" +
                                   s.script + "\n");
    op("shell"), text(name);
  }
#endif

  const std::string& text() const { return out_; }

 private:
  // Inside single quotes a shell takes everything literally except the quote itself, so each one
  // closes the string, adds an escaped quote and opens it again: it's becomes it'\''s.
  static std::string quotedInside(std::string_view text) {
    std::string out;
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }
  void op(const char* name) { (out_ += out_.empty() ? "" : "\n") += name; }
  void number(long long n) { (out_ += ' ') += std::to_string(n); }
  // The length in bytes comes first, so the text may hold spaces, newlines or NULs without any
  // escaping. An empty text is written as "0:" and still fills its field.
  void text(std::string_view bytes) {
    ((out_ += ' ') += std::to_string(bytes.size()) += ':') += bytes;
  }

  const TempDir& dir_;
  std::string out_;
  int scripts_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------

StandIn::StandIn(const Behaviour& behaviour) {
  // The order is stdout bytes, stderr bytes, the test's own steps, then the end. If the
  // constructor throws later on, dir_ is already built and its destructor removes the directory.
  std::vector<Step> steps;
  if (!behaviour.stdoutBytes.empty()) steps.push_back(Write{.bytes = behaviour.stdoutBytes});
  if (!behaviour.stderrBytes.empty())
    steps.push_back(Write{.bytes = behaviour.stderrBytes, .to = Stream::err});
  steps.insert(steps.end(), behaviour.steps.begin(), behaviour.steps.end());
#ifndef _WIN32
  if (behaviour.killSignal != 0) steps.push_back(Kill{behaviour.killSignal});
#else
  if (behaviour.killSignal != 0) throw std::logic_error("standin: no signals on Windows");
#endif
  // Added even after a kill step, where the probe does not get this far because that step ends the
  // process itself. An Exit among the test's own steps likewise comes first and wins.
  steps.push_back(Exit{behaviour.exitStatus});
  BehaviourWriter writer(dir_);
  writer.steps(steps);
  writeFile(file("behaviour.txt"), writer.text() + "\n");

  std::error_code error;
  fs::copy_file(DEPOTDUMP_STANDIN_PROBE, executable(), fs::copy_options::overwrite_existing, error);
  if (error) fail("copy the stand-in program", error);
  fs::permissions(executable(), fs::perms(0755), fs::perm_options::replace, error);
  if (error) fail("chmod " + executable(), error);
}

const char* StandIn::executableName() {
#ifdef _WIN32
  return "p4.exe";
#else
  return "p4";
#endif
}

std::string StandIn::executable() const { return file(executableName()); }

std::vector<std::string> StandIn::argv() const {
  return splitNulTerminated(readFile(file("argv.rec")).value_or(""));
}

std::vector<std::string> StandIn::environment() const {
  return splitNulTerminated(readFile(file("env.rec")).value_or(""));
}

std::string StandIn::workingDirectory() const { return readFile(file("cwd.rec")).value_or(""); }

std::vector<std::string> StandIn::procCommandLine() const {
  return splitNulTerminated(readFile(file("cmdline.rec")).value_or(""));
}

std::vector<std::string> StandIn::procEnvironment() const {
  return splitNulTerminated(readFile(file("environ.rec")).value_or(""));
}

// The probe writes the descriptors in the order the system lists them, so they are sorted here to
// compare with a fixed list. Without a record the result is empty.
std::vector<int> StandIn::descriptors() const {
  std::vector<int> fds;
  for (const std::string& item : splitNulTerminated(readFile(file("fds.rec")).value_or("")))
    fds.push_back(std::atoi(item.c_str()));
  std::sort(fds.begin(), fds.end());
  return fds;
}

// argv.rec is the last record the probe writes, so once it is there the others have been dealt
// with too. The probe has to keep that order.
bool StandIn::ran() const { return readFile(file("argv.rec")).has_value(); }

// ---------------------------------------------------------------------------

namespace {

std::optional<std::string> environmentValue(const std::string& name) {
#ifdef _WIN32
  const std::wstring wideName = wide(name);
  DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  // The first call counts the terminating NUL and the second does not: for "abc" they return 4 and
  // 3, and the resize cuts the string to its 3 characters.
  value.resize(GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
  return narrow(value);
#else
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
#endif
}

}  // namespace

bool setEnvironment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // Both the C runtime's copy and the process's own block, which a child
  // started with CreateProcessW inherits.
  const std::wstring wideName = wide(name);
  const std::wstring wideValue = value ? wide(*value) : std::wstring();
  // _wputenv_s takes an empty value as a request to remove the variable, so an empty but set
  // variable goes to the process's own block alone.
  if (value && value->empty()) return SetEnvironmentVariableW(wideName.c_str(), L"") != 0;
  return _wputenv_s(wideName.c_str(), wideValue.c_str()) == 0 &&
         SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr) != 0;
#else
  return (value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str())) == 0;
#endif
}

// previous_ is read through name_, not the moved-from parameter, and this relies on name_ being
// declared first in the class.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(environmentValue(name_)) {
  if (!setEnvironment(name_, value)) fail("setenv " + name_);
}

// An empty previous_ unsets the variable again. Nested objects for the same name unwind correctly
// because they are destroyed in reverse order.
ScopedEnv::~ScopedEnv() { setEnvironment(name_, previous_); }

ScopedCwd::ScopedCwd(const std::string& dir) {
  std::error_code error;
  // Remembered before the change. If either call fails the constructor throws, the destructor does
  // not run and the process stays where it was.
  previous_ = fs::current_path(error).string();
  if (error) fail("getcwd", error);
  fs::current_path(dir, error);
  if (error) fail("chdir " + dir, error);
}

ScopedCwd::~ScopedCwd() {
  std::error_code ignored;
  // Nothing sensible remains to do in a destructor; the next test would fail loudly.
  fs::current_path(previous_, ignored);
}

}  // namespace standin
