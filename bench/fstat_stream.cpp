// SPDX-License-Identifier: MIT
#include "fstat_stream.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

#include "support/colliding_keys.h"

namespace bench {
namespace {

// splitmix64: tiny, fast and fully defined, so a stream is the same bytes
// on every platform and standard library.
class Random {
 public:
  // The seed is the whole starting state, so two objects made from the same seed give the same
  // sequence of values.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // The state advances by a fixed odd step, wrapping at 64 bits, and only the copy in z is
  // scrambled. The step is odd, so the state takes on all 2^64 values before it repeats.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // In [0, bound); the modulo bias is irrelevant here.
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
  // Both ends are included: between(1, 9) takes a remainder of 0 to 8 and adds 1. low must not
  // exceed high, and the full 64-bit range is not allowed, since high - low + 1 would wrap to 0
  // and the modulo would divide by it.
  std::uint64_t between(std::uint64_t low, std::uint64_t high) {
    return low + next() % (high - low + 1);
  }
  // Each slot is equally likely, so a table gives an entry more weight by repeating it. The result
  // refers into the table, which must outlive it.
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& choices) {
    return choices[below(N)];
  }

 private:
  std::uint64_t state_;
};

// Each generator that draws random values starts its own Random from its own seed. Calls therefore
// do not influence each other, and a change to one stream's draws leaves the others as they were.
constexpr std::uint64_t fstatSeed = 0x64657065'7464756dULL;
constexpr std::uint64_t changesSeed = 0x6368616e'67657321ULL;
constexpr std::uint64_t describeSeed = 0x64657363'72696265ULL;
constexpr std::uint64_t randomKeysSeed = 0x72616e64'6b657973ULL;
constexpr std::uint64_t wideSeed = 0x77696465'64696374ULL;

// Writes the low byte first by shifting, whatever the byte order of the host: 300 (0x12c) becomes
// 2c 01 00 00.
void appendInt32(std::string& out, std::uint32_t n) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
}

