#!/bin/bash
# Times the package upload and the local install against the tools a user would pick instead, in
# one run, on two tree shapes ("flat": 2,000 files, 16 MB, 120 folders; "deep": about 3,000 files,
# 25 MB, 180 folders up to ten deep, names with blanks and dots, a few files of 1 to 3 MB):
#   - upload with 5 connections (bench/upload_bench.cpp) against `lftp mirror -R --parallel=5` on
#     vsftpd (passive), and on the pyftpdlib rig answering every command after 30 ms (a third of
#     each tree, so that lftp's round trips fit in minutes);
#   - local install against `unzip -q` and `tar xzf`;
#   - peak memory (/usr/bin/time -v) of the local install and the upload for a 16 MB and a large
#     payload, and for a payload of 100,000 small files (upload with the permission pass, on the
#     rig), with the CPU of the delete and permission passes over those files.
# The tools alternate run by run and every figure is the median of the rounds with its spread.
# The machine's loopback slows as data ports pile up in TIME_WAIT, for both tools alike: vsftpd
# gets a passive range of thousands of ports below the ephemeral range, and the servers' folders
# live on tmpfs. Everything listens on 127.0.0.1. Needs root (vsftpd) and the Debian packages
# lftp, vsftpd, time, unzip, bc (bench only, not part of the set-up; the bench installs nothing).
#
#   bench/upload_bench.sh [build folder] [rounds] [large payload MB] [small files]
set -euo pipefail

SOURCE="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$SOURCE/build-bench}"
REPS="${2:-5}"
BIG_MB="${3:-1024}"
MANY="${4:-100000}"
PYTHON=/usr/bin/python3

for tool in lftp /usr/sbin/vsftpd /usr/bin/time unzip tar bc; do
    command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install lftp vsftpd time unzip bc)" >&2; exit 2; }
done

cmake -S "$SOURCE" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target upload_bench -j4 >/dev/null
DRIVER="$BUILD/bench/upload_bench"

TMPFS=/dev/shm
[ -d "$TMPFS" ] && [ -w "$TMPFS" ] || TMPFS=/tmp
WORK="$(mktemp -d "$TMPFS/upload-bench.XXXXXX")"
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

