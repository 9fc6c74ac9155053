// SPDX-License-Identifier: MIT
// The demo stand-in's change forms (through the plain Run: forms_test takes
// the form helpers through the stand-in), argument files, batches and file
// contents, through the library, as a program writing records back or
// exporting files uses them; and the guide's examples, run against the
// stand-in.
//
// Every C++ block of the guide (the README and each page of docs/) shows a
// program of examples/ (see examples/CMakeLists.txt): the line
// `<!-- example: examples/NAME.cpp -->` right before a ```cpp block says
// which, and the block must be the file or a run of its consecutive lines
// (one same indentation may be dropped from all of them). The line
// `<!-- output: examples/NAME.cpp -->` right before a ```text block says that
// the block is exactly what the program NAME prints when run with the demo
// stand-in first on PATH. Each example the guide names is run once; it must
// exit with status 0.
#include <depotdump/p4.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "depot_contents.h"
#include "support/marshal_bytes.h"
#include "support/run_program.h"
#include "support/standin.h"

namespace {

using p4::Dict;
using p4::Value;

class DemoTest : public testing::Test {
 protected:
  standin::ScopedEnv path_{"PATH", DEMO_P4_DIR};
  p4::P4 client_ = p4::NewP4();

  // The record itself, not a copy: a Message views its bytes.
  const Dict& only(const p4::RunResult& r) {
    static const Dict none;
    EXPECT_TRUE(r.results.has_value()) << r.err.text();
    if (!r.results || r.results->size() != 1) {
      ADD_FAILURE() << "not one record";
      return none;
    }
    return r.results->front();
  }
};

TEST_F(DemoTest, ChangeForms) {
  Dict fresh = only(client_.Run({"change", "-o"}));
  EXPECT_EQ(fresh.findString("Change"), "new");
  EXPECT_EQ(fresh.findString("Status"), "new");
  EXPECT_EQ(fresh.findString("Client"), "demo-ws");
  EXPECT_EQ(fresh.find("Files0"), nullptr);

  Dict submitted = only(client_.Run({"change", "-o", "12"}));
  EXPECT_EQ(submitted.findString("Change"), "12");
  EXPECT_EQ(submitted.findString("User"), "ana");
  EXPECT_EQ(submitted.findString("Date"), "2023/11/17 05:46:40");
  EXPECT_EQ(submitted.findString("Description"), "Update the README; retire the notes.\n");
  EXPECT_EQ(p4::NumberedValues(submitted, "Files"),
            (p4::List{"//depot/main/README\t# edit", "//depot/main/docs/notes.txt\t# delete"}));

  p4::RunResult unknown = client_.Run({"change", "-o", "99"});
  EXPECT_EQ(unknown.err.text(), "exit status 1");
  Dict unknownRecord = only(unknown);
  std::optional<p4::Message> message = p4::MessageOf(unknownRecord);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->severity, p4::Severity::failed);
  EXPECT_EQ(message->text, "Change 99 unknown.\n");
}

TEST_F(DemoTest, ChangeInputThatIsNoFormIsAnErrorRecord) {
  using namespace fixture;
  const std::string form = dict(str("Change") + str("new") + str("Description") + str("x\n"));
  const struct {
    const char* name;
    std::string input;
    std::string_view problem;
  } cases[] = {
      {"nothing", "", "Standard input holds no marshal dictionary."},
      {"text", "Change: new\n", "Standard input holds no marshal dictionary."},
      {"a list", list(1, str("Change")), "Standard input holds no marshal dictionary."},
      {"cut in a string", form.substr(0, 9), "Standard input holds no marshal dictionary."},
      {"cut in a length", form.substr(0, 3), "Standard input holds no marshal dictionary."},
      // The decoder takes a Dict cut between pairs as the pairs so far.
      {"cut between pairs", form.substr(0, 20), "Missing required field 'Description'."},
      {"no description", dict(str("Change") + str("new")), "Missing required field 'Description'."},
      {"no change", dict(str("Description") + str("x\n")), "Missing required field 'Change'."},
      {"a value not text", dict(str("Change") + i32(12) + str("Description") + str("x\n")),
       "Field 'Change' is not text."},
      {"the code of a fetched form", dict(str("code") + str("stat") + str("Change") + str("new")),
       "Unknown field name 'code'."},
      {"nested too deep", std::string(3000, '['), "Standard input holds no marshal dictionary."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p4::RunResult r = client_.Run({"change", "-i"}, {.input = c.input});
    EXPECT_EQ(r.err.text(), "exit status 1");
    Dict answer = only(r);
    std::optional<p4::Message> message = p4::MessageOf(answer);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->severity, p4::Severity::failed);
    EXPECT_EQ(message->text, "Error in change form.\n" + std::string(c.problem) + "\n");
  }
}

TEST_F(DemoTest, ArgumentsFromStandardInput) {
  p4::RunResult r = client_.Run(
      {"-x", "-", "files"}, {.input = "//depot/main/README\n\n//depot/nope\r\n//depot/rel/..."});
  ASSERT_TRUE(r.results);
  p4::SplitResults split = p4::SplitMessages(std::move(*r.results));
  ASSERT_EQ(split.data.size(), 2u);
  EXPECT_EQ(split.data[0].findString("depotFile"), "//depot/main/README");
  EXPECT_EQ(split.data[1].findString("depotFile"), "//depot/rel/1.0/README");
  ASSERT_EQ(split.warnings.size(), 1u);
  EXPECT_EQ(p4::MessageOf(split.warnings[0])->text, "//depot/nope - no such file(s).\n");
}

