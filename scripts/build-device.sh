#!/usr/bin/env bash
# Builds a device binary: statically linked against musl (Capstone included),
# one file to copy to an Android device.
#   bash scripts/build-device.sh           build-device/soscan         (aarch64)
#   bash scripts/build-device.sh x86_64    build-device-x86_64/soscan  (x86_64)
#
# Android's app sandbox kills a process on any system call outside its
# seccomp allowlist; glibc's start-up code makes two such calls before main,
# musl's makes none. The toolchain (Zig's C and C++ compilers, which bring
# musl and libc++) and the sources of Capstone, libdeflate, libiberty's
# demangler and liblzma are fetched once, checked, and kept with the built
# libraries under .toolchain/, so later builds reuse them. Nothing is
# installed on the machine: a command the build needs and does not find is
# named, with the command that installs it.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-aarch64}
case "$arch" in
  aarch64) out=build-device ;;
  x86_64) out=build-device-x86_64 ;;
  *) echo "unknown architecture: $arch (aarch64 or x86_64)" >&2; exit 2 ;;
esac

# shellcheck source=scripts/require_tools.sh
source scripts/require_tools.sh
# shellcheck source=scripts/toolchain.sh
source scripts/toolchain.sh
# Nothing is installed here: what is missing is named, with its command.
# shellcheck disable=SC2046
require_tools "building the device binary" $(toolchain_needs) || exit 1
toolchain_for "$arch"
capstone_prefix=$(built_capstone "$arch")
built_libdeflate "$arch" > /dev/null
built_libiberty "$arch" > /dev/null
built_liblzma "$arch" > /dev/null

# The first C++ build for a target makes Zig build libc++ for it.
say "building $out/soscan (on a first build for $arch, Zig builds libc++ for it first)"
mkdir -p "$out"
run_with_progress "configuring $out" "$out/configure.log" \
  env PKG_CONFIG_LIBDIR="$capstone_prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
  cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" \
  -DSOSCAN_STATIC=ON -DSOSCAN_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
  --no-warn-unused-cli || { tail -40 "$out/configure.log" >&2; exit 1; }
run_with_progress "building $out/soscan" "$out/build.log" cmake --build "$out" -j"$(nproc)" --target soscan ||
  { tail -40 "$out/build.log" >&2; exit 1; }
# A test-only filter of names through the demangler (never packaged), so
# that the device tests compare its readable names with the host build's.
run_with_progress "building $out/demangle_filter" "$out/filter.log" \
  cmake --build "$out" -j"$(nproc)" --target demangle_filter || { tail -40 "$out/filter.log" >&2; exit 1; }
say "done: $out/soscan"
