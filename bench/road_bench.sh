#!/bin/bash
# Times the whole remote road (bench/road_bench.cpp) job by job on the test rig with every FTP reply
# and HTTP request delayed (30 ms by default), beside `lftp mirror -R --parallel=5` of the same tree
# to the same server. Needs the test set-up (scripts/setup.sh) and lftp; installs nothing.
#
#   bench/road_bench.sh [build folder] [delay ms] [repetitions] [files]
set -euo pipefail

SOURCE="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$SOURCE/build-bench}"
DELAY="${2:-30}"
REPS="${3:-3}"
FILES="${4:-400}"

command -v lftp >/dev/null || { echo "missing lftp (apt-get install lftp)" >&2; exit 2; }
cmake -S "$SOURCE" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target road_bench -j4 >/dev/null
"$BUILD/bench/road_bench" "$DELAY" "$REPS" "$FILES"