// Each file's revision record, then its content in chunks of 64 bytes: the
// bytes of the depot, text and binary; a deleted revision has none, and a
// missing file is a message among the files.
TEST_F(DemoTest, PrintGivesEachFileThenItsContentInChunks) {
  struct File {
    std::string depotFile;
    int rev;
    std::string type;
    std::string fileSize;
    std::string bytes;
    std::size_t chunks = 0;
  };
  std::vector<File> files;
  p4::PrintResult printed = client_.Print(
      {"//depot/main/...", "//depot/nope", "//depot/main/README#1"},
      [&](const Dict& r) {
        files.push_back({std::string(r.findString("depotFile").value_or("")),
                         std::stoi(std::string(r.findString("rev").value_or("0"))),
                         std::string(r.findString("type").value_or("")),
                         std::string(r.findString("fileSize").value_or("")),
                         {}});
        return true;
      },
      [&](std::string_view chunk) {
        EXPECT_LE(chunk.size(), 64u);
        files.back().bytes += chunk;
        ++files.back().chunks;
        return true;
      });
  EXPECT_EQ(printed.err.text(), "exit status 1");
  EXPECT_EQ(printed.outcome.exitCode, 1);
  EXPECT_FALSE(printed.failed()) << "a missing file is a warning";
  ASSERT_EQ(printed.messages.size(), 1u);
  EXPECT_EQ(p4::MessageOf(printed.messages[0])->text, "//depot/nope - no such file(s).\n");

  const std::vector<std::pair<std::string, int>> expected = {
      {"//depot/main/README", 3},         {"//depot/main/data/table.bin", 1},
      {"//depot/main/docs/notes.txt", 2}, {"//depot/main/src/main.c", 2},
      {"//depot/main/src/util.h", 1},     {"//depot/main/README", 1}};
  ASSERT_EQ(files.size(), expected.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    SCOPED_TRACE(f.depotFile);
    EXPECT_EQ(std::pair(f.depotFile, f.rev), expected[i]);
    const std::string_view bytes = demo::contentOf(f.depotFile, f.rev);
    EXPECT_EQ(f.bytes, bytes);
    EXPECT_EQ(f.fileSize, std::to_string(bytes.size()));
    EXPECT_EQ(f.chunks, (bytes.size() + 63) / 64);
    EXPECT_EQ(f.type, f.depotFile.ends_with(".bin") ? "binary" : "text");
  }
  EXPECT_TRUE(files[2].bytes.empty()) << "the deleted revision";
}

// The built example of this name.
std::string examplePath(std::string_view name) {
#ifdef _WIN32
  return std::string(EXAMPLES_DIR) + "/" + std::string(name) + ".exe";
#else
  return std::string(EXAMPLES_DIR) + "/" + std::string(name);
#endif
}

// The exit status of an example run with these arguments, its output
// dropped.
int exitStatusOf(std::string_view example, const std::vector<std::string>& args) {
  return standin::runProgram(examplePath(example), args).exitStatus.value_or(-1);
}

// Every regular file below `dir`, by its path below it, with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && !entry.is_symlink())
      files[std::filesystem::relative(entry.path(), dir).string()] =
          standin::readFile(entry.path().string()).value_or("?");
  return files;
}

TEST_F(DemoTest, ExportFilesWritesTheBytesOfTheDepot) {
#ifdef _WIN32
  GTEST_SKIP() << "export_files writes through POSIX calls and is not built on Windows";
#endif
  standin::TempDir dir;
  ASSERT_EQ(exitStatusOf("export_files", {"//depot/...", dir.file("out")}), 0);
  const std::map<std::string, std::string> expected = {
      {"main/README", std::string(demo::contentOf("//depot/main/README", 3))},
      {"main/data/table.bin", std::string(demo::contentOf("//depot/main/data/table.bin", 1))},
      {"main/src/main.c", std::string(demo::contentOf("//depot/main/src/main.c", 2))},
      {"main/src/util.h", std::string(demo::contentOf("//depot/main/src/util.h", 1))},
      {"rel/1.0/README", std::string(demo::contentOf("//depot/rel/1.0/README", 1))},
  };
  EXPECT_EQ(filesBelow(dir.file("out")), expected);
}

// Paths from `p4` that would lead outside the directory, by "..", an empty
// part, another root or a symbolic link already in the directory, are not
// written; a hard link already in the directory is replaced, not written
// through; the other files are written.
TEST(Demo, ExportFilesNeverWritesOutsideItsDirectory) {
#ifdef _WIN32
  GTEST_SKIP() << "export_files writes through POSIX calls and is not built on Windows";
#endif
  std::string out;
  for (const char* path :
       {"//d/../escape", "//d/a/../../escape", "//d//escape", "//other/escape", "//d/./escape",
        "//d/link/escape", "//d/victim", "//d/hard", "//d/ok/file"})
    out += fixture::record({{"code", "stat"}, {"depotFile", path}, {"action", "add"}}) +
           fixture::record({{"code", "text"}, {"data", "written"}});
  standin::StandIn p4({.stdoutBytes = out});
  standin::ScopedEnv path("PATH", p4.dir());
  standin::TempDir dir;
  const std::string target = dir.file("t/in");
  std::filesystem::create_directories(target);
  std::filesystem::create_directory(dir.file("outside"));
  standin::writeFile(dir.file("outside/victim"), "kept");
  std::filesystem::create_directory_symlink(dir.file("outside"), target + "/link");
  std::filesystem::create_symlink(dir.file("outside/victim"), target + "/victim");
  standin::writeFile(dir.file("outside/linked"), "kept");
  std::filesystem::create_hard_link(dir.file("outside/linked"), target + "/hard");

  EXPECT_EQ(exitStatusOf("export_files", {"//d/...", target}), 1);
  EXPECT_EQ(filesBelow(dir.path()),
            (std::map<std::string, std::string>{{"outside/linked", "kept"},
                                                {"outside/victim", "kept"},
                                                {"t/in/hard", "written"},
                                                {"t/in/ok/file", "written"}}));
}

