// The value a pointer-sized slot of the library's data holds at link time:
// the pointer map's, where a relocation gives it, else the bytes at the
// place as they are (a slot no relocation touches is the same in memory).
#pragma once

#include <algorithm>
#include <vector>

#include "soscan.h"
#include "native_tables.h"

// The known pointer at place, nullptr for none.
inline const known_pointer* pointer_at(const known_pointers& pointers, uint64_t place)
{
    auto it = std::lower_bound(pointers.begin(), pointers.end(), place,
                               [](const known_pointer& p, uint64_t at) { return p.place < at; });
    return it != pointers.end() && it->place == place ? &*it : nullptr;
}

// The address the slot at place points at: a relocation's value (the map
// has already followed a symbol the library defines to its address), or
// the slot's own bytes. False when it points at a symbol still named (an
// import, or a thread-local symbol, whose value is no address) or the slot
// cannot be read.
inline bool slot_value(elf_parser_state* state, const known_pointers& pointers, uint64_t place,
                       uint64_t* value)
{
    if (const known_pointer* known = pointer_at(pointers, place)) {
        if (known->symbol != 0)
            return false;
        *value = known->address;
        return true;
    }
    const uint64_t at = get_place_offset(state, place);
    return at != 0 && so_read_exact(state->so_file, at, value, sizeof *value);
}
