// What a line that did not lead to a library offers to type instead, on
// standard error after its failure line: paths that, typed back as they
// stand, open, one a line (names escaped as the bare archive's list shows
// them), bounded in number and in the work to find them.
#pragma once

#include <string>

#include "failure_line.h"
#include "so_input_open.h"

// The line opened neither as typed nor in any reading, with why (the
// line's own failure) and found (what its open found): a near miss of
// ARCHIVE!/ENTRY that opens ("!" without "/", no "!" after the archive,
// "\!"); else, for an entry the archive does not hold (a split layer of a
// bundle left out, say), the archive's libraries, the nearest names first,
// or, for "ARCHIVE!/" and a folder of entries, the list of the bare
// archive; else, for an image name a process does not map, the near names
// it does.
void offer_for_unopened(const char* line, const failure& why, const so_open_findings& found);

// A 32-bit library at path: the same path in the 64-bit ABI of its family
// (lib/arm64-v8a/ for lib/armeabi-v7a/), when that opens.
void offer_for_32bit(const std::string& path);

// A directory at path: the libraries in it, in name order, up to
// kDirectoryHintNames, and how many more (of the first
// kDirectoryHintEntries entries).
void offer_for_directory(const std::string& path);
