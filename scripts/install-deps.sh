#!/usr/bin/env bash
# Installs the Debian packages soscan's tests need, when any is missing.
#   scripts/install-deps.sh            host build and tests (clang and lld link
#                                      the small libraries the tests build)
#   scripts/install-deps.sh --run      only the host build (scripts/run.sh)
#   scripts/install-deps.sh --device   also what the musl device builds and their
#                                      tests need (qemu, libseccomp, Node.js's
#                                      npm for the toolchain, dpkg-source),
#                                      Debian's arm64 Capstone as a real input,
#                                      and groff and mandoc for the man page
#   further arguments: extra packages
# Only scripts/test.sh (and the benchmark) asks for --device: the device
# build and the packaging install nothing (scripts/require_tools.sh), since
# Debian's arm64 Capstone brings arm64 libc6, which can upgrade the host's.
set -euo pipefail

packages=(build-essential cmake pkg-config binutils llvm file python3 zlib1g-dev libdeflate-dev libcapstone-dev
          libiberty-dev liblzma-dev xz-utils capstone-tool libgtest-dev clang lld)
device=false
for arg in "$@"; do
  case "$arg" in
    --device) device=true ;;
    --run) packages=(g++ make cmake pkg-config libdeflate-dev libcapstone-dev libiberty-dev liblzma-dev) ;;
    *) packages+=("$arg") ;;
  esac
done
if $device; then
  packages+=(qemu-user-static libseccomp-dev dpkg-dev openssl ca-certificates libcapstone4:arm64
             groff-base mandoc git)
  command -v npm > /dev/null || packages+=(npm)
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if $device && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  "${sudo[@]}" dpkg --add-architecture arm64
fi
# Another package install (unattended upgrades, a second terminal) holds
# dpkg's lock: say so and wait for it, instead of failing with apt's own
# line. The lock is an fcntl lock, which /proc/locks lists by its inode.
# SOSCAN_DPKG_LOCK and SOSCAN_PROC_LOCKS stand in for the two in the tests.
lock_held() {
  local lock=${SOSCAN_DPKG_LOCK:-/var/lib/dpkg/lock-frontend} inode
  inode=$(stat -c %i "$lock" 2>/dev/null) || return 1
  grep -q ":$inode " "${SOSCAN_PROC_LOCKS:-/proc/locks}" 2>/dev/null
}
if lock_held; then
  echo "Waiting for another package installation to finish (dpkg's lock is held)..."
fi
wait_lock=(-o DPkg::Lock::Timeout=3600)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get "${wait_lock[@]}" update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${wait_lock[@]}" install -y --no-install-recommends "${missing[@]}"
