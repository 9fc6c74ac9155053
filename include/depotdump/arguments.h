// SPDX-License-Identifier: MIT
// arguments.h: the ranges of arguments a run takes: ArgumentRange, the
// command arguments of Run and Stream, and ArgumentsView, a reference to a
// FileArgumentRange, the file arguments of RunOptions.
#ifndef DEPOTDUMP_ARGUMENTS_H
#define DEPOTDUMP_ARGUMENTS_H

#include <depotdump/export.h>

#include <concepts>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace p4 {

// A range of file arguments that an ArgumentsView refers to: any forward
// range whose elements convert to std::string_view, such as a
// std::vector<std::string>, a std::vector<std::string_view>, an array of
// const char* or a view that makes each element as it is read. It is read
// twice, so a single-pass range does not serve.
template <class Range>
concept FileArgumentRange = std::ranges::forward_range<Range> &&
    std::convertible_to<std::ranges::range_reference_t<Range>, std::string_view>;

namespace detail {

// One pass over the arguments an ArgumentsView refers to, for the library.
class ArgumentCursor {
 public:
  virtual ~ArgumentCursor() = default;
  // The next argument, or nullopt after the last. The view is valid until
  // the next call or the end of the cursor.
  virtual std::optional<std::string_view> next() = 0;
};

template <class Range>
class RangeCursor final : public ArgumentCursor {
 public:
  explicit RangeCursor(Range& range)
      : at_(std::ranges::begin(range)), end_(std::ranges::end(range)) {}

  std::optional<std::string_view> next() override {
    if (at_ == end_) return std::nullopt;
    if constexpr (std::is_reference_v<Element>) {
      std::string_view argument(*at_);
      ++at_;
      return argument;
    } else {
      // An element made as it is read is held until the next one.
      held_.emplace(*at_);
      ++at_;
      return std::string_view(*held_);
    }
  }

 private:
  using Element = std::ranges::range_reference_t<Range>;
  struct Nothing {};
  std::ranges::iterator_t<Range> at_;
  std::ranges::sentinel_t<Range> end_;
  [[no_unique_address]] std::conditional_t<std::is_reference_v<Element>, Nothing,
                                           std::optional<std::remove_cv_t<Element>>>
      held_;
};

}  // namespace detail

// A reference to a FileArgumentRange of the caller's, or to none: what
// RunOptions::fileArguments holds. It copies nothing; the range must outlive
// every run it is given to and stay unchanged during it. Only a named range
// (an lvalue) can be referred to, so that a temporary cannot end before the
// run; a range given as a temporary does not compile.
//
//     std::vector<std::string> paths = changedFiles();
//     auto [records, err] = client.Run({"fstat"}, {.fileArguments = paths});
class ArgumentsView {
 public:
  // Refers to no range: no file arguments.
  ArgumentsView() noexcept = default;
  template <FileArgumentRange Range>
  ArgumentsView(Range&& range) noexcept
      : range_(std::addressof(range)), open_(&open<std::remove_reference_t<Range>>) {
    static_assert(std::is_lvalue_reference_v<Range>,
                  "file arguments are referred to, not copied: name the range, and keep it "
                  "alive until the run has returned");
  }

  // Whether it refers to a range, even an empty one.
  explicit operator bool() const noexcept { return range_ != nullptr; }
  // A new pass over the range from its start. Precondition: it refers to one.
  std::unique_ptr<detail::ArgumentCursor> cursor() const { return open_(range_); }

 private:
  template <class Range>
  static std::unique_ptr<detail::ArgumentCursor> open(const void* range) {
    // The range was taken as Range&: a non-const one is given back as such.
    return std::make_unique<detail::RangeCursor<Range>>(
        *static_cast<Range*>(const_cast<void*>(range)));
  }

  const void* range_ = nullptr;
  std::unique_ptr<detail::ArgumentCursor> (*open_)(const void*) = nullptr;
};

// A range of command arguments that Run and Stream take beside their
// std::span<const std::string> and initializer-list forms: any input range
// whose elements convert to std::string_view, such as a
// std::vector<std::string_view>, an array of const char*, a
// std::vector<std::string> or a std::array<std::string_view, N>.
template <class Range>
concept ArgumentRange = std::ranges::input_range<Range> &&
    std::convertible_to<std::ranges::range_reference_t<Range>, std::string_view>;

namespace detail {

// The arguments as strings of their own, made while each element lives,
// so that a range whose elements are temporaries leaves nothing dangling.
template <class Args>
std::vector<std::string> argumentStrings(Args& args) {
  std::vector<std::string> strings;
  if constexpr (std::ranges::sized_range<Args>) strings.reserve(std::ranges::size(args));
  for (auto&& arg : args) strings.emplace_back(std::string_view(arg));
  return strings;
}

}  // namespace detail

}  // namespace p4

#endif  // DEPOTDUMP_ARGUMENTS_H
