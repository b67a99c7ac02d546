// The tables of a library whose section header table is unusable (none at
// all, entries of another size, or no name table among them), found as the
// dynamic linker finds them: through the program headers and the dynamic
// segment. The loader turns them into the same section headers a linker
// would have written (.dynsym, .dynstr, .rela.dyn, .rel.dyn, packed ones
// with Android's types, and their name table), so that the listings read
// them as they read any library.
#pragma once

#include "soscan.h"

// The views of the library in state->so_file, whose header is in
// state->elf_header: fills section_headers, section_names, section_count,
// section_names_index and the load segments, and sets
// views_from_dynamic_segment. False, with nothing held, when the file has no
// usable dynamic segment. Every count and size is bounded by the bytes the
// file holds.
bool load_views_from_dynamic_segment(elf_parser_state* state);
