// SPDX-License-Identifier: MIT
// records.h: working with records: the messages among them, sorted by
// severity, and numbered fields gathered into lists.
#ifndef DEPOTDUMP_RECORDS_H
#define DEPOTDUMP_RECORDS_H

#include <depotdump/export.h>
#include <depotdump/value.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace p4 {

// How grave a message is, from its record's `severity` field. Values outside
// this list are kept as they come.
enum class Severity : std::int32_t { empty = 0, info = 1, warning = 2, failed = 3, fatal = 4 };

// What a message record says. `text` views the record's bytes: it is valid
// while the record lives unchanged.
struct Message {
  Severity severity;
  // The generic code, from `generic` (0 when absent); 17, for example, is
  // what "no such file(s)" carries.
  std::int32_t generic;
  // The message, from `data`, usually ending in a line feed.
  std::string_view text;
};

// The message of a record whose `code` is "error" or "info"; an empty
// optional for any other record. `severity` and `generic` are read when they
// are int32s; without a `severity` an "info" record is Info and an "error"
// record Failed.
DEPOTDUMP_API std::optional<Message> MessageOf(const Dict& record) noexcept;
// The text would outlive a temporary record.
std::optional<Message> MessageOf(Dict&& record) = delete;

// The records of a run sorted by what they are, each list in stream order.
struct SplitResults {
  Results data;      // every record that is not a message
  Results info;      // messages below Warning (Empty, Info)
  Results warnings;  // messages of severity Warning, such as "no such file(s)"
  Results errors;    // messages of severity Failed and above
};

// Moves the records into a SplitResults, by MessageOf and its severity:
//     p4::SplitResults split = p4::SplitMessages(std::move(*records));
//     for (const p4::Dict& e : split.errors) std::cerr << p4::MessageOf(e)->text;
DEPOTDUMP_API SplitResults SplitMessages(Results results);

// Numbered fields: some commands (describe, filelog, changes -l, ...) give
// the items of a list as keys that end in their index: depotFile0,
// depotFile1, ..., and filelog's per-revision lists two indexes, how0,0,
// how0,1, how1,0, ...; forms hold their list fields so (View0, View1, ...).
// NumberedValues and NumberedLists gather copies of such values and leave
// the record as it is; SetNumberedValues writes a list back.
//
// The rule: the keys of base name B and index i are B followed by i in
// decimal without leading zeros ("B0", "B12"; "B01" is not index 1), and in
// the two-level form B, i, a comma and j ("B1,0"). Indexes run up to
// 999,999,999. Limits:
//  - a base name that ends in a digit is ambiguous: "B10" is index 10 of "B"
//    and index 0 of "B1"; each helper reads only the keys built from the base
//    it is given, so asking for "B" can take keys that belong to "B1";
//  - likewise, keys that are names rather than lists, such as fstat's
//    "attr-NAME" for an attribute NAME that ends in a digit ("attr-tag0"),
//    are taken as numbered fields of "attr-tag" if that base is asked for;
//  - the key B itself (no index) is never taken.

// The values of B0, B1, ... in index order, up to the first index missing.
DEPOTDUMP_API List NumberedValues(const Dict& record, std::string_view base);
// One List per index i from 0 to the highest i for which "Bi,0" is present,
// holding the values of "Bi,0", "Bi,1", ... up to the first j missing; an i
// without "Bi,0" (a revision with no integration, say) gives an empty List.
// The result ends at the highest such i, so it can be shorter than the list
// of revisions. Only indexes below the record's number of entries count,
// which bounds the result by the record's size (a record from `p4` has keys
// of its own for every index).
DEPOTDUMP_API List NumberedLists(const Dict& record, std::string_view base);
// Sets the list of base B: removes every key that is B and one index by the
// rule above (B0, B7, B12, whatever their number and gaps; not B itself, not
// the two-level B1,0, not B01), then adds B0, B1, ... holding the values in
// their order, after the other entries. An empty list removes the field. As
// for the readers, a base that ends in a digit is ambiguous: setting "B"
// removes "B10", which may be meant as index 0 of "B1".
//     p4::SetNumberedValues(form, "View", {"//depot/main/... //ws/main/..."});
DEPOTDUMP_API void SetNumberedValues(Dict& record, std::string_view base, List values);

}  // namespace p4

#endif  // DEPOTDUMP_RECORDS_H
