/*
 * Wraps given or default settings in a P4, whose runs ignore their arguments and return an
 * empty-initialized RunResult.
 */
#include "p4.h"
namespace p4 {
P4 NewP4() { return P4(Settings{}); }
P4 NewP4(Settings s) { return P4(std::move(s)); }
RunResult P4::Run(std::span<const std::string>) const { return {}; }
RunResult P4::Run(std::initializer_list<std::string_view>) const { return {}; }
}
