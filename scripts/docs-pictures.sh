#!/usr/bin/env bash
# Refreshes the user's guide pictures in docs/ from the window tests' screenshots: the demo's walk
# of a remote install and the acceptance roads that show the other pages, then the chosen pages
# copied from build/screenshots/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}
"$here/scripts/build.sh"
"$here/tests/rig/run_under_xvfb.sh" "$build_dir/tests/demo_rig" --walk >/dev/null
(cd "$build_dir" && ctest --timeout 300 -R \
  'Roads.LocalInstallGivenUp|CancelAfterAJob.RollsBackToTheServerAsItWas/upload|RemoteFresh.InstallsWithTheLoaderThenTheConfigurationTool/servertoserver' \
  >/dev/null)
shots=$build_dir/screenshots
mkdir -p "$here/docs"
while read -r from to; do
  cp "$shots/$from" "$here/docs/$to"
done <<'LIST'
demo-01-start.png start.png
demo-03-local-or-remote.png local-or-remote.png
demo-04-ftp-account.png ftp-account.png
demo-05-web-server.png web-server.png
road-remote-server-to-server-06-web-login.png web-login.png
demo-06-review.png review.png
road-cancel-upload-06-before-cancel.png progress.png
demo-09-done.png done.png
demo-10-configuration-tool.png configuration-tool.png
demo-11-editor.png editor.png
road-local-continue-06-error.png error-dialog.png
LIST
ls -l "$here/docs"