// 60,000 paths, far more than one command line holds, as file arguments:
// one record for each, in order, whatever the batch size.
TEST_F(DemoTest, ManyFileArgumentsInBatches) {
  const std::string_view kinds[] = {"//depot/main/README", "//depot/rel/...", "//depot/nope/",
                                    "//depot/main/src/main.c#1"};
  std::vector<std::string> paths;
  for (int i = 0; i < 60000; ++i) {
    paths.emplace_back(kinds[i % 4]);
    if (i % 4 == 2) paths.back() += std::to_string(i);
  }
  // What the record of path i holds: its file, or the error naming it.
  auto expected = [&](std::size_t i) -> std::string {
    switch (i % 4) {
      case 0:
        return "//depot/main/README";
      case 1:
        return "//depot/rel/1.0/README";
      case 2:
        return paths[i] + " - no such file(s).\n";
      default:
        return "//depot/main/src/main.c";
    }
  };
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"files"}, std::vector<std::string>{"-b", "7", "files"}}) {
    SCOPED_TRACE(args.size() == 1 ? "default batches" : "batches of 7");
    p4::RunResult r = client_.Run(args, {.fileArguments = paths});
    EXPECT_EQ(r.err.text(), "exit status 1");
    ASSERT_TRUE(r.results);
    ASSERT_EQ(r.results->size(), paths.size());
    std::size_t firstWrong = paths.size();
    for (std::size_t i = 0; i < paths.size() && firstWrong == paths.size(); ++i) {
      const Dict& d = (*r.results)[i];
      if (d.findString(i % 4 == 2 ? "data" : "depotFile") != expected(i)) firstWrong = i;
    }
    EXPECT_EQ(firstWrong, paths.size()) << "the first record that is not its path's";
  }
}

