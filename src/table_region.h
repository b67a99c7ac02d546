// Where a table the listings walk lies, whichever way it was found: a
// section of the file's own table, or an entry of the dynamic segment. The
// loader locates the tables once; the listings then read regions alone.
#pragma once

#include <cstddef>
#include <cstdint>

enum class table_kind : uint8_t {
    symbols,      // .dynsym, DT_SYMTAB
    strings,      // .dynstr, DT_STRTAB
    rel,          // Elf64_Rel entries
    rela,         // Elf64_Rela entries
    packed_rel,   // Android's APS2 stream of REL entries
    packed_rela,  // and of RELA entries
    relr,         // RELR: relative relocations as addresses and bitmaps
};

struct table_region {
    table_kind kind;
    uint64_t offset;  // position in the file or image of the first byte
    uint64_t size;    // bytes
    // The stride of the entries: the symbol table's own (sh_entsize or
    // DT_SYMENT, which may be 0: nothing is listed then), that of an
    // Elf64_Rel or an Elf64_Rela; 0 for strings and packed streams.
    uint64_t entry_size;
};

// An array of code addresses the dynamic linker calls in order
// (DT_INIT_ARRAY and DT_INIT_ARRAYSZ, say): its link-time address and its
// size in bytes, as the tags give them.
struct address_array {
    bool present;
    uint64_t address;
    uint64_t size;
};

// The entry points the dynamic linker calls without a name look-up, as
// the dynamic segment's tags give them (link-time addresses), whether or
// not the file has a section table: .init_array's section holds just the
// bytes DT_INIT_ARRAY names.
struct entry_point_tags {
    address_array preinit_array;
    bool has_init;
    uint64_t init;
    address_array init_array;
    address_array fini_array;
    bool has_fini;
    uint64_t fini;
};

// An executable PT_LOAD's addresses, [address, address + size).
struct code_range {
    uint64_t address;
    uint64_t size;
};

// The tables of one library, as the loader located them. Plain data, owned
// by the run's record and released by its teardown.
struct located_tables {
    bool has_symbols;
    table_region symbols;
    bool has_strings;
    table_region strings;
    table_region* relocations;  // relocation_count regions, in the order they are walked
    size_t relocation_count;
    // Read by the third report alone: the PLT's relocations (DT_JMPREL,
    // .rela.plt, .rel.plt), a REL or RELA region; the RELR table; the
    // entry points.
    bool has_plt;
    table_region plt;
    bool has_relr;
    table_region relr;
    entry_point_tags entry_points;
    code_range* code_ranges;  // code_range_count executable segments; owned like relocations
    size_t code_range_count;
};

// The position just past a region's last byte (all ones where that wraps).
inline uint64_t region_end(const table_region& region)
{
    return region.size <= UINT64_MAX - region.offset ? region.offset + region.size : UINT64_MAX;
}

// A relocation table of one of the four relocation kinds, at its kind's
// stride.
table_region relocation_region(table_kind kind, uint64_t offset, uint64_t size);
