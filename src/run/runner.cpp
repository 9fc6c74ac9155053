// SPDX-License-Identifier: MIT
#include "runner.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error_constant.h"
#include "common/zero_byte.h"
#include "process/environment.h"
#include "process/launch.h"
#include "record_stream.h"

namespace p4 {

namespace detail {

std::vector<std::string> getOptions(const Settings& settings) {
  std::vector<std::string> options{"-G"};
  auto addSetting = [&](const char* option, const std::string& value) {
    if (value.empty()) return;
    options.emplace_back(option);
    options.push_back(value);
  };
  addSetting("-p", settings.port);
  addSetting("-u", settings.user);
  addSetting("-c", settings.client);
  addSetting("-H", settings.host);
  addSetting("-C", settings.charset);
  auto addJoined = [&](const char* option, const std::string& value) {
    if (!value.empty()) options.push_back(option + value);
  };
  addJoined("-zprog=", settings.program);
  addJoined("-zversion=", settings.programVersion);
  if (settings.retries) {
    options.emplace_back("-r");
    options.push_back(std::to_string(*settings.retries));
  }
  for (const Configurable& configurable : settings.configurables) {
    options.emplace_back("-v");
    options.push_back(configurable.name + '=' + configurable.value);
  }
  return options;
}

namespace {

bool isConfigurableNameByte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_';
}

Error configurableError(std::size_t index, const Configurable& configurable) {
  const std::string entry = "settings: configurables[" + std::to_string(index) + "] ";
  const std::string& name = configurable.name;
  if (name.empty())
    return ErrorMaker::withText(ErrorKind::settingRefused, entry + "has an empty name");
  for (char c : name)
    if (!isConfigurableNameByte(c))
      return ErrorMaker::withText(
          ErrorKind::settingRefused,
          entry + "has a name of other than letters, digits, \".\" and \"_\"");
  // The name is safe to show now; the value never is.
  const char* problem = configurable.value.find('\n') != std::string::npos ? "holds a line feed"
                        : holdsZeroByte(configurable.value)                ? "holds a zero byte"
                                                                           : nullptr;
  if (problem)
    return ErrorMaker::withText(ErrorKind::settingRefused,
                                entry + "(" + name + ") value " + problem);
  return Error();
}

}  // namespace

Error settingsError(const Settings& settings) {
  const std::pair<const char*, const std::string*> texts[] = {
      {"port", &settings.port},
      {"user", &settings.user},
      {"client", &settings.client},
      {"host", &settings.host},
      {"charset", &settings.charset},
      {"program", &settings.program},
      {"programVersion", &settings.programVersion},
      {"password", &settings.password},
      {"ticketFile", &settings.ticketFile},
      {"trustFile", &settings.trustFile},
      {"workingDirectory", &settings.workingDirectory},
      {"executable", &settings.executable},
  };
  for (const auto& [name, text] : texts)
    if (holdsZeroByte(*text))
      return ErrorMaker::withText(ErrorKind::settingRefused,
                                  std::string("settings: ") + name + " holds a zero byte");
  if (settings.retries && *settings.retries < 0)
    return ErrorMaker::withText(ErrorKind::settingRefused, "settings: retries is negative");
  for (std::size_t i = 0; i < settings.configurables.size(); ++i)
    if (Error invalid = configurableError(i, settings.configurables[i])) return invalid;
  return environmentChangesError(settings.environment);
}

Error optionsError(const RunOptions& options) {
  if (!options.fileArguments) return Error();
  if (options.input)
    return ErrorMaker::withText(ErrorKind::settingRefused,
                                "options: fileArguments and input are both given");
  std::unique_ptr<ArgumentCursor> arguments = options.fileArguments.cursor();
  std::size_t index = 0;
  for (std::optional<std::string_view> arg; (arg = arguments->next()); ++index) {
    const char* problem = arg->find('\n') != std::string_view::npos ? "holds a line feed"
                          : holdsZeroByte(*arg)                     ? "holds a zero byte"
                                                                    : nullptr;
    if (problem)
      return ErrorMaker::withText(
          ErrorKind::settingRefused,
          "options: fileArguments[" + std::to_string(index) + "] " + problem);
  }
  return Error();
}

Error refusal(const Settings& settings, const RunOptions& options) {
  if (Error invalid = settingsError(settings)) return invalid;
  return optionsError(options);
}

namespace {

LaunchControl controlFor(const RunOptions& options) {
  LaunchControl control;
  if (options.input) control.input = &*options.input;
  if (options.fileArguments) control.fileArguments = &options.fileArguments;
  if (options.timeLimit.count() > 0)
    control.deadline = std::chrono::steady_clock::now() + options.timeLimit;
  control.stopToken = options.stopToken;
  return control;
}

// The error of a stop made through the options; none for other stops.
Error stopError(StopCause stop) {
  if (stop == StopCause::canceled) return ErrCanceled;
  if (stop == StopCause::timedOut) return ErrTimeout;
  return Error();
}

// What keeps `p4` from the machine's settings files, ahead of the caller's
// own changes, which win: P4CONFIG removed, P4ENVIRO an empty file.
EnvironmentChanges isolatedFrom(const EnvironmentChanges& changes) {
  EnvironmentChanges isolating;
  isolating.unset.reserve(changes.unset.size() + 1);
  isolating.unset.emplace_back("P4CONFIG");
  isolating.unset.insert(isolating.unset.end(), changes.unset.begin(), changes.unset.end());
  const bool removesEnviro =
      std::find(changes.unset.begin(), changes.unset.end(), "P4ENVIRO") != changes.unset.end();
  isolating.set.reserve(changes.set.size() + 1);
  if (!removesEnviro) isolating.set.emplace_back(std::string("P4ENVIRO=") + detail::kNullDevice);
  isolating.set.insert(isolating.set.end(), changes.set.begin(), changes.set.end());
  return isolating;
}

ChildSetup childSetup(const Settings& settings) {
  ChildSetup setup{settings.isolated ? isolatedFrom(settings.environment) : settings.environment,
                   settings.workingDirectory};
  auto setFrom = [&](const char* name, const std::string& value) {
    if (!value.empty()) setup.environment.set.push_back(name + value);
  };
  setFrom("P4TICKETS=", settings.ticketFile);
  setFrom("P4TRUST=", settings.trustFile);
  setFrom("P4PASSWD=", settings.password);
  return setup;
}

// The facts of the launch with those of its output.
template <class Records>
Outcome outcomeOf(const LaunchOutcome& launched, const Records& records) {
  Outcome outcome = launched.facts;
  if (!outcome.outputError) outcome.outputError = records.decodeError();
  records.addFacts(outcome);
  return outcome;
}

Error standardErrorText(const InputBuffer& stderrBuf) {
  return ErrorMaker::withText(ErrorKind::standardError, stderrBuf.unreadView());
}

// The records are decoded as the output arrives, so that the call returns
// soon after `p4` ends; they are dropped when standard error holds text.
RunResult run(const Settings& settings, const std::vector<std::string>& argv,
              const RunOptions& options) {
  if (Error invalid = refusal(settings, options)) return {Results{}, std::move(invalid), Outcome{}};
  InputBuffer stdoutBuf;
  InputBuffer stderrBuf;
  RecordCollector records;
  LaunchControl control = controlFor(options);
  control.onOutput = [&](InputBuffer& out) {
    records.take(out);
    return true;
  };
  LaunchOutcome launched = launch(argv, childSetup(settings), stdoutBuf, stderrBuf, control);
  if (Error stopped = stopError(launched.stop)) {
    // What the pipes held at the stop, but only the records that had arrived
    // whole: the output may be cut anywhere by the stop.
    records.take(stdoutBuf);
    return {records.release(), std::move(stopped), outcomeOf(launched, records)};
  }
  // Decoded to the end also when standard error drops the records, so that
  // the outcome is the same as Stream's.
  records.finish(stdoutBuf);
  Outcome outcome = outcomeOf(launched, records);
  if (stderrBuf.unreadLength() > 0)
    return {std::nullopt, standardErrorText(stderrBuf), std::move(outcome)};
  RunResult result{records.release(), std::move(launched.err), std::move(outcome)};
  if (!result.err) result.err = records.decodeError();
  return result;
}

// A stop through the options that has come: a requested stop or a passed
// time limit; StopCause::none while neither has.
StopCause stopSeen(const LaunchControl& control) {
  if (control.stopToken.stop_requested()) return StopCause::canceled;
  if (control.deadline && std::chrono::steady_clock::now() >= *control.deadline)
    return StopCause::timedOut;
  return StopCause::none;
}

// launch, adding the facts of the records passed to the outcome the
// control names when an exception passes through.
LaunchOutcome launchOrNoteFacts(const std::vector<std::string>& argv, const Settings& settings,
                                InputBuffer& stdoutBuf, InputBuffer& stderrBuf,
                                const LaunchControl& control, const RecordStream& records) {
  try {
    return launch(argv, childSetup(settings), stdoutBuf, stderrBuf, control);
  } catch (...) {
    records.addFacts(*control.factsWhenThrown);
    throw;
  }
}

Error stream(const Settings& settings, const std::vector<std::string>& argv,
             const RecordCallback& onRecord, const RunOptions& options, Outcome& outcome) {
  outcome = Outcome{};
  if (Error invalid = refusal(settings, options)) return invalid;
  InputBuffer stdoutBuf;
  InputBuffer stderrBuf;
  LaunchControl control = controlFor(options);
  // One read may settle many records: the stop is looked at before each is
  // passed, so that a slow callback cannot hold it off for the whole read.
  StopCause seen = StopCause::none;
  RecordStream records(onRecord, Placement::detached, [&] {
    seen = stopSeen(control);
    return seen != StopCause::none;
  });
  control.onOutput = [&](InputBuffer& out) { return records.take(out); };
  // A callback's exception passes on with the outcome filled as far as known.
  control.factsWhenThrown = &outcome;
  LaunchOutcome launched =
      launchOrNoteFacts(argv, settings, stdoutBuf, stderrBuf, control, records);
  // The output's end settles its last value; after a stop nothing more is
  // passed. A stop seen before a record, here or while `p4` ran, comes first.
  if (launched.stop == StopCause::none) (void)records.finish(stdoutBuf);
  // A callback's stop after `p4` had ended: the records it wrote after the
  // stop count for the outcome, as they do for Run, though none is passed.
  if (launched.stop == StopCause::asked && seen == StopCause::none && launched.endedBeforeStop)
    records.noteRest(stdoutBuf);
  outcome = outcomeOf(launched, records);
  if (Error stopped = stopError(seen != StopCause::none ? seen : launched.stop)) return stopped;
  if (stderrBuf.unreadLength() > 0) return standardErrorText(stderrBuf);
  if (launched.err) return launched.err;
  return records.decodeError();
}

// `p4`, the global options, "-x -" when file arguments come on standard
// input, then the arguments, each one element.
template <class Args>
std::vector<std::string> commandLine(const Settings& settings, const RunOptions& runOptions,
                                     const Args& args) {
  std::vector<std::string> options = getOptions(settings);
  std::vector<std::string> argv;
  argv.reserve(3 + options.size() + args.size());
  argv.push_back(settings.executable.empty() ? "p4" : settings.executable);
  for (std::string& option : options) argv.push_back(std::move(option));
  if (runOptions.fileArguments) {
    argv.emplace_back("-x");
    argv.emplace_back("-");
  }
  for (std::string_view arg : args) argv.emplace_back(arg);
  return argv;
}

}  // namespace
}  // namespace detail