// A command option that limits, such as "-m", applies to each batch.
TEST_F(DemoTest, CommandOptionsCountPerBatch) {
  const std::vector<std::string> paths{"//depot/main/...", "//depot/rel/...", "//depot/main/..."};
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> changes;
  } cases[] = {
      {{"changes", "-m", "1"}, {"13"}},
      {{"-b", "1", "changes", "-m", "1"}, {"12", "13", "12"}},
      {{"-b", "2", "changes", "-m", "1"}, {"13", "12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    p4::RunResult r = client_.Run(c.args, {.fileArguments = paths});
    EXPECT_FALSE(r.err) << r.err.text();
    ASSERT_TRUE(r.results);
    std::vector<std::string> changes;
    for (const Dict& d : *r.results) changes.emplace_back(d.findString("change").value_or("?"));
    EXPECT_EQ(changes, c.changes);
  }
}

// A fenced block of a guide page that shows an example's source or output.
struct GuideBlock {
  std::string page;  // "README.md", "docs/NAME.md"
  bool isOutput;
  std::string example;  // "examples/NAME.cpp"
  std::vector<std::string> lines;
  std::size_t firstLine;  // of the block's text in the page, from 1
};

struct GuideScan {
  std::vector<GuideBlock> blocks;
  std::vector<std::string> problems;
};

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// The example a marker line names, if the line is a marker of that kind.
std::optional<std::string> markedExample(std::string_view line, std::string_view kind) {
  const std::string open = "<!-- " + std::string(kind) + ": ";
  constexpr std::string_view close = " -->";
  if (!line.starts_with(open) || !line.ends_with(close)) return std::nullopt;
  return std::string(line.substr(open.size(), line.size() - open.size() - close.size()));
}

// The marked blocks of a page, and what is wrong with its markers and C++
// blocks, each problem named "PAGE line N".
GuideScan scanPage(std::string_view page, std::string_view text) {
  const std::vector<std::string> lines = linesOf(text);
  GuideScan scan;
  auto problem = [&](std::size_t i, const std::string& what) {
    scan.problems.push_back(std::string(page) + " line " + std::to_string(i + 1) + ": " + what);
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::optional<std::string> source = markedExample(lines[i], "example");
    const std::optional<std::string> output = markedExample(lines[i], "output");
    if (lines[i].starts_with("```cpp") && (i == 0 || !markedExample(lines[i - 1], "example")))
      problem(i, "a C++ block without an example marker before it");
    if (!source && !output) continue;
    const std::string fence = source ? "```cpp" : "```text";
    if (i + 1 == lines.size() || lines[i + 1] != fence) {
      problem(i, "the marker is not followed by a " + fence + " block");
      continue;
    }
    GuideBlock block{std::string(page), output.has_value(), source ? *source : *output, {}, i + 3};
    std::size_t j = i + 2;
    for (; j < lines.size() && lines[j] != "```"; ++j) block.lines.push_back(lines[j]);
    if (j == lines.size()) problem(i, "the block does not end");
    scan.blocks.push_back(std::move(block));
    i = j;
  }
  return scan;
}

// Whether `block` is a run of consecutive lines of `source` from which one
// same indentation (possibly none) is dropped; empty lines stay empty.
bool isExcerpt(const std::vector<std::string>& block, const std::vector<std::string>& source) {
  if (block.empty() || block.front().empty()) return false;
  for (std::size_t start = 0; start + block.size() <= source.size(); ++start) {
    const std::string& first = source[start];
    if (!first.ends_with(block.front())) continue;
    const std::string indent = first.substr(0, first.size() - block.front().size());
    if (indent.find_first_not_of(' ') != std::string::npos) continue;
    bool same = true;
    for (std::size_t k = 0; same && k < block.size(); ++k) {
      const std::string& line = source[start + k];
      same = block[k].empty() ? line.empty() : line == indent + block[k];
    }
    if (same) return true;
  }
  return false;
}

// What the built example prints, run in a fresh directory of its own (which
// export_files writes into); its exit status must be 0.
std::string outputOf(const std::string& example) {
  const std::string name = example.substr(example.rfind('/') + 1);
  const std::string exe = examplePath(name.substr(0, name.rfind('.')));
  const standin::TempDir cwd;
  standin::ProgramRun run = standin::runProgram(exe, {}, cwd.path());
  EXPECT_EQ(run.exitStatus, 0) << exe << " failed; it printed:\n" << run.out;
#ifdef _WIN32
  // std::cout in text mode ends each line with a carriage return there.
  for (std::size_t at; (at = run.out.find("\r\n")) != std::string::npos;) run.out.erase(at, 1);
#endif
  return run.out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  return text;
}

// The pages of the guide: the README, then each page of docs/, by name.
std::vector<std::filesystem::path> guidePages() {
  std::vector<std::filesystem::path> pages;
  for (const auto& entry : std::filesystem::directory_iterator(GUIDE_DIR))
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  std::sort(pages.begin(), pages.end());
  pages.insert(pages.begin(), README);
  return pages;
}

TEST_F(DemoTest, TheGuideExamplesAreBuiltAndPrintWhatItShows) {
  std::vector<GuideBlock> blocks;
  for (const std::filesystem::path& page : guidePages()) {
    std::optional<std::string> text = standin::readFile(page.string());
    ASSERT_TRUE(text) << page;
    const std::string name = page.parent_path().filename() == "docs"
                                 ? "docs/" + page.filename().string()
                                 : page.filename().string();
    GuideScan scan = scanPage(name, *text);
    for (const std::string& problem : scan.problems) ADD_FAILURE() << problem;
    EXPECT_FALSE(name == "README.md" && scan.blocks.empty()) << "the README shows no example";
    blocks.insert(blocks.end(), scan.blocks.begin(), scan.blocks.end());
  }
  ASSERT_FALSE(blocks.empty()) << "the guide shows no example";

  std::map<std::string, std::string> outputs;
  for (const GuideBlock& block : blocks) {
    SCOPED_TRACE(block.page + " line " + std::to_string(block.firstLine) + ", " + block.example);
    if (!block.isOutput) {
      std::optional<std::string> source = standin::readFile(SOURCE_DIR "/" + block.example);
      ASSERT_TRUE(source) << "no such example";
      EXPECT_TRUE(isExcerpt(block.lines, linesOf(*source)))
          << "the block is not a run of lines of " << block.example;
    }
#ifdef _WIN32
    if (block.example == "examples/export_files.cpp") continue;  // not built on Windows
#endif
    auto [at, fresh] = outputs.try_emplace(block.example);
    if (fresh) at->second = outputOf(block.example);
    if (block.isOutput) {
      EXPECT_EQ(joined(block.lines), at->second);
    }
  }
}

TEST(Demo, GuideExcerptIsARunOfLinesUnderOneIndentation) {
  const std::vector<std::string> source = {"int main() {", "  int a = 1;", "", "  return a;", "}"};
  const struct {
    const char* name;
    std::vector<std::string> block;
    bool excerpt;
  } cases[] = {
      {"the whole file", source, true},
      {"lines without their indentation", {"int a = 1;", "", "return a;"}, true},
      {"lines with it", {"  int a = 1;", "", "  return a;"}, true},
      {"lines out of order", {"return a;", "int a = 1;"}, false},
      {"a line skipped", {"int a = 1;", "return a;"}, false},
      {"indented unlike the file", {"int a = 1;", "", "    return a;"}, false},
      {"part of a line", {"a = 1;"}, false},
      {"an edited line", {"int a = 2;"}, false},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isExcerpt(c.block, source), c.excerpt);
  }
}

TEST(Demo, GuideScanFindsMarkedBlocksAndUnmarkedCode) {
  const GuideScan scan = scanPage("docs/a.md",
                                  "<!-- example: examples/a.cpp -->\n```cpp\nint x;\n```\n"
                                  "text\n```cpp\nint y;\n```\n"
                                  "<!-- output: examples/a.cpp -->\n```text\nhello\n\n```\n"
                                  "<!-- output: examples/b.cpp -->\n```cpp\n```\n");
  ASSERT_EQ(scan.blocks.size(), 2u);
  EXPECT_FALSE(scan.blocks[0].isOutput);
  EXPECT_EQ(scan.blocks[0].lines, std::vector<std::string>{"int x;"});
  EXPECT_EQ(scan.blocks[0].firstLine, 3u);
  EXPECT_TRUE(scan.blocks[1].isOutput);
  EXPECT_EQ(scan.blocks[1].example, "examples/a.cpp");
  EXPECT_EQ(scan.blocks[1].lines, (std::vector<std::string>{"hello", ""}));
  EXPECT_EQ(scan.problems,
            (std::vector<std::string>{
                "docs/a.md line 6: a C++ block without an example marker before it",
                "docs/a.md line 14: the marker is not followed by a ```text block",
                "docs/a.md line 15: a C++ block without an example marker before it"}));
}

// A record as its pairs, "key=value;" each, to compare whole records.
std::string shown(const Dict& record) {
  std::string text;
  for (const Dict::Entry& e : record)
    text +=
        std::string(e.key.asString()) + "=" +
        (e.value.isInt32() ? std::to_string(e.value.asInt32()) : std::string(e.value.asString())) +
        ";";
  return text;
}

