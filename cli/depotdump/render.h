// SPDX-License-Identifier: MIT
// The one text rendering of values, result lists and errors.
//
//     std::string out;
//     depotdump::render(out, record);  // e.g. "map[code:stat file:a.txt rev:3]"
//
// The text of each kind, the same at every depth of nesting:
//   none     "<nil>"
//   int32    decimal, "-" before a negative number: "-2147483648"
//   float64  "NaN", "+Inf", "-Inf", "0", "-0"; otherwise the shortest digits
//            that read back as the same double, in exponent form
//            ("1e+06", "2.5e-05", "1e+100") when the decimal exponent is
//            below -4 or at least 6, else in fixed form ("123456.7", "0.0001")
//   string   its bytes unchanged: nothing is quoted, escaped or validated
//   List     "[" elements separated by single spaces "]": "[1 [<nil>]]"
//   Dict     "map[" key ":" value entries, in compareKeys order, separated by
//            single spaces "]": "map[<nil>:1e+06 1.5:x 2:y a:[]]"
//   Results  like a List of its Dicts; empty and absent both give "[]"
//   error    its text unchanged; no error gives no bytes
// Rendering appends to `out` and allocates nothing per nested item; a Dict's
// entries are sorted afresh, through pointers, each time it is rendered.
// `out` grows ahead of the text in steps (the Results of a whole run at once,
// from the length of its first records) and ends sized to the text.
// Nesting is followed with an explicit stack, not recursion, so values built
// deeper than any stream allows render safely too.
#ifndef DEPOTDUMP_RENDER_H
#define DEPOTDUMP_RENDER_H

#include <depotdump/p4.h>

#include <optional>
#include <string>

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
// first, 0 when they tie, positive when b comes first. Kinds never
// interleave: none first, then every float64 (NaN keys first, then ascending
// from -Inf to +Inf), then int32 ascending, then strings by unsigned bytes
// with a proper prefix first ("B" < "a" < "ab" < "b" < "\x80"). Keys that no
// stream yields but a caller can build come last: Lists, then Dicts. Only NaN
// keys, 0 against -0, two Lists or two Dicts tie; render() lists tied entries
// in the Dict's own iteration order.
int compareKeys(const p4::Value& a, const p4::Value& b) noexcept;

}  // namespace depotdump

#endif  // DEPOTDUMP_RENDER_H
