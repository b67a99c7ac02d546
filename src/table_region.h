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

// The tables of one library, as the loader located them. Plain data, owned
// by the run's record and released by its teardown.
struct located_tables {
    bool has_symbols;
    table_region symbols;
    bool has_strings;
    table_region strings;
    table_region* relocations;  // relocation_count regions, in the order they are walked
    size_t relocation_count;
};

// A relocation table of one of the four relocation kinds, at its kind's
// stride.
table_region relocation_region(table_kind kind, uint64_t offset, uint64_t size);
