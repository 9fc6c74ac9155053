// SPDX-License-Identifier: MIT
// forms.h: forms, the records `p4` lets a program edit, each one record of
// fields: a change, client, label, branch, user or job, and any other KIND
// that `p4` or a server defines on the same pattern. What these helpers
// assume of `p4 -G`, as its documentation of forms describes:
//  - `p4 KIND -o [NAME]` writes the form as one record: its fields as
//    strings (multi-line ones, such as Description, end in a line feed),
//    each list field as numbered keys from 0 (View0, View1, ...; see
//    NumberedValues), and the key `code`, which is no field; a form-out
//    trigger may write messages before it, and a refusal is a message;
//  - `p4 KIND -i` reads one marshal dictionary of fields on standard
//    input and answers with messages: info ones such as "Change 12
//    created." or "Client ws saved.", an error one when it refuses the
//    form (a field it does not know, a required one missing);
//  - `p4 KIND -d NAME` deletes the form, answering "Label old deleted."
//    or an error message.
// The library lists no kinds and no fields: `p4` defines them, and a
// server can add fields. Edit the form as any Dict (insert, erase,
// SetNumberedValues for a list field):
//
//     auto [form, messages, err] = p4::FetchForm(client, "client", "ws");
//     if (err) return fail(err.text());
//     form.insert("Root", "/build/ws");
//     p4::SetNumberedValues(form, "View", {"//depot/main/... //ws/main/..."});
//     p4::RunResult saved = p4::SaveForm(client, "client", form);
#ifndef DEPOTDUMP_FORMS_H
#define DEPOTDUMP_FORMS_H

