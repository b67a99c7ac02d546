// The tags of a dynamic array as the search for one reads them: which
// take an address (and so must point inside the image), which a linker
// writes at all, and the set of those one array has shown, which may hold
// none twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Whether the tag's value is an address of the image.
bool address_valued(int64_t tag);

// Whether the tag lies in one of the ranges ELF gives tags: the generic
// ones in use (DT_NULL to DT_RELRENT), the OS range and the processor
// range. An array holds no other: an entry of any other tag is the end of
// the bytes before it, whatever known-looking entries lie below.
bool elf_range_tag(int64_t tag);

// Tags a linker writes (the generic ones, the GNU and Android ones, and
// AArch64's and x86-64's own): the pointers of .init_array and .fini_array
// that lie before .dynamic read as entries of none of them.
bool known_tag(int64_t tag);

// The tags one array has shown, for the walk back from its DT_NULL: an
// open-addressed table whose slots a generation number empties at once.
class tag_set {
public:
    void clear() { ++generation_; }
    // False when tag was there already.
    bool insert(uint64_t tag)
    {
        for (size_t i = (tag * 0x9e3779b97f4a7c15ull) >> (64 - kBits);; i = (i + 1) & (kSlots - 1)) {
            slot& s = slots_[i];
            if (s.generation != generation_) {
                s = {tag, generation_};
                return true;
            }
            if (s.tag == tag)
                return false;
        }
    }

private:
    static constexpr unsigned kBits = 13;  // twice the entries an array may hold
    static constexpr size_t kSlots = size_t{1} << kBits;
    struct slot {
        uint64_t tag;
        uint32_t generation;
    };
    std::vector<slot> slots_ = std::vector<slot>(kSlots, slot{0, 0});
    uint32_t generation_ = 1;
};
