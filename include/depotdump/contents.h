// SPDX-License-Identifier: MIT
// contents.h: file contents as they arrive: P4::Print runs `p4 print` through
// Stream and hands over each file's revision record, then its content chunk
// by chunk, holding one chunk at a time however large the files are.
//
//     p4::PrintResult printed = client.Print(
//         {"//depot/main/..."},
//         [&](const p4::Dict& revision) { return open(*revision.findString("depotFile")); },
//         [&](std::string_view chunk) { return write(chunk); });
//     for (const p4::Dict& m : printed.messages) report(m);  // "no such file(s)", ...
//     if (printed.err) std::cerr << printed.err.text() << '\n';
//
// What Print takes of `p4 -G print`'s output:
//  - for each file revision printed, first its revision record: the record
//    that holds a `depotFile` (with `rev`, `change`, `action`, `type`,
//    `time`, `fileSize`, ...) and is no message (code "info" or "error");
//  - then its content as records of a content code ("text", "binary", or
//    another such as "utf16" or "unicode": any `code` but "stat", "info"
//    and "error") that each hold the next bytes as the string `data`, in
//    order. An empty file has no content record or only ones of empty data;
//    a deleted revision has none;
//  - a file's content ends at the next revision record or at the end of the
//    output; a message between two chunks does not end it.
// Print does not look at the revision record's `type` or `fileSize`: the
// chunks are passed as `p4` sent them.
#ifndef DEPOTDUMP_CONTENTS_H
#define DEPOTDUMP_CONTENTS_H

#include <depotdump/arguments.h>
#include <depotdump/client.h>
#include <depotdump/error.h>
#include <depotdump/export.h>
#include <depotdump/outcome.h>
#include <depotdump/value.h>

#include <span>
#include <string>
#include <string_view>

namespace p4 {

// What Print returns beside the calls of its callbacks (see P4::Print in
// client.h).
struct [[nodiscard]] PrintResult {
  // Every record that is neither a revision record nor content, in stream
  // order: the messages (code "info" or "error", such as a file argument's
  // "no such file(s)"; see MessageOf), and any other record as it came,
  // content before the first revision record among them. SplitMessages
  // sorts them into messages by severity and the rest (`data`).
  Results messages;
  // Stream's error for the run, by Stream's precedence: a stop through the
  // options, standard error's text, a launch failure or exit status (`p4`
  // may end with exit status 1 once it has reported a missing file), a
  // decode error. A stop from a callback gives the error of what `p4` had
  // done by that moment, or none, as Stream's does.
  Error err;
  // How the run ended, as Stream gives it (Outcome in outcome.h).
  Outcome outcome{};

  // outcome.failed(err): whether the print failed, counting warnings (such
  // as a file argument's "no such file(s)" among files printed) as success;
  // failed(FailOn::warnings) counts them as failure. reason() says why, as
  // one text (Outcome::reason).
  bool failed() const noexcept { return outcome.failed(err); }
  bool failed(FailOn on) const noexcept { return outcome.failed(err, on); }
  std::string_view reason() const noexcept { return outcome.reason(err); }
};

template <ArgumentRange Args>
PrintResult P4::Print(Args&& args, const FileCallback& onFile, const ChunkCallback& onChunk,
                      const RunOptions& options) const {
  return Print(std::span<const std::string>(detail::argumentStrings(args)), onFile, onChunk,
               options);
}

}  // namespace p4

#endif  // DEPOTDUMP_CONTENTS_H
