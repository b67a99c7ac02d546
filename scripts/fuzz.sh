#!/usr/bin/env bash
# Builds the libFuzzer target with clang and fuzzes for a while; fails on any
# finding (the crashing input is left in build-fuzz/findings/).
#   bash scripts/fuzz.sh [seconds, default 60] [jobs, default 1]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${2:-1}
scripts/install-deps.sh clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DSOSCAN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build-fuzz -j"$(nproc)" --target soscan_fuzz
mkdir -p build-fuzz/corpus build-fuzz/findings
# New inputs go to build-fuzz/corpus; the checked-in corpus seeds it.
args=(-max_total_time="$seconds" -dict=fuzz/soscan.dict -max_len=65536 -timeout=10
      -rss_limit_mb=2048 -artifact_prefix=build-fuzz/findings/ -print_final_stats=1)
if [ "$jobs" -gt 1 ]; then
  args+=(-fork="$jobs")
fi
ASAN_OPTIONS=allocator_may_return_null=1 \
  build-fuzz/fuzz/soscan_fuzz "${args[@]}" build-fuzz/corpus fuzz/corpus
