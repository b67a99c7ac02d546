// The hint for an archive typed without "!/": the paths of libraries in it
// that can be typed after "ARCHIVE!/", and how they are shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "so_input.h"

// A deflated inner APK is inflated to list its libraries only when its
// inflated size is at most this, and while the hint has inflated at most
// kHintInflateTotal bytes in all; beyond that it is named as "INNER.apk!/"
// without its libraries, so that a bare path to a large bundle stays quick.
inline constexpr uint64_t kHintInflateEach = uint64_t{16} << 20;
inline constexpr uint64_t kHintInflateTotal = uint64_t{64} << 20;

// For a plain file that is a ZIP archive: up to `limit` paths of libraries
// in it: its entries that end in ".so", and, one level down, those of the
// APKs it holds ("INNER.apk!/lib/...so"). Those of the device's own ABI
// come first, the others in directory order. False when it is no readable
// archive.
bool archive_so_names(so_input* in, size_t limit, std::vector<std::string>* names);

// Writes the hint on standard error: its text, then the names, one a line.
// Names are the archive's, not ours: every byte that could steer a terminal
// (C0 and C1 controls, DEL) or that is not UTF-8 is shown as \xNN.
void print_archive_hint(const std::vector<std::string>& names);
