// SPDX-License-Identifier: MIT
// `changes` and `describe`: the depot's submitted changes.
#include <optional>
#include <set>

#include "depot.h"
#include "families.h"
#include "file_arguments.h"

namespace demo {

namespace {

// The changes of the revisions the file arguments select; nullopt when there
// are no file arguments (every change counts).
std::optional<std::set<int>> changesSelected(const std::vector<Selection>& selected) {
  if (selected.empty()) return std::nullopt;
  std::set<int> numbers;
  for (const Selection& selection : selected)
    for (const std::vector<const Revision*>& file : selection.files)
      for (const Revision* r : file) numbers.insert(r->change);
  return numbers;
}

// The narrowest "//dir/..." holding every file of the change.
std::string changePath(const Change& c) {
  std::string common;
  bool first = true;
  for (const Revision& r : revisions()) {
    if (r.change != c.number) continue;
    std::string_view dir = r.depotFile.substr(0, r.depotFile.rfind('/') + 1);
    if (first) {
      common = dir;
      first = false;
    }
    while (!dir.starts_with(common)) common.erase(common.rfind('/', common.size() - 2) + 1);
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

// Whether the change is by the -u user and in the -c client, where given.
bool changeIsBy(const Change& c, const Invocation& call) {
  const std::optional<std::string_view> user = call.value('u');
  const std::optional<std::string_view> client = call.value('c');
  return (!user || c.user == *user) && (!client || c.client == *client);
}

Records runChanges(const Session& s, const Invocation& call) {
  const std::optional<int> max = maxValue(call);
  if (!max) return {invalidMax(call)};
  std::vector<Selection> selected;
  for (std::string_view arg : call.operands) {
    selected.push_back(selectRevisions(s, arg));
    // A specifier that cannot be read fails the command; an argument that
    // selects nothing adds no change.
    if (selected.back().unreadable) return {*selected.back().none};
  }
  const std::optional<std::set<int>> touched = changesSelected(selected);
  Records out;
  for (const Change& c : changes()) {
    if (*max && static_cast<int>(out.size()) == *max) break;
    if (changeIsBy(c, call) && (!touched || touched->contains(c.number)))
      out.push_back(changeRecord(c));
  }
  return out;
}

Records runDescribe(const Session&, const Invocation& call) {
  Records out;
  for (std::string_view arg : call.operands) {
    int number = 0;
    if (!parseNumber(arg, number)) {
      out.push_back(errorRecord("Invalid changelist number '" + std::string(arg) + "'.\n",
                                kSeverityFailed, kGenericUsage));
      continue;
    }
    const Change* c = findChange(number);
    if (!c) {
      out.push_back(errorRecord(std::string(arg) + " - no such changelist.\n"));
      continue;
    }
    Record record = changeRecord(*c);
    int index = 0;
    for (const Revision& r : revisions()) {
      if (r.change != c->number) continue;
      std::string n = num(index++);
      record.add("depotFile" + n, std::string(r.depotFile))
          .add("action" + n, std::string(r.action))
          .add("type" + n, std::string(r.type))
          .add("rev" + n, num(r.rev));
    }
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace

std::vector<Command> changeCommands() {
  return {
      {.name = "changes",
       .usage = "changes [ -c client -m max -u user ] [ file[revRange] ... ]",
       .summary = "submitted changes, newest first",
       .options = {{'c', "client", "only those submitted from this client"},
                   {'m', "max", "at most max changes"},
                   {'u', "user", "only those of this user"}},
       .run = runChanges},
      {.name = "describe",
       .usage = "describe [ -s ] changelist# ...",
       .summary = "a change and the files it touched",
       .options = {{'s', "", "leave out the diffs (the demo never gives them)"}},
       .minOperands = 1,
       .run = runDescribe},
  };
}

}  // namespace demo
