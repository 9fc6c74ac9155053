// SPDX-License-Identifier: MIT
// A client for a unicode server with a ticket file and a working directory
// of its own, and its password kept off the command line. It runs against
// the demo stand-in `p4` as well as a real one.
#include <depotdump/p4.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

int main() {
  // The client's own directory: p4 looks for its config file (P4CONFIG)
  // from there up, so the directory decides which settings file applies.
  const std::filesystem::path workspace = std::filesystem::temp_directory_path() / "ana-unicode";
  std::filesystem::create_directories(workspace);
  const char* ticket = std::getenv("ANA_P4_TICKET");

  // These settings hold for this client's p4 alone: the program's own
  // environment and directory never change, so clients with other settings
  // may run at the same time from other threads.
  const p4::P4 client({
      .port = "ssl:unicode.example:1666",
      .user = "ana",
      .client = "ana-ws",
      .charset = "utf8",
      .program = "nightly-report",
      .programVersion = "1.4",
      // Passed as P4PASSWD in p4's environment, never on its command line,
      // which every local user can read.
      .password = ticket ? ticket : "",
      .environment = {.set = {"P4TICKETS=" + (workspace / ".p4tickets").string()},
                      .unset = {"P4CONFIG"}},
      .workingDirectory = workspace.string(),
  });

  // Runs: p4 -G -p ssl:unicode.example:1666 -u ana -c ana-ws -C utf8
  //          -zprog=nightly-report -zversion=1.4 info
  auto [records, err] = client.Run({"info"});
  if (err || !records || records->size() != 1) {
    std::cerr << "info failed: " << err.text() << '\n';
    return 1;
  }
  const p4::Dict& info = records->front();
  const std::filesystem::path cwd(info.findString("clientCwd").value_or(""));
  std::cout << "user " << info.findString("userName").value_or("?") << " on "
            << info.findString("serverAddress").value_or("?") << '\n'
            << "charset " << info.findString("charset").value_or("none") << ", program "
            << info.findString("clientProgram").value_or("none") << '\n'
            << "working directory " << cwd.filename().string() << '\n';
  return 0;
}
