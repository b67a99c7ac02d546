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

// The headers the library is read by where its own do not serve, as
// values: those the opener found for a process image whose own were
// wiped, or those the search of a wiped dump inferred (given then points
// at inferred); given is nullptr while its own serve.
struct stand_ins {
    const stand_in_headers* given = nullptr;
    stand_in_headers inferred;
    bool searched = false;  // the file was searched for a dynamic segment
    // The position of an array the search found whose neighbours agree
    // with no layout that places its segments (a file's whose data
    // segments lie pages apart, as lld lays them), so that it was read
    // neither as an image nor as a file; 0 for none.
    uint64_t file_layout_at = 0;
};

// What the reads of the file's own header left for the decision below:
// a header that serves (the magic and 64-bit class), one whose fields are
// gone (no magic, or a class that is neither ELF's 64-bit nor its 32-bit
// one: what a protector zeroed), or a file that is something else (an
// archive that offers paths to type, a 32-bit ELF file).
enum class own_header { usable, gone, other_file };

// The one decision whether the file is a dump whose headers a protector
// wiped, made after the reads of its header, section table and program
// headers: its own tables name no symbols (no usable header; or a section
// table that did not load, or loaded and names no ".dynsym" or no
// ".dynstr") and its program headers give no dynamic segment, as the
// dynamic-segment reader reads them (by p_vaddr through the PT_LOADs).
// none when it is not to be searched: it serves, or it is a process image
// or read by headers given for it; else which of its headers did not
// serve (a header that names no machine is taken as gone: its other
// fields are then no better).
wiped_dump wiped_dump_due(elf_parser_state* state, const stand_ins& heads, own_header header,
                          bool section_table_loaded);

// Searches state->so_file for a dynamic segment, once per run (heads
// tells), and reads it by the layout the array's neighbours agree with
// (array_layout.h): the image the search inferred, or a file's, given by
// the PT_LOADs its own program headers still give whole where they hold
// the array, else by GNU ld's layout that the array's _DYNAMIC word and
// neighbours give (the array then from its first entry on). Found: that
// layout kept in heads->inferred, as values, and heads->given pointing at
// it, for the loader to locate the regions by; the section table's fields
// emptied, state->headers_wiped set to why, state->wiped_dump_dynamic_at
// to the array's position and state->wiped_dump_as_file (with its data
// segment's shift) to whether a file's layout was taken; for no_header
// the record's ELF header becomes the inferred one (its machine the one
// the relocation types tell). False, with the record as it was, when
// searched before, when none is found, when the library is no file of
// known size, or when the neighbours agree with no layout
// (heads->file_layout_at then says where the array lies).
bool read_as_wiped_dump(elf_parser_state* state, wiped_dump why, stand_ins* heads);
