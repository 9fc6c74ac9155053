#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine: the emulator the Windows build's tests
# run through. WINEPREFIX (default: a folder of this user's under the
# temporary folder, made on first use) and WINEDEBUG (default: -all) may be
# given; WINE names the wine binary (default: Debian's wine64).
: "${WINEDEBUG:=-all}"
: "${WINEPREFIX:=${TMPDIR:-/tmp}/depotdump-wine-$(id -u)}"
export WINEDEBUG WINEPREFIX
if [ -z "${WINE:-}" ]; then
  if [ -x /usr/lib/wine/wine64 ]; then WINE=/usr/lib/wine/wine64; else WINE=wine; fi
fi
exec "$WINE" "$@"
