// SPDX-License-Identifier: MIT
// The forms of the demo stand-in: change, client, label, branch, user and
// job, each with `KIND -o [NAME]`, `KIND -i` and `KIND -d NAME`.
//
// `-o` writes a form as one record of its fields, list fields as numbered
// keys (View0, View1, ...); `-i` reads one marshal dictionary and checks it
// as a server would (a dictionary, known fields only, text values, the
// form's name present); `-d` deletes. Nothing is kept between runs: a reply
// says what would have been saved or deleted. With DEMO_P4_FORM_OUT_MESSAGE
// set in its environment, `-o` writes an info message of that text before
// the form, as a form-out trigger does.
#ifndef DEPOTDUMP_DEMO_FORMS_H
#define DEPOTDUMP_DEMO_FORMS_H

#include <depotdump/p4.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace demo {

// A form's fields in their order: name and value, list fields numbered.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// What the forms take from the stand-in's session and depot.
struct FormContext {
  std::string user;
  std::string client;
  std::string clientRoot;
  std::optional<std::string> host;  // -H HOST
  bool marshal = false;             // -G: only then is a form read
  // The forms of the depot's changes, newest first, each starting with its
  // Change field.
  std::vector<FormFields> changes;
  // The whole of standard input.
  std::function<std::string()> readInput;
};

// The records of a form command (`client -o ws`, ...); nullopt when the
// command names no form kind the stand-in knows. A refusal is an error
// record (severity 3).
std::optional<std::vector<p4::Dict>> runFormCommand(const FormContext& context,
                                                    std::string_view command,
                                                    const std::vector<std::string_view>& args);

}  // namespace demo

#endif  // DEPOTDUMP_DEMO_FORMS_H
