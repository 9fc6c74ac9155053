// SPDX-License-Identifier: MIT
// `changes` and `describe`: the depot's submitted changes.
#include "depot.h"
#include "families.h"

namespace demo {

namespace {

bool changeTouches(const Change& c, const std::vector<FileArgument>& wanted) {
  if (wanted.empty()) return true;
  for (const Revision& r : revisions()) {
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

Records runChanges(const Session& s, const Invocation& call) {
  int max = 0;
  if (std::optional<std::string_view> m = call.value('m'); m && !parseNumber(*m, max))
    return {usageError(*call.command, "Invalid -m value.")};
  std::vector<FileArgument> wanted;
  for (std::string_view arg : call.operands) wanted.push_back(parseFileArgument(s, arg));
  Records out;
  for (const Change& c : changes()) {
    if (max && static_cast<int>(out.size()) == max) break;
    if (changeTouches(c, wanted)) out.push_back(changeRecord(c));
  }
  return out;
}

Records runDescribe(const Session&, const Invocation& call) {
  Records out;
  for (std::string_view arg : call.operands) {
    int number = 0;
    const Change* c = parseNumber(arg, number) ? findChange(number) : nullptr;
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
       .usage = "changes [-m max] [file...]",
       .summary = "submitted changes, newest first",
       .options = {{'m', "max", "at most max changes"}},
       .run = runChanges},
      {.name = "describe",
       .usage = "describe [-s] changelist#...",
       .summary = "a change and the files it touched",
       .options = {{'s', "", "leave out the diffs (the demo never gives them)"}},
       .minOperands = 1,
       .run = runDescribe},
  };
}

}  // namespace demo
