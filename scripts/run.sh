#!/usr/bin/env bash
# Builds the launcher and the demo server sidecar and runs them. With no
# display it runs under Xvfb and writes screenshots of the start page and of
# the window after the hand-over to the server.
# Usage: scripts/run.sh            (installs the Debian packages it needs)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake --preset release
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target wrenfold wf-demo-server
launcher=build/release/src/wrenfold

if [ -n "${DISPLAY:-}" ]; then
  exec "$launcher"
fi

exec bash scripts/run-headless.sh "$launcher" build/screenshots
