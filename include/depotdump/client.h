// SPDX-License-Identifier: MIT
// client.h: P4, a client with fixed settings, and its runs of `p4 -G`: Run
// returns the decoded records, Stream passes them on as they arrive, Print
// passes on file contents (see contents.h); RunOptions feed a run and cut it
// short, and the callbacks take what Stream and Print pass on.
//
// How helpers are called: P4's members are its runs, Run, Stream and Print.
// Every command helper is a free function of namespace p4 that takes the
// client first, declared in its family's header: FetchForm, SaveForm and
// DeleteForm in forms.h, Where in where.h, Login, LoginStatus and Logout in
// login.h, TrustList, TrustInstall, TrustDelete and TrustPresentedFingerprint
// in trust.h. A helper that takes arguments or paths takes them as Run does:
// a braced list, a std::span<const std::string> or any ArgumentRange.
//
//     auto [records, err] = client.Run({"fstat", "//depot/a"});
//     p4::WhereResult where = p4::Where(client, {"//depot/a"});
//     p4::FormResult fetched = p4::FetchForm(client, "client", "ws");
#ifndef DEPOTDUMP_CLIENT_H
#define DEPOTDUMP_CLIENT_H

#include <depotdump/arguments.h>
#include <depotdump/error.h>
#include <depotdump/export.h>
#include <depotdump/outcome.h>
#include <depotdump/results.h>
#include <depotdump/settings.h>
#include <depotdump/value.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace p4 {

// How a run is fed and when it is cut short. The defaults give the plain run:
// standard input from /dev/null, no time limit, no way to stop it.
//
//     auto [records, err] = client.Run({"change", "-i"}, {.input = form});
struct RunOptions {
  // Bytes for `p4`'s standard input, written through a pipe while its output
  // is read, so that no amount of input and output together can deadlock;
  // the pipe is closed once all of it is written. Absent, and no
  // fileArguments: /dev/null. When `p4` ends or closes its standard input
  // before reading everything, the rest is dropped, and that alone is no
  // error.
  std::optional<std::string> input{};
  // File arguments, any number of them, however long together: `p4` gets
  // the global option "-x -" (after the settings' options, before ARGS) and
  // reads them from its standard input, one per line, through the same pipe
  // as `input` (which must then be absent). The lines are copied from the
  // range as the pipe takes them, 256 KiB at a time, never all at once.
  // Before anything starts, the range is read once to check that each
  // argument fits on a line: one holding a line feed or a zero byte, or
  // `input` given as well, fails the run with no `p4` started and an error
  // such as "options: fileArguments[3] holds a line feed" (or "... holds a
  // zero byte", "options: fileArguments and input are both given"). An
  // exception the range throws while it is read ends `p4` as a stop does
  // and is passed on.
  //
  // `p4` runs the command once per batch of these arguments, each time with
  // ARGS and then the batch: 128 arguments to a batch, or N with its global
  // option "-b" N, given at the front of ARGS. So a command option that
  // limits or counts ("-m 5") applies to each batch on its own, and the
  // records of all batches follow one another in one stream, batch by
  // batch, with one exit status and one standard error for the whole run.
  //
  //     client.Stream({"-b", "500", "fstat"}, onRecord, {.fileArguments = paths});
  ArgumentsView fileArguments{};
  // How long the run may take, counted from the call; zero or less is no
  // limit. A run that outlasts it is stopped and gives ErrTimeout.
  std::chrono::milliseconds timeLimit{0};
  // A stop requested through this token (from any thread) stops the run and
  // gives ErrCanceled; one requested before the call starts no `p4` at all.
  std::stop_token stopToken{};
};

// Called by Stream with each record, which it may keep; returns whether the
// run is to go on.
using RecordCallback = std::function<bool(Dict record)>;

// Called by Print with the revision record that starts each file, which it
// may keep; returns whether the run is to go on.
using FileCallback = std::function<bool(Dict revision)>;
// Called by Print with each chunk of the current file's content, in order;
// the view is valid during the call only. Returns whether the run is to go
// on.
using ChunkCallback = std::function<bool(std::string_view chunk)>;
// Defined in contents.h, which Print's callers include (p4.h does).
struct PrintResult;
// Defined in where.h, which Where's callers include (p4.h does).
struct WhereResult;
// Defined in forms.h, which FetchForm's callers include (p4.h does).
struct FormResult;