// p4's usage error, shown.
// A command, the records it gives (each shown) and its exit status.
struct CommandCase {
  std::vector<std::string> args;
  std::vector<std::string> records;
  int exitCode;
};

// Runs each case's command and compares its records and exit status.
void expectEach(const p4::P4& client, std::span<const CommandCase> cases) {
  for (const CommandCase& c : cases) {
    std::string call;
    for (const std::string& arg : c.args) call += arg + " ";
    SCOPED_TRACE(call);
    p4::RunResult r = client.Run(c.args);
    EXPECT_EQ(r.outcome.exitCode, c.exitCode);
    ASSERT_TRUE(r.results) << r.err.text();
    std::vector<std::string> records;
    for (const Dict& record : *r.results) records.push_back(shown(record));
    EXPECT_EQ(records, c.records);
  }
}

std::string usageError(std::string_view usage, std::string_view problem) {
  return "code=error;data=Usage: " + std::string(usage) + "\n" + std::string(problem) +
         "\n;severity=3;generic=1;";
}

// Each command takes only its own options and its number of arguments,
// whatever else it is given answering with p4's usage error, never taking an
// option for a file; fstat gives fileSize and digest only under -Ol.
TEST_F(DemoTest, CommandsTakeOnlyTheirOptions) {
  std::vector<CommandCase> cases;
  for (const demo::Command& command : demo::commandTable())
    cases.push_back({{std::string(command.name), "-Zq", "//depot/main/README"},
                     {usageError(command.usage, "Invalid option: -Zq.")},
                     1});
  const std::string fstatUsage = "fstat [ -T fields -m max -Ol ] file[rev]...";
  const std::string missing = "Missing/wrong number of arguments.";
  const std::string util =
      "code=stat;depotFile=//depot/main/src/util.h;clientFile=/home/demo/demo-ws/main/src/util.h;"
      "isMapped=;headAction=add;headType=text;headTime=1700000000;headRev=1;headChange=10;"
      "headModTime=1700000000;haveRev=1;";
  const std::string deletedNotes =
      "code=stat;depotFile=//depot/main/docs/notes.txt;"
      "clientFile=/home/demo/demo-ws/main/docs/notes.txt;isMapped=;headAction=delete;"
      "headType=text;headTime=1700200000;headRev=2;headChange=12;headModTime=1700200000;";
  cases.insert(
      cases.end(),
      {
          {{"fstat"}, {usageError(fstatUsage, missing)}, 1},
          // Options end at the first file, as a server reads them.
          {{"fstat", "//depot/main/src/util.h", "-Ol"},
           {util, "code=error;data=-Ol - no such file(s).\n;severity=2;generic=17;"},
           1},
          {{"fstat", "-m"}, {usageError(fstatUsage, missing)}, 1},
          {{"fstat", "-Oa", "//depot/..."}, {usageError(fstatUsage, "Invalid option: -Oa.")}, 1},
          {{"describe", "-s"}, {usageError("describe [ -s ] changelist# ...", missing)}, 1},
          {{"info", "//depot/..."}, {usageError("info", missing)}, 1},
          {{"changes", "-m", "x"},
           {usageError("changes [ -c client -m max -u user ] [ file[revRange] ... ]",
                       "Invalid -m value 'x'.")},
           1},
          {{"fstat", "//depot/main/src/util.h", "//depot/main/docs/notes.txt"},
           {util, deletedNotes},
           0},
          {{"fstat", "-Ol", "//depot/main/src/util.h", "//depot/main/docs/notes.txt"},
           {util + "fileSize=85;digest=2BC82C62DD55BB340D048074C226D128;", deletedNotes},
           0},
          // 300 bytes, every byte value among them: five blocks of the digest.
          {{"fstat", "-T", "fileSize,digest", "-Ol", "//depot/main/data/table.bin"},
           {"code=stat;fileSize=300;digest=5015EE5D18E0AAABAD1AB09169392D63;"},
           0},
          {{"fstat", "-Ol", "//depot/nope"},
           {"code=error;data=//depot/nope - no such file(s).\n;severity=2;generic=17;"},
           1},
          {{"fstat", "-T", "depotFile headRev", "-m1", "//depot/main/..."},
           {"code=stat;depotFile=//depot/main/README;headRev=3;"},
           0},
          {{"print", "-q", "//depot/main/docs/notes.txt#1"},
           {"code=text;data=Notes\n\n- add a man page\n- print the time too\n;"},
           0},
          {{"changes", "-u", "ana", "-c", "ana-ws", "-m", "1"},
           {"code=stat;change=12;time=1700200000;user=ana;client=ana-ws;status=submitted;"
            "changeType=public;path=//depot/main/...;desc=Update the README; retire the notes.\n;"},
           0},
      });
  expectEach(client_, cases);
}

// A file revision as `files` gives it, shown.
std::string fileRevision(std::string_view depotFile, int rev, int change,
                         std::string_view action = "edit") {
  const std::string type = depotFile.ends_with(".bin") ? "binary" : "text";
  return "code=stat;depotFile=" + std::string(depotFile) + ";rev=" + std::to_string(rev) +
         ";change=" + std::to_string(change) + ";action=" + std::string(action) + ";type=" + type +
         ";time=" + std::to_string(1700000000 + (change - 10) * 100000) + ";";
}

