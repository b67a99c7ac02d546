// Builds libraries without section headers, byte by byte, for tests: the
// ELF header, the program headers (one PT_LOAD over the whole file, its
// memory 0x100 bytes longer for a .bss, and PT_DYNAMIC, then any more the
// contents ask for), and the tables the
// dynamic segment points at. Addresses are file offsets plus kDynBase, so
// that a mix-up of the two shows.
#pragma once

#include <string>
#include <vector>

#include "elf_builder.h"

inline constexpr uint64_t kDynBase = 0x10000;
inline constexpr uint64_t kDynBss = 0x100;

struct dyn_symbol {
    std::string name;
    uint8_t bind = STB_GLOBAL;
    uint8_t type = STT_FUNC;
    uint16_t shndx = 7;  // any defined index: the file has no sections
    uint64_t value = 0;  // an address
    uint64_t size = 4;
};

struct dyn_contents {
    bool sysv_hash = true;
    bool gnu_hash = true;
    uint32_t gnu_buckets = 3;
    bytes code;                    // at text_address()
    std::vector<dyn_symbol> symbols;  // after the null symbol; defined ones sorted by GNU bucket when built
    bytes rela;                    // DT_RELA entries
    bytes jmprel;                  // DT_JMPREL entries, right after rela
    bool relasz_covers_jmprel = false;
    bytes rel;                     // DT_REL entries
    bytes android_rela;            // DT_ANDROID_RELA stream
    uint64_t data_size = 64;       // .data, right after the code: places for the relocations
    // One more global function "uncounted" at the text's start, right after
    // the other entries, that neither hash table counts: listed only by a
    // reader that counts the symbols wrong.
    bool uncounted_symbol = true;
    // More program headers, after the two the builder writes; their
    // addresses are as given.
    std::vector<Elf64_Phdr> extra_phdrs;
};

struct dyn_image {
    bytes image;
    std::vector<dyn_symbol> symbols;  // in table order, after the null symbol
    uint64_t text_offset = 0, data_offset = 0, dynamic_offset = 0, gnu_hash_offset = 0,
             hash_offset = 0, symtab_offset = 0;
    uint64_t load_phdr = 0, dynamic_phdr = 0;  // positions of the two program headers
    std::vector<uint64_t> tag_positions;       // of each dynamic entry, in order
    std::vector<int64_t> tags;
    uint64_t text_address() const { return kDynBase + text_offset; }
    uint64_t data_address() const { return kDynBase + data_offset; }
    // Position of the d_val of the first entry with this tag; throws when none.
    uint64_t tag_value_pos(int64_t tag) const;
};

// Where the code goes, before build: the text starts at this offset.
inline constexpr uint64_t kDynTextOffset = 0x200;

dyn_image build_dynamic_image(const dyn_contents& contents);
uint32_t gnu_hash_of(const std::string& name);