P4 NewP4() { return P4(); }
P4 NewP4(Settings settings) { return P4(std::move(settings)); }

RunResult P4::Run(std::span<const std::string> args) const { return Run(args, RunOptions{}); }

RunResult P4::Run(std::initializer_list<std::string_view> args) const {
  return Run(args, RunOptions{});
}

RunResult P4::Run(std::span<const std::string> args, const RunOptions& options) const {
  return detail::run(settings_, detail::commandLine(settings_, options, args), options);
}

RunResult P4::Run(std::initializer_list<std::string_view> args, const RunOptions& options) const {
  return detail::run(settings_, detail::commandLine(settings_, options, args), options);
}

Error P4::Stream(std::span<const std::string> args, const RecordCallback& onRecord,
                 const RunOptions& options) const {
  Outcome outcome;
  return Stream(args, onRecord, options, outcome);
}

Error P4::Stream(std::initializer_list<std::string_view> args, const RecordCallback& onRecord,
                 const RunOptions& options) const {
  Outcome outcome;
  return Stream(args, onRecord, options, outcome);
}

Error P4::Stream(std::span<const std::string> args, const RecordCallback& onRecord,
                 const RunOptions& options, Outcome& outcome) const {
  return detail::stream(settings_, detail::commandLine(settings_, options, args), onRecord, options,
                        outcome);
}

Error P4::Stream(std::initializer_list<std::string_view> args, const RecordCallback& onRecord,
                 const RunOptions& options, Outcome& outcome) const {
  return detail::stream(settings_, detail::commandLine(settings_, options, args), onRecord, options,
                        outcome);
}

bool Outcome::failed(const Error& err) const noexcept {
  switch (err.kind()) {
    case ErrorKind::none:
      break;
    case ErrorKind::exitStatus:
      // The status `p4` gives with warnings alone is no failure.
      if (gravestSeverity != Severity::warning) return true;
      break;
    default:
      return true;
  }
  return outputCut || outputError || gravestSeverity >= Severity::failed;
}

}  // namespace p4
