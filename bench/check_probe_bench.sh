#!/bin/bash
# Times the FTP check (job 2) and the URL test with the server probe (job 6) on the test rig with
# every FTP reply and every HTTP request delayed (30 ms by default), against curl doing the same
# essential work; prints the commands and requests each job sent (bench/check_probe_bench.cpp).
# Everything listens on 127.0.0.1. Needs the test set-up (scripts/setup.sh) and curl.
#
#   bench/check_probe_bench.sh [build folder] [delay ms] [repetitions]
#   CHECK_PROBE_BENCH_LOG=1 bench/check_probe_bench.sh ...   # also the command and request logs
set -euo pipefail

SOURCE="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$SOURCE/build-bench}"
DELAY="${2:-30}"
REPS="${3:-5}"

command -v curl >/dev/null || { echo "missing curl (apt-get install curl)" >&2; exit 2; }
cmake -S "$SOURCE" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target check_probe_bench -j4 >/dev/null
"$BUILD/bench/check_probe_bench" "$DELAY" "$REPS"
