// SPDX-License-Identifier: MIT
// Runs `p4 fstat` with connection settings of its own and prints each file's
// depot path and head revision.
#include <depotdump/p4.h>

#include <iostream>

int main() {
  // Empty settings are not passed; p4 then uses its own (P4PORT and so on).
  const p4::P4 client({.port = "ssl:perforce:1666", .user = "ana", .client = "ana-ws"});

  // Runs: p4 -G -p ssl:perforce:1666 -u ana -c ana-ws fstat //depot/main/...
  const p4::RunResult run = client.Run({"fstat", "//depot/main/..."});
  const auto& [records, err] = run;

  // The error comes first: what p4 wrote on standard error, else a failure to
  // start it or its exit status ("exit status 1"), else a decoding error.
  if (err) std::cerr << "p4: " << err.text() << '\n';
  // No records at all when p4 wrote on standard error.
  if (!records) return 1;

  for (const p4::Dict& record : *records) {
    const p4::Value* file = record.find("depotFile");
    const p4::Value* rev = record.find("headRev");
    if (file && rev && file->isString() && rev->isString())
      std::cout << file->asString() << '#' << rev->asString() << '\n';
  }
  // Warnings such as "no such file(s)", and the exit status p4 gives with
  // them, are no failure; anything else that went wrong is.
  return run.failed() ? 1 : 0;
}
