// SPDX-License-Identifier: MIT
// Runs `p4 fstat` with connection settings of its own and prints each file's
// depot path and head revision.
#include <depotdump/p4.h>

#include <iostream>
#include <string_view>

int main() {
  // Empty settings are not passed; p4 then uses its own (P4PORT and so on).
  const p4::P4 client({.port = "ssl:perforce:1666", .user = "ana", .client = "ana-ws"});

  // Runs: p4 -G -p ssl:perforce:1666 -u ana -c ana-ws fstat //depot/main/...
  const p4::RunResult run = client.Run({"fstat", "//depot/main/..."});

  // failed() counts warnings such as "no such file(s)", and the exit status
  // p4 gives with them, as success; anything else that went wrong is a
  // failure. reason() says why in p4's own words where it gave any: what it
  // wrote on standard error, else its gravest message, else the error
  // ("exit status 1", "signal: killed", a decoding error).
  if (run.failed()) {
    const std::string_view reason = run.reason();
    std::cerr << "p4: " << reason << (reason.ends_with('\n') ? "" : "\n");
  }
  // No records at all when p4 wrote on standard error.
  if (!run.results) return 1;

  for (const p4::Dict& record : *run.results) {
    const p4::Value* file = record.find("depotFile");
    const p4::Value* rev = record.find("headRev");
    if (file && rev && file->isString() && rev->isString())
      std::cout << file->asString() << '#' << rev->asString() << '\n';
  }
  return run.failed() ? 1 : 0;
}
