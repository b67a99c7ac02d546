#include "relr_relocations.h"

namespace {

// A bitmap entry covers the 63 words after the last place handed out.
constexpr unsigned kBitmapWords = 63;

}  // namespace

relr_places::relr_places(so_input* in, uint64_t offset, uint64_t size, uint64_t bound)
    : table_(in, offset, size <= UINT64_MAX - offset ? offset + size : UINT64_MAX),
      entries_left_(size / sizeof(uint64_t)), places_left_(bound)
{
}

bool relr_places::next(uint64_t* place)
{
    if (places_left_ == 0)
        return false;
    while (bitmap_ == 0) {
        uint64_t entry;
        if (entries_left_ == 0 || !table_.read(&entry, sizeof entry))
            return false;
        --entries_left_;
        if ((entry & 1) == 0) {
            // An address: its own place; a bitmap after it covers the words that follow.
            based_ = true;
            base_ = entry + sizeof(uint64_t);
            --places_left_;
            *place = entry;
            return true;
        }
        if (!based_)
            return false;
        bitmap_ = entry >> 1;
        bitmap_base_ = base_;
        base_ += kBitmapWords * sizeof(uint64_t);
    }
    const unsigned bit = static_cast<unsigned>(__builtin_ctzll(bitmap_));
    bitmap_ &= bitmap_ - 1;
    --places_left_;
    *place = bitmap_base_ + bit * sizeof(uint64_t);
    return true;
}
