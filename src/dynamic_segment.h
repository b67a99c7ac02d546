// The dynamic segment of a library, read as the dynamic linker reads it:
// the program headers, the PT_LOAD segments as a map from addresses to
// positions in the file, the dynamic entries, and the symbol count the hash
// tables give. The layout (dynamic_layout.h) decides how the map is made;
// the views (dynamic_views.h) are made from what is read here.
#pragma once

#include <elf.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "address_map.h"
#include "so_input.h"

// Android's tags for packed tables (bionic's elf.h).
inline constexpr int64_t kDtAndroidRel = 0x6000000f;
inline constexpr int64_t kDtAndroidRelSz = 0x60000010;
inline constexpr int64_t kDtAndroidRela = 0x60000011;
inline constexpr int64_t kDtAndroidRelaSz = 0x60000012;
// RELR (relative relocations as a bitmap): the standard tags, and the ones
// Android used before they were standard.
inline constexpr int64_t kDtRelr = 36;
inline constexpr int64_t kDtRelrSz = 35;
inline constexpr int64_t kDtAndroidRelr = 0x6fffe000;
inline constexpr int64_t kDtAndroidRelrSz = 0x6fffe001;

// The tags the views need; a tag given twice counts as the dynamic linker
// counts it, the last one wins.
struct dynamic_tags {
    enum : int { hash, gnu_hash, symtab, syment, strtab, strsz, rela, relasz, rel, relsz,
                 jmprel, pltrelsz, android_rela, android_relasz, android_rel, android_relsz,
                 relr, relrsz, android_relr, android_relrsz, pltrel, init, fini, init_array, init_arraysz,
                 fini_array, fini_arraysz, preinit_array, preinit_arraysz, count };
    bool present[count] = {};
    uint64_t value[count] = {};
    void set(int which, uint64_t v)
    {
        present[which] = true;
        value[which] = v;
    }
};

// The library's address map: the PT_LOAD segments, and the file's size,
// which no table read through an address may reach past.
struct segment_map {
    std::vector<load_segment> loads;
    uint64_t file_size;

    std::optional<uint64_t> offset_of(uint64_t address) const
    {
        return segment_offset(loads.data(), loads.size(), address);
    }
    uint64_t bytes_after(uint64_t address) const
    {
        return segment_bytes_after(loads.data(), loads.size(), address, file_size);
    }
    // Of size bytes at address, those that its segment's file bytes (and
    // the file) still hold.
    uint64_t bytes_held(uint64_t address, uint64_t size) const
    {
        const uint64_t room = bytes_after(address);
        return size < room ? size : room;
    }
};

// [begin, end) of the file.
struct file_region {
    uint64_t begin, end;
};

// The program header table; false when the file holds none of 56-byte
// entries.
bool read_program_headers(so_input* in, const Elf64_Ehdr& eh, std::vector<Elf64_Phdr>* headers);

// A memory image starts at its lowest PT_LOAD address rounded down to a
// page of this size: the address of the image's position 0 (all ones
// rounded down without a PT_LOAD).
inline constexpr uint64_t kImagePage = 4096;
uint64_t image_base(const std::vector<Elf64_Phdr>& headers);

// The first PT_DYNAMIC segment, where the dynamic linker finds it: at its
// address, in the segment that loads it, and no further than that
// segment's file bytes; at the file offset the header gives only where no
// segment loads it. Nothing when there is none.
std::optional<file_region> locate_dynamic_segment(const std::vector<Elf64_Phdr>& headers, const segment_map& map);

// The entries up to DT_NULL or the region's end; false when there is not
// even one.
bool read_dynamic_tags(so_input* in, const file_region& region, dynamic_tags* tags);

// The entries of .dynsym the views hold: the count DT_HASH gives (its
// nchain), else the one the chains of DT_GNU_HASH give, cut to what the
// file holds from DT_SYMTAB on; 0 without DT_SYMTAB or with a DT_SYMENT of 0.
uint64_t dynamic_symbol_entries(so_input* in, const segment_map& map, const dynamic_tags& tags);
// DT_SYMENT, or the size of an Elf64_Sym without it.
uint64_t dynamic_symbol_entry_size(const dynamic_tags& tags);
