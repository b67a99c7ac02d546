// How the bytes around an array of dynamic entries that the search of a
// wiped dump found are laid out, told from the array itself when no
// program header places its segments: the addresses its tags give for its
// neighbours (DT_INIT_ARRAY, DT_FINI_ARRAY, DT_PREINIT_ARRAY, DT_PLTGOT,
// the first places of its relocation tables) lie where the array lies in
// a memory image, and one whole number of pages further in a file, whose
// data segment's bytes lie lower than its addresses.
#pragma once

#include <cstdint>

#include "so_input.h"

struct array_layout {
    enum class kind {
        image,     // every address at its position
        file,      // a file of GNU ld's: positions from boundary on lie shift below their addresses
        unplaced,  // the neighbours agree with neither
    } how = kind::unplaced;
    uint64_t boundary = 0;  // file: the position the data segment's bytes start at, at the latest
    uint64_t shift = 0;     // file: its addresses less its positions, a whole number of pages
};

// The start of the array the search found at position at: the entries
// before at that belong to it, tags of ELF's ranges, are its too. The
// search takes an array from its first entry after the last whose
// addresses do not all lie in the file, which a file's data addresses may
// not: read by a file's layout, the array starts where its entries do.
uint64_t array_start(so_input* in, uint64_t at);

// The layout the neighbours of the array at position at (size bytes of
// entries) agree with. The file layout is the one GNU ld writes, its text
// and tables at their addresses and its data segment a whole number of
// pages above its bytes: taken where the word GNU ld writes there, at the
// start of .got (right after .dynamic) or of DT_PLTGOT's table, names the
// array's address (_DYNAMIC) that far above its position, and every
// neighbour then lies in the file above the tables, the relative places
// holding 0 or their addends, as a file's do. The image is taken where no
// such word says otherwise, no place right after the array (.got's, which
// both linkers put there) lies a whole number of pages further, every
// neighbour lies in the file at its address, and the arrays of
// initializers lie below the array, as a linker lays them: in a file read
// as an image they land above it (lld, which writes no such word, puts
// each of its segments a page further than the one before, which no
// layout told from the array places).
// A few dozen words are read, each through the reader.
array_layout array_layout_of(so_input* in, uint64_t at, uint64_t size);
