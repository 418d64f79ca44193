#!/usr/bin/env bash
# Builds the Windows launcher (build/windows/src/wrenfold.exe) and its tests
# with MinGW-w64.
#
# The build-time tools run on this machine, so they come first from a native
# configuration of the same tree (build/host-tools, tests off), which the
# `windows` preset finds through WF_HOST_TOOLS_DIR. Then the `windows` preset
# itself: configure and build.
# Usage: scripts/build-windows.sh [extra targets for the windows build]
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=2

echo "== host tools (native)"
cmake -S . -B build/host-tools -G Ninja -DCMAKE_BUILD_TYPE=Release -DWF_BUILD_TESTS=OFF
# Every tool that the cross build imports from WF_HOST_TOOLS_DIR (the asset
# packer, the window-icon generator, the Brotli dictionary writer, ...).
mapfile -t tools < <(grep -rhoP 'WF_HOST_TOOLS_DIR\}/[^/ ]+/\K[A-Za-z0-9_-]+' tools/ | sort -u)
cmake --build build/host-tools -j "$jobs" --target "${tools[@]}"

echo "== windows (cross)"
cmake --preset windows
if [ $# -gt 0 ]; then
  cmake --build --preset windows -j "$jobs" --target "$@"
else
  cmake --build --preset windows -j "$jobs"
fi
