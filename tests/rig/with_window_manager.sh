#!/usr/bin/env bash
# Starts openbox on $DISPLAY, waits (at most 5 s) until it manages the screen, runs the command,
# and stops openbox when the command ends. Without openbox, or with RIG_WINDOW_MANAGER=none, the
# command runs on the bare display.
set -uo pipefail
manager=""
if [ "${RIG_WINDOW_MANAGER:-openbox}" != none ] && command -v openbox >/dev/null 2>&1; then
  openbox --sm-disable >/dev/null 2>&1 &
  manager=$!
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.1
  done
fi
"$@"
status=$?
if [ -n "$manager" ]; then kill "$manager" 2>/dev/null; wait "$manager" 2>/dev/null; fi
exit $status
