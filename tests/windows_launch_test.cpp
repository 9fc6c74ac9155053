// SPDX-License-Identifier: MIT
// The process layer on Windows: arguments passed exactly through the
// command line, the lookup of p4 with batch files refused, the environment
// and working directory in UTF-16, exit codes, and the job that a stop ends.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "process/launch.h"
#include "process/windows/command_line.h"
#include "process/windows/system_error.h"

namespace {

using p4::InputBuffer;
using p4::detail::ChildSetup;
using p4::detail::LaunchControl;
using p4::detail::LaunchOutcome;

// A path's text in UTF-8, and the path a UTF-8 text names.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
std::filesystem::path pathOf(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The child's path as Windows writes it: Z:\... for the Unix path Wine has.
std::string childPath() {
  wchar_t full[4096];
  const std::wstring given = std::filesystem::path(WINDOWS_CHILD).wstring();
  const DWORD n = GetFullPathNameW(given.c_str(), 4096, full, nullptr);
  return utf8(std::filesystem::path(std::wstring(full, n)));
}

LaunchOutcome run(const std::vector<std::string>& argv, InputBuffer& out,
                  const ChildSetup& setup = {}, const LaunchControl& control = {}) {
  InputBuffer err;
  return p4::detail::launch(argv, setup, out, err, control);
}

// The zero-ended items the child wrote.
std::vector<std::string> items(const InputBuffer& out) {
  std::vector<std::string> found;
  std::string_view rest = out.unreadView();
  for (std::size_t end; (end = rest.find('\0')) != std::string_view::npos;
       rest.remove_prefix(end + 1))
    found.emplace_back(rest.substr(0, end));
  return found;
}

std::filesystem::path scratchFolder(const std::string& name) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      pathOf("depotdump-" + name + "-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(WindowsLaunch, everyArgumentArrivesAsGiven) {
  const std::vector<std::string> hard = {"plain",
                                         "two words",
                                         "",
                                         "tab\there",
                                         "quote\"inside",
                                         "\"quoted\"",
                                         "a\\b",
                                         "a\\\\b",
                                         "trailing\\",
                                         "trailing\\\\",
                                         "\\\"",
                                         "\\\\\"x",
                                         "%PATH%",
                                         "%%",
                                         "a&b|c<d>e^f",
                                         "& echo INJECTED",
                                         "a\"&echo INJECTED&\"",
                                         "dépôt/ファイル",
                                         "line\nfeed",
                                         " ",
                                         "\"",
                                         "\\"};
  std::vector<std::string> argv = {childPath(), "argv"};
  argv.insert(argv.end(), hard.begin(), hard.end());
  InputBuffer out;
  LaunchOutcome ran = run(argv, out);
  ASSERT_FALSE(ran.err) << ran.err.text();
  EXPECT_EQ(items(out), hard);
}

TEST(WindowsLaunch, commandLineFollowsTheDocumentedRules) {
  struct Case {
    std::wstring argument, written;
  } cases[] = {
      {L"plain", L"plain"},       {L"", L"\"\""},
      {L"a b", L"\"a b\""},       {L"a\\b", L"a\\b"},
      {L"a\\", L"a\\"},           {L"a b\\", L"\"a b\\\\\""},
      {L"a\"b", L"\"a\\\"b\""},   {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"%PATH%&|", L"%PATH%&|"},
  };
  for (const Case& c : cases) {
    std::wstring line;
    p4::detail::appendArgument(line, c.argument);
    EXPECT_EQ(line, c.written);
  }
}

// Standard input from NUL, or from the run's input through a pipe that the
// child reads while it writes: megabytes more than either pipe holds.
TEST(WindowsLaunch, inputReachesTheChildWhileItsOutputIsRead) {
  InputBuffer out;
  LaunchOutcome ran = run({childPath(), "copy"}, out);
  ASSERT_FALSE(ran.err) << ran.err.text();
  EXPECT_EQ(out.unreadLength(), 0u);
  std::string input(5 << 20, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 % 251);
  LaunchControl control;
  control.input = &input;
  InputBuffer copied;
  ran = run({childPath(), "copy"}, copied, {}, control);
  ASSERT_FALSE(ran.err) << ran.err.text();
  EXPECT_TRUE(copied.unreadView() == input) << copied.unreadLength() << " bytes came back";
}

TEST(WindowsLaunch, batchFilesAreNeverRun) {
  const std::filesystem::path dir = scratchFolder("batch");
  const std::filesystem::path marker = dir / "ran";
  for (const char* name : {"p4.bat", "p4.cmd"}) {
    std::ofstream(dir / name) << "@echo off\r\necho ran > \"" << utf8(marker) << "\"\r\n";
  }
  ChildSetup setup;
  setup.environment.set = {"PATH=" + utf8(dir)};
  InputBuffer out;
  LaunchOutcome byName = run({"p4", "a\"&echo INJECTED&\""}, out, setup);
  EXPECT_EQ(byName.err.text(),
            "exec: \"p4\": executable file not found in %PATH% (" + utf8(dir / "p4.bat") +
                " is not run: batch files are not run: the command interpreter would read the "
                "arguments' &, | and % as commands)");
  for (const char* name : {"p4.bat", "P4.CMD"}) {
    const std::string path = utf8(dir / name);
    LaunchOutcome byPath = run({path}, out);
    EXPECT_EQ(byPath.err.text(), "fork/exec " + path +
                                     ": batch files are not run: the command interpreter would "
                                     "read the arguments' &, | and % as commands");
    EXPECT_EQ(byPath.err.kind(), p4::ErrorKind::notStarted);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::filesystem::remove_all(dir);
}

TEST(WindowsLaunch, programIsFoundAsExeOnTheSearchPath) {
  const std::filesystem::path dir = scratchFolder("lookup");
  std::filesystem::copy_file(childPath(), dir / "p4.exe");
  ChildSetup setup;
  // Names without case: "Path" is the PATH the lookup reads.
  setup.environment.unset = {"PATH"};
  setup.environment.set = {"Path=C:\\nowhere;;\"" + utf8(dir) + "\""};
  InputBuffer out;
  LaunchOutcome ran = run({"p4", "argv", "found"}, out, setup);
  ASSERT_FALSE(ran.err) << ran.err.text();
  EXPECT_EQ(items(out), std::vector<std::string>{"found"});
  setup.environment.set = {"PATH=C:\\nowhere"};
  EXPECT_EQ(run({"p4"}, out, setup).err.text(),
            "exec: \"p4\": executable file not found in %PATH%");
  std::filesystem::remove_all(dir);
}

TEST(WindowsLaunch, environmentNamesCompareWithoutCase) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"=Z:", L"Z:\\"));
  ChildSetup setup;
  setup.environment.set = {"DEPOTDUMP_NAME=first", "depotdump_name=second", "Ünïcode=välue"};
  InputBuffer out;
  ASSERT_FALSE(run({childPath(), "environment"}, out, setup).err);
  std::vector<std::string> named, drive, unicode;
  for (const std::string& entry : items(out)) {
    std::string name = entry.substr(0, entry.find('=', 1));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "DEPOTDUMP_NAME") named.push_back(entry);
    if (entry.starts_with("=Z:=")) drive.push_back(entry);
    if (entry.starts_with("Ünïcode=")) unicode.push_back(entry);
  }
  // One variable: the last entry set of the name.
  EXPECT_EQ(named, std::vector<std::string>{"depotdump_name=second"});
  EXPECT_EQ(drive, std::vector<std::string>{"=Z:=Z:\\"});
  EXPECT_EQ(unicode, std::vector<std::string>{"Ünïcode=välue"});
}

