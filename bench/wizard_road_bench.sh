#!/bin/bash
# A whole remote install through the wizard on the bench tree against the FTP rig answering every
# command after a delay, split by phase, beside `lftp mirror -R --parallel=5` and the engine's own
# upload of the same tree (bench/wizard_road_bench.cpp). Needs Debian's lftp (bench only).
#
#   bench/wizard_road_bench.sh [build folder] [delay ms] [rounds]
set -euo pipefail
SOURCE="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$SOURCE/build-bench}"
DELAY="${2:-30}"
ROUNDS="${3:-1}"
command -v lftp >/dev/null || { echo "missing lftp (apt-get install lftp)" >&2; exit 2; }
cmake -S "$SOURCE" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target wizard_road_bench driver_agent launcher packer -j4 >/dev/null
exec "$SOURCE/tests/rig/run_under_xvfb.sh" "$BUILD/bench/wizard_road_bench" "$DELAY" "$ROUNDS"
