#!/usr/bin/env bash
# Builds the device binary: build-device/soscan, aarch64, statically linked
# (Capstone included), to copy to a device as one file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --device
cmake -S . -B build-device -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DSOSCAN_STATIC=ON -DSOSCAN_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli > /dev/null
cmake --build build-device -j"$(nproc)"
