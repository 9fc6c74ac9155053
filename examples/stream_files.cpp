// SPDX-License-Identifier: MIT
// Prints the depot path of each file `p4 fstat` reports as soon as its record
// arrives, and stops `p4` once enough have been shown.
#include <depotdump/p4.h>

#include <cstddef>
#include <iostream>

int main() {
  const p4::P4 client;

  std::size_t shown = 0;
  p4::Outcome outcome;  // how the run ended, beside its error
  p4::Error err = client.Stream(
      {"fstat", "//depot/..."},
      [&](p4::Dict record) {
        if (auto file = record.findString("depotFile")) std::cout << *file << '\n';
        return ++shown < 1000;  // false stops p4: enough for one screen
      },
      {}, outcome);
  if (err) std::cerr << "p4: " << err.text() << '\n';
  // Warnings are no failure, and neither is a stop the callback asked for.
  return outcome.failed(err) ? 1 : 0;
}
