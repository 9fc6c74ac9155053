// SPDX-License-Identifier: MIT
// Where a client's view puts files, without a run of `p4` for each: a Map of
// the view the client form holds, joined with the client's root, and `p4
// where` over the same paths beside it; then the same view under another
// root, one that holds a space.
#include <depotdump/p4.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

// The view joined with the line that maps the client's files under `root`.
// Its two sides are given apart, unquoted, so that a root holding spaces
// stays one side.
p4::Map underRoot(const p4::Map& view, const std::string& client, const std::string& root) {
  p4::Map rootMap;
  if (p4::Error err = rootMap.Insert("//" + client + "/...", root + "/...", p4::MapType::include))
    std::cerr << err.text() << '\n';
  return p4::Map::Join(view, rootMap);
}

}  // namespace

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
  const p4::Map local = underRoot(view, name, root);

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

  // Synced into a directory of a build agent instead, with a space in it.
  const p4::Map agent = underRoot(view, name, "/srv/build area/" + name);
  std::cout << "agent: " << agent.Translate(paths[0]).value_or("(not mapped)") << '\n';
  return 0;
}
