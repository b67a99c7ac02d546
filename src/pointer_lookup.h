// The value a pointer-sized slot of the library's data holds at link time:
// the pointer map's, where a relocation gives it, else the bytes at the
// place as they are (a slot no relocation touches is the same in memory).
#pragma once

#include <algorithm>
#include <vector>

#include "dynamic_symbol_walk.h"
#include "native_tables.h"

// The known pointer at place, nullptr for none.
inline const known_pointer* pointer_at(const std::vector<known_pointer>& pointers, uint64_t place)
{
    auto it = std::lower_bound(pointers.begin(), pointers.end(), place,
                               [](const known_pointer& p, uint64_t at) { return p.place < at; });
    return it != pointers.end() && it->place == place ? &*it : nullptr;
}

// The address the slot at place points at: a relocation's value, a defined
// symbol's address plus the addend, or the slot's own bytes. False when
// it points at an import or the slot cannot be read.
inline bool slot_value(elf_parser_state* state, const std::vector<known_pointer>& pointers, uint64_t place,
                       uint64_t* value)
{
    if (const known_pointer* known = pointer_at(pointers, place)) {
        if (known->symbol == 0) {
            *value = known->address;
            return true;
        }
        Elf64_Sym symbol;
        if (!read_dynamic_symbol(state, known->symbol, &symbol) || symbol.st_shndx == SHN_UNDEF)
            return false;
        *value = symbol.st_value + known->address;
        return true;
    }
    const uint64_t at = get_place_offset(state, place);
    return at != 0 && so_read_exact(state->so_file, at, value, sizeof *value);
}

// The bytes of the library from address on as far as the table that holds
// it goes: the first section that holds it (as get_place_offset takes it),
// or, with no section table, its segment's file bytes; 0 for none.
inline uint64_t bytes_held_at(const elf_parser_state* state, uint64_t address)
{
    if (state->section_count == 0)
        return segment_bytes_after(state->load_segments, state->load_segment_count, address,
                                   so_input_size(state->so_file));
    for (unsigned i = 0; i < state->section_count; ++i) {
        const Elf64_Shdr& section = state->section_headers[i];
        // .tbss takes no address space of the image (as the place mapping
        // passes over it): the sections laid at its addresses hold them.
        if (section.sh_type == SHT_NOBITS && (section.sh_flags & SHF_TLS) != 0)
            continue;
        if (section.sh_addr <= address && address - section.sh_addr < section.sh_size)
            return section.sh_type == SHT_NOBITS ? 0 : section.sh_size - (address - section.sh_addr);
    }
    return 0;
}