// The run was stopped through RunOptions::stopToken. Text "canceled".
extern DEPOTDUMP_API const Error ErrCanceled;
// The run outlasted RunOptions::timeLimit. Text "timed out".
extern DEPOTDUMP_API const Error ErrTimeout;

// A `p4` client with fixed settings. Immutable once made.
//
//     p4::P4 local;                          // `p4` uses its own defaults
//     p4::P4 client({.port = "ssl:perforce:1666", .user = "ana"});
class DEPOTDUMP_API P4 {
 public:
  // A client with no settings: `p4` uses its own defaults.
  P4() noexcept = default;
  // A client with the given settings; empty ones are not passed.
  explicit P4(Settings settings) noexcept : settings_(std::move(settings)) {}

  const std::string& port() const noexcept { return settings_.port; }
  const std::string& user() const noexcept { return settings_.user; }
  const std::string& client() const noexcept { return settings_.client; }

  // Runs `p4 -G [-p PORT] [-u USER] [-c CLIENT] [-H HOST] [-C CHARSET]
  // [-zprog=PROGRAM] [-zversion=PROGRAMVERSION] [-r RETRIES]
  // [-v NAME=VALUE]... ARGS...`, found on "PATH",
  // with standard input from /dev/null, in the environment and working
  // directory the settings give it; waits until it has ended and both of
  // its output streams are closed. The error is, by precedence: the text
  // `p4` wrote on standard error; else a failure to start or wait for `p4`,
  // or its exit status or signal ("exit status 1", "signal: killed"); else
  // the first decode error; else none. The error's kind() tells which, and
  // the result's `outcome` holds how `p4` ended and what became of its
  // output whatever the error shows; failed() answers whether the command
  // failed, counting warnings as success. The records are decoded while `p4`
  // runs, as its output arrives, so the call returns soon after `p4` ends;
  // when standard error turns out to hold text, they are dropped. They are
  // carved from shared 2 MiB chunks, each of which lives as long as the last
  // record in it: to keep a few records of a large run, keep copies of them
  // (see Unmarshal).
  //
  // Threads: any number of threads may call Run at once, on one P4 or on
  // several; each call starts its own `p4`, owns its own pipes and buffers,
  // and shares nothing with the others. The child receives only descriptors
  // 0, 1 and 2, so descriptors other threads open meanwhile never leak into
  // it. Run reads the process environment once, at the start of the run, to
  // make `p4`'s own from it: as for any use of the environment, no thread
  // may change it (setenv, putenv) at that moment. Run changes neither the
  // process environment nor the working directory, so clients with
  // different settings may run at once, each `p4` seeing only its own. Run
  // blocks its caller until `p4` has ended; it uses no signals and never
  // touches the caller's signal dispositions. `p4` starts with no signal
  // blocked and SIGPIPE at its default action; other signals the caller
  // ignores stay ignored in it. SIGCHLD must not be ignored (SIG_IGN, or
  // SA_NOCLDWAIT) while Run runs: the kernel then reaps `p4` itself, its
  // exit status is lost, and Run reports "wait: no child processes" instead.
  //
  // On Windows (built with mingw-w64, tested under Wine; see
  // docs/platforms.md): `p4` is started with CreateProcessW, standard input
  // from NUL and its output on pipes, with only those three handles
  // inherited; it runs in a job object of its own that ends, with whatever
  // `p4` started, when the run ends or is stopped. Arguments, the
  // environment and the working directory are UTF-8 here and UTF-16 to
  // Windows (a text that is not UTF-8 fails the run, of kind notStarted);
  // the command line is quoted so that `p4` receives every argument
  // exactly. Environment names compare without case ("Path" is PATH), and
  // the system's "=C:" entries are passed on. A batch file (.bat, .cmd) is
  // never run: Windows runs one through the command interpreter, which
  // reads the command line again, so "&", "|" and "%NAME%" in an argument
  // would run commands or expand variables; naming one fails with "fork/exec
  // PATH: batch files are not run: ...". There are no signals: how `p4`
  // ended is its exit code (Outcome), and SIGCHLD and SIGPIPE play no part.
  RunResult Run(std::span<const std::string> args) const;
  RunResult Run(std::initializer_list<std::string_view> args) const;

