# SPDX-License-Identifier: MIT
# Warning flags for depotdump's own targets only, linked privately, so users
# of the library never inherit them.
option(DEPOTDUMP_WERROR "Treat warnings as errors" OFF)
if(NOT TARGET depotdump_warnings)
  add_library(depotdump_warnings INTERFACE)
  target_compile_options(depotdump_warnings INTERFACE -Wall -Wextra -Wpedantic
    $<$<BOOL:${DEPOTDUMP_WERROR}>:-Werror>)
endif()
