// SPDX-License-Identifier: MIT
// results.h: RunResult, what Run gives: the records, the error and the
// Outcome, bound as `auto [records, err]`.
#ifndef DEPOTDUMP_RESULTS_H
#define DEPOTDUMP_RESULTS_H

#include <depotdump/error.h>
#include <depotdump/export.h>
#include <depotdump/outcome.h>
#include <depotdump/value.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace p4 {

// The result of Run: the records, the error, and the outcome beside them.
// It binds to two names, the records and the error, as a pair would (see
// the tuple protocol below), and stays an aggregate:
//
//     auto [records, err] = client.Run({"files", path});
//
//     p4::RunResult run = client.Run({"files", path});
//     if (run.failed()) report(run.err, run.outcome);
struct [[nodiscard]] RunResult {
  // Absent when `p4` wrote anything on standard error (then `err` holds
  // exactly those bytes) and the run was not stopped; otherwise the records
  // decoded, possibly none.
  std::optional<Results> results;
  Error err;
  // How the run ended, whatever `err` shows.
  Outcome outcome{};

  // outcome.failed(err): whether the command failed, counting warnings as
  // success; failed(FailOn::warnings) counts them as failure.
  bool failed() const noexcept { return outcome.failed(err); }
  bool failed(FailOn on) const noexcept { return outcome.failed(err, on); }
  // outcome.reason(err): why it ended so, as one text.
  std::string_view reason() const noexcept { return outcome.reason(err); }
};

// The tuple protocol of RunResult, which structured bindings use before its
// members: element 0 is `results`, element 1 is `err`.
template <std::size_t I>
requires(I < 2) constexpr auto& get(RunResult& r) noexcept {
  if constexpr (I == 0)
    return r.results;
  else
    return r.err;
}
template <std::size_t I>
requires(I < 2) constexpr const auto& get(const RunResult& r) noexcept {
  if constexpr (I == 0)
    return r.results;
  else
    return r.err;
}
template <std::size_t I>
requires(I < 2) constexpr auto&& get(RunResult&& r) noexcept { return std::move(get<I>(r)); }
template <std::size_t I>
requires(I < 2) constexpr const auto&& get(const RunResult&& r) noexcept {
  return std::move(get<I>(r));
}

}  // namespace p4

template <>
struct std::tuple_size<p4::RunResult> : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, p4::RunResult> {
  using type = std::optional<p4::Results>;
};
template <>
struct std::tuple_element<1, p4::RunResult> {
  using type = p4::Error;
};

#endif  // DEPOTDUMP_RESULTS_H
