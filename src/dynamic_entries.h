// The one walker of dynamic entries, of either class, whatever holds them:
// the library through its reader (the tables' tags), a block read from a
// process's memory (DT_SONAME), the window the dynamic-segment search
// scans (walked back from a DT_NULL). It alone bounds an entry by the
// region and copies it out; each holder reads its own bytes.
#pragma once

#include <elf.h>

#include <cstdint>

// One entry, its tag sign-extended and its value widened from ELF32's.
struct dynamic_entry {
    int64_t tag;
    uint64_t value;
};

enum class walk_direction {
    forward,   // from the region's start on
    backward,  // from the entry that ends at the region's end back
};

// Hands visit the whole entries of type Dyn (Elf64_Dyn or Elf32_Dyn) that
// [begin, end) holds, one after the other in direction, each read through
// read(position, out, len); the walk stops at DT_NULL (not handed on), at
// an entry that does not read, or where visit returns false. Returns how
// many entries visit took (returned true for).
template <typename Dyn, typename Read, typename Visit>
uint64_t walk_dynamic_entries(uint64_t begin, uint64_t end, walk_direction direction, Read&& read, Visit&& visit)
{
    constexpr uint64_t size = sizeof(Dyn);
    uint64_t taken = 0;
    if (begin > end)
        return 0;
    for (uint64_t held = end - begin; held >= size; held -= size) {
        const uint64_t pos = direction == walk_direction::forward ? end - held : begin + held - size;
        Dyn d;
        if (!read(pos, &d, size) || d.d_tag == DT_NULL)
            break;
        if (!visit(dynamic_entry{static_cast<int64_t>(d.d_tag), static_cast<uint64_t>(d.d_un.d_val)}))
            break;
        ++taken;
    }
    return taken;
}
