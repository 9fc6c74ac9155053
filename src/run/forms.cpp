// SPDX-License-Identifier: MIT
// Forms: fetching one with `KIND -o`, saving it with `KIND -i`, deleting it
// with `KIND -d`.
#include <depotdump/client.h>
#include <depotdump/error.h>
#include <depotdump/forms.h>
#include <depotdump/marshal.h>
#include <depotdump/outcome.h>
#include <depotdump/records.h>
#include <depotdump/results.h>
#include <depotdump/value.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error_constant.h"

namespace p4 {

namespace {
constinit const detail::ErrorRep noFormRep =
    detail::ErrorMaker::rep(ErrorKind::noForm, "no form in the output");
}  // namespace

constinit const Error ErrNoForm = detail::ErrorMaker::of(noFormRep);

namespace {

// KIND, the action's flag, the caller's arguments, then NAME when given.
template <class Args>
std::vector<std::string> formCommand(std::string_view kind, std::string_view flag, const Args& args,
                                     std::optional<std::string_view> name) {
  std::vector<std::string> command;
  command.reserve(3 + args.size());
  command.emplace_back(kind);
  command.emplace_back(flag);
  for (std::string_view arg : args) command.emplace_back(arg);
  if (name) command.emplace_back(*name);
  return command;
}

Error refused(const char* text) {
  return detail::ErrorMaker::withText(ErrorKind::settingRefused, text);
}

// A kind or name that `p4` would read as an option; a delete needs a name.
// No form name may begin with "-", so refusing one loses nothing.
Error formArgumentsError(std::string_view kind, std::optional<std::string_view> name,
                         bool nameRequired) {
  if (kind.starts_with('-')) return refused("forms: kind begins with \"-\"");
  if (!name) return Error();
  if (name->starts_with('-')) return refused("forms: name begins with \"-\"");
  if (nameRequired && name->empty()) return refused("forms: name is empty");
  return Error();
}

// The refusal of a run that starts nothing, with the outcome of one.
RunResult refusedRun(Error err) { return {Results{}, std::move(err), Outcome{}}; }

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

template <class Args>
FormResult fetchForm(const P4& client, std::string_view kind, std::string_view name,
                     const Args& args, const RunOptions& options) {
  if (Error refusal = formArgumentsError(kind, name, false))
    return formOf(refusedRun(std::move(refusal)));
  std::optional<std::string_view> given;
  if (!name.empty()) given = name;
  const std::vector<std::string> command = formCommand(kind, "-o", args, given);
  return formOf(client.Run(std::span<const std::string>(command), options));
}

template <class Args>
RunResult saveForm(const P4& client, std::string_view kind, const Dict& form, const Args& args,
                   const RunOptions& options) {
  if (Error refusal = formArgumentsError(kind, std::nullopt, false))
    return refusedRun(std::move(refusal));
  if (options.fileArguments)
    return refusedRun(
        refused("forms: SaveForm takes no fileArguments, the form is its standard input"));
  Dict fields = form;
  fields.erase("code");  // what -o adds to say the record is data
  MarshalResult marshaled = Marshal(fields);
  if (marshaled.err) return refusedRun(std::move(marshaled.err));
  RunOptions withForm = options;
  withForm.input = std::move(marshaled.bytes);
  const std::vector<std::string> command = formCommand(kind, "-i", args, std::nullopt);
  return client.Run(std::span<const std::string>(command), withForm);
}

template <class Args>
RunResult deleteForm(const P4& client, std::string_view kind, std::string_view name,
                     const Args& args, const RunOptions& options) {
  if (Error refusal = formArgumentsError(kind, name, true)) return refusedRun(std::move(refusal));
  const std::vector<std::string> command = formCommand(kind, "-d", args, name);
  return client.Run(std::span<const std::string>(command), options);
}

}  // namespace

FormResult FetchForm(const P4& client, std::string_view kind, std::string_view name,
                     std::initializer_list<std::string_view> args, const RunOptions& options) {
  return fetchForm(client, kind, name, args, options);
}

FormResult FetchForm(const P4& client, std::string_view kind, std::string_view name,
                     std::span<const std::string> args, const RunOptions& options) {
  return fetchForm(client, kind, name, args, options);
}

RunResult SaveForm(const P4& client, std::string_view kind, const Dict& form,
                   std::initializer_list<std::string_view> args, const RunOptions& options) {
  return saveForm(client, kind, form, args, options);
}

RunResult SaveForm(const P4& client, std::string_view kind, const Dict& form,
                   std::span<const std::string> args, const RunOptions& options) {
  return saveForm(client, kind, form, args, options);
}

RunResult DeleteForm(const P4& client, std::string_view kind, std::string_view name,
                     std::initializer_list<std::string_view> args, const RunOptions& options) {
  return deleteForm(client, kind, name, args, options);
}

RunResult DeleteForm(const P4& client, std::string_view kind, std::string_view name,
                     std::span<const std::string> args, const RunOptions& options) {
  return deleteForm(client, kind, name, args, options);
}

}  // namespace p4
