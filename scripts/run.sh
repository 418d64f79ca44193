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

out=build/screenshots
mkdir -p "$out"
Xvfb :77 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=:77
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# No session bus: WebKit would wait for a desktop portal that never comes.
unset DBUS_SESSION_BUS_ADDRESS

pixel() { convert "$1" -format '%[pixel:p{20,20}]' info: 2>/dev/null; }
shot() {
  # Waits (at most about 30 s) until the window's corner shows the wanted
  # colour, then keeps that screenshot.
  local file=$1 want=$2
  for _ in $(seq 60); do
    import -window root "$file" 2>/dev/null || true
    case "$(pixel "$file")" in $want) return 0 ;; esac
    sleep 0.5
  done
  echo "note: $file may not show the expected page yet" >&2
}

"$launcher" &
launcher_pid=$!
shot "$out/start-page.png" 'srgb(15,17,23)'
echo "start page:          $out/start-page.png"
shot "$out/after-hand-over.png" 'srgb(250,242,230)'
echo "after the hand-over: $out/after-hand-over.png"
kill "$launcher_pid" 2>/dev/null || true
wait "$launcher_pid" 2>/dev/null || true
# The server sidecar outlives the launcher by design; the demo ends it here.
pkill -f "^$PWD/build/release/src/server$" 2>/dev/null || true
