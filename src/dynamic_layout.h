// How a library without a usable section table is read: at the layout its
// program headers give (p_offset), or as a memory image, every segment at
// its address. Decided once, here, for the loader's views and for the hints
// alike, so that a hint promises only what the views then read.
#pragma once

#include <elf.h>

#include <vector>

#include "dynamic_segment.h"
#include "so_input.h"

// The dynamic entries as the chosen layout finds them.
struct dynamic_reading {
    segment_map map;
    dynamic_tags tags;
    file_region dynamic{};  // where the entries were read
    bool any = false;       // at least one entry before DT_NULL
    bool image = false;     // read as a memory image
};

// What the views of this file would read, by the program headers given as
// values: the file's own as read from it, or those inferred for an image
// whose own were wiped (dynamic_segment_search.h). The layout is the file's when only it
// makes sense (the tables named, the string table starting with its empty
// name, symbol 0 all zero), the image's when only the image's does, and
// when both do and they find the dynamic entries at different places: a
// dump holds a stale copy of .dynamic at its file offset, in the tail of
// the page before (the loader maps whole pages), while a file is plausible
// as an image only by construction. Neither: the file's, whatever it
// gives. A library read out of a running process (in->runtime_start) is
// always read as the image it is, its run-time pointers made link-time.
dynamic_reading read_views_source(so_input* in, const std::vector<Elf64_Phdr>& program_headers);

// The reading names DT_SYMTAB and DT_STRTAB.
bool names_both_tables(const dynamic_reading& r);
// It names both, but one of them lies in no segment's file bytes (its
// address a run-time one whose start could not be told, say): nothing can
// be listed from it.
bool tables_unplaced(const dynamic_reading& r);

// Whether the tables the entries name look like a dynamic linker's under
// the reading's layout: both named, the string table starting with its
// empty name, and symbol 0 all zeros. The layout choice asks it, and so
// does the search for a wiped image's dynamic segment.
bool tables_plausible(so_input* in, const dynamic_reading& r);

// More than plausible: the string table whole and ending with a NUL, and
// the first symbols the hash tables count (up to 16 after the null one)
// named inside it, one at least with a name; as a dump's run-time start is
// told, and as the search for a wiped image's dynamic segment tells a
// library from memory that only looks like one (a zeroed page passes the
// plausibility checks alone).
bool tables_look_named(so_input* in, const dynamic_reading& r);