median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
# "<what>: driver <median>s (<spread>), <tool> <median>s (<spread>), ratio <r>"
report() {
    local what=$1 tool=$2
    shift 2
    local ours=() theirs=() half=$(($# / 2))
    ours=("${@:1:$half}")
    theirs=("${@:$((half + 1))}")
    local a b
    a=$(median "${ours[@]}")
    b=$(median "${theirs[@]}")
    printf '%s: driver %.2fs (%s), %s %.2fs (%s), ratio %s\n' "$what" "$a" "$(spread "${ours[@]}")" "$tool" "$b" \
        "$(spread "${theirs[@]}")" "$(ratio "$a" "$b")"
}

peak_kb() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }

echo "== payloads"
for shape in flat deep; do
    mkdir -p "$WORK/$shape" "$WORK/$shape-part"
    "$PYTHON" "$SOURCE/bench/make_payload.py" tree "$WORK/$shape" "$shape"
    "$PYTHON" "$SOURCE/bench/make_payload.py" tree "$WORK/$shape-part" "$shape" 0.3
    for tree in "$shape" "$shape-part"; do
        echo "$tree: $(find "$WORK/$tree/app" -type f | wc -l) files, $(find "$WORK/$tree/app" -type d | wc -l) folders," \
            "$(find "$WORK/$tree/app" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }') bytes"
    done
done

# --- servers ---------------------------------------------------------------------------------------
read -r EPHEMERAL_LOW _ </proc/sys/net/ipv4/ip_local_port_range
PASV_MAX=$((EPHEMERAL_LOW - 1))
PASV_MIN=$((PASV_MAX - 9999))
[ "$PASV_MIN" -gt 1024 ] || PASV_MIN=1025
VS_PORT=$(free_port)
mkdir -p "$WORK/vsftpd/root/upload" "$WORK/vsftpd/empty"
chown ftp:ftp "$WORK/vsftpd/root/upload"
chmod 555 "$WORK/vsftpd/root"
cat >"$WORK/vsftpd/vsftpd.conf" <<CONF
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
pasv_max_port=$PASV_MAX
max_clients=64
max_per_ip=64
seccomp_sandbox=NO
xferlog_enable=NO
dirmessage_enable=NO
use_localtime=NO
CONF
/usr/sbin/vsftpd "$WORK/vsftpd/vsftpd.conf" >"$WORK/vsftpd/out" 2>&1 &
PIDS+=($!)
wait_port "$VS_PORT"

# server name, port, user, password, FTP folder, local folder of that FTP folder, extra rig flags
start_rig() {
    local name=$1 port=$2
    shift 2
    mkdir -p "$WORK/$name/root"
    "$PYTHON" "$SOURCE/tests/rig/ftp_server.py" --port "$port" --root "$WORK/$name/root" --user bench \
        --password bench-secret --log /dev/null "$@" >"$WORK/$name/out" 2>&1 &
    PIDS+=($!)
    wait_port "$port"
}
SLOW_PORT=$(free_port)
start_rig slow "$SLOW_PORT" --delay-ms 30
RIG_PORT=$(free_port)
start_rig rig "$RIG_PORT"

# --- upload ------------------------------------------------------------------------------------------
# label, tree folder, port, user, password, FTP folder, local folder of it
upload_rounds() {
    local label=$1 tree=$2 port=$3 user=$4 password=$5 folder=$6 served=$7
    local ours=() theirs=() into="app"
    [ -n "$folder" ] && into="$folder/app"
    for rep in $(seq "$REPS"); do
        rm -rf "$served/app"
        ours+=($(timed "$DRIVER" upload "$tree/app.tgz" tgz 127.0.0.1 "$port" "$user" "$password" "$folder" app 5))
        diff -r "$tree/app" "$served/app" >/dev/null || { echo "$label: uploaded tree differs" >&2; exit 1; }
        rm -rf "$served/app"
        # lftp may try a failed command again, as the driver's workers do: with a single try it
        # gave up now and then on the delayed rig ("max-retries exceeded").
        theirs+=($(timed lftp -u "$user,$password" -p "$port" \
            -e "set cmd:fail-exit yes; set net:max-retries 3; set ftp:passive-mode on; mirror -R --parallel=5 $tree/app $into; quit" 127.0.0.1))
        diff -r "$tree/app" "$served/app" >/dev/null || { echo "$label: lftp tree differs" >&2; exit 1; }
    done
    rm -rf "$served/app"
    report "$label" "lftp" "${ours[@]}" "${theirs[@]}"
}

echo "== upload, 5 connections, passive, against lftp mirror -R --parallel=5 (median of $REPS, spread)"
for shape in flat deep; do
    upload_rounds "vsftpd $shape" "$WORK/$shape" "$VS_PORT" anonymous anonymous upload "$WORK/vsftpd/root/upload"
done
for shape in flat deep; do
    upload_rounds "rig 30 ms a command, $shape (a third)" "$WORK/$shape-part" "$SLOW_PORT" bench bench-secret "" \
        "$WORK/slow/root"
done

# --- local install -----------------------------------------------------------------------------------
echo "== local install (median of $REPS, spread)"
for shape in flat deep; do
    for kind in zip tgz; do
        ours=() theirs=()
        for rep in $(seq "$REPS"); do
            rm -rf "$WORK/local" && mkdir "$WORK/local"
            ours+=($(timed "$DRIVER" local "$WORK/$shape/app.$kind" "$kind" "$WORK/local" app))
            diff -r "$WORK/$shape/app" "$WORK/local/app" >/dev/null || { echo "local $kind: tree differs" >&2; exit 1; }
            rm -rf "$WORK/local" && mkdir "$WORK/local"
            if [ "$kind" = zip ]; then
                theirs+=($(timed unzip -q "$WORK/$shape/app.zip" -d "$WORK/local"))
            else
                theirs+=($(timed tar xzf "$WORK/$shape/app.tgz" -C "$WORK/local"))
            fi
        done
        report "local $kind $shape" "$([ "$kind" = zip ] && echo "unzip -q" || echo "tar xzf")" "${ours[@]}" "${theirs[@]}"
    done
done

# --- peak memory -------------------------------------------------------------------------------------
echo "== peak memory"
local_peak() {
    rm -rf "$WORK/local" && mkdir "$WORK/local"
    /usr/bin/time -v "$DRIVER" local "$1" "$2" "$WORK/local" "$3" 2>"$WORK/time.txt" >/dev/null
    rm -rf "$WORK/local"
    peak_kb "$WORK/time.txt"
}
upload_peak() {
    rm -rf "$WORK/vsftpd/root/upload/$3"
    /usr/bin/time -v "$DRIVER" upload "$1" "$2" 127.0.0.1 "$VS_PORT" anonymous anonymous upload "$3" 5 \
        2>"$WORK/time.txt" >/dev/null
    rm -rf "$WORK/vsftpd/root/upload/$3"
    peak_kb "$WORK/time.txt"
}
rm -rf "$WORK/flat-part" "$WORK/deep-part"
for mb in 16 "$BIG_MB"; do
    "$PYTHON" "$SOURCE/bench/make_payload.py" big "$WORK" "$mb"
    echo "payload of $mb MB in 1 MB files: local install tar.gz $(local_peak "$WORK/big.tgz" tgz big) KB," \
        "zip $(local_peak "$WORK/big.zip" zip big) KB; upload tar.gz $(upload_peak "$WORK/big.tgz" tgz big) KB"
    rm -f "$WORK/big.tgz" "$WORK/big.zip"
done

mkdir -p "$WORK/many"
"$PYTHON" "$SOURCE/bench/make_payload.py" many "$WORK/many" "$MANY"
for kind in tgz zip; do
    start=$(date +%s.%N)
    kb=$(local_peak "$WORK/many/many.$kind" "$kind" many)
    echo "$MANY files, local install $kind: peak ${kb} KB, $(echo "$(date +%s.%N) - $start" | bc -l | xargs printf '%.1f') s"
done
rm -rf "$WORK/rig/root/many"
start=$(date +%s.%N)
UPLOAD_BENCH_CHMOD=1 /usr/bin/time -v "$DRIVER" upload "$WORK/many/many.tgz" tgz 127.0.0.1 "$RIG_PORT" bench \
    bench-secret "" many 5 2>"$WORK/time.txt" >/dev/null
echo "$MANY files, upload to the rig with the permission pass: peak $(peak_kb "$WORK/time.txt") KB," \
    "$(echo "$(date +%s.%N) - $start" | bc -l | xargs printf '%.1f') s"
rm -rf "$WORK/rig/root/many"
echo "$MANY files, passes (no server): $("$DRIVER" passes "$WORK/many/many.tgz" tgz)"
