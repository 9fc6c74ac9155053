// SPDX-License-Identifier: MIT
// The one-write print that depotdump makes of rendered items.
//
//     (void)depotdump::writeFormatted("\nResult: %v\n", {results});
#ifndef DEPOTDUMP_PRINT_H
#define DEPOTDUMP_PRINT_H

#include <depotdump/p4.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace depotdump {

// One item of a print: a reference to something render() accepts.
class Printable {
 public:
  Printable(const p4::Value& v) noexcept : kind_(Kind::value), ptr_(&v) {}
  Printable(const p4::Results& r) noexcept : kind_(Kind::results), ptr_(&r) {}
  Printable(const std::optional<p4::Results>& r) noexcept
      : kind_(Kind::optionalResults), ptr_(&r) {}
  Printable(const p4::Error& e) noexcept : kind_(Kind::error), ptr_(&e) {}
  void renderTo(std::string& out) const;
  // The item when it is a string Value, whose text is its bytes; else nullptr.
  const p4::Value* stringValue() const noexcept {
    if (kind_ != Kind::value) return nullptr;
    const auto* value = static_cast<const p4::Value*>(ptr_);
    return value->isString() ? value : nullptr;
  }

 private:
  enum class Kind { value, results, optionalResults, error };
  Kind kind_;
  const void* ptr_;
};

struct [[nodiscard]] WriteResult {
  std::size_t count;  // bytes written
  int errorNumber;    // errno of the write that failed, or 0
};

// Builds the whole text of one print (each "%v" of `format` replaced by the
// rendering of the next item, every other byte copied) and writes it to
// standard output in one write, continuing after partial or interrupted
// writes (and, on a non-blocking descriptor, after waiting until it is
// writable when a write would block) and stopping at the first failure. A write into a pipe whose
// reader has gone ends the process by SIGPIPE, even when SIGPIPE is ignored or blocked; on
// Windows, which has no signals, it ends the process at once with exit status 141. A "%v" left
// without an item stays as it is; surplus items are not printed. Returns the bytes written and the
// errno of the failed write.
WriteResult writeFormatted(std::string_view format, std::initializer_list<Printable> items);
// The same, writing to the descriptor `fd`.
WriteResult writeFormattedTo(int fd, std::string_view format,
                             std::initializer_list<Printable> items);
// The same, assembling the text in `storage`, which keeps its capacity from
// one print to the next (its contents afterwards are unspecified): a series
// of prints through one storage allocates only for a print longer than every
// one before it.
//     std::string storage;
//     for (const p4::Dict::Entry& pair : record)
//       (void)depotdump::writeFormatted(storage, "%v: %v\n", {pair.key, pair.value});
WriteResult writeFormatted(std::string& storage, std::string_view format,
                           std::initializer_list<Printable> items);
WriteResult writeFormattedTo(int fd, std::string& storage, std::string_view format,
                             std::initializer_list<Printable> items);

// Gives `signal` its default action, which a program may have inherited
// ignored across exec. Nothing on Windows, as the one below.
void restoreDefaultAction(int signal) noexcept;

// Gives SIGPIPE its default action and unblocks it in the calling thread, so
// that a write into a pipe whose reader has gone ends the process. Both are
// inherited across exec: a program may start with SIGPIPE ignored or blocked.
// The prints above do this themselves when such a write fails.
void restoreBrokenPipeSignal() noexcept;

}  // namespace depotdump

#endif  // DEPOTDUMP_PRINT_H
