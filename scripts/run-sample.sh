#!/usr/bin/env bash
# Sets up, builds the driver, packs a sample installation executable and runs the driver on it,
# the way the launching stub would (under Xvfb when there is no display).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}
"$here/scripts/build.sh"
sample_dir=$build_dir/sample
mkdir -p "$sample_dir"
"$build_dir/tools/packer" sample "$sample_dir/sample-setup.bin"
cp "$build_dir/ui/driver" "$sample_dir/driver"
run=( "$build_dir/tools/launcher" "$sample_dir/driver" "$sample_dir/sample-setup.bin" 1 0 )
if [ -z "${DISPLAY:-}" ]; then
  GDK_BACKEND=x11 NO_AT_BRIDGE=1 xvfb-run -a "${run[@]}"
else
  "${run[@]}"
fi
