/*
 * Reads a library's dynamic segment the way a dynamic linker would, as 64-bit ELF only. The
 * program headers come through the so_input reader. locate_dynamic_segment finds PT_DYNAMIC
 * through a segment_map, which the caller builds from those headers. read_dynamic_tags walks the
 * entries into the slots of dynamic_tags. dynamic_symbol_entries then takes the symbol count from
 * the tables those slots name, and caps it at the file bytes the segment_map holds from DT_SYMTAB
 * on.
 */
#include "dynamic_segment.h"

#include <algorithm>

#include "dynamic_entries.h"
#include "piece_reader.h"
#include "program_headers.h"

namespace {

// Returns the dynamic_tags slot a tag fills, or -1 for a tag the views do not use, which
// read_dynamic_tags then skips; because set overwrites, a repeated tag keeps its last value.
int tag_slot(int64_t tag)
{
    switch (tag) {
    case DT_HASH: return dynamic_tags::hash;
    case DT_GNU_HASH: return dynamic_tags::gnu_hash;
    case DT_SYMTAB: return dynamic_tags::symtab;
    case DT_SYMENT: return dynamic_tags::syment;
    case DT_STRTAB: return dynamic_tags::strtab;
    case DT_STRSZ: return dynamic_tags::strsz;
    case DT_RELA: return dynamic_tags::rela;
    case DT_RELASZ: return dynamic_tags::relasz;
    case DT_REL: return dynamic_tags::rel;
    case DT_RELSZ: return dynamic_tags::relsz;
    case DT_JMPREL: return dynamic_tags::jmprel;
    case DT_PLTRELSZ: return dynamic_tags::pltrelsz;
    case kDtAndroidRela: return dynamic_tags::android_rela;
    case kDtAndroidRelaSz: return dynamic_tags::android_relasz;
    case kDtAndroidRel: return dynamic_tags::android_rel;
    case kDtAndroidRelSz: return dynamic_tags::android_relsz;
    case kDtRelr: return dynamic_tags::relr;
    case kDtRelrSz: return dynamic_tags::relrsz;
    case kDtAndroidRelr: return dynamic_tags::android_relr;
    case kDtAndroidRelrSz: return dynamic_tags::android_relrsz;
    case DT_PLTREL: return dynamic_tags::pltrel;
    case DT_INIT: return dynamic_tags::init;
    case DT_FINI: return dynamic_tags::fini;
    case DT_INIT_ARRAY: return dynamic_tags::init_array;
    case DT_INIT_ARRAYSZ: return dynamic_tags::init_arraysz;
    case DT_FINI_ARRAY: return dynamic_tags::fini_array;
    case DT_FINI_ARRAYSZ: return dynamic_tags::fini_arraysz;
    case DT_PREINIT_ARRAY: return dynamic_tags::preinit_array;
    case DT_PREINIT_ARRAYSZ: return dynamic_tags::preinit_arraysz;
    default: return -1;
    }
}

bool read_u32(piece_reader* r, uint64_t pos, uint32_t* v) { return r->get(pos, v, sizeof *v); }

// The entry count of .dynsym from the SysV hash table: its nchain.
std::optional<uint64_t> count_from_hash(so_input* in, const segment_map& map, uint64_t address)
{
    const std::optional<uint64_t> at = map.offset_of(address);
    uint32_t header[2];
    // Both nbucket and nchain must lie in the segment's file bytes before either is used; nchain
    // is the second word.
    if (!at || map.bytes_after(address) < sizeof header || !so_read_exact(in, *at, header, sizeof header))
        return std::nullopt;
    return header[1];
}

// The entry count of .dynsym from the GNU hash table: the highest symbol a
// bucket names, and its chain walked on to the entry whose end bit is set.
// Every bucket empty: only the symbols below symoffset. The walk ends with
// the table's file bytes.
std::optional<uint64_t> count_from_gnu_hash(so_input* in, const segment_map& map, uint64_t address)
{
    const std::optional<uint64_t> table = map.offset_of(address);
    const uint64_t bytes = map.bytes_after(address);
    uint32_t header[4];  // nbuckets, symoffset, bloom words, bloom shift
    if (!table || bytes < sizeof header || !so_read_exact(in, *table, header, sizeof header))
        return std::nullopt;
    const uint64_t at = *table;
    const uint64_t end = at + bytes;
    // The header words are 32-bit, and each bloom word counts as 8 bytes (ELF64), so buckets_at is
    // at most 16 + 8 * (2^32 - 1) past at, with no overflow.
    const uint64_t nbuckets = header[0], symoffset = header[1], bloom_words = header[2];
    piece_reader hash_table(in, at, end);
    const uint64_t buckets_at = at + sizeof header + bloom_words * 8;  // at most 2^35 past at
    uint64_t highest = 0;
    for (uint64_t i = 0; i < nbuckets; ++i) {
        uint32_t bucket;
        if (!read_u32(&hash_table, buckets_at + 4 * i, &bucket))
            break;  // the buckets end with the table's bytes
        if (bucket > highest)
            highest = bucket;
    }
    // No bucket reaches symoffset, so no chain names a symbol: for example, symoffset 5 with every
    // bucket 0 returns 5.
    if (highest < symoffset)
        return symoffset;
    const uint64_t chains_at = buckets_at + 4 * nbuckets;
    // Chain word k belongs to symbol symoffset + k; the walk starts at the highest bucketed
    // symbol. Example: symoffset 5, highest 10, end bit first set on chain word 7 gives i = 12 at
    // the set bit, so 13 is returned.
    uint64_t i = highest;
    for (;; ++i) {
        uint32_t chain;
        if (!read_u32(&hash_table, chains_at + 4 * (i - symoffset), &chain))
            break;  // no end bit before the table's bytes end: what is there counts
        if ((chain & 1) != 0) {
            ++i;
            break;
        }
    }
    return i;
}

}  // namespace

