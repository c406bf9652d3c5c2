#!/usr/bin/env bash
# Installs, with apt-get, every Debian 12 package the build and the tests need that is missing.
# Safe to run again: it asks apt only when something is absent.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libwxgtk3.2-dev libcurl4-openssl-dev zlib1g-dev libzzip-dev libtar-dev libpng-dev
  libgtest-dev libgmock-dev googletest
  python3-pyftpdlib php-cli xvfb xauth xdotool openbox x11-utils iproute2 util-linux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
