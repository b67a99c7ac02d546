#!/usr/bin/env bash
# Builds a libFuzzer target with clang and fuzzes for a while; fails on any
# finding (the crashing input is left in build-fuzz/findings/).
#   bash scripts/fuzz.sh [seconds, default 60] [jobs, default 1] [target]
# The targets: soscan_fuzz (the whole run, the default) and
# soscan_fuzz_equivalence (the fast paths against the plain one).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}
target=${3:-soscan_fuzz}
scripts/install-deps.sh clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DSOSCAN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build-fuzz -j"$(nproc)" --target "$target"
mkdir -p build-fuzz/corpus build-fuzz/findings
# New inputs go to build-fuzz/corpus; the checked-in corpus seeds it.
args=(-max_total_time="$seconds" -dict=fuzz/soscan.dict -max_len=65536 -timeout=10
      -rss_limit_mb=2048 -artifact_prefix=build-fuzz/findings/ -print_final_stats=1)
if [ "$jobs" -gt 1 ]; then
  args+=(-fork="$jobs")
fi
ASAN_OPTIONS=allocator_may_return_null=1 \
  "build-fuzz/fuzz/$target" "${args[@]}" build-fuzz/corpus fuzz/corpus
