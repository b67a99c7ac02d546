// The image the relocation listing tests read: sections at known addresses,
// four symbols, and relocation sections as each test gives them.
#pragma once

#include <string>
#include <vector>

#include "reference_reports.h"
#include "test_support.h"

inline constexpr uint64_t kTextAddr = 0x10000;
inline constexpr uint64_t kAliasAddr = 0x20010;
inline constexpr uint64_t kDataAddr = 0x20000;
inline constexpr uint64_t kBssAddr = 0x30000;
inline constexpr uint64_t kZeroOffsetAddr = 0x40000;
inline constexpr uint64_t kNextAddr = kDataAddr + 32;  // .data is 32 bytes
inline constexpr uint64_t kNextEnd = kNextAddr + 8;

struct reloc_section {
    std::string name;
    bytes entries;
    uint32_t type = 0;  // 0: SHT_RELA or SHT_REL, after the name
};

struct expected_record {
    std::string name;
    int section;       // which section the place is in (an index below)
    uint64_t delta;    // from that section's sh_offset
    uint32_t type;
};

// Sections: 1 .text, 2 .alias (inside .data's addresses, earlier in the
// table, ending where .data ends), 3 .data, 4 .bss, 5 .zerooff (sh_offset 0),
// 6 .dynsym, 7 .dynstr, 8 .next (starting where .data ends), then the
// relocation sections in the given order, then .shstrtab.
// Symbols: 1 "imp" (imported function), 2 "var" (object), 3 nameless, 4 a
// name outside .dynstr.
struct reloc_image {
    elf_builder builder;
    bytes image;
    std::vector<size_t> reloc_indices;
    explicit reloc_image(const std::vector<reloc_section>& relocs, bool headers_first = false)
    {
        builder.headers_first = headers_first;
        string_table names;
        uint32_t imp = names.add("imp"), var = names.add("var");
        bytes symbols = symbol_entry(0, 0, 0, 0, 0, 0);
        for (const bytes& s : {symbol_entry(imp, STB_GLOBAL, STT_FUNC, SHN_UNDEF, 0, 0),
                               symbol_entry(var, STB_GLOBAL, STT_OBJECT, 3, kDataAddr, 8),
                               symbol_entry(0, STB_GLOBAL, STT_FUNC, 1, kTextAddr, 4),
                               symbol_entry(0x1000, STB_GLOBAL, STT_FUNC, 1, kTextAddr, 4)})
            symbols.insert(symbols.end(), s.begin(), s.end());
        bytes code = {0xfd, 0x7b, 0xbf, 0xa9, 0xc0, 0x03, 0x5f, 0xd6};
        // A bl and a nop, four times (pushed byte by byte: GCC 12 warns
        // falsely on inserting a list into an empty vector).
        const uint8_t pair[] = {0x00, 0x00, 0x00, 0x94, 0x1f, 0x20, 0x03, 0xd5};
        bytes data;
        for (int i = 0; i < 4; ++i)
            for (uint8_t b : pair) data.push_back(b);
        builder.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, kTextAddr, code, 0, 0});
        builder.add({".alias", SHT_PROGBITS, SHF_ALLOC, kAliasAddr, bytes(16, 0x11), 0, 0});
        builder.add({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, kDataAddr, data, 0, 0});
        builder.add({".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, kBssAddr, bytes(0x100, 0), 0, 0});
        builder.add({".zerooff", SHT_PROGBITS, SHF_ALLOC, kZeroOffsetAddr, code, 0, 0});
        builder.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x200, symbols, 24, 7});
        builder.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x300, names.data, 0, 0});
        builder.add({".next", SHT_PROGBITS, SHF_ALLOC, kNextAddr, bytes(8, 0x33), 0, 0});
        for (const reloc_section& r : relocs)
            reloc_indices.push_back(builder.add(
                {r.name, r.type != 0 ? r.type : r.name.find(".rela") == 0 ? SHT_RELA : SHT_REL,
                 SHF_ALLOC, 0, r.entries, 0, 6}));
        image = builder.build();
        put_u64(image, builder.header_pos(5) + kShOffset, 0);
    }
    std::string expected_normal(const std::string& path, const std::vector<expected_record>& records,
                                bool notice) const
    {
        std::string out = expected_header(path, "ARM64") + kExpectedFunctionHeading + kExpectedBanner;
        for (const expected_record& r : records) {
            uint64_t offset = r.section == 5 ? r.delta : builder.data_offset(r.section) + r.delta;
            auto [arm64, thumb] = reference_previews(image, offset);
            out += expected_external(r.name, offset, arm64, thumb, r.type);
        }
        if (notice) out += kExpectedNoRelocations;
        return out;
    }
};

