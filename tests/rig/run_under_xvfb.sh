#!/usr/bin/env bash
# Runs a window test under its own Xvfb display with a window manager (openbox), as on a desktop:
# windows get their title bar and close box, and the pictures the tests take show them. The
# server picks its display itself (-displayfd) and holds it from the start, so tests started side
# by side, by one run or by several, never pick the same one.
set -uo pipefail
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb-run.XXXXXX")
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/server.log" &
server=$!
finish() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap finish EXIT
trap 'exit 143' INT TERM
for _ in $(seq 200); do
  [ -s "$dir/display" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "Xvfb did not start: $(cat "$dir/server.log")" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$dir/display")"
"$here/with_window_manager.sh" "$@"
