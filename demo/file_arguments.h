// SPDX-License-Identifier: MIT
// The demo stand-in's file arguments: a path and its revision specifier
// (revisions.h), and the revisions of the depot they select, for every
// command that takes file arguments.
#ifndef DEPOTDUMP_DEMO_FILE_ARGUMENTS_H
#define DEPOTDUMP_DEMO_FILE_ARGUMENTS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "depot.h"
#include "record.h"
#include "revisions.h"
#include "session.h"

namespace demo {

// What one file argument selects: for each file it names, in depot path
// order, its revisions within the argument's range, newest first; or, when
// that leaves none, the record that says why: the warning
// "ARG - no such file(s)." when it names no file, the range's own when the
// files have no revision in it, the error of a specifier that cannot be read.
struct Selection {
  std::vector<std::vector<const Revision*>> files;
  std::optional<Record> none;
  // `none` is the error of a specifier that cannot be read.
  bool unreadable = false;
};

Selection selectRevisions(const Session& session, std::string_view given);

// Appends the records of one file revision.
using PerFile = void (*)(const Session&, const Revision&, Records&);

// Runs `perFile` on the revisions each argument selects, argument after
// argument: on the highest of each file's, or with `everyRevision` on all of
// them; an argument that selects none yields its Selection::none. With
// maxRevisions above 0 it stops after that many.
Records forEachFile(const Session& s, const std::vector<std::string_view>& args, PerFile perFile,
                    int maxRevisions = 0, bool everyRevision = false);

// The PerFile of one record per revision.
template <Record (*recordOf)(const Session&, const Revision&)>
void oneRecord(const Session& s, const Revision& r, Records& out) {
  out.push_back(recordOf(s, r));
}

}  // namespace demo

#endif  // DEPOTDUMP_DEMO_FILE_ARGUMENTS_H
