// SPDX-License-Identifier: MIT
// Printing through storage kept from one print to the next: each print is
// still one write of exactly its own text, whatever the prints before it
// left in the storage.
//
// POSIX only, the whole file: print writes to a descriptor, and these tests watch its write calls
// through a socket pair.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "print.h"
#include "support/marshal_bytes.h"

namespace {

using fixture::dictOf;
using p4::List;
using p4::Value;

// Both ends of a socket on which every write arrives as one message.
struct Messages {
  int fds[2] = {-1, -1};
  Messages() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0); }
  ~Messages() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int writeEnd() const { return fds[1]; }
  std::string next() const {
    std::string got(1 << 16, '\0');
    ssize_t n = ::recv(fds[0], got.data(), got.size(), MSG_DONTWAIT);
    got.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return got;
  }
};

struct Case {
  const char* what;
  std::string_view format;
  std::vector<Value> items;
};

// Prints the case's items (at most three: an initializer_list has a length
// fixed where it is written), through `storage` or, without it, a fresh text.
depotdump::WriteResult print(int fd, std::string* storage, const Case& c) {
  auto write = [&](std::initializer_list<depotdump::Printable> items) {
    return storage == nullptr ? depotdump::writeFormattedTo(fd, c.format, items)
                              : depotdump::writeFormattedTo(fd, *storage, c.format, items);
  };
  const std::vector<Value>& v = c.items;
  switch (v.size()) {
    case 0:
      return write({});
    case 1:
      return write({v[0]});
    case 2:
      return write({v[0], v[1]});
    default:
      return write({v[0], v[1], v[2]});
  }
}

TEST(PrintStorage, eachPrintIsItsOwnTextInOneWrite) {
  const std::string path = "//depot/main/src/component7/module3/" + std::string(150, 'p') + ".cpp";
  const Case cases[] = {
      {"a long pair grows the storage", "%v: %v\n", {Value("depotFile"), Value(path)}},
      {"a short pair after it", "%v: %v\n", {Value("k"), Value("v")}},
      {"a record's empty line", "\n", {}},
      {"strings at the inline limit and past it",
       "%v: %v\n",
       {Value("fourteen bytes"), Value("fifteen bytes..")}},
      {"empty strings", "%v: %v\n", {Value(""), Value("")}},
      {"a zero byte and a line feed",
       "%v: %v\n",
       {Value(std::string_view("a\0b", 3)), Value("line\nbreak")}},
      {"a value of another kind", "%v: %v\n", {Value("rev"), Value(std::int32_t{-7})}},
      {"a List and a Dict",
       "%v: %v\n",
       {Value(List{Value(std::int32_t{1}), Value("x")}), Value(dictOf({{"b", "2"}, {"a", "1"}}))}},
      {"strings again after them", "%v: %v\n", {Value("code"), Value("stat")}},
      {"a placeholder without an item", "%v:%v:%v", {Value("one")}},
      {"an item without a placeholder", "(%v)", {Value("one"), Value(path)}},
      {"a percent sign that is no placeholder", "%%v%", {Value("x")}},
      {"no placeholder and no item", "", {}},
      {"the result line", "\nResult: %v\n", {Value(List{Value(dictOf({{"k", "v"}}))})}},
  };
  Messages reference, reused;
  std::string storage;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    depotdump::WriteResult expected = print(reference.writeEnd(), nullptr, c);
    depotdump::WriteResult got = print(reused.writeEnd(), &storage, c);
    std::string expectedText = reference.next(), gotText = reused.next();
    EXPECT_EQ(gotText, expectedText);
    EXPECT_EQ(got.count, expected.count);
    EXPECT_EQ(got.errorNumber, 0);
    // Nothing more than the one message per print.
    EXPECT_EQ(reused.next(), "");
  }
}

}  // namespace

#endif  // _WIN32