bool read_program_headers(so_input* in, const Elf64_Ehdr& eh, std::vector<Elf64_Phdr>* headers)
{
    // The library's own table has no bound but the file's: its 16-bit count
    // of 56-byte entries.
    const header_bytes through_reader = [in](uint64_t position, void* out, size_t len) {
        // The position and length must both lie within the input before anything is read.
        return so_input_holds(in, position, len) && so_read_exact(in, position, out, len);
    };
    return read_program_header_table(eh, UINT64_MAX, through_reader, headers);
}

std::optional<file_region> locate_dynamic_segment(const std::vector<Elf64_Phdr>& headers, const segment_map& map)
{
    const auto dynamic = std::find_if(headers.begin(), headers.end(),
                                      [](const Elf64_Phdr& ph) { return ph.p_type == PT_DYNAMIC; });
    if (dynamic == headers.end())
        return std::nullopt;
    // A PT_DYNAMIC that a PT_LOAD covers is read at its mapped position and clipped to that
    // segment's file bytes; only an unmapped one falls back to p_offset and the full p_filesz.
    const std::optional<uint64_t> loaded_at = map.offset_of(dynamic->p_vaddr);
    const uint64_t at = loaded_at.value_or(dynamic->p_offset);
    const uint64_t size = loaded_at ? map.bytes_held(dynamic->p_vaddr, dynamic->p_filesz) : dynamic->p_filesz;
    // The end saturates at UINT64_MAX instead of wrapping below begin.
    return file_region{at, size <= UINT64_MAX - at ? at + size : UINT64_MAX};
}

bool read_dynamic_tags(so_input* in, const file_region& region, dynamic_tags* tags)
{
    piece_reader entries(in, region.begin, region.end);
    // Only Elf64_Dyn entries are walked, forward, up to DT_NULL or the first entry that fails to
    // read.
    const uint64_t taken = walk_dynamic_entries<Elf64_Dyn>(
        region.begin, region.end, walk_direction::forward,
        [&entries](uint64_t pos, void* out, size_t len) { return entries.get(pos, out, len); },
        [tags](const dynamic_entry& d) {
            const int slot = tag_slot(d.tag);
            if (slot >= 0)
                tags->set(slot, d.value);
            return true;
        });
    return taken != 0;
}

uint64_t image_base(const std::vector<Elf64_Phdr>& headers)
{
    // With no PT_LOAD the base stays all ones and masks to 0xFFFFFFFFFFFFF000; a lowest p_vaddr of
    // 0x1234 gives 0x1000.
    uint64_t base = UINT64_MAX;
    for (const Elf64_Phdr& ph : headers)
        if (ph.p_type == PT_LOAD && ph.p_vaddr < base)
            base = ph.p_vaddr;
    return base & ~(kImagePage - 1);
}

uint64_t dynamic_symbol_entry_size(const dynamic_tags& tags)
{
    return tags.present[dynamic_tags::syment] ? tags.value[dynamic_tags::syment] : sizeof(Elf64_Sym);
}

uint64_t dynamic_symbol_entries(so_input* in, const segment_map& map, const dynamic_tags& tags)
{
    if (!tags.present[dynamic_tags::symtab])
        return 0;
    const uint64_t entry = dynamic_symbol_entry_size(tags);
    // A DT_SYMENT of 0 would divide by zero at the final cap.
    if (entry == 0)
        return 0;
    // DT_HASH's nchain is the count by definition; the GNU table tells it
    // only through its chains.
    std::optional<uint64_t> counted;
    // The GNU table is consulted only when DT_HASH is absent or its header cannot be read.
    if (tags.present[dynamic_tags::hash])
        counted = count_from_hash(in, map, tags.value[dynamic_tags::hash]);
    if (!counted && tags.present[dynamic_tags::gnu_hash])
        counted = count_from_gnu_hash(in, map, tags.value[dynamic_tags::gnu_hash]);
    const uint64_t count = counted.value_or(0);
    const uint64_t room = map.bytes_after(tags.value[dynamic_tags::symtab]);
    // The count is capped at the whole entries the file holds from DT_SYMTAB on: nchain 100, with
    // 1200 bytes left and 24-byte entries, gives 50.
    return count < room / entry ? count : room / entry;
}
