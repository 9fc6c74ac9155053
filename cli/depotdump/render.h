// The one text rendering of values, result lists and errors, and the
// one-write print that depotdump makes of them.
#ifndef DEPOTDUMP_RENDER_H
#define DEPOTDUMP_RENDER_H

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "p4.h"

namespace depotdump {

// Appends the text of an item to `out`.
void render(std::string& out, const p4::Value& value);
void render(std::string& out, const p4::List& list);
void render(std::string& out, const p4::Dict& dict);
// Present and empty Results both render as "[]" when empty.
void render(std::string& out, const p4::Results& results);
void render(std::string& out, const std::optional<p4::Results>& results);
// An error renders as its text, unchanged.
void render(std::string& out, const p4::Error& error);

// The text of an item as a new string.
template <class Item>
std::string render(const Item& item) {
  std::string out;
  render(out, item);
  return out;
}

// The order in which a Dict's entries are rendered: negative when a comes
// first, 0 when they tie, positive when b comes first.
int compareKeys(const p4::Value& a, const p4::Value& b) noexcept;

// One item of a print: a reference to something render() accepts.
class Printable {
 public:
  Printable(const p4::Value& v) noexcept : kind_(Kind::Value), ptr_(&v) {}
  Printable(const p4::Results& r) noexcept : kind_(Kind::Results), ptr_(&r) {}
  Printable(const std::optional<p4::Results>& r) noexcept : kind_(Kind::OptionalResults), ptr_(&r) {}
  Printable(const p4::Error& e) noexcept : kind_(Kind::Error), ptr_(&e) {}
  void renderTo(std::string& out) const;

 private:
  enum class Kind { Value, Results, OptionalResults, Error };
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
// writes and stopping at the first failure. A write into a pipe whose reader
// has gone ends the process by SIGPIPE, even when SIGPIPE is ignored.
WriteResult writeFormatted(std::string_view format, std::initializer_list<Printable> items);
// The same, writing to the descriptor `fd`.
WriteResult writeFormattedTo(int fd, std::string_view format, std::initializer_list<Printable> items);

}  // namespace depotdump

#endif  // DEPOTDUMP_RENDER_H
