// SPDX-License-Identifier: MIT
// `where`: where each file maps in the workspace.
#include <cstring>

#include "depot.h"
#include "families.h"

namespace demo {

namespace {

// Mapping needs no file: any path under //depot/ is in the view.
Records runWhere(const Session& s, const Invocation& call) {
  Records out;
  for (std::string_view arg : call.operands) {
    std::string depotFile = toDepotSyntax(s, arg);
    if (!depotFile.starts_with("//depot/")) {
      out.push_back(errorRecord(std::string(arg) + " - file(s) not in client view.\n"));
      continue;
    }
    std::string rest = depotFile.substr(std::strlen("//depot/"));
    out.push_back(stat()
                      .add("depotFile", depotFile)
                      .add("clientFile", "//" + s.client + "/" + rest)
                      .add("path", s.clientRoot() + "/" + rest));
  }
  return out;
}

}  // namespace

std::vector<Command> whereCommands() {
  return {{.name = "where",
           .usage = "where file...",
           .summary = "where each file maps in the workspace",
           .minOperands = 1,
           .run = runWhere}};
}

}  // namespace demo
