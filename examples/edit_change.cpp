// SPDX-License-Identifier: MIT
// Fetches the form of change 12, edits its description and writes it back,
// then lists a directory and sorts what came back into files, warnings and
// errors. It runs against the demo stand-in `p4` as well as a real one.
#include <depotdump/p4.h>

#include <iostream>
#include <utility>

int main() {
  const p4::P4 client = p4::NewP4();

  // 1. The form of a change is one record of text fields; its files are the
  //    numbered fields Files0, Files1, ...
  auto [forms, fetchErr] = client.Run({"change", "-o", "12"});
  if (!forms || forms->size() != 1 || !forms->front().findString("Description")) {
    std::cerr << "change -o failed: " << fetchErr.text() << '\n';
    return 1;
  }
  p4::Dict form = std::move(forms->front());
  std::cout << "Change " << form.findString("Change").value_or("?")
            << " was: " << *form.findString("Description");
  for (const p4::Value& file : p4::NumberedValues(form, "Files"))
    std::cout << "  " << file.asString() << '\n';

  // 2. Edit the description and hand the form back, as marshal bytes on the
  //    standard input of `p4 change -i`.
  form.insert("Description", "Update the README and retire the notes.\n");
  auto [bytes, marshalErr] = p4::Marshal(form);
  if (marshalErr) {
    std::cerr << "cannot encode the form: " << marshalErr.text() << '\n';
    return 1;
  }
  auto [answer, saveErr] = client.Run({"change", "-i"}, {.input = std::move(bytes)});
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
