#!/usr/bin/env bash
# The whole job without a device: builds the device binary, runs it under
# qemu's user mode on a shared object (the sample library unless a path is
# given), answers its prompt with that path, and shows the two reports.
#   bash scripts/run.sh [path/to/lib.so]
set -euo pipefail
cd "$(dirname "$0")/.."
input=${1:-tests/fixtures/libsample_arm64.so}
[ -e "$input" ] || { echo "no such file: $input" >&2; exit 1; }
input=$(realpath "$input")

scripts/build-device.sh > /dev/null

# qemu -L PREFIX opens /sdcard/... under PREFIX only when the file exists
# there (otherwise the machine's real /sdcard/), so the files are created
# first and the unmodified binary writes its fixed report paths in here.
prefix=$PWD/run/device
mkdir -p "$prefix/sdcard"
: > "$prefix/sdcard/vadrek.txt"
: > "$prefix/sdcard/vadrelerror.txt"

echo "\$ qemu-aarch64-static build-device/soscan    (answering: $input)"
status=0
printf '%s\n' "$input" | qemu-aarch64-static -L "$prefix" build-device/soscan || status=$?
echo
echo "exit status: $status"
if [ "$status" -ne 0 ]; then
  echo "the run failed (see the line that starts with 错误 above); no report was written"
  exit "$status"
fi
for report in vadrek.txt vadrelerror.txt; do
  echo
  echo "== /sdcard/$report (here: run/device/sdcard/$report), first lines:"
  head -n 12 "$prefix/sdcard/$report"
done
exit "$status"