// A change as `changes` gives it, shown.
std::string changeShown(int number) {
  struct Of {
    int number;
    std::string_view rest;
  } constexpr kChanges[] = {
      {13,
       "user=bo;client=bo-ws;status=submitted;changeType=public;path=//depot/rel/1.0/...;"
       "desc=Branch main for the 1.0 release.\n;"},
      {12,
       "user=ana;client=ana-ws;status=submitted;changeType=public;path=//depot/main/...;"
       "desc=Update the README; retire the notes.\n;"},
      {11,
       "user=bo;client=bo-ws;status=submitted;changeType=public;path=//depot/main/...;"
       "desc=Fix the greeting in main.c.\n;"},
      {10,
       "user=ana;client=ana-ws;status=submitted;changeType=public;path=//depot/main/...;"
       "desc=Initial import.\n;"},
  };
  for (const Of& c : kChanges)
    if (c.number == number)
      return "code=stat;change=" + std::to_string(number) +
             ";time=" + std::to_string(1700000000 + (number - 10) * 100000) + ";" +
             std::string(c.rest);
  return {};
}

// The warning of an argument that selects no revision, and the failure of
// a value that cannot be read, shown.
std::string noneSelected(std::string_view arg, std::string_view why) {
  return "code=error;data=" + std::string(arg) + " - " + std::string(why) +
         ".\n;severity=2;generic=17;";
}
std::string invalidValue(std::string_view text) {
  return "code=error;data=" + std::string(text) + "\n;severity=3;generic=1;";
}

// The revision specifiers and ranges, as every command with file arguments
// reads them: the records and the exit status of each.
TEST_F(DemoTest, RevisionSpecifiers) {
  const std::string readme = "//depot/main/README", mainC = "//depot/main/src/main.c",
                    util = "//depot/main/src/util.h", notes = "//depot/main/docs/notes.txt",
                    table = "//depot/main/data/table.bin", rel = "//depot/rel/1.0/README";
  const CommandCase cases[] = {
      // Lone specifiers.
      {{"files", readme + "#1"}, {fileRevision(readme, 1, 10, "add")}, 0},
      {{"files", "//demo-ws/main/README#2"}, {fileRevision(readme, 2, 11)}, 0},
      {{"files", readme + "#head"}, {fileRevision(readme, 3, 12)}, 0},
      {{"files", readme + "#4"}, {noneSelected(readme + "#4", "no file(s) at that revision")}, 1},
      {{"files", readme + "#none"},
       {noneSelected(readme + "#none", "no file(s) at that revision")},
       1},
      {{"files", readme + "#0"}, {noneSelected(readme + "#0", "no file(s) at that revision")}, 1},
      {{"files", readme + "#have"}, {fileRevision(readme, 3, 12)}, 0},
      // The client has synced the deleted head: the file is not on it.
      {{"files", "//depot/main/docs/...#have"},
       {noneSelected("//depot/main/docs/...#have", "file(s) not on client")},
       1},
      {{"files", "//depot/main/...@0"},
       {noneSelected("//depot/main/...@0", "no file(s) at that changelist number")},
       1},
      {{"files", "//depot/main/src/...@11"},
       {fileRevision(mainC, 2, 11), fileRevision(util, 1, 10, "add")},
       0},
      // As of change 12, which did not change main.c.
      {{"files", mainC + "@12"}, {fileRevision(mainC, 2, 11)}, 0},
      {{"files", "-a", "//depot/...@=11"},
       {fileRevision(readme, 2, 11), fileRevision(mainC, 2, 11)},
       0},
      {{"files", mainC + "@=12"},
       {noneSelected(mainC + "@=12", "no file(s) at that changelist number")},
       1},
      {{"files", "//depot/main/src/...@<12"},
       {fileRevision(mainC, 2, 11), fileRevision(util, 1, 10, "add")},
       0},
      {{"files", "//depot/main/...@>11"},
       {fileRevision(readme, 3, 12), fileRevision(notes, 2, 12, "delete")},
       0},
      {{"files", readme + "@<10"},
       {noneSelected(readme + "@<10", "no revision(s) below that changelist number")},
       1},
      {{"files", readme + "@>12"},
       {noneSelected(readme + "@>12", "no revision(s) above that changelist number")},
       1},
      {{"files", readme + "@2023/11/16"}, {fileRevision(readme, 1, 10, "add")}, 0},
      {{"files", readme + "@2023/11/16:02:00:00"}, {fileRevision(readme, 2, 11)}, 0},
      {{"files", readme + "@2023/11/13"},
       {noneSelected(readme + "@2023/11/13", "no file(s) as of that date")},
       1},
      {{"files", readme + "@now"}, {fileRevision(readme, 3, 12)}, 0},
      {{"files", "//depot/...@rel-1.0"}, {fileRevision(rel, 1, 13, "branch")}, 0},
      {{"files", "//depot/main/...@rel-1.0"},
       {noneSelected("//depot/main/...@rel-1.0", "no file(s) in label")},
       1},
      {{"files", "//depot/main/src/...@bo-ws"},
       {fileRevision(mainC, 2, 11), fileRevision(util, 1, 10, "add")},
       0},
      // Ranges: files the highest revision in it, files -a every one.
      {{"files", readme + "#1,#2"}, {fileRevision(readme, 2, 11)}, 0},
      {{"files", "-a", readme + "#1,#2"},
       {fileRevision(readme, 2, 11), fileRevision(readme, 1, 10, "add")},
       0},
      {{"files", "-a", readme + "#2,3"},
       {fileRevision(readme, 3, 12), fileRevision(readme, 2, 11)},
       0},
      {{"files", "-a", readme + "#2,#9"},
       {fileRevision(readme, 3, 12), fileRevision(readme, 2, 11)},
       0},
      {{"files", "-a", "//depot/...@11,@13"},
       {fileRevision(readme, 3, 12), fileRevision(readme, 2, 11),
        fileRevision(notes, 2, 12, "delete"), fileRevision(mainC, 2, 11),
        fileRevision(rel, 1, 13, "branch")},
       0},
      {{"files", "-a", readme + "@11,12"},
       {fileRevision(readme, 3, 12), fileRevision(readme, 2, 11)},
       0},
      {{"files", "-a", readme + "#1,@11"},
       {fileRevision(readme, 2, 11), fileRevision(readme, 1, 10, "add")},
       0},
      {{"files", "-a", readme + "@2023/11/16,@2023/11/17"}, {fileRevision(readme, 2, 11)}, 0},
      {{"files", "-a", "//depot/rel/...@rel-1.0,@now"}, {fileRevision(rel, 1, 13, "branch")}, 0},
      {{"files", "-a", "-m", "2", "//depot/main/..."},
       {fileRevision(readme, 3, 12), fileRevision(readme, 2, 11)},
       0},
      {{"files", readme + "@13,@20"},
       {noneSelected(readme + "@13,@20", "no revision(s) above that changelist number")},
       1},
      {{"files", readme + "@1,@9"},
       {noneSelected(readme + "@1,@9", "no revision(s) below that changelist number")},
       1},
      {{"files", readme + "#5,#6"},
       {noneSelected(readme + "#5,#6", "no revision(s) above that revision")},
       1},
      {{"files", readme + "#2", "//depot/nope@11"},
       {fileRevision(readme, 2, 11), noneSelected("//depot/nope@11", "no such file(s)")},
       1},
      // Values that cannot be read, named.
      {{"files", "//depot/...@abc"},
       {invalidValue("Invalid changelist/client/label/date '@abc'.")},
       1},
      {{"files", "//depot/...#abc"}, {invalidValue("Invalid revision number '#abc'.")}, 1},
      {{"files", readme + "#1,@abc"},
       {invalidValue("Invalid changelist/client/label/date '@abc'.")},
       1},
      {{"files", readme + "@2023/13/01"},
       {invalidValue("Invalid changelist/client/label/date '@2023/13/01'.")},
       1},
      {{"files", readme + "@<11,@12"},
       {invalidValue("Invalid changelist/client/label/date '@<11'.")},
       1},
      {{"files", "-m", "abc", "//depot/..."},
       {usageError("files [ -a -m max ] file[revRange] ...", "Invalid -m value 'abc'.")},
       1},
      {{"describe", "abc"}, {invalidValue("Invalid changelist number 'abc'.")}, 1},
      // The same reader for the other commands: changes lists the changes of
      // the revisions up to a lone specifier, or in a range.
      {{"changes", readme + "#2"}, {changeShown(11), changeShown(10)}, 0},
      {{"changes", "//depot/...@11,@12"}, {changeShown(12), changeShown(11)}, 0},
      {{"changes", "//depot/...@rel-1.0"}, {changeShown(13)}, 0},
      {{"changes", "//depot/...@0"}, {}, 0},
      {{"changes", "//depot/...@abc"},
       {invalidValue("Invalid changelist/client/label/date '@abc'.")},
       1},
      {{"fstat", "-T", "depotFile,headRev,haveRev", readme + "#1"},
       {"code=stat;depotFile=//depot/main/README;headRev=1;haveRev=3;"},
       0},
      {{"fstat", "-T", "headAction,headRev", notes + "@=12"},
       {"code=stat;headAction=delete;headRev=2;"},
       0},
      {{"print", "-q", notes + "@11"},
       {"code=text;data=Notes\n\n- add a man page\n- print the time too\n;"},
       0},
      {{"print", "-q", notes + "@12"}, {}, 0},
  };
  expectEach(client_, cases);
}

