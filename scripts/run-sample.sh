#!/usr/bin/env bash
# Sets up, builds the driver, packs a sample installation executable and runs the driver on it,
# the way the launching stub would. With a display the wizard is yours to click through. Without
# one the run goes under Xvfb with the driver's test agent: the start page is saved as a picture
# (build/screenshots/sample-start.png) and the wizard is then cancelled, as nobody is there.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}
"$here/scripts/build.sh"
# The driver writes its log into the parent of its own folder, so it gets a folder of its own.
sample_dir=$build_dir/sample
mkdir -p "$sample_dir/driver" "$build_dir/screenshots"
"$build_dir/tools/packer" sample "$sample_dir/sample-setup.bin"
status=0
if [ -n "${DISPLAY:-}" ]; then
  cp "$build_dir/ui/driver" "$sample_dir/driver/driver"
  "$build_dir/tools/launcher" "$sample_dir/driver/driver" "$sample_dir/sample-setup.bin" 1 0 || status=$?
else
  cp "$build_dir/tests/driver_agent" "$sample_dir/driver/driver"
  socket_dir=$(mktemp -d /tmp/sample-agent.XXXXXX)
  trap 'rm -rf "$socket_dir"' EXIT
  run=( env DRIVER_AGENT_SOCKET="$socket_dir/agent.sock" DRIVER_CONFIG_HOME="$sample_dir/config"
        "$build_dir/tools/launcher" "$sample_dir/driver/driver" "$sample_dir/sample-setup.bin" 1 0 )
  drive='
import socket, sys, time
path, picture = sys.argv[1], sys.argv[2]
def connect():
    for _ in range(400):
        try:
            s = socket.socket(socket.AF_UNIX); s.connect(path); return s.makefile("rw")
        except OSError:
            time.sleep(0.05)
    sys.exit("the driver did not start")
agent = connect()
def send(line):
    agent.write(line + "\n"); agent.flush(); return agent.readline().strip()
for _ in range(400):
    if send("page") == "ok WizardPage_Intro": break
    time.sleep(0.05)
time.sleep(0.5)
print("start page:", send("shot " + picture))
send("click 5101")
for _ in range(400):
    top = send("top")
    if top.startswith("ok message") and top.endswith("\t1"):
        send("answer yes"); break
    time.sleep(0.05)
'
  GDK_BACKEND=x11 NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$here/tests/rig/with_window_manager.sh" bash -c \
    '"${@:3}" & launcher=$!; /usr/bin/python3 -c "$1" "$2" "'"$build_dir"'/screenshots/sample-start.png"; wait $launcher' \
    drive "$drive" "$socket_dir/agent.sock" "${run[@]}" || status=$?
fi
log=$(ls -t "$sample_dir"/KorvaneInstallerLog_*.txt 2>/dev/null | head -n 1 || true)
if [ -n "$log" ]; then
  echo "== Installer log: $log"
  cat "$log"
fi
exit $status
