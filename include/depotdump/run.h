// SPDX-License-Identifier: MIT
// run.h: running `p4 -G`: P4, a client with fixed settings, whose
// Run returns the decoded records and whose Stream passes them on as they
// arrive (and whose Print passes on file contents: see contents.h); and its
// helpers for forms (FetchForm, SaveForm, DeleteForm).
#ifndef DEPOTDUMP_RUN_H
#define DEPOTDUMP_RUN_H

#include <depotdump/error.h>
#include <depotdump/export.h>
#include <depotdump/records.h>
#include <depotdump/value.h>

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace p4 {

// Changes to the environment of the `p4` a client starts, made to a copy of
// the process environment: each name in `unset` is removed, then each
// "NAME=VALUE" entry of `set` is set, replacing an entry of that name at its
// place or added at the end; a later entry of a name wins over an earlier
// one. The process environment itself never changes.
//
//     .environment = {.set = {"P4TICKETS=/srv/ana/tickets"}, .unset = {"P4CONFIG"}}
struct EnvironmentChanges {
  std::vector<std::string> set{};    // "NAME=VALUE", NAME not empty
  std::vector<std::string> unset{};  // names, not empty and without "="
};

// A configurable given to `p4` for its runs alone, as "-v NAME=VALUE": a
// network timeout such as {"net.maxwait", "60"} (a connection silent that
// long is given up), for example. Only configurables are passed so, never a
// bare debug level.
struct Configurable {
  std::string name{};   // letters, digits, "." and "_"; not empty
  std::string value{};  // anything but a line feed or a zero byte
};

// Client settings. An empty string means "not set": it adds nothing to the
// command line or the environment. No setting may hold a zero byte; a
// setting that does, or an environment change that is malformed, fails the
// run before anything starts with an error naming the setting (never its
// value).
struct Settings {
  std::string port{};            // passed as "-p" PORT
  std::string user{};            // passed as "-u" USER
  std::string client{};          // passed as "-c" CLIENT
  std::string host{};            // passed as "-H" HOST
  std::string charset{};         // passed as "-C" CHARSET
  std::string program{};         // passed as "-zprog=PROGRAM"
  std::string programVersion{};  // passed as "-zversion=PROGRAMVERSION"
  // How often `p4` retries a command whose connection timed out, passed as
  // "-r" RETRIES when set (0 included); a negative count is refused.
  std::optional<int> retries{};
  // Passed in their order as "-v" "NAME=VALUE" each, after the options
  // above. A name that is empty or holds anything but letters, digits, "."
  // and "_", or a value with a line feed or a zero byte, refuses the run,
  // naming the entry by its position (and a valid name), never its value.
  std::vector<Configurable> configurables{};
  // A password or ticket, passed only as P4PASSWD in `p4`'s environment,
  // never on its command line (which every local user can read) nor in an
  // error text; P4 has no accessor for it.
  std::string password{};
  // The ticket file and the trust file (of `ssl:` fingerprints) of this
  // client's `p4`, passed only as P4TICKETS and P4TRUST in its environment,
  // so that each client (a build agent per job, a test per temporary
  // directory) keeps tickets and fingerprints of its own. A relative path is
  // taken from `p4`'s working directory, as `p4` sees it. Unset, `p4` uses
  // its own ($HOME/.p4tickets, $HOME/.p4trust).
  std::string ticketFile{};
  std::string trustFile{};
  // Changes to `p4`'s environment alone, made before P4TICKETS, P4TRUST,
  // P4PASSWD and PWD are set from `ticketFile`, `trustFile`, `password` and
  // `workingDirectory`.
  EnvironmentChanges environment{};
  // Whether `p4` is kept from the machine's settings files, so that a run
  // sees only what the program gave it: its settings, its environment
  // changes and the environment it inherits. `p4` reads settings from a
  // P4CONFIG file (the file of that name in its working directory or the
  // nearest parent) and from the P4ENVIRO file ($HOME/.p4enviro by
  // default), and both win over environment variables: a stray
  // ~/.p4enviro would override the P4TICKETS a program set. When true,
  // P4CONFIG is removed from `p4`'s environment, so that no P4CONFIG file
  // is looked for, and P4ENVIRO is set to /dev/null, which holds no
  // settings and drops what `p4` writes to it (the charset it may record).
  // Both are changed before `environment`, so an entry there for either
  // name wins (an `unset` of P4ENVIRO lets `p4` use its default file).
  // Environment variables such as P4PORT are left as they are inherited:
  // remove those through `environment.unset`.
  bool isolated = false;
  // `p4`'s working directory and its PWD (a relative one is resolved from
  // the caller's directory to an absolute PWD); one that cannot be entered
  // fails the run with "chdir DIR: REASON" and starts nothing.
  std::string workingDirectory{};
  // Run instead of "p4", and `p4`'s argument 0: a name is looked up on the
  // search path of `p4`'s environment as "p4" is, a path with "/" is used as
  // it is, and relative paths and search path elements are taken from
  // `workingDirectory` when it is set, as `p4` would see them.
  std::string executable{};
};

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
  // (ErrorKind::waitFailed).
  std::optional<int> exitCode{};
  // The number of the signal that ended `p4` (9 for SIGKILL). Absent when it
  // was not started, exited, or how it ended could not be learnt. After a
  // stop (a callback's, a stop token's, a time limit's) this is how the stop
  // ended it, 15 for SIGTERM or 9 for SIGKILL, unless it had exited before.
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

// The result of Run: the records, the error, and the outcome beside them.
// It binds to two names, the records and the error, as a pair would (see
// the tuple protocol below), and stays an aggregate:
//
//     auto [records, err] = client.Run({"files", path});
//
//     p4::RunResult run = client.Run({"files", path});
//     if (run.failed()) report(run.err, run.outcome);
struct [[nodiscard]] RunResult {
  // Absent when `p4` wrote anything on standard error (then `err` holds
  // exactly those bytes) and the run was not stopped; otherwise the records
  // decoded, possibly none.
  std::optional<Results> results;
  Error err;
  // How the run ended, whatever `err` shows.
  Outcome outcome{};

  // outcome.failed(err): whether the command failed, counting warnings as
  // success; failed(FailOn::warnings) counts them as failure.
  bool failed() const noexcept { return outcome.failed(err); }
  bool failed(FailOn on) const noexcept { return outcome.failed(err, on); }
  // outcome.reason(err): why it ended so, as one text.
  std::string_view reason() const noexcept { return outcome.reason(err); }
};

// The tuple protocol of RunResult, which structured bindings use before its
// members: element 0 is `results`, element 1 is `err`.
template <std::size_t I>
requires(I < 2) constexpr auto& get(RunResult& r) noexcept {
  if constexpr (I == 0)
    return r.results;
  else
    return r.err;
}
template <std::size_t I>
requires(I < 2) constexpr const auto& get(const RunResult& r) noexcept {
  if constexpr (I == 0)
    return r.results;
  else
    return r.err;
}
template <std::size_t I>
requires(I < 2) constexpr auto&& get(RunResult&& r) noexcept { return std::move(get<I>(r)); }
template <std::size_t I>
requires(I < 2) constexpr const auto&& get(const RunResult&& r) noexcept {
  return std::move(get<I>(r));
}

// The run was stopped through RunOptions::stopToken. Text "canceled".
extern DEPOTDUMP_API const Error ErrCanceled;
// The run outlasted RunOptions::timeLimit. Text "timed out".
extern DEPOTDUMP_API const Error ErrTimeout;

// A range of file arguments that an ArgumentsView refers to: any forward
// range whose elements convert to std::string_view, such as a
// std::vector<std::string>, a std::vector<std::string_view>, an array of
// const char* or a view that makes each element as it is read. It is read
// twice, so a single-pass range does not serve.
template <class Range>
concept FileArgumentRange = std::ranges::forward_range<Range> &&
    std::convertible_to<std::ranges::range_reference_t<Range>, std::string_view>;

namespace detail {

// One pass over the arguments an ArgumentsView refers to, for the library.
class ArgumentCursor {
 public:
  virtual ~ArgumentCursor() = default;
  // The next argument, or nullopt after the last. The view is valid until
  // the next call or the end of the cursor.
  virtual std::optional<std::string_view> next() = 0;
};

template <class Range>
class RangeCursor final : public ArgumentCursor {
 public:
  explicit RangeCursor(Range& range)
      : at_(std::ranges::begin(range)), end_(std::ranges::end(range)) {}

  std::optional<std::string_view> next() override {
    if (at_ == end_) return std::nullopt;
    if constexpr (std::is_reference_v<Element>) {
      std::string_view argument(*at_);
      ++at_;
      return argument;
    } else {
      // An element made as it is read is held until the next one.
      held_.emplace(*at_);
      ++at_;
      return std::string_view(*held_);
    }
  }

 private:
  using Element = std::ranges::range_reference_t<Range>;
  struct Nothing {};
  std::ranges::iterator_t<Range> at_;
  std::ranges::sentinel_t<Range> end_;
  [[no_unique_address]] std::conditional_t<std::is_reference_v<Element>, Nothing,
                                           std::optional<std::remove_cv_t<Element>>>
      held_;
};

}  // namespace detail

// A reference to a FileArgumentRange of the caller's, or to none: what
// RunOptions::fileArguments holds. It copies nothing; the range must outlive
// every run it is given to and stay unchanged during it. Only a named range
// (an lvalue) can be referred to, so that a temporary cannot end before the
// run; a range given as a temporary does not compile.
//
//     std::vector<std::string> paths = changedFiles();
//     auto [records, err] = client.Run({"fstat"}, {.fileArguments = paths});
class ArgumentsView {
 public:
  // Refers to no range: no file arguments.
  ArgumentsView() noexcept = default;
  template <FileArgumentRange Range>
  ArgumentsView(Range&& range) noexcept
      : range_(std::addressof(range)), open_(&open<std::remove_reference_t<Range>>) {
    static_assert(std::is_lvalue_reference_v<Range>,
                  "file arguments are referred to, not copied: name the range, and keep it "
                  "alive until the run has returned");
  }

  // Whether it refers to a range, even an empty one.
  explicit operator bool() const noexcept { return range_ != nullptr; }
  // A new pass over the range from its start. Precondition: it refers to one.
  std::unique_ptr<detail::ArgumentCursor> cursor() const { return open_(range_); }

 private:
  template <class Range>
  static std::unique_ptr<detail::ArgumentCursor> open(const void* range) {
    // The range was taken as Range&: a non-const one is given back as such.
    return std::make_unique<detail::RangeCursor<Range>>(
        *static_cast<Range*>(const_cast<void*>(range)));
  }

  const void* range_ = nullptr;
  std::unique_ptr<detail::ArgumentCursor> (*open_)(const void*) = nullptr;
};

// What P4::FetchForm gives: the form, apart from the records around it.
struct [[nodiscard]] FormResult {
  // The form's fields as `p4` wrote them, its `code` key among them; empty
  // when the run gave no form.
  Dict form;
  // Every other record of the run, in stream order: the messages before and
  // after the form, such as a form-out trigger's or the error that refused
  // the fetch.
  Results messages;
  // The run's error, by Run's precedence; when that is none but no record
  // was a form, ErrNoForm.
  Error err;
  // How the run ended, as Run gives it.
  Outcome outcome{};

  // outcome.failed(err): whether the fetch failed, counting warnings as
  // success; a fetch that found no form failed. failed(FailOn::warnings)
  // counts warnings as failure; reason() says why, as one text.
  bool failed() const noexcept { return outcome.failed(err); }
  bool failed(FailOn on) const noexcept { return outcome.failed(err, on); }
  std::string_view reason() const noexcept { return outcome.reason(err); }
};

// The tuple protocol of FormResult, as RunResult's: `auto [form, messages,
// err]` binds elements 0, 1 and 2 to `form`, `messages` and `err`.
template <std::size_t I>
requires(I < 3) constexpr auto& get(FormResult& r) noexcept {
  if constexpr (I == 0)
    return r.form;
  else if constexpr (I == 1)
    return r.messages;
  else
    return r.err;
}
template <std::size_t I>
requires(I < 3) constexpr const auto& get(const FormResult& r) noexcept {
  if constexpr (I == 0)
    return r.form;
  else if constexpr (I == 1)
    return r.messages;
  else
    return r.err;
}
template <std::size_t I>
requires(I < 3) constexpr auto&& get(FormResult&& r) noexcept { return std::move(get<I>(r)); }
template <std::size_t I>
requires(I < 3) constexpr const auto&& get(const FormResult&& r) noexcept {
  return std::move(get<I>(r));
}

// `KIND -o` ended without an error but wrote no whole form, only messages
// (or nothing, or a form cut short). Text "no form in the output".
extern DEPOTDUMP_API const Error ErrNoForm;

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

// A range of command arguments that Run and Stream take beside their
// std::span<const std::string> and initializer-list forms: any input range
// whose elements convert to std::string_view, such as a
// std::vector<std::string_view>, an array of const char*, a
// std::vector<std::string> or a std::array<std::string_view, N>.
template <class Range>
concept ArgumentRange = std::ranges::input_range<Range> &&
    std::convertible_to<std::ranges::range_reference_t<Range>, std::string_view>;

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
  RunResult Run(std::span<const std::string> args) const;
  RunResult Run(std::initializer_list<std::string_view> args) const;

  // Run with options. Without a stop it behaves as Run above, but for the
  // standard input and, with file arguments, the "-x -" after the settings'
  // options. Stopping (a requested stop, a passed time limit) ends
  // `p4`: its pipes are closed, it gets SIGTERM, and SIGKILL if it has not
  // ended a second later; it is reaped, and processes it left in the
  // background holding its pipes are not waited for. The result is then the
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
    return Run(std::span<const std::string>(argumentStrings(args)), options);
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
    return Stream(std::span<const std::string>(argumentStrings(args)), onRecord, options);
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
    return Stream(std::span<const std::string>(argumentStrings(args)), onRecord, options, outcome);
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

  // Forms: the records `p4` lets a program edit, each one record of
  // fields: a change, client, label, branch, user or job, and any other KIND
  // that `p4` or a server defines on the same pattern. What these helpers
  // assume of `p4 -G`, as its documentation of forms describes:
  //  - `p4 KIND -o [NAME]` writes the form as one record: its fields as
  //    strings (multi-line ones, such as Description, end in a line feed),
  //    each list field as numbered keys from 0 (View0, View1, ...; see
  //    NumberedValues), and the key `code`, which is no field; a form-out
  //    trigger may write messages before it, and a refusal is a message;
  //  - `p4 KIND -i` reads one marshal dictionary of fields on standard
  //    input and answers with messages: info ones such as "Change 12
  //    created." or "Client ws saved.", an error one when it refuses the
  //    form (a field it does not know, a required one missing);
  //  - `p4 KIND -d NAME` deletes the form, answering "Label old deleted."
  //    or an error message.
  // The library lists no kinds and no fields: `p4` defines them, and a
  // server can add fields. Edit the form as any Dict (insert, erase,
  // SetNumberedValues for a list field):
  //
  //     auto [form, messages, err] = client.FetchForm("client", "ws");
  //     if (err) return fail(err.text());
  //     form.insert("Root", "/build/ws");
  //     p4::SetNumberedValues(form, "View", {"//depot/main/... //ws/main/..."});
  //     p4::RunResult saved = client.SaveForm("client", form);

  // Each helper refuses, before anything starts, with an error of kind
  // ErrorKind::settingRefused that names the argument, a KIND or a NAME
  // that `p4` would take as an option (one beginning with "-": "forms: name
  // begins with \"-\"", "forms: kind begins with \"-\""); no form name may
  // begin with "-". ARGS are passed as they are: options such as "-f" go
  // there. ARGS may be a braced list or any ArgumentRange, as for Run.

  // Runs `KIND -o [ARGS...] [NAME]`, NAME left out when empty, as Run does.
  // The form is the first record that is not a message (MessageOf) and was
  // not cut short (Outcome::lastRecordCut: saved back, the part of a form
  // would drop its other fields); it and the other records are copies that
  // keep none of the run's storage alive.
  FormResult FetchForm(std::string_view kind, std::string_view name = {},
                       std::initializer_list<std::string_view> args = {},
                       const RunOptions& options = {}) const;
  FormResult FetchForm(std::string_view kind, std::string_view name,
                       std::span<const std::string> args, const RunOptions& options = {}) const;
  template <ArgumentRange Args>
  FormResult FetchForm(std::string_view kind, std::string_view name, Args&& args,
                       const RunOptions& options = {}) const {
    return FetchForm(kind, name, std::span<const std::string>(argumentStrings(args)), options);
  }
  // Runs `KIND -i [ARGS...]` (ARGS such as "-f") with the form marshaled on
  // standard input, replacing options.input: every entry as it is, but the
  // key `code`. The reply records and the error are Run's. Since the form is
  // the standard input, options.fileArguments cannot be given: SaveForm
  // refuses them ("forms: SaveForm takes no fileArguments, the form is its
  // standard input"). A form that cannot be marshaled (see Marshal) gives an
  // empty list of records and ErrMarshal. Neither starts anything.
  RunResult SaveForm(std::string_view kind, const Dict& form,
                     std::initializer_list<std::string_view> args = {},
                     const RunOptions& options = {}) const;
  RunResult SaveForm(std::string_view kind, const Dict& form, std::span<const std::string> args,
                     const RunOptions& options = {}) const;
  template <ArgumentRange Args>
  RunResult SaveForm(std::string_view kind, const Dict& form, Args&& args,
                     const RunOptions& options = {}) const {
    return SaveForm(kind, form, std::span<const std::string>(argumentStrings(args)), options);
  }
  // Runs `KIND -d [ARGS...] NAME`, as Run does. An empty NAME is refused
  // ("forms: name is empty"), as one beginning with "-" is.
  RunResult DeleteForm(std::string_view kind, std::string_view name,
                       std::initializer_list<std::string_view> args = {},
                       const RunOptions& options = {}) const;
  RunResult DeleteForm(std::string_view kind, std::string_view name,
                       std::span<const std::string> args, const RunOptions& options = {}) const;
  template <ArgumentRange Args>
  RunResult DeleteForm(std::string_view kind, std::string_view name, Args&& args,
                       const RunOptions& options = {}) const {
    return DeleteForm(kind, name, std::span<const std::string>(argumentStrings(args)), options);
  }

  // Runs `p4 where` with the paths as file arguments, replacing
  // options.fileArguments (so options.input cannot be given, and a path
  // that holds a line feed or a zero byte refuses the run, as Run's file
  // arguments do): where the client's view and root put each path (see
  // where.h).
  WhereResult Where(ArgumentsView paths, const RunOptions& options = {}) const;

 private:
  // The arguments as strings of their own, made while each element lives,
  // so that a range whose elements are temporaries leaves nothing dangling.
  template <class Args>
  static std::vector<std::string> argumentStrings(Args& args) {
    std::vector<std::string> strings;
    if constexpr (std::ranges::sized_range<Args>) strings.reserve(std::ranges::size(args));
    for (auto&& arg : args) strings.emplace_back(std::string_view(arg));
    return strings;
  }

  Settings settings_;
};

// A P4 with no settings, as P4().
DEPOTDUMP_API P4 NewP4();
// A P4 with the given settings, as P4(settings): NewP4({.port = "perforce:1666"}).
DEPOTDUMP_API P4 NewP4(Settings settings);

}  // namespace p4

template <>
struct std::tuple_size<p4::RunResult> : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, p4::RunResult> {
  using type = std::optional<p4::Results>;
};
template <>
struct std::tuple_element<1, p4::RunResult> {
  using type = p4::Error;
};
template <>
struct std::tuple_size<p4::FormResult> : std::integral_constant<std::size_t, 3> {};
template <>
struct std::tuple_element<0, p4::FormResult> {
  using type = p4::Dict;
};
template <>
struct std::tuple_element<1, p4::FormResult> {
  using type = p4::Results;
};
template <>
struct std::tuple_element<2, p4::FormResult> {
  using type = p4::Error;
};

#endif  // DEPOTDUMP_RUN_H
