#!/usr/bin/env bash
# Runs a window test under its own Xvfb display with a window manager (openbox), as on a desktop:
# windows get their title bar and close box, and the pictures the tests take show them.
set -euo pipefail
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$(dirname "$0")/with_window_manager.sh" "$@"
