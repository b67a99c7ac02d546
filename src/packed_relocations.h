// Android's packed relocation tables (SHT_ANDROID_REL / SHT_ANDROID_RELA,
// made by lld --pack-dyn-relocs=android): "APS2", then signed LEB128 values.
// The decoder hands out the entries one at a time, as a table would.
#pragma once

#include <cstddef>
#include <cstdint>

#include "piece_reader.h"
#include "so_input.h"

inline constexpr uint32_t kShtAndroidRel = 0x60000001;
inline constexpr uint32_t kShtAndroidRela = 0x60000002;

class packed_relocations {
public:
    // The stream is the section's bytes [offset, offset + size) that the
    // file holds. rela tells which of the two types the section has.
    packed_relocations(so_input* in, uint64_t offset, uint64_t size, bool rela);

    // The next entry, in stream order. False once decoding has stopped: no
    // magic, the count reached, a value that does not end inside the
    // stream, addends in a REL table, or the entry bound reached.
    bool next(uint64_t* r_offset, uint64_t* r_info);
    // The addend of the entry handed out last (0 in a REL table).
    uint64_t addend() const { return addend_; }

private:
    bool read_byte(uint8_t* byte);
    bool read_value(uint64_t* value);
    bool start_group();

    piece_reader stream_;  // the stream's bytes that the file holds
    bool rela_;
    bool stopped_ = false;

    uint64_t remaining_ = 0;  // entries still to be produced (count, then the bound)
    uint64_t group_left_ = 0;
    uint64_t group_flags_ = 0;
    uint64_t group_offset_delta_ = 0;
    uint64_t offset_ = 0;
    uint64_t info_ = 0;
    uint64_t addend_ = 0;  // the last entry's; the relocation listing never reports it
};
