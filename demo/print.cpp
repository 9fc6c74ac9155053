// SPDX-License-Identifier: MIT
// `print`: the revision of each file, then its contents.
#include "depot.h"
#include "depot_contents.h"
#include "families.h"

namespace demo {

namespace {

// The demo's chunks are small, so that even its small files come in several.
constexpr std::size_t kPrintChunkBytes = 64;

// The revision's record, then its content as records of code "text" or
// "binary" that each hold the next kPrintChunkBytes of it as `data`; a deleted
// revision has no content.
void printRecords(const Session&, const Revision& r, Records& out) {
  out.push_back(stat()
                    .add("depotFile", std::string(r.depotFile))
                    .add("rev", num(r.rev))
                    .add("change", num(r.change))
                    .add("action", std::string(r.action))
                    .add("type", std::string(r.type))
                    .add("time", timeOf(r.change))
                    .add("fileSize", num(r.size)));
  const std::string code = r.type == "binary" ? "binary" : "text";
  const std::string_view bytes = contentOf(r.depotFile, r.rev);
  for (std::size_t at = 0; at < bytes.size(); at += kPrintChunkBytes)
    out.push_back(
        Record{}.add("code", code).add("data", std::string(bytes.substr(at, kPrintChunkBytes))));
}

Records runPrint(const Session& s, const Invocation& call) {
  return forEachFile(s, call.operands, printRecords);
}

}  // namespace

std::vector<Command> printCommands() {
  return {{.name = "print",
           .usage = "print file[rev]...",
           .summary = "the revision and contents of each file",
           .minOperands = 1,
           .run = runPrint}};
}

}  // namespace demo
