// SPDX-License-Identifier: MIT
// Gives the workspace demo-ws a new root and a view of two lines: a client
// form fetched, edited and saved. It runs against the demo stand-in `p4` as
// well as a real one (with a workspace of your own).
#include <depotdump/p4.h>

#include <iostream>
#include <string_view>

int main() {
  const p4::P4 client;
  auto [form, messages, err] = p4::FetchForm(client, "client", "demo-ws");
  if (err) {
    std::cerr << "client -o failed: " << err.text() << '\n';
    return 1;
  }
  std::cout << "Root was " << form.findString("Root").value_or("?") << '\n';

  form.insert("Root", "/build/demo-ws");
  form.erase("Host");  // any machine may use it
  p4::SetNumberedValues(
      form, "View",
      {"//depot/main/... //demo-ws/main/...", "-//depot/main/docs/... //demo-ws/main/docs/..."});

  p4::RunResult saved = p4::SaveForm(client, "client", form);
  if (saved.failed()) {
    // The server's own words where it gave any ("Unknown field name ..."),
    // else the error ("exit status 1").
    const std::string_view reason = saved.reason();
    std::cerr << "client -i failed: " << reason << (reason.ends_with('\n') ? "" : "\n");
    return 1;
  }
  for (const p4::Dict& reply : *saved.results)
    if (auto message = p4::MessageOf(reply)) std::cout << message->text << '\n';
  for (const p4::Value& line : p4::NumberedValues(form, "View"))
    std::cout << "View: " << line.asString() << '\n';
  return 0;
}
