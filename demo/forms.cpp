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
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "depot.h"
#include "families.h"
#include "platform.h"

namespace demo {

namespace {

// The forms' records are built as dictionaries, and turned into the
// stand-in's records at the end.
using Dicts = std::vector<p4::Dict>;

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

// ---------------------------------------------------------------------------
// Records

p4::Dict info(const std::string& text) {
  p4::Dict record;
  record.insert("code", "info");
  record.insert("level", std::int32_t{0});
  record.insert("data", text);
  return record;
}

// `generic` is 2 when the named form does not exist and 1 when the command line or the form itself
// is wrong. The plain printer takes the text from the second pair, so `data` follows `code`.
p4::Dict error(const std::string& text, std::int32_t generic) {
  p4::Dict record;
  record.insert("code", "error");
  record.insert("data", text);
  record.insert("severity", std::int32_t{3});
  record.insert("generic", generic);
  return record;
}

// Field names become keys as they stand, so list fields must arrive already numbered. The `stat`
// code is also how fetched() tells a form from an error.
p4::Dict formRecord(const FormFields& fields) {
  p4::Dict record;
  record.insert("code", "stat");
  for (const auto& [name, value] : fields) record.insert(name, value);
  return record;
}

// ---------------------------------------------------------------------------
// The kinds of form

struct Field {
  std::string_view name;
  bool list = false;  // numbered: View0, View1, ...
};

// The fields `p4`'s command reference lists for each kind, in its order.
const std::vector<Field> kChangeFields = {{"Change"}, {"Date"},        {"Client"},     {"User"},
                                          {"Status"}, {"Description"}, {"Files", true}};
const std::vector<Field> kClientFields = {
    {"Client"}, {"Update"},         {"Access"},  {"Owner"},         {"Host"},    {"Description"},
    {"Root"},   {"AltRoots", true}, {"Options"}, {"SubmitOptions"}, {"LineEnd"}, {"View", true}};
const std::vector<Field> kLabelFields = {{"Label"},    {"Update"},      {"Access"},
                                         {"Owner"},    {"Description"}, {"Options"},
                                         {"Revision"}, {"View", true}};
const std::vector<Field> kBranchFields = {{"Branch"},      {"Update"},  {"Access"},    {"Owner"},
                                          {"Description"}, {"Options"}, {"View", true}};
const std::vector<Field> kUserFields = {{"User"},   {"Type"},     {"Email"},   {"Update"},
                                        {"Access"}, {"FullName"}, {"JobView"}, {"Reviews", true}};
const std::vector<Field> kJobFields = {{"Job"}, {"Status"}, {"User"}, {"Date"}, {"Description"}};

// The instant of change 10 (1700000000) in the layout of formDate; kAccessed is that of change 12
// (1700200000). Both are literals, so a change to the depot's times does not reach them.
const char* const kUpdated = "2023/11/14 22:13:20";
const char* const kAccessed = "2023/11/17 05:46:40";

struct FormKind {
  std::string_view command;  // "client"
  std::string_view title;    // "Client": the name field, and the first word of replies
  const std::vector<Field>& fields;
  std::vector<std::string_view> required;
  bool outputNeedsName;
  // The form `-o` writes for NAME (empty when none was given), or an error.
  p4::Dict (*fetch)(const FormContext&, std::string_view name);
  // The names of the forms the demo has.
  std::vector<std::string> (*existing)(const FormContext&);
  // The reply of `-i` for a form that passed the checks.
  p4::Dict (*saved)(const FormContext&, const FormKind&, const p4::Dict& form);
  std::string_view summary;  // for `p4 help`
};

std::string titled(const FormKind& kind, std::string_view name) {
  return std::string(kind.title) + " " + std::string(name);
}

// Runs only on a form that problemOf passed, so the name field is present and is text. A client
// form naming demo-ws gives "Client demo-ws saved."
p4::Dict savedReply(const FormContext&, const FormKind& kind, const p4::Dict& form) {
  return info(titled(kind, *form.findString(kind.title)) + " saved.");
}

// ---------------------------------------------------------------------------
// Change forms, from the depot's changes

const FormFields* findChange(const FormContext& context, std::string_view number) {
  // Relies on each form starting with its Change field. Numbers are compared as text, so "012"
  // does not find change 12.
  for (const FormFields& change : context.changes)
    if (change.front().second == number) return &change;
  return nullptr;
}

// Shared by `-o`, `-i` and `-d`, so an unknown number reads the same from all three.
p4::Dict changeUnknown(std::string_view number) {
  return error("Change " + std::string(number) + " unknown.\n", 2);
}

p4::Dict fetchChange(const FormContext& context, std::string_view number) {
  // A form for a change not yet made has no Date and no Files. Its number is the word "new", which
  // savedChange recognises and answers with a number.
  if (number.empty())
    return formRecord({{"Change", "new"},
                       {"Client", context.client},
                       {"User", context.user},
                       {"Status", "new"},
                       {"Description", "<enter description here>\n"}});
  const FormFields* change = findChange(context, number);
  return change ? formRecord(*change) : changeUnknown(number);
}

std::vector<std::string> existingChanges(const FormContext& context) {
  std::vector<std::string> numbers;
  for (const FormFields& change : context.changes) numbers.push_back(change.front().second);
  return numbers;
}

// A new change gets the number after the newest; nothing is kept.
p4::Dict savedChange(const FormContext& context, const FormKind&, const p4::Dict& form) {
  std::string_view number = *form.findString("Change");
  // The changes are newest first, so the front one has the highest number: 13 gives "Change 14
  // created." This needs at least one change, with a decimal number in its first field; std::stoi
  // throws on other text.
  if (number == "new")
    return info("Change " + std::to_string(std::stoi(context.changes.front().front().second) + 1) +
                " created.");
  // A number other than "new" must belong to an existing change, so a caller cannot choose the
  // number of a new one.
  if (!findChange(context, number)) return changeUnknown(number);
  return info("Change " + std::string(number) + " updated.");
}

// ---------------------------------------------------------------------------
// Clients, labels, branches, users and jobs: a few that exist, and a fresh
// form for any other name, as `-o` gives for a form not yet saved.

bool isOneOf(std::string_view name, const std::vector<std::string>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> existingClients(const FormContext& context) {
  std::vector<std::string> names{context.client};
  for (std::string_view other : otherClients()) names.emplace_back(other);
  return names;
}

p4::Dict fetchClient(const FormContext& context, std::string_view given) {
  std::string name = given.empty() ? context.client : std::string(given);
  bool ours = name == context.client;
  std::string owner = name == "ana-ws" ? "ana" : name == "bo-ws" ? "bo" : context.user;
  FormFields form = {{"Client", name}};
  if (isOneOf(name, existingClients(context)))
    form.insert(form.end(), {{"Update", kUpdated}, {"Access", kAccessed}});
  form.push_back({"Owner", owner});
  if (context.host) form.push_back({"Host", *context.host});
  form.insert(form.end(),
              {{"Description", "Created by " + owner + ".\n"},
               {"Root", ours ? context.clientRoot : "/home/" + owner + "/" + name},
               {"Options", "noallwrite noclobber nocompress unlocked nomodtime normdir"},
               {"SubmitOptions", "submitunchanged"},
               {"LineEnd", "local"}});
  const std::vector<std::string> view = clientView(name);
  for (std::size_t k = 0; k < view.size(); ++k)
    form.push_back({"View" + std::to_string(k), view[k]});
  return formRecord(form);
}

std::vector<std::string> existingLabels(const FormContext&) { return {"rel-1.0"}; }

p4::Dict fetchLabel(const FormContext& context, std::string_view name) {
  if (const Label* label = findLabel(name))
    return formRecord({{"Label", std::string(label->name)},
                       {"Update", kUpdated},
                       {"Access", kAccessed},
                       {"Owner", "bo"},
                       {"Description", "The 1.0 release.\n"},
                       {"Options", "locked noautoreload"},
                       {"Revision", "@" + std::to_string(label->change)},
                       {"View0", std::string(label->view)}});
  return formRecord({{"Label", std::string(name)},
                     {"Owner", context.user},
                     {"Description", "Created by " + context.user + ".\n"},
                     {"Options", "unlocked noautoreload"},
                     {"View0", "//depot/..."}});
}

std::vector<std::string> existingBranches(const FormContext&) { return {"main-rel-1.0"}; }

p4::Dict fetchBranch(const FormContext& context, std::string_view name) {
  // As with labels, only the existing branch carries times; another name gets a fresh form owned
  // by the session's user.
  if (name == "main-rel-1.0")
    return formRecord({{"Branch", "main-rel-1.0"},
                       {"Update", kUpdated},
                       {"Access", kAccessed},
                       {"Owner", "bo"},
                       {"Description", "Branch main for the 1.0 release.\n"},
                       {"Options", "unlocked"},
                       {"View0", "//depot/main/... //depot/rel/1.0/..."}});
  return formRecord({{"Branch", std::string(name)},
                     {"Owner", context.user},
                     {"Description", "Created by " + context.user + ".\n"},
                     {"Options", "unlocked"},
                     {"View0", "//depot/... //depot/..."}});
}

std::vector<std::string> existingUsers(const FormContext& context) {
  // The session's user exists under any name, so its form has the Update and Access times.
  return {context.user, "ana", "bo"};
}

p4::Dict fetchUser(const FormContext& context, std::string_view given) {
  std::string name = given.empty() ? context.user : std::string(given);
  FormFields form = {{"User", name}, {"Type", "standard"}, {"Email", name + "@demo.example"}};
  if (isOneOf(name, existingUsers(context)))
    form.insert(form.end(), {{"Update", kUpdated}, {"Access", kAccessed}});
  // A user without a fixed full name gets the user name in its place.
  form.push_back({"FullName", name == "ana" ? "Ana Lima" : name == "bo" ? "Bo Berg" : name});
  // Reviews is a list field, so its two paths are numbered from 0. The other users' forms omit
  // both it and JobView.
  if (name == "ana")
    form.insert(form.end(), {{"JobView", "user=ana&status=open"},
                             {"Reviews0", "//depot/main/..."},
                             {"Reviews1", "//depot/rel/..."}});
  return formRecord(form);
}

std::vector<std::string> existingJobs(const FormContext&) { return {"job000001"}; }

p4::Dict fetchJob(const FormContext& context, std::string_view name) {
  if (name == "job000001")
    return formRecord({{"Job", "job000001"},
                       {"Status", "open"},
                       {"User", "ana"},
                       {"Date", kUpdated},
                       {"Description", "The README needs a section on building.\n"}});
  // Without a name the job is called "new", the word savedJob exchanges for a number.
  return formRecord({{"Job", name.empty() ? "new" : std::string(name)},
                     {"Status", "open"},
                     {"User", context.user},
                     {"Description", "<enter description here>\n"}});
}

// A new job gets the number after the last.
p4::Dict savedJob(const FormContext& context, const FormKind& kind, const p4::Dict& form) {
  // The number is a literal that follows job000001, the only entry of existingJobs, so the two
  // have to change together. Any other name is reported saved whether or not the job exists,
  // unlike a change number.
  if (form.findString("Job") == "new") return info("Job job000002 saved.");
  return savedReply(context, kind, form);
}

const FormKind kKinds[] = {
    {"change",
     "Change",
     kChangeFields,
     {"Change", "Description"},
     false,
     fetchChange,
     existingChanges,
     savedChange,
     "a change form; a new one without a number"},
    {"client",
     "Client",
     kClientFields,
     {"Client"},
     false,
     fetchClient,
     existingClients,
     savedReply,
     "a client (workspace) form"},
    {"label",
     "Label",
     kLabelFields,
     {"Label"},
     true,
     fetchLabel,
     existingLabels,
     savedReply,
     "a label form"},
    {"branch",
     "Branch",
     kBranchFields,
     {"Branch"},
     true,
     fetchBranch,
     existingBranches,
     savedReply,
     "a branch form"},
    {"user",
     "User",
     kUserFields,
     {"User"},
     false,
     fetchUser,
     existingUsers,
     savedReply,
     "a user form"},
    {"job", "Job", kJobFields, {"Job"}, false, fetchJob, existingJobs, savedJob, "a job form"},
};

// ---------------------------------------------------------------------------
// -i: reading and checking a form

p4::Dict formError(const FormKind& kind, std::string_view problem) {
  return error("Error in " + std::string(kind.command) + " form.\n" + std::string(problem) + "\n",
               1);
}

// Whether `key` names a field of the kind: a field's name, or a list
// field's name followed by an index.
bool isKnownField(const FormKind& kind, std::string_view key) {
  for (const Field& field : kind.fields) {
    // An exact match settles the answer: a plain field is known, while a list field without an
    // index, such as "View", is not.
    if (key == field.name) return !field.list;
    if (!field.list || !key.starts_with(field.name)) continue;
    std::string_view index = key.substr(field.name.size());
    bool digits = !index.empty() && std::all_of(index.begin(), index.end(),
                                                [](char c) { return c >= '0' && c <= '9'; });
    // An index is 0 or has no leading zero: "View0" and "View10" pass, "View01" and "Viewx" do
    // not. Gaps and size are not checked, so "View7" alone passes.
    if (digits && (index.size() == 1 || index[0] != '0')) return true;
  }
  return false;
}

// The first problem of the form, as a server words it, or nothing.
std::optional<std::string> problemOf(const FormKind& kind, const p4::Dict& form) {
  // Entries are checked before required fields, so a form with an unknown field and no name is
  // reported for the unknown field. Each type test comes before the text is used, here or in
  // `saved`.
  for (const p4::Dict::Entry& e : form) {
    if (!e.key.isString()) return "A field name is not text.";
    std::string name(e.key.asString());
    // This includes `code`, which `-o` adds to its records and no kind lists.
    if (!isKnownField(kind, name)) return "Unknown field name '" + name + "'.";
    // Numbers are refused too: a Change held as the int32 12 fails, while the text "12" passes.
    if (!e.value.isString()) return "Field '" + name + "' is not text.";
  }
  // Only presence counts; a required field whose text is empty passes.
  for (std::string_view field : kind.required)
    if (!form.find(field)) return "Missing required field '" + std::string(field) + "'.";
  return std::nullopt;
}

p4::Dict readForm(const FormContext& context, const FormKind& kind) {
  // Input is read to its end before the -G test, so whoever pipes a form in can finish writing
  // even when the form is then refused.
  std::string bytes = context.readInput();
  if (!context.marshal)
    return formError(kind, "This demo stand-in reads a form only as marshal (use -G).");
  p4::InputBuffer buffer(bytes);
  auto [value, err] = p4::Unmarshal(buffer);
  // A decoding error and a value of another kind get the same reply. The isDict test has to come
  // before the asDict calls below.
  if (err || !value.isDict()) return formError(kind, "Standard input holds no marshal dictionary.");
  if (std::optional<std::string> problem = problemOf(kind, value.asDict()))
    return formError(kind, *problem);
  // The reply can still be an error, as for a change number the depot does not have.
  return kind.saved(context, kind, value.asDict());
}

Dicts fetched(const FormKind& kind, const FormContext& context, std::string_view name) {
  Dicts out;
  p4::Dict form = kind.fetch(context, name);
  bool isForm = form.findString("code") == "stat";
  if (const char* trigger = std::getenv("DEMO_P4_FORM_OUT_MESSAGE"); trigger && isForm)
    out.push_back(info(trigger));
  out.push_back(std::move(form));
  return out;
}

p4::Dict deleted(const FormKind& kind, const FormContext& context, std::string_view name) {
  // Changes are worded differently from the other kinds: "Change 99 unknown." against "Client
  // 'tmp' doesn't exist."
  if (kind.command == "change" && !isOneOf(name, kind.existing(context)))
    return changeUnknown(name);
  if (!isOneOf(name, kind.existing(context)))
    return error(std::string(kind.title) + " '" + std::string(name) + "' doesn't exist.\n", 2);
  return info(titled(kind, name) + " deleted.");
}

// ---------------------------------------------------------------------------
// The command line: KIND -o [NAME] | KIND -i [-f] | KIND -d [-f] NAME

// A time of the depot as a form shows it: 2023/11/14 22:13:20.
std::string formDate(std::string_view seconds) {
  std::time_t t = std::stol(std::string(seconds));
  std::tm utc = utcTime(t);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &utc);
  return text;
}

// The form of a change of the depot, its files numbered.
FormFields changeForm(const Change& c) {
  FormFields form = {{"Change", num(c.number)},         {"Date", formDate(c.time)},
                     {"Client", std::string(c.client)}, {"User", std::string(c.user)},
                     {"Status", "submitted"},           {"Description", std::string(c.desc)}};
  int index = 0;
  for (const Revision& r : revisions())
    if (r.change == c.number)
      form.push_back(
          {"Files" + num(index++), std::string(r.depotFile) + "\t# " + std::string(r.action)});
  return form;
}

FormContext formContext(const Session& s) {
  FormContext context{s.user, s.client, s.clientRoot(), s.host, s.marshal, {}, readStandardInput};
  for (const Change& c : changes()) context.changes.push_back(changeForm(c));
  return context;
}

const FormKind& kindOf(const Command& command) {
  return *std::find_if(std::begin(kKinds), std::end(kKinds),
                       [&](const FormKind& kind) { return kind.command == command.name; });
}

// Exactly one of -o, -i and -d; -f only with -i or -d; a name with -o
// (where the kind needs one) and -d, none with -i.
bool isFormCall(const FormKind& kind, const Invocation& call) {
  int actions = 0, forced = 0;
  char action = 0;
  for (const auto& [letter, value] : call.options) {
    if (letter == 'f') {
      ++forced;
    } else {
      ++actions;
      action = letter;
    }
  }
  if (actions != 1 || forced > 1 || (forced && action == 'o')) return false;
  const bool named = !call.operands.empty();
  if (action == 'i') return !named;
  if (action == 'd') return named;
  return named || !kind.outputNeedsName;
}

Records runForm(const Session& s, const Invocation& call) {
  const FormKind& kind = kindOf(*call.command);
  if (!isFormCall(kind, call)) return {usageError(*call.command, kWrongArguments)};
  const FormContext context = formContext(s);
  const std::string_view name = call.operands.empty() ? "" : call.operands.front();
  Dicts out;
  if (call.has('i'))
    out.push_back(readForm(context, kind));
  else if (call.has('d'))
    out.push_back(deleted(kind, context, name));
  else
    out = fetched(kind, context, name);
  Records records;
  for (const p4::Dict& record : out) records.push_back(recordOf(record));
  return records;
}

// "change -o [name] | change -i [-f] | change -d [-f] name"
std::string usageOf(const FormKind& kind) {
  std::string k(kind.command);
  std::string name = kind.outputNeedsName ? " name" : " [name]";
  return k + " -o" + name + " | " + k + " -i [-f] | " + k + " -d [-f] name";
}

}  // namespace

std::vector<Command> formCommands() {
  static const std::vector<std::string> usages = [] {
    std::vector<std::string> all;
    for (const FormKind& kind : kKinds) all.push_back(usageOf(kind));
    return all;
  }();
  std::vector<Command> commands;
  for (std::size_t i = 0; i < std::size(kKinds); ++i)
    commands.push_back({.name = kKinds[i].command,
                        .usage = usages[i],
                        .summary = kKinds[i].summary,
                        .options = {{'o', "", "write the form"},
                                    {'i', "", "read a form from standard input and check it"},
                                    {'d', "", "delete the form (pretend)"},
                                    {'f', "", "force (with -i or -d)"}},
                        .maxOperands = 1,
                        .run = runForm});
  return commands;
}

}  // namespace demo
