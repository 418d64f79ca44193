#!/usr/bin/env bash
# Runs a built launcher, with the server sidecar beside it, on a virtual
# display of its own and writes OUT-DIR/start-page.png and
# OUT-DIR/after-hand-over.png. Then it ends the launcher and the server that
# this launcher started, and no other process.
# Usage: scripts/run-headless.sh LAUNCHER OUT-DIR
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 LAUNCHER OUT-DIR" >&2
  exit 2
fi
launcher=$1
out=$2
mkdir -p "$out"

pids=()
stop_launcher=
cleanup() {
  if [ -n "$stop_launcher" ]; then $stop_launcher; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "${display_dir:-}"
}
trap cleanup EXIT

# A display of the tests' own kind (scripts/virtual-display: one that never
# resets and, as root, keeps its socket and keymap files to itself). It writes
# its number once it accepts clients, or exits without one, which ends the read.
display_dir=$(mktemp -d)
mkfifo "$display_dir/number"
"$(dirname "$0")/virtual-display" serve 3 1600x1000x24 3>"$display_dir/number" >/dev/null 2>&1 &
pids+=($!)
number=
read -r number <"$display_dir/number" || true
[ -n "$number" ] || { echo "$0: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
# No session bus: WebKit would wait for a desktop portal that never comes.
unset DBUS_SESSION_BUS_ADDRESS

pixel() { convert "$1" -format '%[pixel:p{20,20}]' info: 2>/dev/null; }
# Whether anything in the picture is light: the start page's text (the window
# shows the page's dark ground before the page itself has painted).
light() { [ "$(convert "$1" -threshold 60% -format '%[fx:maxima]' info: 2>/dev/null)" = 1 ]; }
shot() {
  # Waits (at most about 30 s) until the window's corner shows the wanted
  # colour (and, given a third argument, light text), then keeps that
  # screenshot.
  local file=$1 want=$2 text=${3:-}
  for _ in $(seq 60); do
    import -window root "$file" 2>/dev/null || true
    case "$(pixel "$file")" in $want) { [ -z "$text" ] || light "$file"; } && return 0 ;; esac
    sleep 0.5
  done
  echo "note: $file may not show the expected page yet" >&2
}

# The server outlives the launcher by design and starts a session of its own,
# so neither the launcher's process group nor its name says which server is
# ours. Where a PID namespace can be made (as root), the launcher is its first
# process: when the launcher ends, the kernel ends everything in the
# namespace, the server with it. unshare ignores SIGTERM while it waits, and
# the first process of a namespace takes from outside only the signals it
# handles, so SIGKILL to unshare is what ends it (unshare passes it on).
# Elsewhere the server is read from the launcher's children while the
# launcher still runs.
in_namespace=0
if unshare --pid --fork --kill-child true 2>/dev/null; then
  in_namespace=1
  unshare --pid --fork --kill-child "$launcher" &
  launcher_pid=$!
  stop_launcher="kill -KILL $launcher_pid"
else
  "$launcher" &
  launcher_pid=$!
  stop_launcher="kill $launcher_pid"
fi
pids+=("$launcher_pid")

shot "$out/start-page.png" 'srgb(15,17,23)' text
echo "start page:          $out/start-page.png"
shot "$out/after-hand-over.png" 'srgb(250,242,230)'
echo "after the hand-over: $out/after-hand-over.png"

server_pid=
if [ "$in_namespace" = 0 ]; then
  server=$(readlink -f "$(dirname "$launcher")/server")
  for child in $(cat /proc/"$launcher_pid"/task/*/children 2>/dev/null); do
    if [ "$(readlink -f /proc/"$child"/exe 2>/dev/null)" = "$server" ]; then
      server_pid=$child
    fi
  done
fi
$stop_launcher 2>/dev/null || true
wait "$launcher_pid" 2>/dev/null || true
stop_launcher=
if [ -n "$server_pid" ]; then
  kill "$server_pid" 2>/dev/null || true
fi
