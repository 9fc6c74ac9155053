// SPDX-License-Identifier: MIT
#include "depot.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "depot_contents.h"

namespace demo {

namespace {

// Holds the demo depot as constant tables, looks up changes, labels and clients in them, and
// translates and matches the paths that name its files. The spans, pointers and views handed out
// refer to static data and stay valid for the whole run. Revisions stand in submission order,
// which puts a file's revisions oldest first, as the grouping in file_arguments.cpp relies on.
constexpr Revision kRevisions[] = {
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
  // A deleted revision has no listed content, so contentOf gives it an empty view, which agrees
  // with its size of 0.
  for (const Revision& r : kRevisions)
    if (contentOf(r.depotFile, r.rev).size() != static_cast<std::size_t>(r.size)) return false;
  return true;
}
// Changing a file's bytes without its size in kRevisions, or the reverse, stops the build here.
static_assert(sizesMatchContents());

constexpr Change kChanges[] = {
    {13, "bo", "bo-ws", "1700300000", "Branch main for the 1.0 release.\n"},
    {12, "ana", "ana-ws", "1700200000", "Update the README; retire the notes.\n"},
    {11, "bo", "bo-ws", "1700100000", "Fix the greeting in main.c.\n"},
    {10, "ana", "ana-ws", "1700000000", "Initial import.\n"},
};

constexpr Label kLabels[] = {{"rel-1.0", "//depot/rel/1.0/...", 13}};

constexpr std::string_view kOtherClients[] = {"ana-ws", "bo-ws"};

}  // namespace

std::span<const Revision> revisions() { return kRevisions; }

std::span<const Change> changes() { return kChanges; }

const Change* findChange(int number) {
  for (const Change& c : kChanges)
    if (c.number == number) return &c;
  return nullptr;
}

const Label* findLabel(std::string_view name) {
  for (const Label& label : kLabels)
    if (label.name == name) return &label;
  return nullptr;
}

std::span<const std::string_view> otherClients() { return kOtherClients; }

bool isClient(const Session& session, std::string_view name) {
  return name == session.client || std::find(std::begin(kOtherClients), std::end(kOtherClients),
                                             name) != std::end(kOtherClients);
}

// The slash ending each prefix keeps client "ana-ws" from claiming "//ana-ws2/x". For that client
// "//ana-ws/main/README" becomes "//depot/main/README"; a path under neither prefix is returned
// unchanged.
std::string toDepotSyntax(const Session& session, std::string_view path) {
  const std::string clientPrefix = "//" + session.client + "/";
  const std::string rootPrefix = session.clientRoot() + "/";
  if (path.starts_with(clientPrefix))
    return "//depot/" + std::string(path.substr(clientPrefix.size()));
  if (path.starts_with(rootPrefix)) return "//depot/" + std::string(path.substr(rootPrefix.size()));
  return std::string(path);
}

// The path must start with "//depot/", as its 8 characters are cut off without a check.
std::string localPath(const Session& s, std::string_view depotFile) {
  return s.clientRoot() + "/" + std::string(depotFile.substr(std::strlen("//depot/")));
}

bool matches(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return path.empty();
  if (pattern.starts_with("...")) {
    // Tries each split, from "..." taking nothing to its taking the whole rest.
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

std::string num(int n) { return std::to_string(n); }

// The change must be in kChanges, because the pointer from findChange is used unchecked.
std::string timeOf(int change) { return std::string(findChange(change)->time); }

}  // namespace demo
