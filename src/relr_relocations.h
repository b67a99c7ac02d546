// RELR tables (lld --pack-dyn-relocs=relr, Android's NDK): the places of
// relative relocations, as addresses and bitmaps of 8-byte words; the value
// to add the load bias to is the one at the place. The decoder hands out
// the places one at a time.
#pragma once

#include <cstdint>

#include "piece_reader.h"
#include "so_input.h"

// The section types of a RELR table: the standard one, and Android's older.
inline constexpr uint32_t kShtRelr = 19;
inline constexpr uint32_t kShtAndroidRelr = 0x6fffff00;

class relr_places {
public:
    // The table is [offset, offset + size) of the library, in 8-byte
    // entries; at most `bound` places come out of it.
    relr_places(so_input* in, uint64_t offset, uint64_t size, uint64_t bound);

    // The next place, in table order; false at the table's end, at an entry
    // that cannot be read, at a bitmap before any address, or at the bound.
    bool next(uint64_t* place);

private:
    piece_reader table_;
    uint64_t entries_left_;
    uint64_t places_left_;
    bool based_ = false;  // an address entry came: base_ is known
    uint64_t base_ = 0;         // the place of the next bitmap's first bit
    uint64_t bitmap_base_ = 0;  // that of the bitmap being handed out
    uint64_t bitmap_ = 0;       // its bits still to hand out, bit 0 for bitmap_base_
};
