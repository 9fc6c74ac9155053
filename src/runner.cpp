/*
 * Runs `p4` for one call and turns the marshaled records it prints into Dicts. A Run joins the
 * options made from the settings with the caller's arguments, launches the command while capturing
 * both output streams, and decodes standard output only once the launch has returned and standard
 * error is empty. Text on standard error takes the place of everything else: there are no results,
 * and a launch error is dropped. Nothing but the settings is kept between calls.
 */
#include "runner.h"

#include "launch.h"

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
  return options;
}

RunResult decodeRecords(InputBuffer& stdoutBuf, Error launchErr) {
  RunResult result{Results{}, std::move(launchErr)};
  // The first error stays: a launch error is kept even if decoding fails later, and the records
  // decoded before a failure are returned with it.
  auto fail = [&](const Error& decodeErr) {
    if (!result.err) result.err = decodeErr;
  };
  while (true) {
    UnmarshalResult next = Unmarshal(stdoutBuf);
    // A stream cut where a field is due is taken as its end; the partial
    // record that came with it is dropped.
    if (next.retErr == EndOfStream) break;
    if (next.retErr) {
      fail(next.retErr);
      break;
    }
    if (next.ret.isNone()) break;
    if (!next.ret.isDict()) {
      fail(ErrParse);
      break;
    }
    result.results->push_back(std::move(next.ret.asDict()));
  }
  return result;
}

namespace {

RunResult run(const std::vector<std::string>& argv) {
  InputBuffer stdoutBuf;
  InputBuffer stderrBuf;
  Error launchErr = launch(argv, stdoutBuf, stderrBuf);
  if (stderrBuf.unreadLength() > 0) return {std::nullopt, Error::WithText(stderrBuf.unreadView())};
  // The records may be placed in the captured storage and keep it alive.
  stdoutBuf.shrinkToFit();
  return decodeRecords(stdoutBuf, std::move(launchErr));
}

std::vector<std::string> commandLine(const Settings& settings, std::size_t argCount) {
  std::vector<std::string> options = getOptions(settings);
  std::vector<std::string> argv;
  // Room for `p4`, the options and the arguments the caller appends: with only a port set and two
  // arguments, 1 + 3 + 2 = 6.
  argv.reserve(1 + options.size() + argCount);
  argv.emplace_back("p4");
  for (std::string& option : options) argv.push_back(std::move(option));
  return argv;
}

}  // namespace
}  // namespace detail

P4 NewP4() { return P4(Settings{}); }
P4 NewP4(Settings settings) { return P4(std::move(settings)); }

RunResult P4::Run(std::span<const std::string> args) const {
  std::vector<std::string> argv = detail::commandLine(settings_, args.size());
  argv.insert(argv.end(), args.begin(), args.end());
  return detail::run(argv);
}

RunResult P4::Run(std::initializer_list<std::string_view> args) const {
  std::vector<std::string> argv = detail::commandLine(settings_, args.size());
  for (std::string_view arg : args) argv.emplace_back(arg);
  return detail::run(argv);
}

}  // namespace p4
