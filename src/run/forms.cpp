// SPDX-License-Identifier: MIT
// Forms: fetching one with `KIND -o`, saving it with `KIND -i`, deleting it
// with `KIND -d`.
#include <depotdump/marshal.h>
#include <depotdump/records.h>
#include <depotdump/run.h>
#include <depotdump/value.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace p4 {

namespace {

// KIND, the action's flag, the caller's arguments, then NAME when given.
std::vector<std::string> formCommand(std::string_view kind, std::string_view flag,
                                     std::initializer_list<std::string_view> args,
                                     std::optional<std::string_view> name) {
  std::vector<std::string> command;
  command.reserve(3 + args.size());
  command.emplace_back(kind);
  command.emplace_back(flag);
  for (std::string_view arg : args) command.emplace_back(arg);
  if (name) command.emplace_back(*name);
  return command;
}

// The run's records sorted into the form and the rest. Each is copied: a
// record of Run lives in a shared chunk that it would keep alive. A record
// cut short holds only some of the form's fields, which saved back would
// remove the others: it is no form.
FormResult formOf(RunResult run) {
  FormResult fetched{{}, {}, std::move(run.err), run.outcome};
  if (!run.results) return fetched;
  bool found = false;
  const std::size_t whole = run.results->size() - (run.outcome.lastRecordCut ? 1 : 0);
  fetched.messages.reserve(run.results->size());
  for (std::size_t i = 0; i < run.results->size(); ++i) {
    const Dict& record = (*run.results)[i];
    if (!found && i < whole && !MessageOf(record)) {
      fetched.form = record;
      found = true;
    } else {
      fetched.messages.push_back(record);
    }
  }
  if (!found && !fetched.err) fetched.err = ErrNoForm;
  return fetched;
}

}  // namespace

FormResult P4::FetchForm(std::string_view kind, std::string_view name,
                         std::initializer_list<std::string_view> args,
                         const RunOptions& options) const {
  std::optional<std::string_view> given;
  if (!name.empty()) given = name;
  const std::vector<std::string> command = formCommand(kind, "-o", args, given);
  return formOf(Run(std::span<const std::string>(command), options));
}

RunResult P4::SaveForm(std::string_view kind, const Dict& form,
                       std::initializer_list<std::string_view> args,
                       const RunOptions& options) const {
  Dict fields = form;
  fields.erase("code");  // what -o adds to say the record is data
  MarshalResult marshaled = Marshal(fields);
  if (marshaled.err) return {Results{}, std::move(marshaled.err)};
  RunOptions withForm = options;
  withForm.input = std::move(marshaled.bytes);
  const std::vector<std::string> command = formCommand(kind, "-i", args, std::nullopt);
  return Run(std::span<const std::string>(command), withForm);
}

RunResult P4::DeleteForm(std::string_view kind, std::string_view name,
                         std::initializer_list<std::string_view> args,
                         const RunOptions& options) const {
  const std::vector<std::string> command = formCommand(kind, "-d", args, name);
  return Run(std::span<const std::string>(command), options);
}

}  // namespace p4
