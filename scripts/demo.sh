#!/usr/bin/env bash
# The demo: builds the driver, packs the sample application, starts the test rig's real servers on
# free loopback ports (FTP on pyftpdlib, a web server running PHP on the FTP root, the loader
# download service) and runs the driver among them, so that you can click through a remote
# install on your own display; the terminal shows the FTP port, user and password to type. The
# servers stop when the driver ends.
#
# Without a display (or with --walk) it runs under Xvfb and walks the remote install itself, then
# edits config.php in the configuration tool, saving a picture of every page into
# build/screenshots/demo-*.png.
#
#   scripts/demo.sh [--loader] [--walk]     --loader: the install also fetches and tests the loader
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}
"$here/scripts/build.sh"
args=("$@")
walk=no
for a in "$@"; do [ "$a" = "--walk" ] && walk=yes; done
if [ -z "${DISPLAY:-}" ] && [ "$walk" = no ]; then
  echo "demo: no display, so the demo walks the install itself under Xvfb"
  args+=("--walk")
  walk=yes
fi
if [ "$walk" = yes ]; then
  exec "$here/tests/rig/run_under_xvfb.sh" "$build_dir/tests/demo_rig" "${args[@]}"
fi
exec "$build_dir/tests/demo_rig" "${args[@]}"
