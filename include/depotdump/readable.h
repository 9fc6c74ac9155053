// SPDX-License-Identifier: MIT
// readable.h: texts for people: the names of the enumerations, and
// operator<< for values, errors and outcomes, for log lines and test
// failures (GoogleTest prints a Value, a Dict or an Outcome with them). The
// name of an ErrorKind and an Error written with operator<< are declared in
// error.h, beside Error, which this header includes.
//
//     std::clog << "run ended: " << p4::NameOf(err.kind()) << '\n';
//     std::clog << record << '\n';  // {"code": "stat", "depotFile": "//depot/a"}
//
// The texts are for reading, not a format to parse: they may change
// between versions. A string is written in double quotes, its bytes as
// they are where they are printable ASCII or whole UTF-8 sequences; a
// quote, a backslash and every other byte are escaped (\", \\, \n, \t, \r,
// \xHH).
#ifndef DEPOTDUMP_READABLE_H
#define DEPOTDUMP_READABLE_H

#include <depotdump/error.h>
#include <depotdump/export.h>
#include <depotdump/outcome.h>
#include <depotdump/records.h>
#include <depotdump/value.h>

#include <iosfwd>
#include <string_view>

namespace p4 {

// The name of each enumerator as it is spelt in the header ("warning",
// "int32"); empty for a value outside the enumeration (a Severity of 7, say).
DEPOTDUMP_API std::string_view NameOf(Severity severity) noexcept;
DEPOTDUMP_API std::string_view NameOf(Kind kind) noexcept;

// Values: none as none, numbers in decimal (floats in the shortest form that
// reads back exactly), strings quoted as above, Lists as [a, b] and Dicts as
// {key: value, ...} in their own order. Nesting of any depth is written
// without recursion.
DEPOTDUMP_API std::ostream& operator<<(std::ostream& out, const Value& value);
DEPOTDUMP_API std::ostream& operator<<(std::ostream& out, const List& list);
DEPOTDUMP_API std::ostream& operator<<(std::ostream& out, const Dict& dict);
// Every fact of an outcome, by name: {started: true, exitCode: 1, ...}.
DEPOTDUMP_API std::ostream& operator<<(std::ostream& out, const Outcome& outcome);

}  // namespace p4

#endif  // DEPOTDUMP_READABLE_H
