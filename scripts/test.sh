#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both device binaries,
# builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs them all under ctest (host tests, the aarch64 device binary under
# qemu, the x86_64 one under Android's seccomp filter).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --device
scripts/build-device.sh aarch64
scripts/build-device.sh x86_64
cmake -S . -B build-test -DSOSCAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DSOSCAN_DEVICE_BINARY="$PWD/build-device/soscan" \
  -DSOSCAN_DEVICE_BINARY_X86_64="$PWD/build-device-x86_64/soscan"
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)"

# Short fuzzing runs over the whole pipeline, and of the fast paths against
# the plain one; any finding fails.
scripts/fuzz.sh "${SOSCAN_FUZZ_SECONDS:-60}" 1 soscan_fuzz
scripts/fuzz.sh "${SOSCAN_FUZZ_EQUIVALENCE_SECONDS:-30}" 1 soscan_fuzz_equivalence
