// The hint for an archive typed without its entry (a bare APK, bundle or
// ZIP, or an archive inside one): the paths of libraries in it that can be
// typed, and how they are shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "so_input.h"

// A deflated inner APK is inflated to list its libraries only when its
// inflated size is at most kHintInflateEach, and while what the hint's
// inflations may cost (the inflated bytes and the compressed bytes read for
// them, charged before each attempt, whether it succeeds or not) stays
// within kHintInflateTotal in all. The directories of inner APKs, stored
// or not, are read while they stay within kHintDirectoryTotal bytes in all.
// Beyond either an inner APK is offered as an archive to type, without its
// libraries, so that a bare path to any bundle stays quick and small.
inline constexpr uint64_t kHintInflateEach = uint64_t{16} << 20;
inline constexpr uint64_t kHintInflateTotal = uint64_t{64} << 20;
inline constexpr uint64_t kHintDirectoryTotal = uint64_t{16} << 20;

// What a file that is no ELF file offers to type, when it is a ZIP
// archive. Entry paths are relative to it: each is typed after the path
// that opened it and "!/".
enum class archive_kind {
    not_archive,  // no ZIP end record: no archive at all
    damaged,      // an archive that Android's rules refuse (a name given twice, say)
    archive,
};
struct archive_offer {
    archive_kind kind = archive_kind::not_archive;
    // It lies kMaxArchiveLevels archives deep: nothing in it can be opened.
    bool too_deep = false;
    // Libraries: its entries that end in ".so" and, one level down, those
    // of the archives it holds ("INNER.apk!/lib/...so"); none of a 32-bit
    // ABI. Those of the device's own ABI first, the others in directory
    // order, up to the limit.
    std::vector<std::string> libraries;
    // Archives it holds whose libraries are not listed: not looked into
    // (too large, or beyond the allowances), or holding archives of their
    // own, whether with a library besides or not, while those archives'
    // libraries can be typed. Typed as they stand, each lists its own.
    std::vector<std::string> archives;
};

// in, reached through archives_above archives (0 for a plain file), as
// an archive: what it offers, up to limit libraries and limit archives.
// Only what can then be typed is offered: a library path is at most
// kMaxArchiveLevels archives deep, and so is every library of an offered
// archive.
archive_offer look_into_archive(so_input* in, int archives_above, size_t limit);

// Writes the hint for an archive that opened as typed on standard error:
// what it is, then the whole paths to type, one a line. Names are the
// archive's, not ours: every byte that could steer a terminal (C0 and C1
// controls, DEL), of a bidirectional formatting character, or that is not
// UTF-8 is shown as \xNN.
void print_archive_hint(const std::string& typed, const archive_offer& offer);

// name as the hint shows it: the bytes above shown as \xNN, the rest as
// they are. For every name that comes from the input rather than from us.
void print_escaped_name(std::FILE* out, const std::string& name);
