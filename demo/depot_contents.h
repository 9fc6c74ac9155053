// SPDX-License-Identifier: MIT
// The contents of the demo stand-in's depot: the bytes of every file
// revision, which `print` writes and the fstat sizes count. The tests read
// them too, to compare what was printed with what the depot holds.
#ifndef DEPOTDUMP_DEMO_DEPOT_CONTENTS_H
#define DEPOTDUMP_DEMO_DEPOT_CONTENTS_H

#include <array>
#include <cstddef>
#include <string_view>

namespace demo {

// 300 bytes in which every byte value occurs, zero among them: each value
// 0..255 once in a scrambled order, then the first 44 again.
constexpr std::array<char, 300> tableBytes() {
  std::array<char, 300> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i % 256 * 167 + 61) % 256);
  return bytes;
}
inline constexpr std::array<char, 300> table = tableBytes();

constexpr std::string_view readme3 =
    "Demo project\n============\n\nA tiny program that prints a greeting.\n\n"
    "Build it with: cc -o hello src/main.c\nRun it with:   ./hello\n\n"
    "The table in data/table.bin is read by nothing yet;\nit only shows a binary file in the "
    "depot.\n";

struct FileContent {
  std::string_view depotFile;
  int rev;
  std::string_view bytes;
};

inline constexpr FileContent contents[] = {
    {"//depot/main/README", 1,
     "Demo project\n============\n\nA tiny program that prints a greeting.\n\n"
     "Build it with: cc -o hello src/main.c\n"},
    {"//depot/main/README", 2,
     "Demo project\n============\n\nA tiny program that prints a greeting.\n\n"
     "Build it with: cc -o hello src/main.c\nRun it with:   ./hello\n\n"
     "See docs/notes.txt for the plans.\n"},
    {"//depot/main/README", 3, readme3},
    {"//depot/main/data/table.bin", 1, std::string_view(table.data(), table.size())},
    {"//depot/main/src/main.c", 1,
     "#include <stdio.h>\n\n#include \"util.h\"\n\nint main(void) {\n"
     "  printf(\"%s\\n\", GREETING);\n  return 0;\n}\n"},
    {"//depot/main/src/main.c", 2,
     "#include <stdio.h>\n\n#include \"util.h\"\n\nint main(void) {\n"
     "  printf(\"%s, %s!\\n\", GREETING, NAME);\n  return 0;\n}\n"},
    {"//depot/main/src/util.h", 1,
     "#ifndef UTIL_H\n#define UTIL_H\n\n#define GREETING \"Hello\"\n#define NAME "
     "\"world\"\n\n#endif\n"},
    {"//depot/main/docs/notes.txt", 1, "Notes\n\n- add a man page\n- print the time too\n"},
    {"//depot/rel/1.0/README", 1, readme3},
};

// The bytes of a revision; empty for one not listed (a deleted revision).
constexpr std::string_view contentOf(std::string_view depotFile, int rev) {
  for (const FileContent& file : contents)
    if (file.depotFile == depotFile && file.rev == rev) return file.bytes;
  return {};
}

}  // namespace demo

#endif
