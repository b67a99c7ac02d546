#!/usr/bin/env bash
# Benchmark: soscan against readelf and objdump on Debian's arm64
# libLLVM-15.so.1, the same library inside an APK, without its section
# headers and read out of a running process, then the scaling run on
# synthetic libraries. Not part of CI.
#   bash bench/run.sh [--runs N] [--callgrind] [--also BINARY]
# --also times one more build of the sandbox program (an older revision, say)
# and counts its peak memory and pread64 calls too, and how this build's
# run compares with it (the median of the pairs' ratios: each pair runs
# back to back); with --callgrind, its instructions too. Against the build
# before the third report, that is the report's cost: at most 1.10x.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=7
callgrind=false
also=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --callgrind) callgrind=true ;;
    --also) also=$(realpath "$2"); shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

scripts/install-deps.sh --device time valgrind strace
work=$PWD/bench/work
lib=$work/root/usr/lib/aarch64-linux-gnu/libLLVM-15.so.1
if [ ! -f "$lib" ]; then
  mkdir -p "$work"
  (cd "$work" && apt-get download libllvm15:arm64 && dpkg-deb -x libllvm15_*_arm64.deb root)
fi

# The release build, and the same sources built with every speed-up off
# (the plain path: one system call per read, every preview decoded), whose
# reports the fast one must equal. Both write into a sandbox, never into
# /sdcard. Linked statically like the device binary.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSOSCAN_STATIC=ON > /dev/null
cmake --build build-bench -j"$(nproc)" --target soscan soscan_sandbox soscan_make_synthetic \
  soscan_cache_stats > /dev/null
cmake -S . -B build-bench-plain -DCMAKE_BUILD_TYPE=Release -DSOSCAN_STATIC=ON \
  "-DCMAKE_CXX_FLAGS=-DSOSCAN_NO_READ_CACHE -DSOSCAN_NO_DECODE_CACHE -DSOSCAN_NO_FILE_ORDER_READS" > /dev/null
cmake --build build-bench-plain -j"$(nproc)" --target soscan_sandbox > /dev/null
fast=$PWD/build-bench/soscan_sandbox
plain=$PWD/build-bench-plain/soscan_sandbox

out=$work/out
mkdir -p "$out/fast" "$out/plain" "$out/also"

