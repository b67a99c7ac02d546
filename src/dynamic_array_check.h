// The look back from one DT_NULL that the dynamic-segment search meets:
// the array of entries that ends there (tags of ELF's ranges only, no tag
// twice, DT_NEEDED aside, no address outside the run), moved on to its
// first entry of a tag a linker writes; the page the image starts at, as
// its pointers put it; and the reader's own look at its tables
// (dynamic_candidate.h). The search (dynamic_segment_search.cpp) reads the
// bytes; this judges them.
#pragma once

#include <cstdint>

#include "dynamic_array_tags.h"
#include "dynamic_candidate.h"
#include "wiped_image.h"

// The most entries an array may hold, DT_NULL among them: the bytes the
// search keeps below what it reads next, so that no array is cut.
inline constexpr uint64_t kMaxDynamicEntries = 4096;

// The bytes a search holds, from start on, and whether bytes below start
// are still to be read (a search from the end down).
struct held_bytes {
    const unsigned char* data;
    uint64_t start;
    bool more_below;
};

class array_check {
public:
    // What one look back gave: the reader took the array (found() holds
    // its layout), it is no library's, or its earliest start lies below
    // the bytes held and they are still to come.
    enum class verdict { taken, refused, wants_bytes_below };

    // For the run [start, start + length) read from from, whose first
    // mapping (the one named, where the image must start) ends at
    // first_end; the reader's reads charged to *budget.
    array_check(const searched_bytes& from, uint64_t start, uint64_t length, uint64_t first_end, uint64_t* budget)
        : from_(from), start_(start), length_(length), first_end_(first_end), budget_(budget)
    {
    }

    // The array whose DT_NULL is at end, which held holds with the entry
    // before it.
    verdict array_ending_at(const held_bytes& held, uint64_t end);
    const stand_in_headers& found() const { return found_; }

private:
    bool run_time(uint64_t value) const { return value >= start_ && value - start_ < length_; }
    bool inside(uint64_t value) const { return run_time(value) || value < length_; }
    void table_pointers(const held_bytes& held, uint64_t first, uint64_t size, uint64_t* lowest_run_time,
                        uint64_t* highest_link_time) const;
    bool image_taken(const held_bytes& held, uint64_t first, uint64_t size);

    searched_bytes from_;
    uint64_t start_, length_, first_end_;
    uint64_t* budget_;
    tag_set seen_;
    unsigned checks_ = 0;
    unsigned start_checks_ = 0;
    stand_in_headers found_;
};
