#!/usr/bin/env bash
# Runs a window test under its own Xvfb display.
set -euo pipefail
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
