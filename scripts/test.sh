#!/usr/bin/env bash
# Sets up, builds and runs every test (unit, integration against real local servers, windows under Xvfb).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}
"$here/scripts/build.sh"
cd "$build_dir"
ctest --output-on-failure -j"$(nproc)" --timeout 300
