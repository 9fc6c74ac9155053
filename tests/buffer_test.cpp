// SPDX-License-Identifier: MIT
#include <depotdump/p4.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using p4::Error;
using p4::InputBuffer;

// One operation on a buffer and what it must report.
struct Step {
  // The kind of step decides which of the fields below count: Append ignores n and err, and
  // ReadByte ignores n.
  enum Op { Append, ReadByte, Read, ReadFull } op;
  std::string bytes;  // appended, or expected from a read
  std::size_t n;      // bytes asked for by Read and ReadFull
  Error err;
  // size counts bytes already read too, so a drained buffer can stand at 2, 2.
  std::size_t size, cursor;  // the buffer afterwards
};

// One buffer lives through all the steps, so each expectation builds on the steps before it.
void run(const std::vector<Step>& steps) {
  InputBuffer buffer;
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    switch (s.op) {
      case Step::Append:
        buffer.append(s.bytes);
        break;
      case Step::ReadByte: {
        auto [byte, err] = buffer.readByte();
        EXPECT_EQ(err, s.err);
        // Empty bytes stand for the 0 that a failed readByte gives. The cast keeps a byte above
        // 0x7f from comparing as a negative char.
        EXPECT_EQ(byte, s.bytes.empty() ? 0 : static_cast<std::uint8_t>(s.bytes[0]));
        break;
      }
      case Step::Read: {
        std::string into(s.n, '?');
        auto [count, err] = buffer.read(into.data(), s.n);
        EXPECT_EQ(err, s.err);
        // Only the first count bytes are compared, so a wrong count shows as a wrong length or a
        // stray '?'.
        EXPECT_EQ(into.substr(0, count), s.bytes);
        break;
      }
      case Step::ReadFull: {
        auto [bytes, err] = buffer.readFull(s.n);
        EXPECT_EQ(err, s.err);
        if (!err) {
          EXPECT_EQ(bytes, s.bytes);
        }
        break;
      }
    }
    EXPECT_EQ(buffer.size(), s.size);
    EXPECT_EQ(buffer.cursor(), s.cursor);
    EXPECT_EQ(buffer.unreadLength(), s.size - s.cursor);
  }
}

// Reading the last byte leaves 2, 2; only the next read, which finds nothing, resets the buffer to
// 0, 0.
TEST(Buffer, ReadByteOnEmptyThenAppendStartsAtZero) {
  run({{Step::ReadByte, "", 0, p4::EndOfStream, 0, 0},
       {Step::Append, "ab", 0, {}, 2, 0},
       {Step::ReadByte, "a", 0, {}, 2, 1},
       {Step::ReadByte, "b", 0, {}, 2, 2},
       {Step::ReadByte, "", 0, p4::EndOfStream, 0, 0},
       {Step::Append, "c", 0, {}, 1, 0},
       {Step::ReadByte, "c", 0, {}, 1, 1}});
}

// A read of 0 bytes succeeds even on an empty buffer, and at 3, 3 it resets to 0, 0.
TEST(Buffer, ReadCopiesWhatIsThere) {
  run({{Step::Read, "", 0, {}, 0, 0},
       {Step::Read, "", 1, p4::EndOfStream, 0, 0},
       {Step::Append, "xyz", 0, {}, 3, 0},
       {Step::Read, "", 0, {}, 3, 0},
       {Step::Read, "xyz", 8, {}, 3, 3},
       {Step::Read, "", 0, {}, 0, 0}});
}

// With 2 of 6 bytes left, asking for 4 consumes both and gives UnexpectedEnd; EndOfStream means
// there were none.
TEST(Buffer, ReadFullReportsShortReads) {
  run({{Step::Append, "abcdef", 0, {}, 6, 0},
       {Step::ReadFull, "abcd", 4, {}, 6, 4},
       {Step::ReadFull, "", 4, p4::UnexpectedEnd, 0, 0},
       {Step::ReadFull, "", 4, p4::EndOfStream, 0, 0},
       {Step::ReadFull, "", 0, {}, 0, 0}});
}

TEST(Buffer, ReadFullOfMoreThanItHoldsGivesWhatIsThere) {
  InputBuffer buffer("abc");
  // No allocation could have this size, so the result must be sized by the 3 bytes held.
  auto [bytes, err] = buffer.readFull(SIZE_MAX);
  EXPECT_EQ(err, p4::UnexpectedEnd);
  EXPECT_EQ(bytes, "abc");
  EXPECT_EQ(buffer.unreadLength(), 0u);
}

TEST(Buffer, AppendKeepsTheUnreadBytes) {
  InputBuffer buffer("hello");
  (void)buffer.readByte();
  buffer.append(std::string(100000, 'x'));
  auto span = buffer.prepareAppend(3);
  ASSERT_GE(span.size(), 3u);
  span[0] = '!';
  // Three bytes were prepared but one is committed, so the other two must not appear.
  buffer.commitAppend(1);
  std::string unread = buffer.unreadText();
  EXPECT_EQ(unread.size(), 4 + 100000 + 1u);
  EXPECT_EQ(unread.substr(0, 4), "ello");
  EXPECT_EQ(unread.back(), '!');
  EXPECT_EQ(buffer.unreadView(), unread);
  buffer.shrinkToFit();
  // The view is fetched again, since shrinking may move the bytes.
  EXPECT_EQ(buffer.unreadView(), unread);
}

}  // namespace
