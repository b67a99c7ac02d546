#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both device binaries,
# packages them (scripts/package.sh), builds the tests with AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs them all under ctest (host tests,
# the aarch64 device binary under qemu, the x86_64 one under Android's
# seccomp filter, the packages).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x .toolchain/zig-0.11.0/zig ] || [ ! -f .toolchain/aarch64/.capstone-4.0.2-5 ] ||
   [ ! -f .toolchain/x86_64/.capstone-4.0.2-5 ]; then
  echo "First run: fetching Zig (about 70 MB) and the Debian sources of Capstone, libdeflate," \
       "libiberty and xz-utils, then building musl, libc++, Capstone, libdeflate, libiberty's" \
       "demangler and liblzma for aarch64 and x86_64 into .toolchain/." \
       "On a 2-core machine that takes about 13 minutes (9 to 21, as busy as it is) before the" \
       "tests are built; a line at least every minute says what it is doing. Later runs reuse it."
fi
scripts/install-deps.sh --device
# Both device binaries, and the release made of them in dist/.
scripts/package.sh
cmake -S . -B build-test -DSOSCAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DSOSCAN_DEVICE_BINARY="$PWD/build-device/soscan" \
  -DSOSCAN_DEVICE_BINARY_X86_64="$PWD/build-device-x86_64/soscan" \
  -DSOSCAN_DIST_DIR="$PWD/dist"
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)"

# Short fuzzing runs over the whole pipeline, and of the fast paths against
# the plain one; any finding fails.
scripts/fuzz.sh "${SOSCAN_FUZZ_SECONDS:-60}" 1 soscan_fuzz
scripts/fuzz.sh "${SOSCAN_FUZZ_EQUIVALENCE_SECONDS:-30}" 1 soscan_fuzz_equivalence
