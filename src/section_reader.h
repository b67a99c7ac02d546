// The section table of an ELF read through a reader, with its name table:
// the ELF inside a library's MiniDebugInfo, and the very file a process
// image was mapped from, whose section table memory never holds. The
// library itself has its section table read by the loader.
#pragma once

#include <elf.h>

#include <string_view>
#include <vector>

#include "local_symbols.h"
#include "so_input.h"

struct read_sections {
    std::vector<Elf64_Shdr> headers;
    local_strings names;  // empty (size 0) where the name table cannot be loaded
};

enum class sections_state : uint8_t {
    read,        // read (an ELF without sections has none)
    not_elf,     // no ELF header
    not_64_bit,  // an ELF file of 32 bits
    damaged,     // entries of another size, or the table outside the file
    no_memory,
};

// The ELF64 header at position 0 of in, its section table and its names.
sections_state read_section_table(so_input* in, read_sections* out);

// The last section of that name; nullptr when none is.
const Elf64_Shdr* section_named(const read_sections& table, std::string_view name);
