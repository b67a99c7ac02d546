#!/usr/bin/env bash
# The main job on this machine: builds soscan, runs it on INPUT (the sample
# library when none is given), answers its prompt with INPUT, and shows the
# first records of both reports.
#   bash scripts/run.sh [INPUT]            a host build against Debian's
#                                          Capstone and libdeflate (about a
#                                          minute the first time)
#   bash scripts/run.sh --device [INPUT]   the aarch64 device binary under
#                                          qemu (the device toolchain first;
#                                          installs nothing, names what is
#                                          missing)
# INPUT is what you would type at the prompt: a file, ARCHIVE!/ENTRY, a
# bundle's ARCHIVE!/INNER.apk!/ENTRY, and so on, in single quotes when it
# holds "!/" (an interactive bash expands "!" even in double quotes); a
# relative path is taken from the directory you run this in. The tool's fixed /sdcard/ report paths
# are redirected into run/sdcard/ (run/device/sdcard/ with --device), never
# the machine's own /sdcard/.
#
# For the tests: SOSCAN_RUN_DIR replaces run/, and SOSCAN_RUN_PROGRAM names
# an already built soscan_sandbox to run instead of building one.
set -euo pipefail
caller_dir=$PWD
cd "$(dirname "$0")/.."
device=false
if [ "${1:-}" = --device ]; then
  device=true
  shift
fi
if [ $# -gt 0 ]; then
  input=$1
  [ "${input:0:1}" = / ] || input=$caller_dir/$input
else
  input=$PWD/tests/fixtures/libsample_arm64.so
fi
run_dir=${SOSCAN_RUN_DIR:-$PWD/run}
# shellcheck source=scripts/progress.sh
source scripts/progress.sh

status=0
if $device; then
  # Like the device build, this installs nothing: it names what is missing.
  # shellcheck source=scripts/require_tools.sh
  source scripts/require_tools.sh
  require_tools "running the device binary" qemu-aarch64-static:qemu-user-static || exit 1
  scripts/build-device.sh > /dev/null
  # qemu -L PREFIX opens /sdcard/... under PREFIX only when the file exists
  # there (otherwise the machine's real /sdcard/), so the files are created
  # first and the unmodified binary writes its fixed report paths in here:
  # the reports (an earlier run's are kept) and the temporary files they
  # are written to before they replace them.
  prefix=$run_dir/device
  reports=$prefix/sdcard
  mkdir -p "$reports"
  for report in vadrek.txt vadrelerror.txt vadrekhidden.txt; do
    [ -e "$reports/$report" ] || : > "$reports/$report"
    : > "$reports/.$report.tmp"
  done
  echo "\$ qemu-aarch64-static build-device/soscan    (answering: $input)"
  printf '%s\n' "$input" | qemu-aarch64-static -L "$prefix" build-device/soscan || status=$?
else
  program=${SOSCAN_RUN_PROGRAM:-}
  if [ -z "$program" ]; then
    scripts/install-deps.sh --run
    build=build-host
    mkdir -p "$build"
    echo "building $build/soscan against Debian's Capstone and libdeflate (about a minute the first time)" >&2
    run_with_progress "configuring $build" "$build/configure.log" \
      cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSOSCAN_BUILD_TESTS=OFF ||
      { tail -40 "$build/configure.log" >&2; exit 1; }
    run_with_progress "building $build/soscan" "$build/build.log" \
      cmake --build "$build" -j"$(nproc)" --target soscan soscan_sandbox ||
      { tail -40 "$build/build.log" >&2; exit 1; }
    program=$build/soscan_sandbox
  fi
  # The same program as build-host/soscan, its report paths redirected.
  reports=$run_dir/sdcard
  mkdir -p "$reports"
  echo "\$ soscan    (answering: $input; /sdcard/ is $reports/ here)"
  printf '%s\n' "$input" | SOSCAN_SANDBOX=$reports "$program" || status=$?
fi

echo
echo "exit status: $status"
if [ "$status" -ne 0 ]; then
  echo "the run failed (see the line that starts with 错误 above); the reports of an earlier run were kept (after 读取不完整, they hold what was read)"
  exit "$status"
fi
# The report's header and its first three records: the lines up to its
# fourth empty one.
for report in vadrek.txt vadrelerror.txt vadrekhidden.txt; do
  echo
  echo "== /sdcard/$report, first records (the whole report: $reports/$report):"
  awk '{ print } /^$/ && ++empty == 4 { exit }' "$reports/$report"
done
