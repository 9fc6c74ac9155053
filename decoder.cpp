/*
 * Defines two shared error values as compile-time constants, each pointing at its own static
 * representation in the unnamed namespace above.
 */
#include "p4.h"
namespace p4 {
namespace { constinit const detail::ErrorRep parseRep{-1, 12, "invalid data"};
constinit const detail::ErrorRep unknownRep{-1, 12, "unknown code"}; }
constinit const Error ErrParse{&parseRep};
constinit const Error ErrUnknownCode{&unknownRep};
UnmarshalResult Unmarshal(InputBuffer&) { return {}; }
Unmarshal2Result Unmarshal2(InputBuffer&) { return {}; }
}
