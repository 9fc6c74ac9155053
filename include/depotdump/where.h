// SPDX-License-Identifier: MIT
// where.h: Where, `p4 where` over any number of paths: for each, the path
// in depot syntax, in client syntax and on the local disk, as the client's
// view and root map it; what a Map (map.h) over the same view can be checked
// against.
//
//     std::vector<std::string> paths = {"//depot/main/a.c", "//depot/main/b.c"};
//     p4::WhereResult where = p4::Where(client, paths);
//     for (const p4::WhereMapping& m : where.mappings)
//       if (!m.unmapped) use(m.depotFile, m.clientFile, m.path);
//
// What Where assumes of `p4 -G where`: for each path given, one record per
// line of the view that maps it, each with `depotFile`, `clientFile` and
// `path`; a simple view gives one, a view with exclusions, overlays or
// dittos may give several, and a record that says a line of the view
// unmaps the path (an exclusion that matches it) carries the field
// `unmap`. That field is this library's reading, as the documentation names
// no marker: a record whose `depotFile` begins with `-` (as the command's
// text output shows such a line) is taken as unmapped too, without the
// `-`. A path the view does not map at all gives a message ("file(s) not in
// client view.").
#ifndef DEPOTDUMP_WHERE_H
#define DEPOTDUMP_WHERE_H

#include <depotdump/arguments.h>
#include <depotdump/client.h>
#include <depotdump/error.h>
#include <depotdump/export.h>
#include <depotdump/outcome.h>
#include <depotdump/value.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace p4 {

// One record of `p4 where`: a path as one line of the view maps it.
struct WhereMapping {
  std::string depotFile;   // depot syntax: //depot/main/a.c
  std::string clientFile;  // client syntax: //ws/main/a.c
  std::string path;        // the local path: /home/ana/ws/main/a.c
  // The line is an exclusion: the view does not map the path here.
  bool unmapped = false;
};

// What Where gives.
struct [[nodiscard]] WhereResult {
  // The mapping records, in stream order, copied out of the run.
  std::vector<WhereMapping> mappings;
  // Every other record, in stream order: the messages, such as a path's
  // "file(s) not in client view.". Both are empty when `p4` wrote on
  // standard error, as Run then gives no records.
  Results messages;
  // The run's error, as Run gives it.
  Error err;
  // How the run ended, as Run gives it.
  Outcome outcome{};

  // outcome.failed(err): whether the run failed, counting warnings (a path
  // not in the view) as success; failed(FailOn::warnings) counts them as
  // failure. reason() says why, as one text (Outcome::reason).
  bool failed() const noexcept { return outcome.failed(err); }
  bool failed(FailOn on) const noexcept { return outcome.failed(err, on); }
  std::string_view reason() const noexcept { return outcome.reason(err); }
};

// Runs `p4 where` through client.Run with the paths as file arguments,
// replacing options.fileArguments (so options.input cannot be given, and a
// path that holds a line feed or a zero byte refuses the run, as Run's file
// arguments do): where the client's view and root put each path. The paths
// may be a braced list, a std::span<const std::string>, an ArgumentsView or
// any ArgumentRange; a range that can be read twice is referred to, never
// copied, and a single-pass one is copied first.
//
//     p4::WhereResult where = p4::Where(client, {"//depot/main/a.c"});
DEPOTDUMP_API WhereResult Where(const P4& client, std::initializer_list<std::string_view> paths,
                                const RunOptions& options = {});
DEPOTDUMP_API WhereResult Where(const P4& client, std::span<const std::string> paths,
                                const RunOptions& options = {});
DEPOTDUMP_API WhereResult Where(const P4& client, ArgumentsView paths,
                                const RunOptions& options = {});
template <ArgumentRange Paths>
WhereResult Where(const P4& client, Paths&& paths, const RunOptions& options = {}) {
  if constexpr (FileArgumentRange<Paths>) {
    // Named here, a temporary range lives until the run has returned.
    return Where(client, ArgumentsView(paths), options);
  } else {
    const std::vector<std::string> held = detail::argumentStrings(paths);
    return Where(client, std::span<const std::string>(held), options);
  }
}

}  // namespace p4

#endif  // DEPOTDUMP_WHERE_H
