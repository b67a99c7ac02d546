#include "packed_relocations.h"

#include <cstring>

namespace {

constexpr uint64_t kGroupedByInfo = 1;
constexpr uint64_t kGroupedByOffsetDelta = 2;
constexpr uint64_t kGroupedByAddend = 4;
constexpr uint64_t kGroupHasAddend = 8;

constexpr unsigned kMaxValueBytes = 10;  // 64 bits in 7-bit pieces

// 8 bytes is the smallest place an LP64 dynamic relocation patches, so a
// file cannot hold more entries than its size / 8 places: a forged count or
// group size must not make the work larger than that.
uint64_t entry_bound(const so_input* in)
{
    const uint64_t size = so_input_size(in);
    return size == UINT64_MAX ? 0 : size / 8;
}

// Only the bytes the file holds belong to the stream: its end is clamped to
// the file's, also when offset + size wraps past 2^64.
uint64_t stream_end(const so_input* in, uint64_t offset, uint64_t size)
{
    const uint64_t file_size = so_input_size(in);
    if (file_size != UINT64_MAX)
        return offset < file_size ? offset + (size < file_size - offset ? size : file_size - offset) : offset;
    return size <= UINT64_MAX - offset ? offset + size : UINT64_MAX;
}

}  // namespace

packed_relocations::packed_relocations(so_input* in, uint64_t offset, uint64_t size, bool rela)
    : stream_(in, offset, stream_end(in, offset, size)), rela_(rela)
{
    uint8_t magic[4];
    uint64_t count = 0;
    for (uint8_t& b : magic) {
        if (!read_byte(&b)) {
            stopped_ = true;
            return;
        }
    }
    if (std::memcmp(magic, "APS2", 4) != 0 || !read_value(&count) || !read_value(&offset_)) {
        stopped_ = true;
        return;
    }
    // The dynamic linker takes the count as an unsigned value: a "negative"
    // one is a huge count, which the entry bound below caps.
    if (count == 0) {
        stopped_ = true;
        return;
    }
    const uint64_t bound = entry_bound(in);
    remaining_ = count < bound ? count : bound;
}

bool packed_relocations::read_byte(uint8_t* byte)
{
    return stream_.read(byte, 1);
}

// Signed LEB128, at most 10 bytes, sign-extended from bit 6 of the last one.
bool packed_relocations::read_value(uint64_t* value)
{
    uint64_t result = 0;
    for (unsigned i = 0; i < kMaxValueBytes; ++i) {
        uint8_t byte;
        if (!read_byte(&byte))
            return false;
        const unsigned shift = 7 * i;
        result |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            if ((byte & 0x40) != 0 && shift + 7 < 64)
                result |= ~uint64_t{0} << (shift + 7);
            *value = result;
            return true;
        }
    }
    return false;  // an eleventh byte: no valid value
}

bool packed_relocations::start_group()
{
    uint64_t size;
    if (!read_value(&size) || !read_value(&group_flags_))
        return false;
    if ((group_flags_ & kGroupedByOffsetDelta) != 0 && !read_value(&group_offset_delta_))
        return false;
    if ((group_flags_ & kGroupedByInfo) != 0 && !read_value(&info_))
        return false;
    if ((group_flags_ & kGroupHasAddend) != 0) {
        // A REL table has no addends to read: the stream is not one.
        if (!rela_)
            return false;
        if ((group_flags_ & kGroupedByAddend) != 0) {
            uint64_t delta;
            if (!read_value(&delta))
                return false;
            addend_ += delta;
        }
    } else {
        addend_ = 0;
    }
    // Unsigned, as the dynamic linker reads it: a "negative" size is a group
    // that runs on to the count. Each empty group takes at least two bytes
    // of the stream, so a run of them ends with it.
    group_left_ = size;
    return true;
}

bool packed_relocations::next(uint64_t* r_offset, uint64_t* r_info)
{
    if (stopped_ || remaining_ == 0)
        return false;
    while (group_left_ == 0) {
        if (!start_group()) {
            stopped_ = true;
            return false;
        }
    }
    uint64_t delta = group_offset_delta_;
    if ((group_flags_ & kGroupedByOffsetDelta) == 0 && !read_value(&delta)) {
        stopped_ = true;
        return false;
    }
    uint64_t info = info_;
    if ((group_flags_ & kGroupedByInfo) == 0 && !read_value(&info)) {
        stopped_ = true;
        return false;
    }
    if ((group_flags_ & kGroupHasAddend) != 0 && (group_flags_ & kGroupedByAddend) == 0) {
        uint64_t addend_delta;
        if (!read_value(&addend_delta)) {
            stopped_ = true;
            return false;
        }
        addend_ += addend_delta;
    }
    // 64-bit arithmetic that wraps, as the format defines it.
    offset_ += delta;
    info_ = info;
    --group_left_;
    --remaining_;
    *r_offset = offset_;
    *r_info = info_;
    return true;
}
