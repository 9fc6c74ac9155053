// SPDX-License-Identifier: MIT
// Where a client's view puts files, without a run of `p4` for each: a Map of
// the view the client form holds, joined with the client's root, and `p4
// where` over the same paths beside it.
#include <depotdump/p4.h>

#include <iostream>
#include <string>
#include <vector>

int main() {
  const p4::P4 client;
  auto [form, messages, err] = p4::FetchForm(client, "client");
  if (err) {
    std::cerr << "client -o failed: " << err.text() << '\n';
    return 1;
  }
  auto [view, viewErr] = p4::Map::FromLines(p4::NumberedValues(form, "View"));
  if (viewErr) {
    std::cerr << viewErr.text() << '\n';
    return 1;
  }
  const std::string name(form.findString("Client").value_or("?"));
  const std::string root(form.findString("Root").value_or("?"));
  auto [rootMap, rootErr] = p4::Map::FromLines({"//" + name + "/... " + root + "/..."});
  const p4::Map local = p4::Map::Join(view, rootMap);

  std::vector<std::string> paths = {"//depot/main/src/main.c", "//depot/lib/json.c",
                                    "//depot/main/secret/keys.txt"};
  for (const std::string& path : paths)
    std::cout << path << " -> " << local.Translate(path).value_or("(not mapped)") << '\n';

  p4::WhereResult where = p4::Where(client, paths);
  if (where.failed()) {
    std::cerr << "where failed: " << where.err.text() << '\n';
    return 1;
  }
  for (const p4::WhereMapping& m : where.mappings)
    std::cout << "where: " << m.depotFile << " -> " << (m.unmapped ? "(unmapped)" : m.path) << '\n';
  return 0;
}