# Wall time in milliseconds of one command, its output discarded.
timed() {
  local start end
  start=$EPOCHREALTIME
  "$@" > /dev/null
  end=$EPOCHREALTIME
  echo $(( (${end/./} - ${start/./}) / 1000 ))
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -a t_fast t_plain t_readelf t_objdump t_also t_cache_only
for ((i = 0; i < runs; i++)); do
  t_fast+=("$(SOSCAN_SANDBOX=$out/fast timed "$fast" <<< "$lib")")
  # The same build with only the block cache on: the decode cache and the
  # file-order reads off at run time.
  t_cache_only+=("$(SOSCAN_SPEED_UPS=100 SOSCAN_SANDBOX=$out/also timed "$fast" <<< "$lib")")
  t_readelf+=("$(timed readelf --dyn-syms -r -W "$lib")")
  t_objdump+=("$(timed objdump -T -R "$lib")")
  t_plain+=("$(SOSCAN_SANDBOX=$out/plain timed "$plain" <<< "$lib")")
  if [ -n "$also" ]; then
    t_also+=("$(SOSCAN_SANDBOX=$out/also timed "$also" <<< "$lib")")
  fi
done
SOSCAN_SANDBOX=$out/fast /usr/bin/time -f "%M" -o "$out/time.txt" "$fast" <<< "$lib" > /dev/null
peak_fast=$(cat "$out/time.txt")
SOSCAN_SPEED_UPS=100 SOSCAN_SANDBOX=$out/also /usr/bin/time -f "%M" -o "$out/time.txt" "$fast" <<< "$lib" > /dev/null
peak_cache_only=$(cat "$out/time.txt")
preads() {
  strace -f -c -e trace=pread64 -o "$out/strace.txt" env "$@" > /dev/null
  awk '$NF == "pread64" {print $4}' "$out/strace.txt"
}
preads_fast=$(preads SOSCAN_SANDBOX=$out/fast "$fast" <<< "$lib")
preads_cache_only=$(preads SOSCAN_SPEED_UPS=100 SOSCAN_SANDBOX=$out/also "$fast" <<< "$lib")

m_fast=$(median "${t_fast[@]}"); m_plain=$(median "${t_plain[@]}")
m_readelf=$(median "${t_readelf[@]}"); m_objdump=$(median "${t_objdump[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

echo "libLLVM-15.so.1 ($(stat -c %s "$lib") bytes), median of $runs alternating runs (ms):"
printf '  %-34s %7s  %s\n' "program" "ms" "ratio to readelf / objdump"
printf '  %-34s %7d  %s / %s\n' "readelf --dyn-syms -r -W" "$m_readelf" 1.00 "$(ratio "$m_readelf" "$m_objdump")"
printf '  %-34s %7d  %s / %s\n' "objdump -T -R" "$m_objdump" "$(ratio "$m_objdump" "$m_readelf")" 1.00
printf '  %-34s %7d  %s / %s\n' "soscan, plain reader" "$m_plain" "$(ratio "$m_plain" "$m_readelf")" "$(ratio "$m_plain" "$m_objdump")"
m_cache_only=$(median "${t_cache_only[@]}")
printf '  %-34s %7d  %s / %s\n' "soscan, block cache only" "$m_cache_only" "$(ratio "$m_cache_only" "$m_readelf")" "$(ratio "$m_cache_only" "$m_objdump")"
printf '  %-34s %7d  %s / %s\n' "soscan" "$m_fast" "$(ratio "$m_fast" "$m_readelf")" "$(ratio "$m_fast" "$m_objdump")"
if [ -n "$also" ]; then
  m_also=$(median "${t_also[@]}")
  printf '  %-34s %7d  %s / %s\n' "--also $(basename "$also")" "$m_also" "$(ratio "$m_also" "$m_readelf")" "$(ratio "$m_also" "$m_objdump")"
  declare -a pair_ratios=()
  for ((i = 0; i < runs; i++)); do
    pair_ratios+=("$(awk -v a="${t_fast[i]}" -v b="${t_also[i]}" 'BEGIN {printf "%.3f", a / (b > 0 ? b : 1)}')")
  done
  echo "  soscan against --also: $(median "${pair_ratios[@]}")x (median of $runs pairs; medians $(ratio "$m_fast" "$m_also")x)"
fi

dynstr=$(( 0x$(readelf -S -W "$lib" | awk '{for (i = 1; i < NF; i++) if ($i == ".dynstr") print $(i + 4)}') ))
budget=$(( (2 * dynstr + 16 * 1024 * 1024) / 1024 ))
echo "peak memory: ${peak_fast} KiB (block cache only: ${peak_cache_only} KiB; budget 2 x .dynstr + 16 MiB = ${budget} KiB)"
echo "pread64 calls: ${preads_fast} (block cache only: ${preads_cache_only})"
if [ -n "$also" ]; then
  SOSCAN_SANDBOX=$out/also /usr/bin/time -f "%M" -o "$out/time.txt" "$also" <<< "$lib" > /dev/null
  echo "--also $(basename "$also"): peak memory $(cat "$out/time.txt") KiB," \
    "pread64 calls $(preads SOSCAN_SANDBOX=$out/also "$also" <<< "$lib")"
fi
build-bench/bench/soscan_cache_stats "$lib" "$out/also"

if cmp -s "$out/fast/vadrek.txt" "$out/plain/vadrek.txt" &&
   cmp -s "$out/fast/vadrelerror.txt" "$out/plain/vadrelerror.txt"; then
  echo "reports: identical to the plain reader's"
else
  echo "reports: DIFFERENT from the plain reader's" >&2
  exit 1
fi

if $callgrind; then
  SOSCAN_SANDBOX=$out/fast valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
    "$fast" <<< "$lib" > /dev/null 2> "$out/callgrind.log"
  callgrind_annotate --inclusive=yes "$out/callgrind.out" 2>/dev/null |
    awk '/PROGRAM TOTALS/ {gsub(",", "", $1); total=$1}
         /:cs_disasm / && !seen {gsub(",", "", $1); seen=1; printf "callgrind: %s of %s instructions inside cs_disasm (%.1f%%)\n", $1, total, 100 * $1 / total}'
  if [ -n "$also" ]; then
    instructions() { awk '/^summary:/ {print $2}' "$1"; }
    SOSCAN_SANDBOX=$out/also valgrind --tool=callgrind --callgrind-out-file="$out/callgrind-also.out" \
      "$also" <<< "$lib" > /dev/null 2>> "$out/callgrind.log"
    echo "callgrind: $(instructions "$out/callgrind.out") instructions, --also $(instructions "$out/callgrind-also.out")" \
      "($(ratio "$(instructions "$out/callgrind.out")" "$(instructions "$out/callgrind-also.out")")x)"
  fi
fi

# The same library stored (uncompressed, as Android packs native code) and
# deflated inside an APK: a stored entry must cost no more than the file.
apk=$work/libllvm.apk
if [ ! -f "$apk" ]; then
  python3 -c "import zipfile, sys
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('classes.dex', b'dex' * 1000, zipfile.ZIP_DEFLATED)
    z.write(sys.argv[2], 'lib/arm64-v8a/stored.so', zipfile.ZIP_STORED)
    z.write(sys.argv[2], 'lib/arm64-v8a/deflated.so', zipfile.ZIP_DEFLATED)" "$apk" "$lib"
fi
# And in an app bundle (SAI's .apks): stored in a stored split APK, which
# must also cost what the file costs.
bundle=$work/libllvm.apks
if [ ! -f "$bundle" ]; then
  python3 -c "import zipfile, sys
with zipfile.ZipFile(sys.argv[2], 'w') as z:
    z.write(sys.argv[3], 'lib/arm64-v8a/stored.so', zipfile.ZIP_STORED)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('base.apk', b'PK' * 1000, zipfile.ZIP_STORED)
    z.write(sys.argv[2], 'split_config.arm64_v8a.apk', zipfile.ZIP_STORED)" "$bundle" "$work/split.apk" "$lib"
fi
# The same split deflated in its bundle (some bundles deflate their APKs):
# the split is inflated once, the library read in place inside it.
deflated_bundle=$work/libllvm-deflated-split.apks
if [ ! -f "$deflated_bundle" ]; then
  python3 -c "import zipfile, sys
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('base.apk', b'PK' * 1000, zipfile.ZIP_STORED)
    z.write(sys.argv[2], 'split_config.arm64_v8a.apk', zipfile.ZIP_DEFLATED)" "$deflated_bundle" "$work/split.apk"
fi
declare -a t_plainfile t_stored t_deflated t_split t_deflated_split
for ((i = 0; i < runs; i++)); do
  t_plainfile+=("$(SOSCAN_SANDBOX=$out/fast timed "$fast" <<< "$lib")")
  t_stored+=("$(SOSCAN_SANDBOX=$out/also timed "$fast" <<< "$apk!/lib/arm64-v8a/stored.so")")
  t_deflated+=("$(SOSCAN_SANDBOX=$out/plain timed "$fast" <<< "$apk!/lib/arm64-v8a/deflated.so")")
  t_split+=("$(SOSCAN_SANDBOX=$out/plain timed "$fast" <<< "$bundle!/split_config.arm64_v8a.apk!/lib/arm64-v8a/stored.so")")
  t_deflated_split+=("$(SOSCAN_SANDBOX=$out/plain timed "$fast" <<< "$deflated_bundle!/split_config.arm64_v8a.apk!/lib/arm64-v8a/stored.so")")
done
peak() {
  SOSCAN_SANDBOX=$out/plain /usr/bin/time -f "%M" -o "$out/time.txt" "$fast" <<< "$1" > /dev/null
  cat "$out/time.txt"
}
echo
echo "inside an APK, median ms:"
printf '  %-40s %7d\n' "plain file" "$(median "${t_plainfile[@]}")"
printf '  %-40s %7d  %sx the file\n' "stored entry" "$(median "${t_stored[@]}")" "$(ratio "$(median "${t_stored[@]}")" "$(median "${t_plainfile[@]}")")"
printf '  %-40s %7d  %sx the file\n' "deflated entry (inflated once)" "$(median "${t_deflated[@]}")" "$(ratio "$(median "${t_deflated[@]}")" "$(median "${t_plainfile[@]}")")"
printf '  %-40s %7d  %sx the file\n' "stored in a stored split of a bundle" "$(median "${t_split[@]}")" "$(ratio "$(median "${t_split[@]}")" "$(median "${t_plainfile[@]}")")"
printf '  %-40s %7d  %sx the file\n' "stored in a deflated split of a bundle" "$(median "${t_deflated_split[@]}")" "$(ratio "$(median "${t_deflated_split[@]}")" "$(median "${t_plainfile[@]}")")"
compressed=$(python3 -c "import zipfile, sys; print(zipfile.ZipFile(sys.argv[1]).getinfo('lib/arm64-v8a/deflated.so').compress_size)" "$apk")
echo "peak memory, KiB: plain file $(peak "$lib"), deflated entry $(peak "$apk!/lib/arm64-v8a/deflated.so")" \
  "(library $(( $(stat -c %s "$lib") / 1024 )), compressed $(( compressed / 1024 )))"
# The reports of a run into $out/DIR against those of the plain file in
# $out/fast, the path line aside; the run fails when they differ.
same_reports_but_path() {
  local what=$1 dir=$2
  if tail -n +3 "$out/$dir/vadrek.txt" | cmp -s - <(tail -n +3 "$out/fast/vadrek.txt") &&
     cmp -s "$out/$dir/vadrelerror.txt" "$out/fast/vadrelerror.txt"; then
    echo "  $what reports: identical to the file's but for the path line"
  else
    echo "  $what reports: DIFFERENT" >&2
    exit 1
  fi
}
SOSCAN_SANDBOX=$out/plain "$fast" <<< "$bundle!/split_config.arm64_v8a.apk!/lib/arm64-v8a/stored.so" > /dev/null
same_reports_but_path bundle plain
SOSCAN_SANDBOX=$out/also "$fast" <<< "$apk!/lib/arm64-v8a/stored.so" > /dev/null
same_reports_but_path "stored entry" also
SOSCAN_SANDBOX=$out/also "$fast" <<< "$apk!/lib/arm64-v8a/deflated.so" > /dev/null
same_reports_but_path "deflated entry" also
SOSCAN_SANDBOX=$out/also "$fast" <<< "$deflated_bundle!/split_config.arm64_v8a.apk!/lib/arm64-v8a/stored.so" > /dev/null
same_reports_but_path "deflated split" also

# The same library without its section headers, read through its dynamic
# segment: it must cost what the original costs.
stripped=$work/libLLVM-15-nosections.so
[ -f "$stripped" ] || llvm-objcopy --strip-sections "$lib" "$stripped"
declare -a t_original t_stripped
for ((i = 0; i < runs; i++)); do
  t_original+=("$(SOSCAN_SANDBOX=$out/fast timed "$fast" <<< "$lib")")
  t_stripped+=("$(SOSCAN_SANDBOX=$out/also timed "$fast" <<< "$stripped")")
done
echo
echo "without section headers (llvm-objcopy --strip-sections), median ms:"
printf '  %-40s %7d\n' "original" "$(median "${t_original[@]}")"
printf '  %-40s %7d  %sx the original\n' "section headers stripped" "$(median "${t_stripped[@]}")" \
  "$(ratio "$(median "${t_stripped[@]}")" "$(median "${t_original[@]}")")"
same_reports_but_path stripped also

# The same library read out of a running process (/proc/PID/maps!/NAME):
# a holder maps it as Android's linker maps a library, and the reads go to
# /proc/PID/mem. It must cost at most 1.5x the file, in the same run.
holder_bin=$work/process_holder
g++ -O2 -o "$holder_bin" tests/process_holder.cpp -ldl
coproc HOLDER { exec "$holder_bin" map "$lib"; }
read -r _ <&"${HOLDER[0]}"
holder_pid=$HOLDER_PID
declare -a t_file_again t_process
for ((i = 0; i < runs; i++)); do
  t_file_again+=("$(SOSCAN_SANDBOX=$out/fast timed "$fast" <<< "$lib")")
  t_process+=("$(SOSCAN_SANDBOX=$out/also timed "$fast" <<< "/proc/$holder_pid/maps!/$(basename "$lib")")")
done
kill "$holder_pid"
m_file_again=$(median "${t_file_again[@]}"); m_process=$(median "${t_process[@]}")
echo
echo "read out of a running process, median ms:"
printf '  %-40s %7d\n' "file" "$m_file_again"
printf '  %-40s %7d  %sx the file (at most 1.50)\n' "live process" "$m_process" "$(ratio "$m_process" "$m_file_again")"
echo "  functions listed: $(grep -c '^函数名: ' "$out/also/vadrek.txt") (file: $(grep -c '^函数名: ' "$out/fast/vadrek.txt"))"

# The same image with its ELF header and program header table wiped, as
# protectors do after loading: the headers taken from the mapped file cost
# at most 1.1x the unwiped image, and a wiped anonymous copy found through
# its dynamic segment (named by its address) at most 1.5x. Each against the
# unwiped image in the same run.
coproc PLAIN { exec "$holder_bin" map "$lib"; }
read -r _ <&"${PLAIN[0]}"
plain_pid=$PLAIN_PID
coproc WIPED { exec "$holder_bin" wipe-all "$lib"; }
read -r _ <&"${WIPED[0]}"
wiped_pid=$WIPED_PID
coproc COPY { exec "$holder_bin" copy-wipe "$lib"; }
read -r _ copy_start <&"${COPY[0]}"
copy_pid=$COPY_PID
mkdir -p "$out/wiped" "$out/copy"
declare -a t_unwiped t_wiped t_copy
for ((i = 0; i < runs; i++)); do
  t_unwiped+=("$(SOSCAN_SANDBOX=$out/also timed "$fast" <<< "/proc/$plain_pid/maps!/$(basename "$lib")")")
  t_wiped+=("$(SOSCAN_SANDBOX=$out/wiped timed "$fast" <<< "/proc/$wiped_pid/maps!/$(basename "$lib")")")
  t_copy+=("$(SOSCAN_SANDBOX=$out/copy timed "$fast" <<< "/proc/$copy_pid/maps!/$copy_start")")
done
kill "$plain_pid" "$wiped_pid" "$copy_pid"
m_unwiped=$(median "${t_unwiped[@]}"); m_wiped=$(median "${t_wiped[@]}"); m_copy=$(median "${t_copy[@]}")
echo
echo "a wiped header read out of a running process, median ms:"
printf '  %-40s %7d\n' "unwiped image" "$m_unwiped"
printf '  %-40s %7d  %sx unwiped (at most 1.10)\n' "wiped, headers from the file" "$m_wiped" \
  "$(ratio "$m_wiped" "$m_unwiped")"
printf '  %-40s %7d  %sx unwiped (at most 1.50)\n' "wiped copy, by the dynamic segment" "$m_copy" \
  "$(ratio "$m_copy" "$m_unwiped")"
if ! cmp -s <(tail -n +3 "$out/also/vadrek.txt") <(tail -n +3 "$out/wiped/vadrek.txt"); then
  echo "reports differ: wiped against unwiped" >&2
  exit 1
fi
echo "  functions listed: wiped $(grep -c '^函数名: ' "$out/wiped/vadrek.txt"), copy $(grep -c '^函数名: ' "$out/copy/vadrek.txt") (unwiped: $(grep -c '^函数名: ' "$out/also/vadrek.txt"))"

# The x86_64 musl device binary against the static glibc release build, each
# run as the shipped program (fixed /sdcard paths) inside a scratch root,
# and the musl one also under Android's app filter.
scripts/build-device.sh x86_64 > /dev/null
cmake -S . -B build-bench-tools -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-bench-tools -j"$(nproc)" --target seccomp_launch > /dev/null
launch=$PWD/build-bench-tools/tests/seccomp_launch
root=$out/root
rm -rf "$root"
mkdir -p "$root/sdcard"
cp build-device-x86_64/soscan "$root/soscan-musl"
cp build-bench/soscan "$root/soscan-glibc"
cp "$lib" "$root/sdcard/lib.so"
declare -a t_musl t_glibc t_filtered
for ((i = 0; i < runs; i++)); do
  t_glibc+=("$(timed "$launch" - "$root" /soscan-glibc <<< /sdcard/lib.so)")
  t_musl+=("$(timed "$launch" - "$root" /soscan-musl <<< /sdcard/lib.so)")
  t_filtered+=("$(timed "$launch" tests/fixtures/android/app-seccomp-x86_64.txt "$root" /soscan-musl <<< /sdcard/lib.so)")
done
m_glibc=$(median "${t_glibc[@]}"); m_musl=$(median "${t_musl[@]}"); m_filtered=$(median "${t_filtered[@]}")
echo
echo "device build (x86_64, musl) against the static glibc build, median ms:"
printf '  %-40s %7d\n' "glibc, static" "$m_glibc"
printf '  %-40s %7d  %sx glibc\n' "musl, static" "$m_musl" "$(ratio "$m_musl" "$m_glibc")"
printf '  %-40s %7d  %sx glibc\n' "musl, under the app seccomp filter" "$m_filtered" "$(ratio "$m_filtered" "$m_glibc")"

echo
echo "scaling on synthetic libraries (N functions and N relocations naming them);"
echo "per entry: (time - time at N = 0) / 2N, median of 3 runs:"
printf '  %9s %10s %14s\n' "N" "ms" "us per entry"
base=0
for n in 0 1000 10000 100000 1000000; do
  so=$work/synthetic-$n.so
  [ -f "$so" ] || build-bench/bench/soscan_make_synthetic "$n" "$so"
  declare -a t=()
  for ((i = 0; i < 3; i++)); do
    t+=("$(SOSCAN_SANDBOX=$out/fast timed "$fast" <<< "$so")")
  done
  m=$(median "${t[@]}")
  if [ "$n" -eq 0 ]; then
    base=$m
    printf '  %9d %10d %14s\n' 0 "$m" "-"
  else
    printf '  %9d %10d %14s\n' "$n" "$m" "$(awk -v m="$m" -v b="$base" -v n="$n" 'BEGIN {printf "%.3f", 1000 * (m - b) / (2 * n)}')"
  fi
done
