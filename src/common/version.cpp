// SPDX-License-Identifier: MIT
#include <depotdump/version.h>

#include <string_view>

namespace p4 {

// Compiled into the library, so it tells the version of the library that is
// loaded, where the header's macros tell the one compiled against.
std::string_view VersionText() noexcept { return DEPOTDUMP_VERSION_TEXT; }

}  // namespace p4
