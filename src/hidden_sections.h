// The sections of the third report, each a room of its own over the
// regions the loader located and the one pointer map; each writes its
// title, then its records or the line that stands for none, and returns
// how many records it wrote. A new section
// is one more function here, one more file, and one more call in
// hidden_report.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "native_tables.h"
#include "soscan.h"

// The entry points the dynamic linker calls without a name look-up.
uint64_t write_initializers(elf_parser_state* state, const known_pointers& pointers);
// The exported Java_ functions, decoded, then the RegisterNatives tables.
uint64_t write_jni_natives(elf_parser_state* state, const known_pointers& pointers);
// The PLT's relocations that name a symbol, with their slots.
uint64_t write_import_slots(elf_parser_state* state);
// The defined weak functions of the dynamic symbol table.
uint64_t write_weak_functions(elf_parser_state* state);
// The defined variables (and thread-local ones) of the dynamic symbol table.
uint64_t write_exported_variables(elf_parser_state* state);
// The local functions.
uint64_t write_local_functions(elf_parser_state* state);