TEST(WindowsLaunch, workingDirectoryAndPwdInUnicode) {
  const std::filesystem::path dir = scratchFolder("dépôt ファイル");
  ChildSetup setup;
  setup.workingDirectory = utf8(dir);
  InputBuffer out;
  ASSERT_FALSE(run({childPath(), "cwd"}, out, setup).err);
  EXPECT_EQ(items(out), std::vector<std::string>{utf8(dir)});
  setup.workingDirectory = utf8(dir / "missing");
  EXPECT_EQ(
      run({childPath(), "cwd"}, out, setup).err.text(),
      "chdir " + setup.workingDirectory + ": " + p4::detail::systemErrorText(ERROR_FILE_NOT_FOUND));
  std::filesystem::remove_all(dir);
}

// Windows has no signals: the 32-bit exit code is the whole of how p4
// ended, a crash's status code among them.
TEST(WindowsLaunch, exitCodesAndTheirTexts) {
  struct Case {
    const char* code;
    int exitCode;
    const char* text;
  } cases[] = {
      {"0", 0, ""},
      {"3", 3, "exit status 3"},
      {"259", 259, "exit status 259"},
      {"0xC0000005", -1073741819, "exit status 0xC0000005"},
      {"0xFFFFFFFF", -1, "exit status 0xFFFFFFFF"},
  };
  for (const Case& c : cases) {
    InputBuffer out;
    LaunchOutcome ran = run({childPath(), "exit", c.code}, out);
    EXPECT_EQ(ran.err.text(), c.text) << c.code;
    EXPECT_EQ(ran.facts.exitCode, c.exitCode) << c.code;
    EXPECT_FALSE(ran.facts.signal.has_value());
    if (c.exitCode != 0) {
      EXPECT_EQ(ran.err.kind(), p4::ErrorKind::exitStatus);
    }
  }
  EXPECT_EQ(p4::detail::exitCodeText(0xBFFFFFFFu), "exit status 3221225471");
}

TEST(WindowsLaunch, aDeadlineEndsTheChildAndWhatItStarted) {
  LaunchControl control;
  control.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  InputBuffer out;
  const auto start = std::chrono::steady_clock::now();
  LaunchOutcome ran = run({childPath(), "grandchild"}, out, {}, control);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(ran.stop, p4::detail::StopCause::timedOut);
  EXPECT_EQ(ran.facts.exitCode, 1);  // the code a stop ends the job with
  const std::vector<std::string> pid = items(out);
  ASSERT_EQ(pid.size(), 1u);
  HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, std::stoul(pid[0]));
  if (grandchild != nullptr) {  // else it is gone already
    EXPECT_EQ(WaitForSingleObject(grandchild, 5000), WAIT_OBJECT_0);
    CloseHandle(grandchild);
  }
}

TEST(WindowsLaunch, aStopEndsTheChild) {
  std::stop_source source;
  LaunchControl control;
  control.stopToken = source.get_token();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    source.request_stop();
  });
  InputBuffer out;
  LaunchOutcome ran = run({childPath(), "sleep"}, out, {}, control);
  stopper.join();
  EXPECT_EQ(ran.stop, p4::detail::StopCause::canceled);
  EXPECT_FALSE(ran.endedBeforeStop);
}

}  // namespace
