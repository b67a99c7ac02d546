// The hint for an archive typed without "!/": the paths of libraries in it
// that can be typed after "ARCHIVE!/", and how they are shown.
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
// Beyond either an inner APK is named as "INNER.apk!/" without its
// libraries, so that a bare path to any bundle stays quick and small.
inline constexpr uint64_t kHintInflateEach = uint64_t{16} << 20;
inline constexpr uint64_t kHintInflateTotal = uint64_t{64} << 20;
inline constexpr uint64_t kHintDirectoryTotal = uint64_t{16} << 20;

// For a plain file that is a ZIP archive: up to `limit` paths of libraries
// in it: its entries that end in ".so", and, one level down, those of the
// APKs it holds ("INNER.apk!/lib/...so"). Those of the device's own ABI
// come first, the others in directory order. False when it is no readable
// archive.
bool archive_so_names(so_input* in, size_t limit, std::vector<std::string>* names);

// Writes the hint on standard error: its text, then the names, one a line.
// Names are the archive's, not ours: every byte that could steer a terminal
// (C0 and C1 controls, DEL), of a bidirectional formatting character, or
// that is not UTF-8 is shown as \xNN.
void print_archive_hint(const std::vector<std::string>& names);

// name as the hint shows it: the bytes above shown as \xNN, the rest as
// they are. For every name that comes from the input rather than from us.
void print_escaped_name(std::FILE* out, const std::string& name);