// Marshal's byte string is a type byte, a 32-bit length and the raw bytes, so "code" takes 1 + 4 +
// 4 = 9 bytes. No terminator or escaping is needed, and the bytes may hold anything, zeros
// included.
void appendString(std::string& out, std::string_view bytes) {
  out.push_back('s');
  appendInt32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

// A marshalled dict carries no count: keys and values simply alternate until a '0' type byte
// stands where the next key would. The caller writes the opening '{' and that closing '0'.
void appendPair(std::string& out, std::string_view key, std::string_view value) {
  appendString(out, key);
  appendString(out, value);
}

// zeroPadded(42, 5) gives 00042; a number already wider than the width is kept whole.
std::string zeroPadded(std::uint64_t n, std::size_t width) {
  std::string digits = std::to_string(n);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// The repeats are weights: half of the picks are main.
constexpr std::array<std::string_view, 6> branches{"main",        "main",        "main",
                                                   "release-2.4", "release-3.0", "dev/ana-search"};
constexpr std::array<std::string_view, 5> areas{"src", "src", "src", "test", "docs"};
constexpr std::array<std::string_view, 7> extensions{".cpp", ".cpp", ".h",   ".py",
                                                     ".txt", ".png", ".java"};
constexpr std::array<std::string_view, 6> actions{"edit", "edit",   "edit",
                                                  "add",  "delete", "integrate"};

// Only .py and .txt use up a random draw here, so the extension decides how far the generator
// moves. Adding or removing a draw changes everything generated after it.
std::string_view typeFor(std::string_view extension, Random& random) {
  if (extension == ".png") return "binary";
  if (extension == ".py") return random.below(2) ? "text+x" : "text";
  if (extension == ".txt" && random.below(4) == 0) return "utf8";
  return "text";
}

// The path of one file below a branch root, e.g.
// src/component12/module3/file_00042.cpp.
struct FilePath {
  std::string branch;
  std::string relative;
  // A view into the static extensions table, so it stays valid when the FilePath is copied or
  // moved.
  std::string_view extension;
};

FilePath randomFile(Random& random) {
  FilePath file;
  file.branch = random.pick(branches);
  file.extension = random.pick(extensions);
  file.relative = std::string(random.pick(areas)) + "/component" +
                  std::to_string(random.below(40)) + "/module" + std::to_string(random.below(12)) +
                  "/";
  if (random.below(3) == 0) file.relative += "detail/";
  // The number is below 100000, so it always fills exactly five digits.
  file.relative += "file_" + zeroPadded(random.below(100000), 5);
  file.relative += file.extension;
  return file;
}

void appendFstatRecord(std::string& out, Random& random) {
  FilePath file = randomFile(random);
  std::string_view action = random.pick(actions);
  std::uint64_t headTime = random.between(1'300'000'000, 1'720'000'000);
  // One file in eight has a long history. headRev must never be 0, because haveRev is headRev less
  // a draw below headRev: for 9 that takes off 0 to 8 and leaves 9 to 1, never a revision past the
  // head.
  std::uint64_t headRev = random.below(8) == 0 ? random.between(10, 240) : random.between(1, 9);
  bool deleted = action == "delete";

  out.push_back('{');
  appendPair(out, "code", "stat");
  appendPair(out, "depotFile", "//depot/" + file.branch + "/" + file.relative);
  appendPair(out, "clientFile", "/home/builder/workspaces/" + file.branch + "/" + file.relative);
  // Files outside the client view come without isMapped.
  if (random.below(10) != 0) appendPair(out, "isMapped", "");
  appendPair(out, "headAction", action);
  appendPair(out, "headType", typeFor(file.extension, random));
  appendPair(out, "headTime", std::to_string(headTime));
  appendPair(out, "headRev", std::to_string(headRev));
  appendPair(out, "headChange", std::to_string(random.between(10000, 2999999)));
  // Up to 30 days before headTime. The subtraction is unsigned but cannot wrap, as headTime is at
  // least 1.3 billion and 30 days are 2,592,000 seconds.
  appendPair(out, "headModTime", std::to_string(headTime - random.between(0, 86400 * 30)));
  // A deleted head revision is not in the workspace; others mostly are.
  if (!deleted && random.below(20) != 0)
    appendPair(out, "haveRev",
               std::to_string(headRev - random.below(static_cast<std::uint32_t>(headRev))));
  out.push_back('0');
}

constexpr std::array<std::string_view, 6> users{"ana", "builder", "jon", "mei", "p.ortiz", "ravi"};
// Each text, its newline included, is already shorter than 31 characters, so the record writer has
// nothing to cut.
constexpr std::array<std::string_view, 8> summaries{"Fix the parser for long keys\n",
                                                    "Update docs\n",
                                                    "Merge release-2.4 into main\n",
                                                    "Add search tests\n",
                                                    "Bump version\n",
                                                    "Tidy includes\n",
                                                    "Speed up the index build for\n",
                                                    "Revert change 2131\n"};

// One record of `p4 changes` (without -l: the description is cut to its
// first 31 characters).
void appendChangesRecord(std::string& out, Random& random, std::uint64_t change) {
  // User and branch are drawn once and kept, because the client name repeats the user and shares
  // its branch with the path.
  std::string_view user = random.pick(users);
  std::string_view branch = random.pick(branches);
  out.push_back('{');
  appendPair(out, "code", "stat");
  appendPair(out, "change", std::to_string(change));
  appendPair(out, "time", std::to_string(random.between(1'300'000'000, 1'720'000'000)));
  appendPair(out, "user", user);
  // Only the first four characters of the branch go in: main gives ana-main-ws, and both release
  // branches give ana-rele-ws.
  appendPair(out, "client", std::string(user) + "-" + std::string(branch.substr(0, 4)) + "-ws");
  appendPair(out, "status", "submitted");
  appendPair(out, "changeType", "public");
  appendPair(out, "path",
             "//depot/" + std::string(branch) + "/" + std::string(random.pick(areas)) + "/...");
  appendPair(out, "desc", random.pick(summaries));
  out.push_back('0');
}

}  // namespace

std::string makeChangesStream(std::size_t targetBytes) {
  Random random(changesSeed);
  std::string stream;
  // The last record starts below the target and takes well under 512 bytes, so the buffer does not
  // have to grow while it is filled. Only whole records are written; a target of 0 gives an empty
  // stream.
  stream.reserve(targetBytes + 512);
  // Change numbers count down, as `p4 changes` lists the newest change first.
  std::uint64_t change = 2'999'999;
  while (stream.size() < targetBytes) appendChangesRecord(stream, random, change--);
  return stream;
}

std::string makeRepeatedKeyStream(std::size_t pairs) {
  std::string stream;
  stream.reserve(6 * pairs + 2);
  stream.push_back('{');
  for (std::size_t i = 0; i < pairs; ++i) {
    // The key is spelled out in full every time, not written as a reference to an earlier string,
    // so a reader meets it anew in each pair.
    appendString(stream, "k");
    stream.push_back('N');
  }
  stream.push_back('0');
  return stream;
}

std::string makeFstatStream(std::size_t targetBytes) {
  Random random(fstatSeed);
  std::string stream;
  stream.reserve(targetBytes + 512);
  while (stream.size() < targetBytes) appendFstatRecord(stream, random);
  return stream;
}

std::string makeWideDictStream(std::size_t keys) {
  // Keys of the form a `p4 describe` record uses: a field name and a number.
  static constexpr std::array<std::string_view, 6> fields{"depotFile", "action",   "type",
                                                          "rev",       "fileSize", "digest"};
  Random random(wideSeed);
  std::string stream;
  stream.push_back('{');
  for (std::size_t i = 0; i < keys; ++i) {
    // Six fields share each number: i = 13 gives fields[1] and 13 / 6 = 2, so action2. No field
    // name ends in a digit, so no two values of i give the same key.
    std::string key = std::string(fields[i % fields.size()]) + std::to_string(i / fields.size());
    appendPair(stream, key, std::to_string(random.below(100000)));
  }
  stream.push_back('0');
  return stream;
}

std::string makeDescribeStream(std::size_t files) {
  static constexpr std::string_view hex = "0123456789ABCDEF";
  Random random(describeSeed);
  std::string stream;
  // The 220 bytes a file are an estimate; longer paths or numbers only make the string grow.
  stream.reserve(files * 220 + 512);
  stream.push_back('{');
  appendPair(stream, "code", "stat");
  appendPair(stream, "change", "2718281");
  appendPair(stream, "user", "builder");
  appendPair(stream, "client", "builder-main-ws");
  appendPair(stream, "time", "1712345678");
  appendPair(stream, "desc", "Import the vendored tree at its release tag\n");
  appendPair(stream, "status", "submitted");
  appendPair(stream, "changeType", "public");
  appendPair(stream, "path", "//depot/main/...");
  for (std::size_t i = 0; i < files; ++i) {
    FilePath file = randomFile(random);
    // All files share one flat dict, and this suffix alone keeps their keys apart.
    std::string n = std::to_string(i);
    std::string digest(32, '0');
    for (char& c : digest) c = hex[random.below(16)];
    appendPair(stream, "depotFile" + n, "//depot/" + file.branch + "/" + file.relative);
    appendPair(stream, "action" + n, random.pick(actions));
    appendPair(stream, "type" + n, typeFor(file.extension, random));
    appendPair(stream, "rev" + n, std::to_string(random.between(1, 40)));
    // Size and digest are written whatever action was drawn, so every file adds exactly six pairs,
    // deleted ones too.
    appendPair(stream, "fileSize" + n, std::to_string(random.between(10, 2'000'000)));
    appendPair(stream, "digest" + n, digest);
  }
  stream.push_back('0');
  return stream;
}

std::string makeRandomKeysStream(std::size_t keys) {
  Random random(randomKeysSeed);
  std::string stream;
  stream.reserve(keys * 40 + 2);
  stream.push_back('{');
  std::string key;
  for (std::size_t i = 0; i < keys; ++i) {
    // 8 random bytes of the counter's own mixing keep the keys distinct;
    // the rest of each key, up to 40 bytes, is random too.
    key.clear();
    // Multiplying by an odd number modulo 2^64 maps different counters to different products, so
    // the first 8 bytes alone tell any two keys apart.
    std::uint64_t unique = i * 0x9e3779b97f4a7c15ULL;
    for (int b = 0; b < 8; ++b) key.push_back(static_cast<char>(unique >> (8 * b)));
    // The minimum must stay at 8: the loop below only lengthens the key, and the distinct prefix
    // has to remain whole.
    std::size_t length = random.between(8, 40);
    while (key.size() < length) key.push_back(static_cast<char>(random.below(256)));
    appendString(stream, key);
    if (random.below(2) == 0) {
      stream.push_back('i');
      // The low 32 bits of a draw; marshal reads them as signed, so about half of these values are
      // negative.
      appendInt32(stream, static_cast<std::uint32_t>(random.next()));
    } else {
      // The 'v's only set the length and are all overwritten; a length of 0 leaves an empty string
      // value.
      std::string value(random.between(0, 12), 'v');
      for (char& c : value) c = static_cast<char>('a' + random.below(26));
      appendString(stream, value);
    }
  }
  stream.push_back('0');
  return stream;
}

std::string makeCollidingKeysStream(std::size_t keys) {
  std::string stream;
  stream.push_back('{');
  for (const std::string& key : colliding::keys(keys)) {
    appendString(stream, key);
    stream.push_back('N');
  }
  stream.push_back('0');
  return stream;
}

std::string makeFloatKeysStream(std::size_t keys, FloatKeys kind) {
  std::string stream;
  stream.push_back('{');
  appendPair(stream, "code", "stat");
  // keys must be at least 1, since 0 - 1 would wrap to a huge number. For 100000 keys the name
  // becomes B99999,0, the highest number a search for numbered fields can find.
  std::string highest = std::to_string(keys - 1);
  appendPair(stream, "B" + highest.append(",0"), "last");
  for (std::size_t i = 0; i < keys; ++i) {
    double key =
        kind == FloatKeys::NaN ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(i);
    stream.push_back('g');
    // A binary float has no length field, just its eight bytes, copied here as the host stores
    // them. All NaN keys share one bit pattern, yet compare unequal even to themselves.
    stream.append(reinterpret_cast<const char*>(&key), sizeof key);
    stream.push_back('i');
    appendInt32(stream, static_cast<std::uint32_t>(i));
  }
  stream.push_back('0');
  return stream;
}

std::string makeNonesInDictStream(std::size_t nones) {
  std::string stream;
  stream.reserve(nones + 32);
  stream.push_back('{');
  appendString(stream, "nones");
  stream.push_back('[');
  // Unlike a dict, a list states its count up front and has no end mark, so the count must match
  // the 'N's that follow. The final '0' closes the dict.
  appendInt32(stream, static_cast<std::uint32_t>(nones));
  stream.append(nones, 'N');
  stream.push_back('0');
  return stream;
}

}  // namespace bench
