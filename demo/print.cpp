// SPDX-License-Identifier: MIT
// `print`: the revision of each file, then its contents.
#include "depot.h"
#include "depot_contents.h"
#include "families.h"
#include "file_arguments.h"

namespace demo {

namespace {

// The demo's chunks are small, so that even its small files come in several.
constexpr std::size_t kPrintChunkBytes = 64;

// The content of the revision as records of code "text" or "binary" that
// each hold the next kPrintChunkBytes of it as `data`; a deleted revision has
// no content.
void contentRecords(const Session&, const Revision& r, Records& out) {
  const std::string code = r.type == "binary" ? "binary" : "text";
  const std::string_view bytes = contentOf(r.depotFile, r.rev);
  for (std::size_t at = 0; at < bytes.size(); at += kPrintChunkBytes)
    out.push_back(
        Record{}.add("code", code).add("data", std::string(bytes.substr(at, kPrintChunkBytes))));
}

// The revision's record, then its content.
void printRecords(const Session& s, const Revision& r, Records& out) {
  out.push_back(stat()
                    .add("depotFile", std::string(r.depotFile))
                    .add("rev", num(r.rev))
                    .add("change", num(r.change))
                    .add("action", std::string(r.action))
                    .add("type", std::string(r.type))
                    .add("time", timeOf(r.change))
                    .add("fileSize", num(r.size)));
  contentRecords(s, r, out);
}

// -q: the contents alone.
Records runPrint(const Session& s, const Invocation& call) {
  const std::optional<int> max = maxValue(call);
  if (!max) return {invalidMax(call)};
  return forEachFile(s, call.operands, call.has('q') ? contentRecords : printRecords, *max);
}

}  // namespace

std::vector<Command> printCommands() {
  return {{.name = "print",
           .usage = "print [ -q -m max ] file[revRange]...",
           .summary = "the revision and contents of each file",
           .options = {{'q', "", "the contents alone, without the revision's record"},
                       {'m', "max", "at most max files"}},
           .minOperands = 1,
           .run = runPrint}};
}

}  // namespace demo