  // Run with options. Without a stop it behaves as Run above, but for the
  // standard input and, with file arguments, the "-x -" after the settings'
  // options. Stopping (a requested stop, a passed time limit) ends
  // `p4`: its pipes are closed, it gets SIGTERM, and SIGKILL if it has not
  // ended a second later; it is reaped, and processes it left in the
  // background holding its pipes are not waited for (on Windows its job is
  // ended at once, `p4` and what it started with exit code 1). The result is then the
  // complete records `p4` wrote before the stop (what its pipes hold then is
  // still read), with ErrCanceled or ErrTimeout, which come first in the
  // precedence.
  //
  // While input is written, SIGPIPE is blocked in the calling thread for the
  // moment of each write; a SIGPIPE the write raises is taken back, so none
  // reaches the process or stays pending.
  RunResult Run(std::span<const std::string> args, const RunOptions& options) const;
  RunResult Run(std::initializer_list<std::string_view> args, const RunOptions& options) const;

  // Run and Stream with the arguments in any ArgumentRange:
  //     std::vector<std::string_view> args{"fstat", path};
  //     auto [records, err] = client.Run(args);
  template <ArgumentRange Args>
  RunResult Run(Args&& args, const RunOptions& options = {}) const {
    return Run(std::span<const std::string>(detail::argumentStrings(args)), options);
  }

  // Runs `p4` as Run does, calling onRecord with each record, in stream
  // order, as soon as its bytes have arrived, while `p4` still runs:
  //
  //     p4::Error err = client.Stream({"fstat", "//depot/..."}, [&](p4::Dict r) {
  //       use(r);
  //       return true;  // false stops the run
  //     });
  //
  // onRecord gets exactly the records Run would return had `p4` written
  // nothing on standard error, and the error is Run's, by the same
  // precedence, with one difference: when `p4` writes on standard error, Run
  // returns no records, while Stream has passed the records of standard
  // output as they came; the error is that text in both.
  //
  // Memory: only complete records are decoded, and each is placed in
  // storage of its own, so a record kept holds nothing else alive. Stream
  // holds one read's worth of output (a few hundred KiB) plus the record
  // being decoded, however long the output; a record larger than a read is
  // held whole. File arguments add 256 KiB of their lines, however many
  // there are.
  //
  // Stopping: when onRecord returns false, `p4` is stopped as for a stop
  // above, and the call returns the error of what `p4` had done by that
  // moment (the text it had written on standard error, the exit status or
  // signal of a `p4` that had already ended, whether or not its end had been
  // seen yet, or a decode error in what such a `p4` had written after the
  // records passed, which are decoded but not passed), or none;
  // the signal that ends `p4` is not reported as the error (an Outcome
  // holds it). A requested stop or a passed time limit gives ErrCanceled or
  // ErrTimeout, first in the precedence; once either has come, no further
  // call of onRecord starts (one running then finishes), so the records
  // passed are the first ones of the run.
  // onRecord is called on the calling thread; an exception it throws ends
  // `p4` as a stop does and is passed on, with `outcome` (below) filled
  // first.
  Error Stream(std::span<const std::string> args, const RecordCallback& onRecord,
               const RunOptions& options = {}) const;
  Error Stream(std::initializer_list<std::string_view> args, const RecordCallback& onRecord,
               const RunOptions& options = {}) const;
  template <ArgumentRange Args>
  Error Stream(Args&& args, const RecordCallback& onRecord, const RunOptions& options = {}) const {
    return Stream(std::span<const std::string>(detail::argumentStrings(args)), onRecord, options);
  }

  // Stream, setting `outcome` to how the run ended, as RunResult::outcome
  // says for Run; outcome.failed(err) is then the answer Run's failed()
  // gives:
  //
  //     p4::Outcome outcome;
  //     p4::Error err = client.Stream({"files", "//depot/..."}, onRecord, {}, outcome);
  //     if (outcome.failed(err)) return fail(err, outcome);  // warnings pass
  //     if (outcome.signal) ...  // a signal ended p4 (or a stop did)
  Error Stream(std::span<const std::string> args, const RecordCallback& onRecord,
               const RunOptions& options, Outcome& outcome) const;
  Error Stream(std::initializer_list<std::string_view> args, const RecordCallback& onRecord,
               const RunOptions& options, Outcome& outcome) const;
  template <ArgumentRange Args>
  Error Stream(Args&& args, const RecordCallback& onRecord, const RunOptions& options,
               Outcome& outcome) const {
    return Stream(std::span<const std::string>(detail::argumentStrings(args)), onRecord, options,
                  outcome);
  }

