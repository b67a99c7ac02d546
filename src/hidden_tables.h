// What the loader locates for the third report alone, beside the tables the
// two listings walk: the PLT's relocations and the RELR table of a file's
// own section table, and the executable segments a RegisterNatives
// table's function pointers must lie in.
#pragma once

#include <elf.h>

#include <vector>

#include "table_region.h"

// A section of the file's own table that is the PLT's relocations (by name:
// ".rela.plt", ".rel.plt") or the RELR table (by type), put in its region;
// the last of each is kept. Any other section leaves tables as they were.
void locate_hidden_section(located_tables* tables, const Elf64_Shdr& section, const char* name);

// The executable PT_LOAD segments of the program headers the library is
// read by, in a buffer tables owns; none without memory for it. A wiped
// image's headers are one inferred segment that holds code and data
// alike (inferred_image): every linker lays the writable segment that
// holds the dynamic array above the code, so there only what lies below
// the array is taken for code.
void locate_code_ranges(located_tables* tables, const std::vector<Elf64_Phdr>& headers, bool inferred_image);
