// SPDX-License-Identifier: MIT
#include "support/standin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef DEPOTDUMP_STANDIN_PROBE
#error "DEPOTDUMP_STANDIN_PROBE must name the compiled recorder"
#endif

namespace standin {

// ---------------------------------------------------------------------------

namespace {

// Reads errno while building the message, so call it straight after the failed call, before
// anything else can set errno.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("standin: " + what + ": " + std::strerror(errno));
}

// Inside single quotes sh takes every character literally except the quote itself, which has to
// close the string, be escaped and reopen it: a'b becomes 'a'\''b'.
std::string shellQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/depotdump-test-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern holds the real directory name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Make every subdirectory writable again first, so tests may drop permissions.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Runs before the iterator steps into the directory, so it can be opened. Symlinks are skipped
    // because changing permissions through one would alter its target, perhaps outside this tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

void writeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) fail("open " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail("write " + path);
  }
  // Done once the inner scope has closed the stream. An explicit chmod is needed because the umask
  // limits a new file's mode and a replaced file keeps its old one.
  if (chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) fail("chmod " + path);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> splitNulTerminated(std::string_view bytes) {
  std::vector<std::string> items;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\0');
    // A last item without its NUL is still kept, and empty items count: "a\0\0b" gives "a", "" and
    // "b". The min below then stops remove_prefix from passing the end.
    if (end == std::string_view::npos) end = bytes.size();
    items.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(std::min(end + 1, bytes.size()));
  }
  return items;
}

// ---------------------------------------------------------------------------

StandIn::StandIn(const Behaviour& behaviour) {
  std::string script;
  // Output goes through a file and cat, so NULs and quotes in it need no shell escaping.
  if (!behaviour.stdoutBytes.empty()) {
    writeFile(file("stdout.bin"), behaviour.stdoutBytes);
    script += "cat \"$STANDIN_DIR/stdout.bin\"\n";
  }
  if (!behaviour.stderrBytes.empty()) {
    writeFile(file("stderr.bin"), behaviour.stderrBytes);
    script += "cat \"$STANDIN_DIR/stderr.bin\" >&2\n";
  }
  script += behaviour.script;
  script += "\n";
  // The recorder execs sh, so $$ is the very process the test started. The sleep keeps the shell
  // from reaching the exit line before the signal acts.
  if (behaviour.killSignal != 0)
    script += "kill -" + std::to_string(behaviour.killSignal) + " $$\nsleep 5\n";
  script += "exit " + std::to_string(behaviour.exitStatus) + "\n";
  install(script);
}

// No exit line is added here, so the script's own ending decides the status.
StandIn::StandIn(ScriptTag, std::string_view script) { install(script); }

// StandIn can be neither copied nor moved; returning a prvalue builds it directly in the caller's
// object.
StandIn StandIn::withScript(std::string_view script) { return StandIn(ScriptTag{}, script); }

void StandIn::install(std::string_view script) {
  // The test usually points PATH at the stand-in alone; the script still
  // needs the ordinary tools. The recorded environment is the unchanged one.
  std::string header = "STANDIN_DIR=" + shellQuoted(dir()) +
                       "\nPATH=\"${PATH:+$PATH:}/usr/local/bin:/usr/bin:/bin\"\n";
  writeFile(file("script.sh"), header + std::string(script), 0644);
  std::error_code error;
  // It must be a copy, not a symlink: the recorder finds its directory through /proc/self/exe,
  // which resolves links, and would write its records beside the original.
  std::filesystem::copy_file(DEPOTDUMP_STANDIN_PROBE, executable(),
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) throw std::runtime_error("standin: copy recorder: " + error.message());
  if (chmod(executable().c_str(), 0755) != 0) fail("chmod " + executable());
}

std::string StandIn::executable() const { return file("p4"); }

std::vector<std::string> StandIn::argv() const {
  return splitNulTerminated(readFile(file("argv.rec")).value_or(""));
}

std::vector<std::string> StandIn::environment() const {
  return splitNulTerminated(readFile(file("env.rec")).value_or(""));
}

std::string StandIn::workingDirectory() const { return readFile(file("cwd.rec")).value_or(""); }

// Recorded before the exec of sh, which replaces the command line shown in /proc.
std::vector<std::string> StandIn::procCommandLine() const {
  return splitNulTerminated(readFile(file("cmdline.rec")).value_or(""));
}

std::vector<std::string> StandIn::procEnvironment() const {
  return splitNulTerminated(readFile(file("environ.rec")).value_or(""));
}

std::vector<int> StandIn::descriptors() const {
  std::vector<int> fds;
  for (const std::string& item : splitNulTerminated(readFile(file("fds.rec")).value_or("")))
    fds.push_back(std::atoi(item.c_str()));
  std::sort(fds.begin(), fds.end());
  return fds;
}

// The recorder writes argv.rec last, by rename, so once it exists the attempts at the other
// records are over. An empty argv() alone could not tell this.
bool StandIn::ran() const { return readFile(file("argv.rec")).has_value(); }

// ---------------------------------------------------------------------------

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied, since setenv may invalidate getenv's pointer. An empty previous_ means the variable
  // was unset, which differs from set to "".
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  int rc = value ? setenv(name_.c_str(), value->c_str(), 1) : unsetenv(name_.c_str());
  if (rc != 0) fail("setenv " + name_);
}

// Scopes on the same variable must end in reverse order, or an older value is restored too early.
ScopedEnv::~ScopedEnv() {
  if (previous_)
    setenv(name_.c_str(), previous_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedCwd::ScopedCwd(const std::string& dir) {
  std::error_code error;
  // Saved before chdir; if either step throws, the directory is unchanged and no destructor runs.
  previous_ = std::filesystem::current_path(error).string();
  if (error) throw std::runtime_error("standin: getcwd: " + error.message());
  if (chdir(dir.c_str()) != 0) fail("chdir " + dir);
}

ScopedCwd::~ScopedCwd() {
  if (chdir(previous_.c_str()) != 0) {
    // Nothing sensible remains to do in a destructor; the next test would fail loudly.
  }
}

}  // namespace standin