  // Runs `p4 print ARGS...` through Stream (with its options, stops and
  // errors) and passes its output on as files: onFile with each file's
  // revision record, then onChunk with each chunk of that file's content, in
  // stream order, as they arrive; the other records are collected in the
  // result. What Print takes of print's output is in contents.h.
  //
  //     p4::PrintResult printed = client.Print({"//depot/main/..."}, onFile, onChunk);
  //
  // Memory: as Stream, one record at a time: one chunk is held (a chunk
  // larger than a read whole), however large the files are, beside the
  // records collected. A false from either callback stops the run as
  // Stream's callback does, and an exception from either is passed on as
  // from Stream's.
  PrintResult Print(std::span<const std::string> args, const FileCallback& onFile,
                    const ChunkCallback& onChunk, const RunOptions& options = {}) const;
  PrintResult Print(std::initializer_list<std::string_view> args, const FileCallback& onFile,
                    const ChunkCallback& onChunk, const RunOptions& options = {}) const;
  // Defined in contents.h, beside PrintResult.
  template <ArgumentRange Args>
  PrintResult Print(Args&& args, const FileCallback& onFile, const ChunkCallback& onChunk,
                    const RunOptions& options = {}) const;

  // The member spellings of the form and where helpers, kept for one minor
  // version: they forward to the free functions of forms.h and where.h,
  // which CHANGELOG.md names for each. The templates are defined in forms.h.
  [[deprecated("use p4::FetchForm(client, kind, name, args, options) from forms.h")]] FormResult
  FetchForm(std::string_view kind, std::string_view name = {},
            std::initializer_list<std::string_view> args = {},
            const RunOptions& options = {}) const;
  [[deprecated("use p4::FetchForm(client, kind, name, args, options) from forms.h")]] FormResult
  FetchForm(std::string_view kind, std::string_view name, std::span<const std::string> args,
            const RunOptions& options = {}) const;
  template <ArgumentRange Args>
  [[deprecated("use p4::FetchForm(client, kind, name, args, options) from forms.h")]] FormResult
  FetchForm(std::string_view kind, std::string_view name, Args&& args,
            const RunOptions& options = {}) const;
  [[deprecated("use p4::SaveForm(client, kind, form, args, options) from forms.h")]] RunResult
  SaveForm(std::string_view kind, const Dict& form,
           std::initializer_list<std::string_view> args = {}, const RunOptions& options = {}) const;
  [[deprecated("use p4::SaveForm(client, kind, form, args, options) from forms.h")]] RunResult
  SaveForm(std::string_view kind, const Dict& form, std::span<const std::string> args,
           const RunOptions& options = {}) const;
  template <ArgumentRange Args>
  [[deprecated("use p4::SaveForm(client, kind, form, args, options) from forms.h")]] RunResult
  SaveForm(std::string_view kind, const Dict& form, Args&& args,
           const RunOptions& options = {}) const;
  [[deprecated("use p4::DeleteForm(client, kind, name, args, options) from forms.h")]] RunResult
  DeleteForm(std::string_view kind, std::string_view name,
             std::initializer_list<std::string_view> args = {},
             const RunOptions& options = {}) const;
  [[deprecated("use p4::DeleteForm(client, kind, name, args, options) from forms.h")]] RunResult
  DeleteForm(std::string_view kind, std::string_view name, std::span<const std::string> args,
             const RunOptions& options = {}) const;
  template <ArgumentRange Args>
  [[deprecated("use p4::DeleteForm(client, kind, name, args, options) from forms.h")]] RunResult
  DeleteForm(std::string_view kind, std::string_view name, Args&& args,
             const RunOptions& options = {}) const;
  [[deprecated("use p4::Where(client, paths, options) from where.h")]] WhereResult Where(
      ArgumentsView paths, const RunOptions& options = {}) const;

 private:
  Settings settings_;
};

// A P4 with no settings, as P4().
DEPOTDUMP_API P4 NewP4();
// A P4 with the given settings, as P4(settings): NewP4({.port = "perforce:1666"}).
DEPOTDUMP_API P4 NewP4(Settings settings);

}  // namespace p4

#endif  // DEPOTDUMP_CLIENT_H
