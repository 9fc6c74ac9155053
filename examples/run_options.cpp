// SPDX-License-Identifier: MIT
// Runs `p4` with options: a list of file arguments, a change form written
// back, and a time limit beside a stop token.
#include <depotdump/p4.h>

#include <chrono>
#include <iostream>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace {

// Whether a run went well; says why not on standard error.
bool succeeded(const char* command, const p4::Error& err) {
  if (err) std::cerr << command << ": " << err.text() << '\n';
  return !err;
}

}  // namespace

int main() {
  const p4::P4 client;
  auto [forms, formErr] = client.Run({"change", "-o"});
  if (!succeeded("change -o", formErr) || !forms || forms->size() != 1) return 1;
  p4::Dict form = std::move(forms->front());

  // p4 -x - files: any number of files, one per line on standard input.
  const std::vector<std::string> paths{"//depot/main/README", "//depot/main/src/main.c"};
  auto [files, filesErr] = client.Run({"files"}, {.fileArguments = paths});

  // p4 change -i: a form, as the marshal bytes of one record (see below).
  form.insert("Description", "Fix the build.\n");
  form.erase("code");  // the mark of a record of data, no field of the form
  auto [bytes, marshalErr] = p4::Marshal(form);
  auto [saved, saveErr] = client.Run({"change", "-i"}, {.input = std::move(bytes)});

  // Give up after 30 seconds, or when another thread calls stop.request_stop().
  std::stop_source stop;
  auto [changes, changesErr] =
      client.Run({"changes", "-m", "10"},
                 {.timeLimit = std::chrono::seconds(30), .stopToken = stop.get_token()});

  if (!succeeded("files", filesErr) || !succeeded("marshal", marshalErr) ||
      !succeeded("change -i", saveErr) || !succeeded("changes", changesErr))
    return 1;
  for (const p4::Dict& file : *files)
    std::cout << file.findString("depotFile").value_or("?") << '#'
              << file.findString("rev").value_or("?") << '\n';
  for (const p4::Dict& answer : *saved)
    if (auto message = p4::MessageOf(answer)) std::cout << message->text << '\n';
  std::cout << changes->size() << " change(s)\n";
  return 0;
}
