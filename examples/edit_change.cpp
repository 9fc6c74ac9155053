// SPDX-License-Identifier: MIT
// Fetches the form of change 12, edits its description and its files and
// saves it, then lists a directory and sorts what came back into files,
// warnings and errors. It runs against the demo stand-in `p4` as well as a
// real one.
#include <depotdump/p4.h>

#include <iostream>
#include <utility>

int main() {
  const p4::P4 client = p4::NewP4();

  // 1. The form of a change is one record of text fields; its files are the
  //    numbered fields Files0, Files1, ...
  auto [form, messages, fetchErr] = p4::FetchForm(client, "change", "12");
  if (fetchErr) {
    std::cerr << "change -o failed: " << fetchErr.text() << '\n';
    return 1;
  }
  std::cout << "Change " << form.findString("Change").value_or("?")
            << " was: " << form.findString("Description").value_or("?\n");
  const p4::List changed = p4::NumberedValues(form, "Files");
  for (const p4::Value& file : changed) std::cout << "  " << file.asString() << '\n';

  // 2. Edit the description, keep the first file alone, and save the form
  //    (`p4 change -i`, the form as marshal bytes on its standard input).
  form.insert("Description", "Update the README.\n");
  if (!changed.empty()) p4::SetNumberedValues(form, "Files", {changed[0]});
  auto [answer, saveErr] = p4::SaveForm(client, "change", form);
  if (!answer) {
    std::cerr << "change -i failed: " << saveErr.text() << '\n';
    return 1;
  }
  p4::SplitResults saved = p4::SplitMessages(std::move(*answer));
  for (const p4::Dict& info : saved.info) std::cout << p4::MessageOf(info)->text << '\n';
  for (const p4::Dict& error : saved.errors) std::cout << "error: " << p4::MessageOf(error)->text;

  // 3. List files. `p4` may end with exit status 1 (filesErr) once it has
  //    reported a message, so the records, not the exit status, say what went
  //    wrong: a path that matches nothing is a warning, not a failure.
  auto [files, filesErr] = client.Run({"files", "//depot/main/...", "//depot/nope/..."});
  if (!files) {
    std::cerr << "files failed: " << filesErr.text() << '\n';
    return 1;
  }
  p4::SplitResults split = p4::SplitMessages(std::move(*files));
  for (const p4::Dict& file : split.data)
    std::cout << file.findString("depotFile").value_or("?") << '#'
              << file.findString("rev").value_or("?") << '\n';
  for (const p4::Dict& warning : split.warnings)
    std::cout << "warning: " << p4::MessageOf(warning)->text;
  for (const p4::Dict& error : split.errors) std::cout << "error: " << p4::MessageOf(error)->text;
  std::cout << split.warnings.size() << " warning(s), " << split.errors.size() << " error(s)\n";
  return split.errors.empty() ? 0 : 1;
}
