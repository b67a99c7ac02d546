// Opening the library a typed path names (typed_path.h) as a reader
// (so_input.h): a file, an image of a running process, or an entry of a ZIP
// archive, down through archives inside archives; what the open found on
// the way; and whether a path would open, asked at no cost.
#pragma once

#include <string>

#include "failure_line.h"
#include "process_image.h"
#include "so_input.h"
#include "typed_path.h"

// Archives inside archives (an app bundle holds APKs): at most this many
// levels, so that no path or archive can make the work unbounded.
inline constexpr int kMaxArchiveLevels = 4;

// What opening found on the way, handed back so that the hints after it
// say what the open saw, and walk, look up or parse the typed path no more.
enum class typed_form {
    file,           // the path opens as a file
    archive_entry,  // ARCHIVE!/ENTRY
    process_image,  // /proc/PID/maps!/NAME
    process_maps,   // /proc/PID/maps, whether it opens as a file or not
};
struct so_open_findings {
    typed_form form = typed_form::file;
    // The archives opened on the way to the entry, the typed archive file
    // first: 1 for ARCHIVE!/ENTRY, 2 for ARCHIVE!/INNER.apk!/ENTRY. As far
    // as the walk got when it failed; 0 for every other form.
    int archives = 0;
    // The path names a running process's maps file, or an image in it
    // (typed: the process and the name). For an image, process holds what
    // its look-up found: the images the name names and the wiped mappings
    // of that name (its mem_fd always -1: the library, if it opened, owns
    // the descriptor). When it opened, the image read is the one match,
    // with where it starts and, when its own headers were wiped, where
    // those that stand in for them came from (opened_image).
    bool names_process = false;
    process_path typed;
    process_lookup process;
    // The process had exited when its look-up found no image: its memory
    // read as empty, so what the look-up found tells nothing of it.
    bool process_gone = false;
    // The reading of the typed line that was opened (typed_readings.h),
    // when the line as typed did not open; empty when it opened as typed.
    std::string read_as;
};

// Opens the library at path. A path that does not open as a file but
// contains "!/" names an archive entry, ARCHIVE!/ENTRY (split at the first
// "!/"). When the archive holds no entry named ENTRY as a whole, ENTRY is
// split again at its first "!/": the entry before it is an archive in its
// turn (ARCHIVE!/INNER.apk!/lib/arm64-v8a/libx.so), up to kMaxArchiveLevels
// archives. "/proc/PID/maps!/NAME" names an ELF image mapped in a running
// process (process_image.h), read out of its /proc/PID/mem in place.
// What the open found is handed back in *found, on success and failure
// alike. Returns nullptr with *why, the failure line, on failure; on
// success errno is as it was. Files are read through the block cache when
// cached is true.
so_input* so_input_open(const char* path, bool cached, so_open_findings* found, failure* why);

// The same for a typed line: the line as it stands first; when it does
// not open, each of its readings (typed_readings.h) in turn, the first that
// opens taken, its findings handed back and found->read_as set. When none
// opens, the findings and failure are the line's own.
so_input* so_input_open_as_meant(const char* line, bool cached, so_open_findings* found, failure* why);

// The one image of a running process the path names, which the library is
// when it opened; nullptr for every other form, and when the name names
// none or several.
const process_image* opened_image(const so_open_findings& found);

// The headers that stand for the wiped ones of the opened process image,
// as values (read from its file, or inferred from the dynamic segment
// found): the loader reads the image by them, not by its first bytes.
// nullptr for every other library.
const stand_in_headers* given_headers(const so_open_findings& found);

// Whether so_input_open would open path as a file, as one image of a
// process or as an archive entry, found the same way but at no cost beyond
// the look-up: nothing waits (a FIFO), nothing is inflated (an entry inside
// a deflated inner archive is no answer), and the library is not opened.
bool so_input_would_open(const char* path);
