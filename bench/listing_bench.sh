#!/bin/bash
# The FTP listing parser's lines per second, in one run:
#   - bench/listing_bench.cpp on a 100,000-line listing mixing every format, and on a 100,000-line
#     UNIX listing;
#   - the same UNIX listing through basic-ftp's parseList (Node.js; the FTP library a script
#     writer would pick, which reads UNIX, MS-DOS and MLSD listings), for the ratio.
# basic-ftp is installed with npm into a temporary folder (nothing global); without node and npm
# only the first part runs. Needs Debian's libbenchmark-dev.
#
#   bench/listing_bench.sh [build folder]
set -euo pipefail

SOURCE="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$SOURCE/build-bench}"

cmake -S "$SOURCE" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target listing_bench -j4 >/dev/null

WORK="$(mktemp -d /tmp/listing-bench.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

"$BUILD/bench/listing_bench" --unix-listing-out="$WORK/unix.txt" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$WORK/ours.json"
ours_mixed=$(/usr/bin/python3 -c 'import json,sys
d=json.load(open(sys.argv[1]))
print("%.0f" % [b for b in d["benchmarks"] if b["name"]=="ParseThroughText_median"][0]["items_per_second"])' "$WORK/ours.json")
ours_unix=$(/usr/bin/python3 -c 'import json,sys
d=json.load(open(sys.argv[1]))
print("%.0f" % [b for b in d["benchmarks"] if b["name"]=="ParseUnixThroughText_median"][0]["items_per_second"])' "$WORK/ours.json")
echo "listing parser, mixed listing: $ours_mixed lines/s"
echo "listing parser, UNIX listing:  $ours_unix lines/s"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "node/npm missing: no basic-ftp comparison"
    exit 0
fi
(cd "$WORK" && npm install --silent --no-audit --no-fund basic-ftp@5 >/dev/null)
cat >"$WORK/time.js" <<'EOF'
// Best of five: lines per second of basic-ftp's parseList on the listing file.
const fs = require("fs");
const { parseList } = require("basic-ftp/dist/parseList");
const text = fs.readFileSync(process.argv[2], "latin1");
const lines = text.split("\n").filter((l) => l.trim() !== "").length;
let best = Infinity;
let entries = 0;
for (let round = 0; round < 5; ++round) {
    const start = process.hrtime.bigint();
    entries = parseList(text).length;
    best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e9);
}
console.log(Math.round(lines / best) + " " + entries);
EOF
read -r theirs entries < <(cd "$WORK" && node time.js "$WORK/unix.txt")
echo "basic-ftp parseList, UNIX listing: $theirs lines/s ($entries entries, files included)"
echo "ratio (listing parser / basic-ftp): $(echo "scale=2; $ours_unix / $theirs" | bc -l)"
