// SPDX-License-Identifier: MIT
// Writes every file under a depot path into a directory, each chunk of its
// content as it arrives, so that files of any size pass through a few
// kilobytes of memory.
//
//     export_files [DEPOT_PATH [DIRECTORY]]   (//depot/main/... into ./export)
//
// A file is written at its path below the directory part of DEPOT_PATH
// (//depot/main/src/main.c as DIRECTORY/src/main.c). The paths come from
// `p4`, and none may lead outside DIRECTORY: a path that is not below
// DEPOT_PATH's directory, or that has an empty, "." or ".." part, is not
// written, and every directory and file is opened from DIRECTORY down one
// name at a time without following symbolic links; a file already there is
// replaced by a new one, not written into, so that no link already in
// DIRECTORY, symbolic or hard, can lead outside either. Deleted revisions are
// skipped.
#include <depotdump/p4.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The directory part of a depot path: "//depot/main/..." gives "//depot/main/".
std::string baseOf(std::string_view depotPath) {
  depotPath = depotPath.substr(0, depotPath.find_first_of("*#@"));
  depotPath = depotPath.substr(0, depotPath.find("..."));
  return std::string(depotPath.substr(0, depotPath.rfind('/') + 1));
}

// The names of the directories and of the file that lead from `base` to
// `depotFile`; none when it is not below `base` or a name is empty, "." or
// "..": such a path is never written.
std::optional<std::vector<std::string>> namesBelow(std::string_view depotFile,
                                                   std::string_view base) {
  if (!depotFile.starts_with(base)) return std::nullopt;
  std::string_view rest = depotFile.substr(base.size());
  std::vector<std::string> names;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != name.npos)
      return std::nullopt;
    names.emplace_back(name);
    if (slash == rest.npos) return names;
    rest.remove_prefix(slash + 1);
  }
}

// Directory `name` inside `dir`, made when missing, opened without following a
// symbolic link; -1 when that fails.
int enterDirectory(int dir, const std::string& name) {
  if (mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The file `names` leads to from `root`, made anew, its directories made; no
// symbolic link is followed or replaced. A file already there is removed and
// the new one created exclusively: writing into it would write through a
// hard link to a file elsewhere. -1 when that fails.
int createBelow(int root, const std::vector<std::string>& names) {
  int dir = root;
  for (std::size_t i = 0; i + 1 < names.size() && dir >= 0; ++i) {
    const int inner = enterDirectory(dir, names[i]);
    if (dir != root) close(dir);
    dir = inner;
  }
  if (dir < 0) return -1;
  const char* name = names.back().c_str();
  struct stat existing {};
  const bool isLink =
      fstatat(dir, name, &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(existing.st_mode);
  int file = -1;
  if (!isLink && (unlinkat(dir, name, 0) == 0 || errno == ENOENT))
    file = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (dir != root) close(dir);
  return file;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes the files Print passes, one open file at a time.
class Exporter {
 public:
  Exporter(int root, std::string base) : root_(root), base_(std::move(base)) {}
  ~Exporter() { (void)endFile(); }

  bool startFile(const p4::Dict& revision) {
    if (!endFile()) return false;
    const std::string_view depotFile = revision.findString("depotFile").value_or("");
    const std::string_view action = revision.findString("action").value_or("");
    name_ = depotFile.substr(std::min(base_.size(), depotFile.size()));
    if (action.ends_with("delete")) {
      std::cout << name_ << ": deleted, not written\n";
      return true;
    }
    const std::optional<std::vector<std::string>> names = namesBelow(depotFile, base_);
    if (!names) return skip(std::string(depotFile) + ": not a path below " + base_);
    file_ = createBelow(root_, *names);
    if (file_ < 0) return skip(name_ + ": cannot be created");
    bytes_ = 0;
    return true;
  }

  bool write(std::string_view chunk) {
    if (file_ < 0) return true;  // a file not written
    bytes_ += chunk.size();
    return writeAll(file_, chunk) || stop(name_ + ": cannot be written");
  }

  // Closes the file being written; false when it could not be written.
  bool endFile() {
    if (file_ < 0) return true;
    const bool closed = close(file_) == 0;
    file_ = -1;
    if (!closed) return stop(name_ + ": cannot be written");
    std::cout << name_ << " (" << bytes_ << " bytes)\n";
    return true;
  }

  bool failed() const { return failed_; }

 private:
  // Reports a file that is not written; the others still are.
  bool skip(const std::string& problem) {
    std::cerr << "export_files: " << problem << '\n';
    failed_ = true;
    return true;
  }
  // Reports a failure to write, which stops `p4` (the disk may be full).
  bool stop(const std::string& problem) { return !skip(problem); }

  int root_;
  std::string base_;
  int file_ = -1;
  std::string name_;
  std::size_t bytes_ = 0;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string depotPath = argc > 1 ? argv[1] : "//depot/main/...";
  const std::string directory = argc > 2 ? argv[2] : "export";
  if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
    std::cerr << "export_files: cannot make " << directory << '\n';
    return 1;
  }
  const int root = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::cerr << "export_files: cannot open " << directory << '\n';
    return 1;
  }

  const p4::P4 client;
  Exporter exporter(root, baseOf(depotPath));
  p4::PrintResult printed = client.Print(
      {depotPath}, [&](const p4::Dict& revision) { return exporter.startFile(revision); },
      [&](std::string_view chunk) { return exporter.write(chunk); });
  (void)exporter.endFile();
  // Messages such as "no such file(s)"; p4 then ends with an exit status.
  for (const p4::Dict& record : printed.messages)
    if (std::optional<p4::Message> message = p4::MessageOf(record))
      std::cerr << "p4: " << message->text;
  if (printed.err) std::cerr << "p4: " << printed.err.text() << '\n';

  close(root);
  return printed.err || exporter.failed() ? 1 : 0;
}
