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

// Whether the change is by the -u user and in the -c client, where given.
bool changeIsBy(const Change& c, const Invocation& call) {
  const std::optional<std::string_view> user = call.value('u');
  const std::optional<std::string_view> client = call.value('c');
  return (!user || c.user == *user) && (!client || c.client == *client);
}

Records runChanges(const Session& s, const Invocation& call) {
  const std::optional<int> max = maxValue(call);
  if (!max) return {invalidMax(call)};
  std::vector<FileArgument> wanted;
  for (std::string_view arg : call.operands) wanted.push_back(parseFileArgument(s, arg));
  Records out;
  for (const Change& c : changes()) {
    if (*max && static_cast<int>(out.size()) == *max) break;
    if (changeIsBy(c, call) && changeTouches(c, wanted)) out.push_back(changeRecord(c));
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
