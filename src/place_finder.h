// The place mapping of address_map (place_file_span) for a caller that asks
// it for many addresses: a section that no section before it overlaps owns
// every address in it, so those sections, sorted by address, answer most
// questions in a binary search instead of a walk of the section table.
#pragma once

#include <cstdint>
#include <vector>

#include "address_map.h"

class place_finder {
public:
    // tables must outlive the finder. Without memory for the index every
    // question walks the table, as place_file_span does.
    place_finder(const address_tables& tables, uint64_t file_size);

    // What place_file_span answers for address.
    place_span span(uint64_t address);

private:
    // A table larger than this is walked as it is: the index is made in a
    // time square in the sections it looks at.
    static constexpr unsigned kMostIndexed = 1024;

    struct owned_range {
        uint64_t address;  // the section's sh_addr
        uint64_t end;      // sh_addr + sh_size, no wrap
        unsigned section;
    };

    address_tables tables_;
    uint64_t file_size_;
    std::vector<owned_range> owned_;  // sorted by address, disjoint
    size_t last_ = 0;                 // the range that answered last: the next address is mostly in it
};
