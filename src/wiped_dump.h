// A file or archive entry whose own headers lead to no dynamic segment: no
// usable ELF header, or a program header table zeroed, junk or outside it
// with no section table that serves. People dump a protected library out
// of memory and get such a file, the protector having wiped the headers
// there. It is read through the dynamic segment it holds, found by the
// search the process side uses (dynamic_segment_search.h), as a memory
// image whose base is its start: offsets are positions in the dump.
#pragma once

#include "soscan.h"
#include "wiped_image.h"

// Whether the program header table that eh gives is of no use: it cannot
// be read (entries of another size, none, or outside the file), or it
// holds no PT_LOAD or no PT_DYNAMIC, or its PT_DYNAMIC lies outside the
// file (zeroed or junk). A usable one is read as it is, whatever its
// dynamic segment then gives.
bool program_header_table_unusable(so_input* in, const Elf64_Ehdr& eh);

// The headers the library is read by where its own do not serve, as
// values: those the opener found for a process image whose own were
// wiped, or those the search of a wiped dump inferred (given then points
// at inferred); given is nullptr while its own serve.
struct stand_ins {
    const stand_in_headers* given = nullptr;
    stand_in_headers inferred;
    bool searched = false;  // the file was searched for a dynamic segment
};

// Searches state->so_file for a dynamic segment, once per run (heads
// tells). Found: the layout the search inferred kept in heads->inferred,
// as values, and heads->given pointing at it, for the loader to locate the
// regions by; the section table's fields emptied, state->headers_wiped set
// to why and state->wiped_dump_dynamic_at to the segment's position; for
// no_header the record's ELF header becomes the inferred one (its machine
// the one the relocation types tell). False, with the record as it was,
// when searched before, when none is found, or when the library is no
// file of known size.
bool read_as_wiped_dump(elf_parser_state* state, wiped_dump why, stand_ins* heads);
