// SPDX-License-Identifier: MIT
// The demo stand-in's revision specifiers: what follows a file argument's
// path from its first "#" or "@" on, read once here for every command that
// takes file arguments, as Perforce documents them:
//
//   #n            revision n (only when the file has one: nothing after its head)
//   #head         the head revision
//   #have         the revision the session's client has (below)
//   #none, #0     nothing
//   @n            the revision as of change n, even where n did not change the file;
//                 @0 holds nothing
//   @=n           only a revision submitted in change n itself
//   @yyyy/mm/dd, @yyyy/mm/dd:hh:mm:ss
//                 the revision as of that time (UTC: the demo's server is on UTC);
//                 a day alone is its start, 00:00:00
//   @now          the revision as of now, the head
//   @label        the revision in that label (the demo has one: rel-1.0, its view
//                 //depot/rel/1.0/... at change 13)
//   @client       the revision that client has (the session's client, ana-ws and
//                 bo-ws: every client of the demo has synced every file at its
//                 head, so a file whose head is deleted is on none)
//   a,b           the revisions from a to b, both included: #3,5 (a second part
//                 without a mark takes the first's), #3,#5, @11,@13, @rel-1.0,@now
//
// Assumed, as Perforce's documentation leaves them open: `@<n` (the revisions
// submitted before change n) and `@>n` (those after it), which stand alone,
// not as a part of a range; `@=n` as a part of a range counts as `@n`. As
// the lower end of a range, @n and a time count revisions submitted at or
// after them, the other specifiers revisions from the one they name on (none
// where they name none, as a label for a file it lacks).
//
// A lone specifier other than @=n, @< and @> is the range from the first
// revision up to it: `files` lists the revision it names (the highest in the
// range), `files -a` and `changes` every revision up to it.
//
// When an argument's files exist but none has a revision in its range, the
// argument answers with a warning (severity 2, generic 17) "ARG - TEXT.", the
// text by the specifier: documented, "no file(s) at that changelist number"
// (a lone @n, @=n); assumed, "no file(s) at that revision" (a lone #n,
// #none), "no file(s) as of that date", "no file(s) in label", "file(s) not
// on client" (#have, @client), and for a range whose files all have
// revisions only below its start "no revision(s) above that changelist
// number" / "above that revision" / "after that date", only above its end
// "no revision(s) below that changelist number" / "below that revision" /
// "before that date" (@< and @> as the range they stand for). A specifier
// that cannot be read is a failure (severity 3, generic 1), naming the part
// that cannot (assumed texts): "Invalid revision number '#abc'." and
// "Invalid changelist/client/label/date '@abc'.".
#ifndef DEPOTDUMP_DEMO_REVISIONS_H
#define DEPOTDUMP_DEMO_REVISIONS_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "depot.h"
#include "record.h"
#include "session.h"

namespace demo {

// One end of a revision range.
struct RevisionBound {
  enum class Kind : std::uint8_t {
    open,      // no limit: from the first revision, or to the head
    revision,  // #n, #none (0)
    head,      // #head
    have,      // #have, @client: what the client `name` has
    label,     // @label: what the label `name` holds
    change,    // @n
    time,      // @date, @now: seconds since 1970
  };
  Kind kind = Kind::open;
  std::int64_t number = 0;
  std::string name;
};

// What a specifier selects of each file: the revisions between the bounds.
struct RevisionRange {
  RevisionBound lower;
  RevisionBound upper;
  // A lone #n: nothing unless the file has revision n.
  bool exact = false;
  // The warning's text when no file has a revision in the range: `noneUpTo`
  // when none has one within the upper bound, else `noneFrom`.
  std::string_view noneUpTo = "no such file(s)";
  std::string_view noneFrom = "no such file(s)";
};

// Reads a specifier: `spec` is the argument from its first "#" or "@" on;
// empty for none (every revision up to the head). The error record when it
// cannot be read.
std::variant<RevisionRange, Record> readRevisionRange(const Session& s, std::string_view spec);

// The revisions of one file (`file`: all of them, oldest first) within the
// range, newest first.
std::vector<const Revision*> revisionsInRange(std::span<const Revision* const> file,
                                              const RevisionRange& range);
// Whether the file has a revision within the range's upper bound.
bool hasRevisionUpTo(std::span<const Revision* const> file, const RevisionRange& range);

}  // namespace demo

#endif  // DEPOTDUMP_DEMO_REVISIONS_H
