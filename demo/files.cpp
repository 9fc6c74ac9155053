// SPDX-License-Identifier: MIT
// `files` and `fstat`: the head revision of each file, and its state.
#include "depot.h"
#include "families.h"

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
  return forEachFile(s, call.operands, oneRecord<filesRecord>);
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

Records runFstat(const Session& s, const Invocation& call) {
  return forEachFile(s, call.operands, oneRecord<fstatRecord>);
}

}  // namespace

std::vector<Command> fileCommands() {
  return {
      {.name = "files",
       .usage = "files file[rev]...",
       .summary = "the head revision of each file",
       .minOperands = 1,
       .run = runFiles},
      {.name = "fstat",
       .usage = "fstat file[rev]...",
       .summary = "the state of each file",
       .minOperands = 1,
       .run = runFstat},
  };
}

}  // namespace demo
