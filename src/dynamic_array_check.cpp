// The look back from a DT_NULL: the array that ends there, where its image
// starts, and whether the reader takes it.
#include "dynamic_array_check.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

#include "dynamic_entries.h"

namespace {

constexpr uint64_t kEntry = sizeof(Elf64_Dyn);
constexpr uint64_t kPage = 4096;
// Of the arrays whose entries pass, at most this many are handed to the
// reader in one search: memory made of nearly right arrays costs no more.
constexpr unsigned kMaxReaderChecks = 256;
// Of the page-aligned places an array's image may start at, at most this
// many are handed to the reader in one search.
constexpr unsigned kMaxStartChecks = 65536;

// The held bytes at an address they hold, for the walker.
auto from_held(const held_bytes& held)
{
    return [&held](uint64_t address, void* out, size_t len) {
        std::memcpy(out, held.data + (address - held.start), len);
        return true;
    };
}

}  // namespace

// The earliest start whose entries, up to the DT_NULL at end, hold only
// tags of ELF's ranges, no tag twice (DT_NEEDED aside) and no address
// outside the run, moved on to its first entry of a known tag; taken when the reader takes it. When the
// walk back reaches the held bytes' start and bytes below them are still
// to come, the earliest start is not known yet.
array_check::verdict array_check::array_ending_at(const held_bytes& held, uint64_t end)
{
    seen_.clear();
    bool symtab = false, strtab = false, strsz = false, syment = false, hash = false;
    const uint64_t longest = (kMaxDynamicEntries - 1) * kEntry;  // DT_NULL aside
    const uint64_t from = end - held.start > longest ? end - longest : held.start;
    const uint64_t entries = walk_dynamic_entries<Elf64_Dyn>(
        from, end, walk_direction::backward, from_held(held), [&](const dynamic_entry& d) {
            if (!elf_range_tag(d.tag) || (d.tag != DT_NEEDED && !seen_.insert(static_cast<uint64_t>(d.tag))) ||
                (address_valued(d.tag) && !inside(d.value)))
                return false;
            symtab |= d.tag == DT_SYMTAB;
            strtab |= d.tag == DT_STRTAB;
            strsz |= d.tag == DT_STRSZ;
            syment |= d.tag == DT_SYMENT && d.value == sizeof(Elf64_Sym);
            hash |= d.tag == DT_HASH || d.tag == DT_GNU_HASH;
            return true;
        });
    uint64_t first = end - entries * kEntry;
    if (held.more_below && from == held.start && end - from < longest && first - from < kEntry)
        return verdict::wants_bytes_below;
    first += kEntry * walk_dynamic_entries<Elf64_Dyn>(first, end, walk_direction::forward, from_held(held),
                                                      [](const dynamic_entry& d) { return !known_tag(d.tag); });
    if (!(symtab && strtab && strsz && syment && hash) || checks_ == kMaxReaderChecks)
        return verdict::refused;
    ++checks_;
    return image_taken(held, first, end + kEntry - first) ? verdict::taken : verdict::refused;
}

// The tables' pointers of the array at first: the lowest run-time one
// (UINT64_MAX for none) and the highest link-time one.
void array_check::table_pointers(const held_bytes& held, uint64_t first, uint64_t size, uint64_t* lowest_run_time,
                                 uint64_t* highest_link_time) const
{
    *lowest_run_time = UINT64_MAX;
    *highest_link_time = 0;
    walk_dynamic_entries<Elf64_Dyn>(first, first + size, walk_direction::forward, from_held(held), [&](dynamic_entry d) {
        if (d.tag != DT_SYMTAB && d.tag != DT_STRTAB && d.tag != DT_HASH && d.tag != DT_GNU_HASH)
            return true;
        if (run_time(d.value))
            *lowest_run_time = std::min(d.value, *lowest_run_time);
        else
            *highest_link_time = std::max(d.value, *highest_link_time);
        return true;
    });
}

// The image's start: a page-aligned place of the run's first mapping (the
// one named), no later than the array. Run-time pointers put the tables
// where they are, and the image's first page holds them, as every linker
// lays a library out: the highest place no later than the lowest of them.
// Link-time ones are positions from the start: the lowest place at which
// the tables they name read as a dynamic linker's (a packer's mapping may
// hold other bytes before its copy).
bool array_check::image_taken(const held_bytes& held, uint64_t first, uint64_t size)
{
    uint64_t lowest, highest;
    table_pointers(held, first, size, &lowest, &highest);
    const uint64_t end = start_ + length_;
    uint64_t last = (lowest < first ? lowest : first) - start_;
    last = (last < first_end_ - start_ ? last : first_end_ - start_ - 1) & ~(kPage - 1);
    const bool descending = lowest != UINT64_MAX;
    for (uint64_t step = 0; step <= last / kPage; ++step) {
        const uint64_t at = start_ + (descending ? last - step * kPage : step * kPage);
        if (!descending && highest >= end - at)
            break;
        if (start_checks_ == kMaxStartChecks || *budget_ == 0)
            return false;
        ++start_checks_;
        stand_in_headers h = inferred_headers(at, end - at, first, size);
        if (reader_takes(from_, at, budget_, &h)) {
            found_ = std::move(h);
            return true;
        }
    }
    return false;
}
