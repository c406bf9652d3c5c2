#!/bin/bash
# Times the package upload and the local install against the common tools, in one run:
#   - upload with 5 connections (bench/upload_bench.cpp) against `lftp mirror -R --parallel=5`,
#     alternating, on vsftpd (anonymous writes into a private folder) and on the pyftpdlib rig;
#   - local install against `unzip -q` and `tar xzf`;
#   - peak memory (/usr/bin/time -v) of the local install for the 16 MB tree and a 1 GB payload.
# Everything listens on 127.0.0.1 and lives below one temporary folder. Needs root (vsftpd) and
# the Debian packages lftp, vsftpd, time, unzip (bench only, not part of the set-up).
#
#   bench/upload_bench.sh [build folder] [repetitions] [big payload MB]
set -euo pipefail

SOURCE="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$SOURCE/build-bench}"
REPS="${2:-3}"
BIG_MB="${3:-1024}"
PYTHON=/usr/bin/python3

for tool in lftp /usr/sbin/vsftpd /usr/bin/time unzip tar; do
    command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install lftp vsftpd time unzip)" >&2; exit 2; }
done

cmake -S "$SOURCE" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target upload_bench -j4 >/dev/null
DRIVER="$BUILD/bench/upload_bench"

WORK="$(mktemp -d /tmp/upload-bench.XXXXXX)"
chmod 755 "$WORK"
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
    "$PYTHON" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_port() {
    for _ in $(seq 100); do
        if "$PYTHON" -c "import socket,sys; socket.create_connection(('127.0.0.1', $1), 0.2)" 2>/dev/null; then
            return 0
        fi
        sleep 0.1
    done
    echo "nothing listens on port $1" >&2
    return 1
}

