#!/usr/bin/env bash
# Sets up, builds the driver, packs a sample installation executable and runs the driver on it,
# the way the launching stub would (under Xvfb when there is no display).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}
"$here/scripts/build.sh"
# The driver writes its log into the parent of its own folder, so it gets a folder of its own.
sample_dir=$build_dir/sample
mkdir -p "$sample_dir/driver"
"$build_dir/tools/packer" sample "$sample_dir/sample-setup.bin"
cp "$build_dir/ui/driver" "$sample_dir/driver/driver"
run=( "$build_dir/tools/launcher" "$sample_dir/driver/driver" "$sample_dir/sample-setup.bin" 1 0 )
status=0
if [ -z "${DISPLAY:-}" ]; then
  GDK_BACKEND=x11 NO_AT_BRIDGE=1 xvfb-run -a "${run[@]}" || status=$?
else
  "${run[@]}" || status=$?
fi
log=$(ls -t "$sample_dir"/KorvaneInstallerLog_*.txt 2>/dev/null | head -n 1 || true)
if [ -n "$log" ]; then
  echo "== Installer log: $log"
  cat "$log"
fi
exit $status
