#!/usr/bin/env bash
# Installs the Debian packages soscan needs for building and testing, when
# any is missing. Usage: scripts/install-deps.sh [extra packages...]
set -euo pipefail

packages=(build-essential cmake pkg-config binutils libcapstone-dev capstone-tool libgtest-dev "$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
