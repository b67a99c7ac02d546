// The tables of a library whose section header table is unusable (none at
// all, entries of another size, or no name table among them), found as the
// dynamic linker finds them: through the program headers and the dynamic
// segment. Each becomes the region the tags give it (DT_SYMTAB, DT_STRTAB,
// DT_RELA, DT_REL, Android's packed ones), so that the listings read them as
// they read the tables of any library.
#pragma once

#include <vector>

#include "soscan.h"

// The regions of the library in state->so_file, read by its program
// headers (the file's own, or those that stand for an image's wiped ones,
// as values): fills state->tables and the load segments, and sets
// views_from_dynamic_segment; the section table's fields stay empty. False,
// with nothing held, when the file has no usable dynamic segment. Every
// count and size is bounded by the bytes the file holds.
//
// How the file is laid out (its own p_offset layout, or a memory image, in
// which every address A lies at A - B, B the lowest PT_LOAD address rounded
// down to 4 KiB) is decided by read_views_source (dynamic_layout.h); a
// memory image sets views_from_memory_image.
bool locate_tables_in_dynamic_segment(elf_parser_state* state, const std::vector<Elf64_Phdr>& program_headers);

// For a library whose tables the section table gave: what the third
// report reads from the tags (the entry points; the PLT's relocations and
// the RELR table where no section gave them), read by its program headers.
void locate_entry_points(elf_parser_state* state, const std::vector<Elf64_Phdr>& program_headers);

// For hints, asked of what locate_tables_in_dynamic_segment would read of
// this file by its own program headers (its header fields for the section
// table play no part): the number of symbols its symbol region would hold,
// false when the dynamic segment names no DT_SYMTAB and DT_STRTAB;
bool dynamic_segment_symbol_count(so_input* in, const Elf64_Ehdr& eh, uint64_t* count);
// and whether the regions would be located at all (a copy with the section
// table's header fields zeroed would then be read to the end).
bool dynamic_segment_views_load(so_input* in, const Elf64_Ehdr& eh);
