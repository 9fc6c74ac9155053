// SPDX-License-Identifier: MIT
// platform.h: the few calls of the system the demo stand-in makes, for
// POSIX and for Windows.
#ifndef DEMO_PLATFORM_H
#define DEMO_PLATFORM_H

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace demo {

// The machine's name; "localhost" when the system gives none.
std::string hostName();
// The current directory; "/" when the system gives none.
std::string currentDirectory();
// `t` as the fields of a UTC time.
std::tm utcTime(std::time_t t);
// One write of up to `n` bytes to descriptor `fd`: the bytes written, or -1
// with errno set.
long writeSome(int fd, const char* bytes, std::size_t n);
// One read of up to `n` bytes from descriptor `fd`: the bytes read, 0 at
// the end, or -1 with errno set.
long readSome(int fd, char* bytes, std::size_t n);
// Standard input, output and error as bytes, with no line ends translated.
void useBinaryStreams();

}  // namespace demo

#endif
