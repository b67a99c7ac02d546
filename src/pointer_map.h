// The one map of pointers in a library's data: place -> value, from the
// relocation regions the loader located (RELA addends, REL's and RELR's
// values at their places, Android's packed tables, and the symbol
// relocations as pointers to symbols). Made once per run, for the sections
// of the third report that read pointers.
#pragma once

#include <vector>

#include "native_tables.h"
#include "soscan.h"

// The pointers, sorted by place ascending, no place twice (the later
// relocation of one place wins, as the dynamic linker applies them in
// order). In a memory image (a dump, a process image), where the
// relocations are applied, a value read at its place is what memory holds
// less the image's run-time start, where the image has one; a dump's that
// lies in none of its segments is left out. Memory is proportional to the
// relocations the input holds; false without memory for them.
bool build_pointer_map(elf_parser_state* state, known_pointers* out);