#include <depotdump/arguments.h>
#include <depotdump/client.h>
#include <depotdump/error.h>
#include <depotdump/export.h>
#include <depotdump/outcome.h>
#include <depotdump/value.h>

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace p4 {

// What FetchForm gives: the form, apart from the records around it.
struct [[nodiscard]] FormResult {
  // The form's fields as `p4` wrote them, its `code` key among them; empty
  // when the run gave no form.
  Dict form;
  // Every other record of the run, in stream order: the messages before and
  // after the form, such as a form-out trigger's or the error that refused
  // the fetch.
  Results messages;
  // The run's error, by Run's precedence; when that is none but no record
  // was a form, ErrNoForm.
  Error err;
  // How the run ended, as Run gives it.
  Outcome outcome{};

  // outcome.failed(err): whether the fetch failed, counting warnings as
  // success; a fetch that found no form failed. failed(FailOn::warnings)
  // counts warnings as failure; reason() says why, as one text.
  bool failed() const noexcept { return outcome.failed(err); }
  bool failed(FailOn on) const noexcept { return outcome.failed(err, on); }
  std::string_view reason() const noexcept { return outcome.reason(err); }
};

// The tuple protocol of FormResult, as RunResult's: `auto [form, messages,
// err]` binds elements 0, 1 and 2 to `form`, `messages` and `err`.
template <std::size_t I>
requires(I < 3) constexpr auto& get(FormResult& r) noexcept {
  if constexpr (I == 0)
    return r.form;
  else if constexpr (I == 1)
    return r.messages;
  else
    return r.err;
}
template <std::size_t I>
requires(I < 3) constexpr const auto& get(const FormResult& r) noexcept {
  if constexpr (I == 0)
    return r.form;
  else if constexpr (I == 1)
    return r.messages;
  else
    return r.err;
}
template <std::size_t I>
requires(I < 3) constexpr auto&& get(FormResult&& r) noexcept { return std::move(get<I>(r)); }
template <std::size_t I>
requires(I < 3) constexpr const auto&& get(const FormResult&& r) noexcept {
  return std::move(get<I>(r));
}

// `KIND -o` ended without an error but wrote no whole form, only messages
// (or nothing, or a form cut short). Text "no form in the output".
extern DEPOTDUMP_API const Error ErrNoForm;

// The form helpers run `p4` through client.Run, with the client's settings
// and the caller's RunOptions. Each refuses, before anything starts, with an
// error of kind ErrorKind::settingRefused that names the argument, a KIND or
// a NAME that `p4` would take as an option (one beginning with "-": "forms:
// name begins with \"-\"", "forms: kind begins with \"-\""); no form name may
// begin with "-". ARGS are passed as they are: options such as "-f" go
// there. ARGS may be a braced list, a std::span<const std::string> or any
// ArgumentRange, as for Run.

// Runs `KIND -o [ARGS...] [NAME]`, NAME left out when empty, as Run does.
// The form is the first record that is not a message (MessageOf) and was
// not cut short (Outcome::lastRecordCut: saved back, the part of a form
// would drop its other fields); it and the other records are copies that
// keep none of the run's storage alive.
//
//     p4::FormResult label = p4::FetchForm(client, "label", "rel-1.0", {"-t", "template"});
DEPOTDUMP_API FormResult FetchForm(const P4& client, std::string_view kind,
                                   std::string_view name = {},
                                   std::initializer_list<std::string_view> args = {},
                                   const RunOptions& options = {});
DEPOTDUMP_API FormResult FetchForm(const P4& client, std::string_view kind, std::string_view name,
                                   std::span<const std::string> args,
                                   const RunOptions& options = {});
template <ArgumentRange Args>
FormResult FetchForm(const P4& client, std::string_view kind, std::string_view name, Args&& args,
                     const RunOptions& options = {}) {
  return FetchForm(client, kind, name, std::span<const std::string>(detail::argumentStrings(args)),
                   options);
}

// Runs `KIND -i [ARGS...]` (ARGS such as "-f") with the form marshaled on
// standard input, replacing options.input: every entry as it is, but the
// key `code`. The reply records and the error are Run's. Since the form is
// the standard input, options.fileArguments cannot be given: SaveForm
// refuses them ("forms: SaveForm takes no fileArguments, the form is its
// standard input"). A form that cannot be marshaled (see Marshal) gives an
// empty list of records and ErrMarshal. Neither starts anything.
DEPOTDUMP_API RunResult SaveForm(const P4& client, std::string_view kind, const Dict& form,
                                 std::initializer_list<std::string_view> args = {},
                                 const RunOptions& options = {});
DEPOTDUMP_API RunResult SaveForm(const P4& client, std::string_view kind, const Dict& form,
                                 std::span<const std::string> args, const RunOptions& options = {});
template <ArgumentRange Args>
RunResult SaveForm(const P4& client, std::string_view kind, const Dict& form, Args&& args,
                   const RunOptions& options = {}) {
  return SaveForm(client, kind, form, std::span<const std::string>(detail::argumentStrings(args)),
                  options);
}

// Runs `KIND -d [ARGS...] NAME`, as Run does. An empty NAME is refused
// ("forms: name is empty"), as one beginning with "-" is.
DEPOTDUMP_API RunResult DeleteForm(const P4& client, std::string_view kind, std::string_view name,
                                   std::initializer_list<std::string_view> args = {},
                                   const RunOptions& options = {});
DEPOTDUMP_API RunResult DeleteForm(const P4& client, std::string_view kind, std::string_view name,
                                   std::span<const std::string> args,
                                   const RunOptions& options = {});
template <ArgumentRange Args>
RunResult DeleteForm(const P4& client, std::string_view kind, std::string_view name, Args&& args,
                     const RunOptions& options = {}) {
  return DeleteForm(client, kind, name, std::span<const std::string>(detail::argumentStrings(args)),
                    options);
}

// The deprecated member spellings' templates (client.h), forwarding.
template <ArgumentRange Args>
FormResult P4::FetchForm(std::string_view kind, std::string_view name, Args&& args,
                         const RunOptions& options) const {
  return p4::FetchForm(*this, kind, name, std::forward<Args>(args), options);
}
template <ArgumentRange Args>
RunResult P4::SaveForm(std::string_view kind, const Dict& form, Args&& args,
                       const RunOptions& options) const {
  return p4::SaveForm(*this, kind, form, std::forward<Args>(args), options);
}
template <ArgumentRange Args>
RunResult P4::DeleteForm(std::string_view kind, std::string_view name, Args&& args,
                         const RunOptions& options) const {
  return p4::DeleteForm(*this, kind, name, std::forward<Args>(args), options);
}

}  // namespace p4

template <>
struct std::tuple_size<p4::FormResult> : std::integral_constant<std::size_t, 3> {};
template <>
struct std::tuple_element<0, p4::FormResult> {
  using type = p4::Dict;
};
template <>
struct std::tuple_element<1, p4::FormResult> {
  using type = p4::Results;
};
template <>
struct std::tuple_element<2, p4::FormResult> {
  using type = p4::Error;
};

#endif  // DEPOTDUMP_FORMS_H
