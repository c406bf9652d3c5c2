#!/usr/bin/env bash
# Refreshes the user's guide pictures in docs/ from the window tests' screenshots: the demo's walk
# of a remote install and the acceptance roads that show the other pages, then the chosen pages
# copied from build/screenshots/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$here/build}
"$here/scripts/build.sh"
# Pictures of earlier runs would stand in for pages these runs no longer pass.
rm -rf "$build_dir/screenshots"
"$here/tests/rig/run_under_xvfb.sh" "$build_dir/tests/demo_rig" --walk >/dev/null
(cd "$build_dir" && ctest --timeout 300 -R \
  'Roads.LocalInstallGivenUp|CancelAfterAJob.RollsBackToTheServerAsItWas/upload|RemoteFresh.InstallsWithTheLoaderThenTheConfigurationTool/servertoserver' \
  >/dev/null)
shots=$build_dir/screenshots
mkdir -p "$here/docs"
# Each picture by its run and page name; the step number in between follows the road.
while read -r run page to; do
  from=$(ls "$shots/$run"-[0-9][0-9]-"$page".png | head -n 1)
  cp "$from" "$here/docs/$to"
done <<'LIST'
demo start start.png
demo local-or-remote local-or-remote.png
demo ftp-account ftp-account.png
demo web-server web-server.png
road-remote-server-to-server web-login web-login.png
demo review review.png
road-cancel-upload before-cancel progress.png
demo done done.png
demo configuration-tool configuration-tool.png
demo editor editor.png
road-local-continue error error-dialog.png
LIST
ls -l "$here/docs"
