#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the device binary, builds
# the tests with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# them all under ctest (host tests, and the device binary under qemu).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --device
scripts/build-device.sh
cmake -S . -B build-test -DSOSCAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DSOSCAN_DEVICE_BINARY="$PWD/build-device/soscan"
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)"

# A short fuzzing run over the whole pipeline; any finding fails.
scripts/fuzz.sh "${SOSCAN_FUZZ_SECONDS:-60}"
