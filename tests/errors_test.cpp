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

// Every sentinel answers its kind, and so do copies; no error is None and an
// error of the caller's own making is Other.
TEST(Errors, KindOfEverySentinel) {
  struct Case {
    const Error& err;
    p4::ErrorKind kind;
  } cases[] = {
      {p4::EndOfStream, p4::ErrorKind::decode},   {p4::UnexpectedEnd, p4::ErrorKind::decode},
      {p4::ErrParse, p4::ErrorKind::decode},      {p4::ErrUnknownCode, p4::ErrorKind::decode},
      {p4::ErrMarshal, p4::ErrorKind::encode},    {p4::ErrCanceled, p4::ErrorKind::canceled},
      {p4::ErrTimeout, p4::ErrorKind::timedOut},  {p4::ErrNoForm, p4::ErrorKind::noForm},
      {p4::ErrNoTicket, p4::ErrorKind::noTicket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.text());
    EXPECT_EQ(c.err.kind(), c.kind);
    Error copy = c.err;
    EXPECT_EQ(copy.kind(), c.kind);
  }
  EXPECT_EQ(Error().kind(), p4::ErrorKind::none);
  Error own = Error::WithText("exit status 1");
  EXPECT_EQ(own.kind(), p4::ErrorKind::other);
  EXPECT_EQ(Error(own).kind(), p4::ErrorKind::other);
}

}  // namespace
