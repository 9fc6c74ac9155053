// SPDX-License-Identifier: MIT
// The Error type: no error, the shared sentinels and errors with text of their own.
#include <depotdump/p4.h>
#include <gtest/gtest.h>

namespace {

using p4::Error;

TEST(Errors, SentinelsHaveTheirTextsAndIdentity) {
  EXPECT_EQ(p4::EndOfStream.text(), "EOF");
  EXPECT_EQ(p4::UnexpectedEnd.text(), "unexpected EOF");
  EXPECT_EQ(p4::ErrParse.text(), "invalid data");
  EXPECT_EQ(p4::ErrUnknownCode.text(), "unknown code");
  Error copy = p4::EndOfStream;
  EXPECT_EQ(copy, p4::EndOfStream);
  EXPECT_FALSE(Error());
  Error a = Error::WithText("EOF"), b = a;
  EXPECT_EQ(a, b);
  EXPECT_NE(a, p4::EndOfStream);  // same text, different error
  EXPECT_NE(a, Error::WithText("EOF"));
  EXPECT_EQ(a.text(), "EOF");
}

}  // namespace
