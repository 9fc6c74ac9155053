// SPDX-License-Identifier: MIT
// `files` and `fstat`: a revision of each file (the head, or the highest
// that its argument's revision specifier selects), and its state.
#include "depot.h"
#include "depot_contents.h"
#include "families.h"
#include "file_arguments.h"
#include "md5.h"

namespace demo {

namespace {

Record filesRecord(const Session&, const Revision& r) {
  return stat()
      .add("depotFile", std::string(r.depotFile))
      .add("rev", num(r.rev))
      .add("change", num(r.change))
      .add("action", std::string(r.action))
      .add("type", std::string(r.type))
      .add("time", timeOf(r.change));
}

Records runFiles(const Session& s, const Invocation& call) {
  const std::optional<int> max = maxValue(call);
  if (!max) return {invalidMax(call)};
  return forEachFile(s, call.operands, oneRecord<filesRecord>, *max, call.has('a'));
}

// The revision of the file that the demo's workspace has: it has synced
// every file at its head revision, so none of a file whose head is deleted.
int haveRevision(const Revision& r) {
  const Revision* head = &r;
  for (const Revision& other : revisions())
    if (other.depotFile == r.depotFile && other.rev > head->rev) head = &other;
  return head->action == "delete" ? 0 : head->rev;
}

// The fields of fstat's documented output that the demo's workspace has, of
// the revision selected (the head fields are the selected revision's, as
// for a server); it has none open.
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
  if (const int have = haveRevision(r)) record.add("haveRev", num(have));
  return record;
}

// -Ol: the size and MD5 digest of the head revision's content as well; a
// deleted revision has neither.
Record fstatWithContent(const Session& s, const Revision& r) {
  Record record = fstatRecord(s, r);
  if (r.action != "delete")
    record.add("fileSize", num(r.size)).add("digest", md5Hex(contentOf(r.depotFile, r.rev)));
  return record;
}

// -T: the record's code and the fields named in the list (separated by
// commas or spaces) only.
Record onlyFields(Record record, std::string_view list) {
  auto named = [&](std::string_view key) {
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t end = std::min(list.find_first_of(", ", at), list.size());
      if (list.substr(at, end - at) == key) return true;
      at = end + 1;
    }
    return false;
  };
  std::erase_if(record.pairs,
                [&](const auto& pair) { return pair.first != "code" && !named(pair.first); });
  return record;
}

Records runFstat(const Session& s, const Invocation& call) {
  const std::optional<int> max = maxValue(call);
  if (!max) return {invalidMax(call)};
  const std::optional<std::string_view> output = call.value('O');
  if (output && output != "l")
    return {usageError(*call.command, "Invalid option: -O" + std::string(*output) + ".")};
  Records out = forEachFile(s, call.operands,
                            output ? oneRecord<fstatWithContent> : oneRecord<fstatRecord>, *max);
  if (const std::optional<std::string_view> fields = call.value('T'))
    for (Record& record : out)
      if (record.code() == "stat") record = onlyFields(std::move(record), *fields);
  return out;
}

}  // namespace

std::vector<Command> fileCommands() {
  return {
      {.name = "files",
       .usage = "files [ -a -m max ] file[revRange] ...",
       .summary = "the head revision of each file, or the highest in its range",
       .options = {{'a', "", "every revision in the range, not only the highest"},
                   {'m', "max", "at most max files (with -a, revisions)"}},
       .minOperands = 1,
       .run = runFiles},
      {.name = "fstat",
       .usage = "fstat [ -T fields -m max -Ol ] file[rev]...",
       .summary = "the state of each file",
       .options = {{'T', "fields", "only these fields (separated by commas or spaces)"},
                   {'m', "max", "at most max files"},
                   {'O', "l", "also the fileSize and digest (MD5) of each file"}},
       .minOperands = 1,
       .run = runFstat},
  };
}

}  // namespace demo