// What a man page section lists as `.TP`/`.TQ` items whose tag is one
// `.B "..."` line: each item at the section's top level with the tags of the
// items nested below it (between .RS and .RE) until the next one; "\-"
// read as "-". Items tagged together at the top level (.TQ) share the
// nested ones.
struct ManItem {
  std::string tag;
  std::vector<std::string> nested;
};

std::vector<ManItem> manPageItems(std::string_view page, std::string_view section) {
  const std::vector<std::string> lines = linesOf(page);
  std::vector<ManItem> items;
  std::size_t group = 0;  // the first item of the current group of .TQ tags
  int depth = 0;
  bool inSection = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.starts_with(".SH ")) inSection = line == ".SH " + std::string(section);
    if (!inSection) continue;
    if (line == ".RS") ++depth;
    if (line == ".RE") --depth;
    if ((line != ".TP" && line != ".TQ") || i + 1 == lines.size()) continue;
    const std::string& next = lines[i + 1];
    if (!next.starts_with(".B \"") || !next.ends_with('"') || next.size() < 6) continue;
    std::string tag = next.substr(4, next.size() - 5);
    for (std::size_t at; (at = tag.find("\\-")) != std::string::npos;) tag.erase(at, 1);
    if (depth > 0) {
      for (std::size_t k = group; k < items.size(); ++k) items[k].nested.push_back(tag);
    } else {
      if (line == ".TP") group = items.size();
      items.push_back({tag, {}});
    }
  }
  return items;
}

// The data of the info records of a run of the demo.
std::vector<std::string> infoLines(const p4::RunResult& r) {
  std::vector<std::string> lines;
  if (r.results)
    for (const Dict& record : *r.results)
      lines.emplace_back(record.findString("data").value_or(""));
  return lines;
}

