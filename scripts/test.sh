#!/usr/bin/env bash
# Builds everything and runs every test: unit and end-to-end tests (debug
# build), the fuzz targets for a bounded time (clang build).
# Usage: scripts/test.sh            (installs the Debian packages it needs)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

echo "== debug build: unit and end-to-end tests"
cmake --preset debug
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs"

echo "== fuzz targets (bounded time each)"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz
