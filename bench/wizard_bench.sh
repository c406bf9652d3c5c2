#!/bin/bash
# Times the wizard through the real driver under Xvfb (bench/wizard_bench.cpp): how soon the first
# page shows for a 1 MB and a 200 MB payload, how late a 10 ms timer on the main loop runs while
# the bench tree (make_payload.py tree, "deep": about 3,000 files) installs through the wizard from
# a zip and a tar.gz payload, and that install (Install to the done page) beside the local-install
# job alone on the same tree.
#
#   bench/wizard_bench.sh [build folder] [repetitions]
set -euo pipefail

SOURCE="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$SOURCE/build}"
REPS="${2:-5}"

cmake -S "$SOURCE" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target wizard_bench driver_agent launcher -j4 >/dev/null

WORK="$(mktemp -d /tmp/wizard-bench.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
/usr/bin/python3 "$SOURCE/bench/make_payload.py" tree "$WORK" deep >/dev/null
"$SOURCE/tests/rig/run_under_xvfb.sh" "$BUILD/bench/wizard_bench" "$WORK" "$REPS"
