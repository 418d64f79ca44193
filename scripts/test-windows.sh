#!/usr/bin/env bash
# Builds the Windows launcher and its tests (scripts/build-windows.sh) and runs
# the tests under Wine with the `windows` test preset.
# Usage: scripts/test-windows.sh [ctest arguments, e.g. -R windows.]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build-windows.sh

# The same prefix as the toolchain's test emulator: inside the build folder.
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

# wineserver and Wine's services must be up before ctest: started by the
# first test instead, they inherit ctest's output pipes, which then never
# close, and ctest waits for ever. wineserver needs the prefix folder to
# exist (a fresh build has none yet).
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
trap '"$wineserver" -k </dev/null >/dev/null 2>&1 || true' EXIT
"$wine" wineboot -i </dev/null >/dev/null 2>&1
# Windows 10 (Wine says 7 by default); the null display driver, since there
# is no display here and windows are still created and sized; 96 DPI, in
# case an interrupted DPI test left another value behind.
"$wine" winecfg /v win10 </dev/null >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f \
  </dev/null >/dev/null 2>&1

ctest --preset windows "$@"
