// SPDX-License-Identifier: MIT
#include "file_arguments.h"

#include <algorithm>
#include <variant>

namespace demo {

namespace {

// Every revision of each file the pattern matches, oldest first, the files
// in depot path order.
std::vector<std::vector<const Revision*>> filesMatching(std::string_view pattern) {
  std::vector<std::vector<const Revision*>> files;
  // The revisions come in submission order, so appending keeps each file's list oldest first. A
  // list is created with its first revision, so front() is valid on each of them.
  for (const Revision& r : revisions()) {
    if (!matches(pattern, r.depotFile)) continue;
    auto file = std::find_if(files.begin(), files.end(), [&](const auto& revs) {
      return revs.front()->depotFile == r.depotFile;
    });
    if (file == files.end()) {
      files.push_back({&r});
    } else {
      file->push_back(&r);
    }
  }
  // Orders by byte value, so "//depot/main/README" comes before "//depot/main/data/table.bin".
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.front()->depotFile < b.front()->depotFile;
  });
  return files;
}

Record nothingSelected(std::string_view given, std::string_view why) {
  return errorRecord(std::string(given) + " - " + std::string(why) + ".\n");
}

}  // namespace

Selection selectRevisions(const Session& session, std::string_view given) {
  // Without "#" or "@" the mark is the argument's length, so the range text is empty.
  // "//depot/main/README#2" splits at 19 into the path and "#2".
  const std::size_t mark = std::min(given.find_first_of("#@"), given.size());
  auto read = readRevisionRange(session, given.substr(mark));
  // Only an unreadable range sets the last member; an argument that selects nothing leaves it at
  // its default.
  if (auto* invalid = std::get_if<Record>(&read)) return {{}, std::move(*invalid), true};
  const RevisionRange& range = std::get<RevisionRange>(read);
  const std::vector<std::vector<const Revision*>> files =
      filesMatching(toDepotSyntax(session, given.substr(0, mark)));
  if (files.empty()) return {{}, nothingSelected(given, "no such file(s)")};
  Selection selection;
  bool anyUpTo = false;
  for (const std::vector<const Revision*>& file : files) {
    std::vector<const Revision*> within = revisionsInRange(file, range);
    anyUpTo = anyUpTo || hasRevisionUpTo(file, range);
    if (!within.empty()) selection.files.push_back(std::move(within));
  }
  // The wording depends on whether at least one matched file has a revision up to the range.
  if (selection.files.empty())
    selection.none = nothingSelected(given, anyUpTo ? range.noneFrom : range.noneUpTo);
  return selection;
}

Records forEachFile(const Session& s, const std::vector<std::string_view>& args, PerFile perFile,
                    int maxRevisions, bool everyRevision) {
  Records out;
  int listed = 0;
  for (std::string_view arg : args) {
    Selection selection = selectRevisions(s, arg);
    if (selection.none) out.push_back(std::move(*selection.none));
    for (const std::vector<const Revision*>& file : selection.files) {
      for (const Revision* r : file) {
        // The limit counts across all arguments, and 0 or less means none. With 2, the third
        // revision finds `listed` at 2 and ends the whole call before perFile runs, so later
        // arguments add no error records either.
        if (maxRevisions > 0 && listed++ == maxRevisions) return out;
        perFile(s, *r, out);
        if (!everyRevision) break;
      }
    }
  }
  return out;
}

}  // namespace demo
