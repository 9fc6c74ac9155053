// SPDX-License-Identifier: MIT
// outcome.h: how a run ended: Outcome, the facts of a run beside its error,
// whether it failed (FailOn: counting warnings as success or as failure) and
// why, as one text.
#ifndef DEPOTDUMP_OUTCOME_H
#define DEPOTDUMP_OUTCOME_H

#include <depotdump/error.h>
#include <depotdump/export.h>
#include <depotdump/records.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace p4 {

// Which message records make Outcome::failed count a run as failed:
// `failures`, the default, those of severity failed or graver; `warnings`
// also those of severity warning, for a caller to whom "no such file(s)" is
// a failure.
enum class FailOn : std::uint8_t { failures, warnings };

// How a run ended, as facts: whether `p4` was started, how it ended, and
// what became of its output. They hold whatever error the precedence chose
// to show (standard-error text beside exit status 1, a decode error after
// exit status 0, ErrCanceled after which `p4` got SIGTERM), and are the same
// for Run and for Stream but after a stop, when Run still takes the whole
// records the pipes held and Stream passes nothing more: then
// `gravestSeverity`, `gravestText` and `outputError` cover what each of them
// took. The exception is a callback's stop after `p4` had already ended on
// its own: then Stream also decodes, without passing any record, all it
// wrote after the stop (what was read, and what its pipe still held), a
// cut last record as Run decodes one, so that these facts cover its output
// as Run's do, `outputCut` among them; only `lastRecordCut` stays false, as
// the cut record is not passed.
struct DEPOTDUMP_API Outcome {
  // Whether `p4` was started. False when the run failed before anything
  // started (ErrorKind::settingRefused or notStarted) or was stopped before
  // the call (ErrCanceled); all else here is then absent, false or none.
  bool started = false;
  // The status `p4` exited with, 0 to 255. Absent when it was not started,
  // was ended by a signal, or how it ended could not be learnt
  // (ErrorKind::waitFailed). On Windows, the whole 32-bit exit code with its
  // bits kept (a crash's 0xC0000005 reads -1073741819), and after a stop 1,
  // the code a stop ends `p4` and what it started with.
  std::optional<int> exitCode{};
  // The number of the signal that ended `p4` (9 for SIGKILL). Absent when it
  // was not started, exited, or how it ended could not be learnt. After a
  // stop (a callback's, a stop token's, a time limit's) this is how the stop
  // ended it, 15 for SIGTERM or 9 for SIGKILL, unless it had exited before.
  // Always absent on Windows, which has no signals: there every end is an
  // exit code, and no error is of ErrorKind::signal.
  std::optional<int> signal{};
  // The output ended inside a record: it was cut short (by a signal, or by
  // `p4` itself). The records before it are whole; what had arrived of the
  // cut one is decoded as always, and where the cut fell decides what comes
  // of it, at any depth of nesting:
  //  - where the code of a key, of a value or of a List element is due: the
  //    record so far (holding the List or Dict so far) is the last record,
  //    and `lastRecordCut` is set;
  //  - where an int32, a string's length or a List's count is due, none of
  //    its 4 bytes there: the record is dropped, with no decode error;
  //  - after 1 to 3 of those 4 bytes: the record is dropped, with
  //    UnexpectedEnd;
  //  - after a string's length, with fewer of its bytes than the length
  //    says (none included): the record is dropped, with ErrParse;
  //  - after a float's code, with fewer than its 8 bytes (none included):
  //    the record is dropped, with ErrParse.
  // False after a stop, when only whole records are taken, but for a
  // callback's stop after `p4` had ended on its own (see above): then it is
  // as for Run.
  bool outputCut = false;
  // The last record (of Run's results, or passed by Stream) is the cut one,
  // holding only what had arrived of it. Implies outputCut.
  bool lastRecordCut = false;
  // The first failure to poll, read or write `p4`'s pipes
  // (ErrorKind::pipeFailed), else the first decode error of its output
  // (ErrorKind::decode; never EndOfStream); none when there was neither.
  // The run's error shows it only when nothing comes before it in the
  // precedence.
  Error outputError{};
  // The gravest severity among the message records of the output, by
  // MessageOf (records.h): a record with `code` "error" or "info" carries
  // its int32 `severity`, read on the scale of Severity: empty 0, info 1,
  // warning 2, failed 3, fatal 4 (a severity above 4 counts as graver
  // still); an "error" record without one counts as failed and an "info"
  // record as info. Absent when there was no message record. It covers the records
  // Run decoded (also when it drops them for standard-error text), which
  // are those Stream passed.
  std::optional<Severity> gravestSeverity{};
  // The text (`data`, as MessageOf reads it) of the first message record of
  // the gravest severity; empty when there was no message record. It is kept
  // as the records pass: one record's text, never the run's messages.
  std::string gravestText{};

  // Whether the run whose error is `err` failed, counting warnings as
  // success. It failed when `p4` was not started, the run was stopped by a
  // stop token or a time limit, a signal ended `p4` (not one a stop sent),
  // `p4` wrote on standard error, its pipes failed, how it ended could not
  // be learnt, the output could not be decoded or ended inside a record, or
  // a message record is of severity failed or graver. An exit status other
  // than 0 fails the run unless a warning record came with it: a run whose
  // only complaints are warning records ("no such file(s)") and the exit
  // status `p4` gives with them did not fail. A callback that stops Stream
  // is no failure by itself; what `p4` had done by the time of the stop
  // counts (an exit status, a signal it was not sent, text on standard
  // error), as `err` then shows.
  bool failed(const Error& err) const noexcept;
  // failed(err), or with FailOn::warnings also when a message record is of
  // severity warning or graver: a warning-only run ("no such file(s)") then
  // fails too.
  bool failed(const Error& err, FailOn on) const noexcept {
    return failed(err) || (on == FailOn::warnings && gravestSeverity >= Severity::warning);
  }

  // Why the run whose error is `err` ended as it did, in `p4`'s own words
  // where it gave any, as one text:
  //  - the text `p4` wrote on standard error, when that is `err`; the text of
  //    a stop through the options ("canceled", "timed out"), which comes
  //    before anything `p4` wrote;
  //  - else `gravestText`, when `gravestSeverity` is failed or graver, or is
  //    warning and `err` is none or an exit status (a warning does not
  //    explain a signal or a decode error);
  //  - else err.text(): "exit status 1", "signal: killed", "invalid data";
  //    empty when the run succeeded without a warning.
  // The view is of `err`'s text or of `gravestText`, valid while both live
  // unchanged:
  //
  //     if (run.failed()) std::cerr << "p4: " << run.reason() << '\n';
  std::string_view reason(const Error& err) const noexcept;
};

}  // namespace p4

#endif  // DEPOTDUMP_OUTCOME_H
