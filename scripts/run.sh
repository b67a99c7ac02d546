#!/usr/bin/env bash
# Builds soscan and runs it; it asks for the path of a shared object.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DSOSCAN_BUILD_TESTS=OFF
cmake --build build -j"$(nproc)"
exec build/soscan
