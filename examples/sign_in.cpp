// SPDX-License-Identifier: MIT
// A build job's client: a ticket file and a trust file of its own, and none
// of the machine's settings files. When the server wants a login it signs in
// with the password the job was given in its environment and runs its
// command again; then it says how long its ticket has left. It runs against
// the demo stand-in `p4` as well as a real one.
#include <depotdump/p4.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

int main() {
  const std::filesystem::path job = std::filesystem::temp_directory_path() / "nightly-job";
  std::filesystem::create_directories(job);
  const char* password = std::getenv("NIGHTLY_P4_PASSWORD");

  const p4::P4 client({.user = "ci",
                       .ticketFile = (job / "tickets").string(),
                       .trustFile = (job / "trust").string(),
                       .isolated = true});
  p4::RunResult run = client.Run({"changes", "-m", "1"});
  if (p4::SignInNeedOf(run) == p4::SignInNeed::login && password != nullptr) {
    // The password goes to p4 on its standard input, never on its command line.
    const p4::LoginResult login = p4::Login(client, password);
    if (login.failed()) {
      std::cerr << "login failed: " << login.reason() << '\n';
      return 1;
    }
    run = client.Run({"changes", "-m", "1"});
  }
  if (run.failed()) {
    std::cerr << "changes failed: " << run.reason() << '\n';
    return 1;
  }
  for (const p4::Dict& change : *run.results)
    std::cout << "latest change " << change.findString("change").value_or("?") << '\n';

  const p4::LoginStatusResult status = p4::LoginStatus(client);
  if (!status.loggedIn)
    std::cout << "no valid ticket\n";
  else if (status.timeLeft)
    std::cout << "ticket valid for " << status.timeLeft->count() << " s\n";
  else
    std::cout << "signed in\n";
  return 0;
}
