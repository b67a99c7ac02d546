#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the tests with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs them under ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-test -DSOSCAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)"
