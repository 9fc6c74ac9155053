// SPDX-License-Identifier: MIT
// The member spellings of the form and where helpers (P4::FetchForm,
// P4::SaveForm, P4::DeleteForm, P4::Where), deprecated and kept out of line
// for one minor version, so that programs built against the headers that
// declared them still link: each forwards to its free function.
#include <depotdump/arguments.h>
#include <depotdump/client.h>
#include <depotdump/forms.h>
#include <depotdump/results.h>
#include <depotdump/value.h>
#include <depotdump/where.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace p4 {

FormResult P4::FetchForm(std::string_view kind, std::string_view name,
                         std::initializer_list<std::string_view> args,
                         const RunOptions& options) const {
  return p4::FetchForm(*this, kind, name, args, options);
}

FormResult P4::FetchForm(std::string_view kind, std::string_view name,
                         std::span<const std::string> args, const RunOptions& options) const {
  return p4::FetchForm(*this, kind, name, args, options);
}

RunResult P4::SaveForm(std::string_view kind, const Dict& form,
                       std::initializer_list<std::string_view> args,
                       const RunOptions& options) const {
  return p4::SaveForm(*this, kind, form, args, options);
}

RunResult P4::SaveForm(std::string_view kind, const Dict& form, std::span<const std::string> args,
                       const RunOptions& options) const {
  return p4::SaveForm(*this, kind, form, args, options);
}

RunResult P4::DeleteForm(std::string_view kind, std::string_view name,
                         std::initializer_list<std::string_view> args,
                         const RunOptions& options) const {
  return p4::DeleteForm(*this, kind, name, args, options);
}

RunResult P4::DeleteForm(std::string_view kind, std::string_view name,
                         std::span<const std::string> args, const RunOptions& options) const {
  return p4::DeleteForm(*this, kind, name, args, options);
}

WhereResult P4::Where(ArgumentsView paths, const RunOptions& options) const {
  return p4::Where(*this, paths, options);
}

}  // namespace p4
