# The licences a release ships, sourced by package.sh after toolchain.sh:
#
#   write_notices DIR
#
# writes DIR/LICENSE, soscan's own, and one DIR/LICENSE.COMPONENT for each
# component that the device binaries hold: a line with its name and version,
# then its licence files as the very source the build used holds them, each
# under its path in .toolchain/. The components are what the static link
# takes: Capstone, libdeflate, libiberty's demangler and liblzma, from
# Debian's sources in .toolchain/src/, and what Zig brings in its lib/
# tree: musl, LLVM's libc++, libc++abi and libunwind, and Zig's own
# compiler_rt. The versions are read from those trees, so a newer Zig
# cannot ship under an old notice.

# notice OUT TITLE FILE...: TITLE, then each FILE under its path. A FILE
# written FILE#FIRST-LAST stands for those lines of it: the licence that a
# source file states in its own first lines.
notice() {
  local out=$1 title=$2
  shift 2
  local file
  for file in "$@"; do
    [ -s "${file%#*}" ] || { echo "no licence text at $file" >&2; return 1; }
  done
  {
    echo "$title"
    for file in "$@"; do
      printf '\n===== %s =====\n\n' "${file#"$TOOLCHAIN_DIR"/}"
      if [ "${file%#*}" = "$file" ]; then
        cat "$file"
      else
        local lines=${file##*#}
        sed -n "${lines%-*},${lines#*-}p" "${file%#*}"
      fi
    done
  } > "$out"
  chmod 0644 "$out"
}

# The musl release in Zig's lib/ tree, from its version header.
zig_musl_version() {
  local version
  version=$(sed -n 's/^#define VERSION "\([0-9.]*\)"$/\1/p' "$1/libc/musl/src/internal/version.h")
  [ -n "$version" ] || { echo "no musl version in Zig's $1" >&2; return 1; }
  echo "$version"
}

# The LLVM release of the runtimes in Zig's lib/ tree: libc++'s
# _LIBCPP_VERSION, which is LLVM's XXYYZZ (libc++abi and libunwind come from
# the same release).
zig_llvm_version() {
  local n
  n=$(sed -n 's/^# *define _LIBCPP_VERSION \([0-9]\{5,\}\)$/\1/p' "$1/libcxx/include/__config")
  [ -n "$n" ] || { echo "no _LIBCPP_VERSION in Zig's $1" >&2; return 1; }
  echo "$((10#$n / 10000)).$((10#$n / 100 % 100)).$((10#$n % 100))"
}

write_notices() {
  local dir=$1
  local zig=$TOOLCHAIN_DIR/zig-$ZIG_VERSION
  local capstone=$TOOLCHAIN_DIR/src/$CAPSTONE_SOURCE-${CAPSTONE_DEBIAN_VERSION//:/_}
  local libdeflate=$TOOLCHAIN_DIR/src/$LIBDEFLATE_SOURCE-${LIBDEFLATE_DEBIAN_VERSION//:/_}
  local libiberty=$TOOLCHAIN_DIR/src/$LIBIBERTY_SOURCE-${LIBIBERTY_DEBIAN_VERSION//:/_}
  local xz=$TOOLCHAIN_DIR/src/$XZ_SOURCE-${XZ_DEBIAN_VERSION//:/_}
  local musl llvm
  musl=$(zig_musl_version "$zig/lib")
  llvm=$(zig_llvm_version "$zig/lib")
  local shipped="as Zig $ZIG_VERSION ships it"
  mkdir -p "$dir"
  install -m 0644 LICENSE "$dir/LICENSE"
  notice "$dir/LICENSE.capstone" \
    "Capstone ${CAPSTONE_DEBIAN_VERSION%-*} (Debian's source package $CAPSTONE_SOURCE $CAPSTONE_DEBIAN_VERSION)" \
    "$capstone/LICENSE.TXT" "$capstone/LICENSE_LLVM.TXT"
  notice "$dir/LICENSE.libdeflate" \
    "libdeflate ${LIBDEFLATE_DEBIAN_VERSION%-*} (Debian's source package $LIBDEFLATE_SOURCE $LIBDEFLATE_DEBIAN_VERSION)" \
    "$libdeflate/COPYING"
  # Only cp-demangle.c is linked: GPL-2.0-or-later with the permission to
  # link it into any program that its first lines give (Debian's copyright
  # file sums up libiberty/ as LGPL-2.1+; this file says otherwise).
  notice "$dir/LICENSE.libiberty" \
    "libiberty ${LIBIBERTY_DEBIAN_VERSION%-*}'s C++ demangler, cp-demangle.c (Debian's source package $LIBIBERTY_SOURCE $LIBIBERTY_DEBIAN_VERSION)" \
    "$libiberty/libiberty/cp-demangle.c#1-29" "$libiberty/include/COPYING"
  # liblzma is in the public domain; COPYING says so, and which parts of
  # the source are under which licence.
  notice "$dir/LICENSE.liblzma" \
    "liblzma of XZ Utils ${XZ_DEBIAN_VERSION%%-*} (Debian's source package $XZ_SOURCE $XZ_DEBIAN_VERSION)" \
    "$xz/COPYING"
  notice "$dir/LICENSE.musl" "musl $musl ($shipped)" "$zig/lib/libc/musl/COPYRIGHT"
  notice "$dir/LICENSE.libc++" "libc++ of LLVM $llvm ($shipped)" "$zig/lib/libcxx/LICENSE.TXT"
  notice "$dir/LICENSE.libc++abi" "libc++abi of LLVM $llvm ($shipped)" "$zig/lib/libcxxabi/LICENSE.TXT"
  notice "$dir/LICENSE.libunwind" "libunwind of LLVM $llvm ($shipped)" "$zig/lib/libunwind/LICENSE.TXT"
  notice "$dir/LICENSE.compiler_rt" "compiler_rt of Zig $ZIG_VERSION" "$zig/LICENSE"
}
