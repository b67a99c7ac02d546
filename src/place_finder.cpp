/*
 * Indexes, once, the place-holding sections that no earlier such section overlaps, sorted by
 * start. Each address is answered from the range that answered last, or by binary search, and
 * falls back to place_file_span otherwise. A table of no or too many sections, or a failed
 * allocation, leaves the index empty, so every address takes the fallback.
 */
#include "place_finder.h"

#include <algorithm>
#include <new>

namespace {

// Ranges are half-open, so sections that only touch, as [0x1000,0x1100) and [0x1100,0x1200), do
// not overlap.
bool overlap(const Elf64_Shdr& a, const Elf64_Shdr& b)
{
    return a.sh_addr < b.sh_addr + b.sh_size && b.sh_addr < a.sh_addr + a.sh_size;
}

}  // namespace

place_finder::place_finder(const address_tables& tables, uint64_t file_size) : tables_(tables), file_size_(file_size)
{
    if (tables.section_count == 0 || tables.section_count > kMostIndexed)
        return;
    try {
        for (unsigned i = 0; i < tables.section_count; ++i) {
            const Elf64_Shdr& section = tables.sections[i];
            if (!section_holds_places(section))
                continue;
            bool shadowed = false;
            // Of overlapping sections only the first in table order is indexed; addresses of later
            // ones go to the fallback.
            for (unsigned j = 0; j < i && !shadowed; ++j)
                shadowed = section_holds_places(tables.sections[j]) && overlap(tables.sections[j], section);
            if (!shadowed)
                owned_.push_back({section.sh_addr, section.sh_addr + section.sh_size, i});
        }
        std::sort(owned_.begin(), owned_.end(),
                  [](const owned_range& a, const owned_range& b) { return a.address < b.address; });
    } catch (const std::bad_alloc&) {
        // A partial index could answer wrongly, so it is dropped whole.
        owned_.clear();
    }
}

place_span place_finder::span(uint64_t address)
{
    if (last_ < owned_.size() && address >= owned_[last_].address && address < owned_[last_].end)
        return section_place_span(tables_.sections[owned_[last_].section], address);
    // The last range that starts at or below address; it owns address when
    // address lies before its end.
    auto after = std::upper_bound(owned_.begin(), owned_.end(), address,
                                  [](uint64_t at, const owned_range& range) { return at < range.address; });
    // Ranges are disjoint, so only the last one starting at or below address can hold it.
    if (after != owned_.begin() && address < (after - 1)->end) {
        last_ = static_cast<size_t>(after - 1 - owned_.begin());
        return section_place_span(tables_.sections[owned_[last_].section], address);
    }
    // An address no section owns alone: in one that an earlier section
    // overlaps, or in none.
    return place_file_span(tables_, address, file_size_);
}
