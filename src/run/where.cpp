// SPDX-License-Identifier: MIT
// Where: `p4 where` over file arguments, its records sorted into mappings
// and the rest.
#include <depotdump/arguments.h>
#include <depotdump/client.h>
#include <depotdump/records.h>
#include <depotdump/results.h>
#include <depotdump/value.h>
#include <depotdump/where.h>

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace p4 {

namespace {

// The mapping a record holds, or nothing when it is no mapping.
std::optional<WhereMapping> mappingOf(const Dict& record) {
  // Checked before any field is read, so a message record goes to the messages in Where even if it
  // also carries a depotFile.
  if (MessageOf(record)) return std::nullopt;
  const std::optional<std::string_view> depotFile = record.findString("depotFile");
  if (!depotFile) return std::nullopt;
  // Only depotFile decides whether a record is a mapping: a missing clientFile or path becomes an
  // empty string. An unmap field counts by being there, whatever its value.
  WhereMapping mapping{
      std::string(*depotFile), std::string(record.findString("clientFile").value_or("")),
      std::string(record.findString("path").value_or("")), record.find("unmap") != nullptr};
  // An exclusion can also show as a leading "-": "-//depot/a.txt" is stored as "//depot/a.txt"
  // with unmapped set. One "-" is cut, and from the depot path only.
  if (mapping.depotFile.starts_with('-')) {
    mapping.depotFile.erase(0, 1);
    mapping.unmapped = true;
  }
  return mapping;
}

}  // namespace

WhereResult Where(const P4& client, ArgumentsView paths, const RunOptions& options) {
  RunOptions withPaths = options;
  // Set on the copy, so the paths replace any file arguments in the caller's options while the
  // other options still hold.
  withPaths.fileArguments = paths;
  const std::string command[] = {"where"};
  RunResult run = client.Run(std::span<const std::string>(command), withPaths);
  WhereResult result{{}, {}, std::move(run.err), run.outcome};
  // Without results both lists stay empty, and the error and outcome tell what happened.
  if (!run.results) return result;
  for (const Dict& record : *run.results) {
    if (std::optional<WhereMapping> mapping = mappingOf(record))
      result.mappings.push_back(std::move(*mapping));
    else
      result.messages.push_back(record);
  }
  return result;
}

WhereResult Where(const P4& client, std::initializer_list<std::string_view> paths,
                  const RunOptions& options) {
  return Where(client, ArgumentsView(paths), options);
}

WhereResult Where(const P4& client, std::span<const std::string> paths, const RunOptions& options) {
  return Where(client, ArgumentsView(paths), options);
}

}  // namespace p4
