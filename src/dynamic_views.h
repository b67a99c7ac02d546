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
//
// A memory dump of a loaded library holds each segment at its address
// rather than at its p_offset. Where the dynamic entries make no sense
// through the program headers but do at the segment's address as a
// position in the file, the file is read as such an image (and
// views_from_memory_image set): every address A lies at A - B, B the lowest
// PT_LOAD address rounded down to 4 KiB, when some PT_LOAD's p_memsz and
// the file hold it. A file whose own layout makes sense is never read so.
bool load_views_from_dynamic_segment(elf_parser_state* state);

// For hints. The number of symbols the dynamic segment counts, as the
// views would count them: through the program headers, or else as in a
// memory image; false when neither way names DT_SYMTAB and DT_STRTAB.
bool dynamic_segment_symbol_count(so_input* in, const Elf64_Ehdr& eh, uint64_t* count);
// Whether the dynamic segment, read at its address as in a memory image,
// names DT_SYMTAB and DT_STRTAB.
bool dynamic_segment_names_tables_as_image(so_input* in, const Elf64_Ehdr& eh);