bool holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The demo's man page lists the usage line of every command of the table, in
// its order, each with its options, and every global option; `p4 help` lists
// each command with its summary, and `p4 help NAME` gives its usage line and
// a line for each of its options.
TEST_F(DemoTest, ManPageAndHelpListTheCommandsOfTheTable) {
  const std::optional<std::string> page = standin::readFile(DEMO_MAN_PAGE);
  ASSERT_TRUE(page);
  const std::vector<ManItem> commands = manPageItems(*page, "COMMANDS");
  ASSERT_EQ(commands.size(), demo::commandTable().size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const demo::Command& command = demo::commandTable()[i];
    SCOPED_TRACE(command.name);
    EXPECT_EQ(commands[i].tag, command.usage);
    // As `p4 help NAME` names them: a value of one letter is one of a set of
    // flags, written joined (-Ol).
    std::vector<std::string> options;
    for (const demo::Option& option : command.options)
      options.push_back("-" + std::string(1, option.letter) + (option.value.size() > 1 ? " " : "") +
                        std::string(option.value));
    EXPECT_EQ(commands[i].nested, options);
  }
  std::vector<std::string> globals;
  for (const demo::GlobalOption& option : demo::globalOptions())
    globals.push_back(std::string(option.name) +
                      (option.value.empty() ? "" : " " + std::string(option.value)));
  std::vector<std::string> listed;
  for (const ManItem& item : manPageItems(*page, "GLOBAL OPTIONS")) listed.push_back(item.tag);
  EXPECT_EQ(listed, globals);

  const std::vector<std::string> overview = infoLines(client_.Run({"help"}));
  for (const demo::Command& command : demo::commandTable()) {
    SCOPED_TRACE(command.name);
    EXPECT_TRUE(std::any_of(overview.begin(), overview.end(), [&](const std::string& line) {
      return line.starts_with("    " + std::string(command.name) + " ") &&
             line.ends_with(" " + std::string(command.summary));
    }));
    p4::RunResult about = client_.Run({"help", std::string(command.name)});
    EXPECT_FALSE(about.err) << about.err.text();
    const std::vector<std::string> lines = infoLines(about);
    EXPECT_TRUE(holds(lines, "    p4 " + std::string(command.usage)));
    for (const demo::Option& option : command.options) {
      const std::string name = "-" + std::string(1, option.letter);
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with("\t" + name) && line.ends_with(" " + std::string(option.help));
      })) << name;
    }
  }
}

// The demo's `where` reads its client's view by the rule, line by line; a
// Map of the view its client form gives, joined with its root, reads it
// through its own index and matcher. Path by path, in every syntax, they
// agree.
TEST_F(DemoTest, WhereAgreesWithAMapOfTheClientView) {
  const p4::P4 ana({.user = "ana", .client = "ana-ws"});
  auto [form, messages, err] = p4::FetchForm(ana, "client");
  ASSERT_FALSE(err) << err.text();
  const p4::MapResult read = p4::Map::FromLines(p4::NumberedValues(form, "View"));
  ASSERT_FALSE(read.err) << read.err.text();
  const p4::Map& view = read.map;
  ASSERT_GT(view.Count().count, 5u);
  const std::string root(form.findString("Root").value_or("?"));
  auto [rootMap, rootErr] = p4::Map::FromLines({"//ana-ws/... " + root + "/..."});
  ASSERT_FALSE(rootErr) << rootErr.text();
  const p4::Map local = p4::Map::Join(view, rootMap);
  const p4::Map clientToLocal = rootMap;

  struct Expected {
    std::vector<std::string> depot, client, path;
  };
  auto expectedOf = [&](const std::string& path) {
    Expected e;
    if (path.starts_with("//depot/") || path.starts_with("//other/")) {
      e.client = view.TranslateAll(path);
      e.path = local.TranslateAll(path);
      e.depot.assign(e.client.size(), path);
    } else {
      const std::string client =
          path.starts_with("//") ? path
                                 : *clientToLocal.Translate(path, p4::MapDirection::rightToLeft);
      e.depot = view.TranslateAll(client, p4::MapDirection::rightToLeft);
      e.client.assign(e.depot.size(), client);
      e.path.assign(e.depot.size(), *clientToLocal.Translate(client));
    }
    return e;
  };
  const std::vector<std::string> paths = {"//depot/main/README",
                                          "//depot/main/src/main.c",
                                          "//depot/main/secret/plan.txt",
                                          "//depot/main/extra/a.c",
                                          "//depot/patches/a.c",
                                          "//depot/lib/x/y.c",
                                          "//depot/main/docs/LICENSE",
                                          "//depot/main/docs/notes.txt",
                                          "//depot/a/b.tmp",
                                          "//depot/main/x.orig",
                                          "//depot/main/sub/x.orig",
                                          "//other/x.c",
                                          "//ana-ws/main/extra/a.c",
                                          "//ana-ws/LICENSE",
                                          "//ana-ws/main/lib/q.c",
                                          "//ana-ws/lib/q.c",
                                          "//ana-ws/orig/z",
                                          "//ana-ws/main/secret/s",
                                          "//ana-ws/main/docs/LICENSE",
                                          root + "/main/extra/b.h",
                                          root + "/orig/w",
                                          root + "/main/lib/q.c",
                                          root + "/x.tmp"};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::vector<std::string> one = {path};
    p4::WhereResult where = p4::Where(ana, one);
    Expected got;
    bool unmapped = false;
    for (const p4::WhereMapping& m : where.mappings) {
      if (m.unmapped) {
        unmapped = true;
        continue;
      }
      got.depot.push_back(m.depotFile);
      got.client.push_back(m.clientFile);
      got.path.push_back(m.path);
    }
    const Expected expected = expectedOf(path);
    EXPECT_EQ(got.depot, expected.depot);
    EXPECT_EQ(got.client, expected.client);
    EXPECT_EQ(got.path, expected.path);
    // Unmapped: an `unmap` record, or the message that it is not in the view.
    EXPECT_EQ(expected.depot.empty(), unmapped || where.messages.size() == 1);
  }
}

}  // namespace
