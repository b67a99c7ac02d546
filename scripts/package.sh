#!/usr/bin/env bash
# Builds both device binaries (scripts/build-device.sh, reusing .toolchain/)
# and writes the release into dist/:
#   soscan_VERSION_aarch64.deb, soscan_VERSION_x86_64.deb
#       Termux packages: bin/soscan, share/doc/soscan/README.md and the
#       phone users' guide in Chinese, share/doc/soscan/README.zh.md, the
#       licences (share/doc/soscan/LICENSE and LICENSE.COMPONENT, see
#       scripts/notices.sh) and share/man/man1/soscan.1.gz under Termux's
#       prefix
#   soscan-VERSION-android-arm64, soscan-VERSION-android-x86_64
#       the same static binaries, for adb push
#   LICENSE, LICENSE.COMPONENT
#       the same licences, beside the binaries
#   SHA256SUMS
#       all of them, for sha256sum -c
#
# VERSION is the project version, written once in CMakeLists.txt. Packaging the same
# commit again gives the same bytes: every time in the packages is the
# commit's (SOURCE_DATE_EPOCH, which may also be given), members are in a
# fixed order and owned by root, and the binaries do not depend on where or
# when they were built.
#
# It installs nothing: what it needs beyond the device build's own inputs
# is dpkg-deb, gzip and sha256sum (and git, for the commit's time), and a
# missing one is named with the command that installs it.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022
export LC_ALL=C TZ=UTC
# shellcheck source=scripts/require_tools.sh
source scripts/require_tools.sh
# shellcheck source=scripts/toolchain.sh
source scripts/toolchain.sh
# shellcheck source=scripts/notices.sh
source scripts/notices.sh

# Asked before the device builds, which can take a quarter of an hour.
needs=(dpkg-deb:dpkg gzip:gzip sha256sum:coreutils)
[ -n "${SOURCE_DATE_EPOCH:-}" ] || needs+=(git:git)
# shellcheck disable=SC2046
require_tools "packaging" "${needs[@]}" $(toolchain_needs) || exit 1

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2> /dev/null) || {
    echo "not a git checkout: set SOURCE_DATE_EPOCH to the release's time" >&2
    exit 1
  }
  # Such a release bears the commit's time but not only the commit's code.
  if [ -n "$(git status --porcelain --untracked-files=no 2> /dev/null)" ]; then
    echo "warning: uncommitted changes; this release is not the commit's alone" >&2
  fi
fi
export SOURCE_DATE_EPOCH
release_date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)

scripts/build-device.sh aarch64
scripts/build-device.sh x86_64

# The version as CMake read it from project() for the builds just made.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-device/CMakeCache.txt)
if [ -z "$version" ] ||
   [ "$version" != "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-device-x86_64/CMakeCache.txt)" ]; then
  echo "no project version, or two, in the device builds' CMake caches" >&2
  exit 1
fi

# Termux's prefix, as paths inside the package.
prefix=data/data/com.termux/files/usr

# Installed-Size as dpkg-gencontrol counts it: each regular file its size in
# KiB rounded up, everything else (the directories) 1 KiB. Apparent sizes,
# so the figure is the same on every file system.
installed_size() {
  find "$1" -path "$1/DEBIAN" -prune -o -printf '%y %s\n' |
    awk '{ total += ($1 == "f") ? int(($2 + 1023) / 1024) : 1 } END { print total }'
}

# package ARCH BINARY: dist/soscan_VERSION_ARCH.deb
package() {
  local arch=$1 binary=$2
  local root=build-package/$arch
  rm -rf "$root"
  mkdir -p "$root/DEBIAN" "$root/$prefix/bin" "$root/$prefix/share/doc/soscan" "$root/$prefix/share/man/man1"
  install -m 0755 "$binary" "$root/$prefix/bin/soscan"
  install -m 0644 README.md "$root/$prefix/share/doc/soscan/README.md"
  install -m 0644 README.zh.md "$root/$prefix/share/doc/soscan/README.zh.md"
  cp -p build-package/notices/* "$root/$prefix/share/doc/soscan/"
  # Termux ships its man pages compressed, gzip -9 -n: no name, no time.
  sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$release_date/g" doc/soscan.1.in |
    gzip -9 -n > "$root/$prefix/share/man/man1/soscan.1.gz"
  chmod 0644 "$root/$prefix/share/man/man1/soscan.1.gz"
  # No Depends: the binary is static. Fields in the order Termux writes them.
  cat > "$root/DEBIAN/control" <<EOF
Package: soscan
Architecture: $arch
Installed-Size: $(installed_size "$root")
Maintainer: soscan developers
Version: $version
Description: list the functions and relocations of 64-bit Android libraries
 soscan asks for the path of one 64-bit ELF shared object (a file, an entry
 of an APK or a bundle, a memory dump, or a library in a running process)
 and writes two reports to shared storage: every global function with its
 file offset and first instruction (AArch64 and Thumb, by Capstone), and
 every relocation that names a symbol, with the offset of the place it
 patches.
EOF
  chmod 0644 "$root/DEBIAN/control"
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  # dpkg-deb sorts the members by name and takes their times from
  # SOURCE_DATE_EPOCH; one compressor thread keeps xz's output the same
  # whatever the machine's cores. Debian's dpkg-deb warns about the '_' of
  # Termux's "x86_64", which Termux's dpkg takes: those three lines alone
  # are dropped.
  local status=0
  dpkg-deb --root-owner-group -Zxz -z6 --threads-max=1 \
    --build "$root" "dist/soscan_${version}_$arch.deb" > /dev/null 2> "$root.log" || status=$?
  grep -v -e "^dpkg-deb: warning: parsing file '.*' near line 2 package 'soscan:x86_64':\$" \
          -e "^ 'x86_64' is not a valid architecture name in 'Architecture' field: character '_' not allowed" \
          -e "^dpkg-deb: warning: ignoring 1 warning about the control file(s)\$" "$root.log" >&2 || true
  return "$status"
}

rm -rf dist build-package
mkdir -p dist
# The same notices in both packages and in dist/.
write_notices build-package/notices
package aarch64 build-device/soscan
package x86_64 build-device-x86_64/soscan
install -m 0755 build-device/soscan "dist/soscan-$version-android-arm64"
install -m 0755 build-device-x86_64/soscan "dist/soscan-$version-android-x86_64"
cp -p build-package/notices/* dist/
(cd dist && sha256sum "soscan-$version-android-arm64" "soscan-$version-android-x86_64" \
   "soscan_${version}_aarch64.deb" "soscan_${version}_x86_64.deb" LICENSE LICENSE.* > SHA256SUMS)
touch -d "@$SOURCE_DATE_EPOCH" dist/*
rm -rf build-package
echo "dist/ (soscan $version):"
(cd dist && ls -l)