# Seconds taken by a command (its output goes to the bench log).
timed() {
    local start end
    start=$(date +%s.%N)
    "$@" >>"$WORK/bench.log" 2>&1 || { echo "failed: $*" >&2; tail -5 "$WORK/bench.log" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# The same, or "na" when the command fails (lftp's active mode against vsftpd can fail to bind).
try_timed() {
    local start end
    start=$(date +%s.%N)
    if "$@" >>"$WORK/bench.log" 2>&1; then
        end=$(date +%s.%N)
        echo "$end - $start" | bc -l
    else
        echo na
    fi
}

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }

echo "== payload"
"$PYTHON" "$SOURCE/bench/make_payload.py" tree "$WORK"
FILES=$(find "$WORK/app" -type f | wc -l)
FOLDERS=$(find "$WORK/app" -type d | wc -l)
BYTES=$(find "$WORK/app" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "tree: $FILES files, $FOLDERS folders, $BYTES bytes"

# --- servers ---------------------------------------------------------------------------------------
VS_PORT=$(free_port)
mkdir -p "$WORK/vsftpd/root/upload" "$WORK/vsftpd/empty"
chown ftp:ftp "$WORK/vsftpd/root/upload"
chmod 555 "$WORK/vsftpd/root"
PASV_MIN=$((VS_PORT + 1))
cat >"$WORK/vsftpd/vsftpd.conf" <<EOF
listen=YES
listen_address=127.0.0.1
listen_port=$VS_PORT
background=NO
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
anon_root=$WORK/vsftpd/root
secure_chroot_dir=$WORK/vsftpd/empty
pasv_enable=YES
pasv_address=127.0.0.1
pasv_min_port=$PASV_MIN
pasv_max_port=$((PASV_MIN + 200))
max_clients=64
max_per_ip=64
seccomp_sandbox=NO
xferlog_enable=NO
dirmessage_enable=NO
use_localtime=NO
EOF
/usr/sbin/vsftpd "$WORK/vsftpd/vsftpd.conf" >"$WORK/vsftpd/out" 2>&1 &
PIDS+=($!)
wait_port "$VS_PORT"

PY_PORT=$(free_port)
mkdir -p "$WORK/pyftpd/root"
"$PYTHON" "$SOURCE/tests/rig/ftp_server.py" --port "$PY_PORT" --root "$WORK/pyftpd/root" --user bench \
    --password bench-secret --log "$WORK/pyftpd/commands.log" >"$WORK/pyftpd/out" 2>&1 &
PIDS+=($!)
wait_port "$PY_PORT"

# --- upload ------------------------------------------------------------------------------------------
# server name, FTP mode (passive|active), port, user, password, FTP folder, local folder of it
upload_round() {
    local name=$1 mode=$2 port=$3 user=$4 password=$5 folder=$6 served=$7
    local ours=() theirs=()
    local active=0 lftp_passive=on
    if [ "$mode" = active ]; then active=1; lftp_passive=off; fi
    for kind in zip tgz; do
        for rep in $(seq "$REPS"); do
            rm -rf "$served/app"
            ours+=($(timed env UPLOAD_BENCH_ACTIVE=$active "$DRIVER" upload "$WORK/app.$kind" "$kind" 127.0.0.1 "$port" "$user" "$password" "$folder" app 5))
            diff -r "$WORK/app" "$served/app" >/dev/null || { echo "$name: uploaded tree differs" >&2; exit 1; }
            rm -rf "$served/app"
            local into="app"
            [ -n "$folder" ] && into="$folder/app"
            theirs+=($(try_timed lftp -u "$user,$password" -p "$port" \
                -e "set cmd:fail-exit yes; set net:max-retries 1; set ftp:passive-mode $lftp_passive; mirror -R --parallel=5 $WORK/app $into; quit" 127.0.0.1))
            if [ "${theirs[-1]}" != na ]; then
                diff -r "$WORK/app" "$served/app" >/dev/null || { echo "$name: lftp tree differs" >&2; exit 1; }
            fi
        done
    done
    local a b
    a=$(median "${ours[@]}")
    local good=()
    for t in "${theirs[@]}"; do [ "$t" != na ] && good+=("$t"); done
    if [ ${#good[@]} -eq 0 ]; then
        echo "upload $name ($mode): driver ${a}s (median of ${ours[*]}), lftp failed every run"
        return
    fi
    b=$(median "${good[@]}")
    echo "upload $name ($mode): driver ${a}s (median of ${ours[*]}), lftp ${b}s (median of ${theirs[*]}), ratio $(ratio "$a" "$b")"
}

echo "== upload, 5 connections"
# Active mode first, on vsftpd only: the server binds a local port per data connection, which
# fails once earlier rounds have left the ephemeral ports in TIME_WAIT (pyftpdlib's active mode
# runs into the same wall within one round). Then the ports drain before the passive rounds.
upload_round vsftpd active "$VS_PORT" anonymous anonymous upload "$WORK/vsftpd/root/upload"
sleep 61
upload_round vsftpd passive "$VS_PORT" anonymous anonymous upload "$WORK/vsftpd/root/upload"
upload_round pyftpdlib passive "$PY_PORT" bench bench-secret "" "$WORK/pyftpd/root"

# --- local install -----------------------------------------------------------------------------------
echo "== local install"
for kind in zip tgz; do
    ours=() theirs=()
    for rep in $(seq "$REPS"); do
        rm -rf "$WORK/local" && mkdir "$WORK/local"
        ours+=($(timed "$DRIVER" local "$WORK/app.$kind" "$kind" "$WORK/local" app))
        diff -r "$WORK/app" "$WORK/local/app" >/dev/null || { echo "local $kind: tree differs" >&2; exit 1; }
        rm -rf "$WORK/local" && mkdir "$WORK/local"
        if [ "$kind" = zip ]; then
            theirs+=($(timed unzip -q "$WORK/app.zip" -d "$WORK/local"))
        else
            theirs+=($(timed tar xzf "$WORK/app.tgz" -C "$WORK/local"))
        fi
    done
    a=$(median "${ours[@]}")
    b=$(median "${theirs[@]}")
    tool=$([ "$kind" = zip ] && echo "unzip -q" || echo "tar xzf")
    echo "local $kind: driver ${a}s (${ours[*]}), $tool ${b}s (${theirs[*]}), ratio $(ratio "$a" "$b")"
done

# --- peak memory -------------------------------------------------------------------------------------
echo "== peak memory of the local install"
peak() {
    rm -rf "$WORK/local" && mkdir "$WORK/local"
    /usr/bin/time -v "$DRIVER" local "$1" "$2" "$WORK/local" app 2>"$WORK/time.txt" >/dev/null
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$WORK/time.txt"
}
small_tgz=$(peak "$WORK/app.tgz" tgz)
small_zip=$(peak "$WORK/app.zip" zip)
rm -rf "$WORK/app" "$WORK/local"
"$PYTHON" "$SOURCE/bench/make_payload.py" big "$WORK" "$BIG_MB"
big_tgz=$(peak "$WORK/big.tgz" tgz)
big_zip=$(peak "$WORK/big.zip" zip)
echo "peak RSS tar.gz: 16 MB payload ${small_tgz} KB, ${BIG_MB} MB payload ${big_tgz} KB"
echo "peak RSS zip:    16 MB payload ${small_zip} KB, ${BIG_MB} MB payload ${big_zip} KB"
