#!/usr/bin/env bash
# Builds the Windows launcher and its tests (scripts/build-windows.sh) and runs
# the tests under Wine with the `windows` test preset.
# Usage: scripts/test-windows.sh [ctest arguments, e.g. -R windows.]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build-windows.sh

# The same prefix as the toolchain's test emulator: inside the build folder.
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
wine="$PWD/scripts/wine"
wineserver=/usr/lib/wine/wineserver

# Windows 10 (Wine says 7 by default); the null display driver, since there
# is no display here and windows are still created and sized; 96 DPI, in
# case an interrupted DPI test left another value behind. wineserver needs
# the prefix folder to exist (a fresh build has none yet).
mkdir -p "$WINEPREFIX"
"$wine" winecfg /v win10 </dev/null >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f \
  </dev/null >/dev/null 2>&1
# That session's desktop (explorer.exe) was started before the null driver
# was chosen, and creating a window on it fails ("Invalid window handle"):
# end the session, and with it everything of this prefix still running.
"$wineserver" -k </dev/null >/dev/null 2>&1 || true
"$wineserver" -w </dev/null >/dev/null 2>&1

# wineserver and Wine's services must be up before ctest: started by the
# first test instead, they inherit ctest's output pipes, which then never
# close, and ctest waits for ever. The first Wine program of a session boots
# it: the loader runs `wineboot --init` (the service manager and the
# auto-start services) and waits for it. Never `wineboot -i` on top: it
# starts a second services.exe on the same wineserver, and with two service
# managers explorer.exe fails to start RpcSs, after 10 s, whenever it starts
# the desktop again (once no window is left open): the windowed test that
# asked for the desktop stalls 10-20 s.
"$wineserver" -p </dev/null >/dev/null 2>&1
trap '"$wineserver" -k </dev/null >/dev/null 2>&1 || true' EXIT
"$wine" cmd /c exit </dev/null >/dev/null 2>&1

ctest --preset windows "$@"
