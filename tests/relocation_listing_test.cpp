#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "reference_reports.h"
#include "test_support.h"

namespace {

constexpr uint64_t kTextAddr = 0x10000;
constexpr uint64_t kAliasAddr = 0x20010;
constexpr uint64_t kDataAddr = 0x20000;
constexpr uint64_t kBssAddr = 0x30000;
constexpr uint64_t kZeroOffsetAddr = 0x40000;
constexpr uint64_t kNextAddr = kDataAddr + 32;  // .data is 32 bytes
constexpr uint64_t kNextEnd = kNextAddr + 8;

struct reloc_section {
    std::string name;
    bytes entries;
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
        bytes data;
        for (int i = 0; i < 4; ++i) data.insert(data.end(), {0x00, 0x00, 0x00, 0x94, 0x1f, 0x20, 0x03, 0xd5});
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
                {r.name, static_cast<uint32_t>(r.name.find(".rela") == 0 ? SHT_RELA : SHT_REL), SHF_ALLOC, 0, r.entries,
                 0, 6}));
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

bytes join(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(RelocationListing, Cases)
{
    const bytes imp_got = rela_entry(kDataAddr + 8, 1, R_AARCH64_GLOB_DAT, 0);
    const bytes var_abs = rela_entry(kDataAddr, 2, R_AARCH64_ABS64, 0);
    const struct {
        const char* what;
        std::vector<reloc_section> sections;
        std::vector<expected_record> records;
        bool notice;
    } cases[] = {
        {".rela.dyn", {{".rela.dyn", join({imp_got, var_abs})}},
         {{"imp", 3, 8, 1025}, {"var", 3, 0, 257}}, false},
        {".rel.dyn before .rela.dyn",
         {{".rel.dyn", rel_entry(kDataAddr + 4, 2, R_AARCH64_ABS64)}, {".rela.dyn", imp_got}},
         {{"var", 3, 4, 257}, {"imp", 3, 8, 1025}}, false},
        {".rela.dyn before .rel.dyn",
         {{".rela.dyn", imp_got}, {".rel.dyn", rel_entry(kDataAddr + 4, 2, R_AARCH64_ABS64)}},
         {{"imp", 3, 8, 1025}, {"var", 3, 4, 257}}, false},
        {"two sections of one name", {{".rela.dyn", imp_got}, {".rela.dyn", var_abs}},
         {{"imp", 3, 8, 1025}, {"var", 3, 0, 257}}, false},
        {"relative relocations are skipped",
         {{".rela.dyn", join({rela_entry(kDataAddr, 0, R_AARCH64_RELATIVE, 0x10000), imp_got})}},
         {{"imp", 3, 8, 1025}}, false},
        {"symbols without a usable name or index",
         {{".rela.dyn", join({rela_entry(kDataAddr, 3, 257, 0), rela_entry(kDataAddr, 4, 257, 0),
                              rela_entry(kDataAddr, 5, 257, 0), rela_entry(kDataAddr, 0xffffffff, 257, 0)})}},
         {}, false},
        {"place in no section", {{".rela.dyn", rela_entry(0x50000, 1, 1025, 0)}}, {}, false},
        {"place that maps to file offset 0",
         {{".rela.dyn", rela_entry(kZeroOffsetAddr, 1, 1025, 0)}}, {}, false},
        {"place in a section without file data",
         {{".rela.dyn", rela_entry(kBssAddr + 0x10, 1, 1025, 0)}}, {{"imp", 4, 0x10, 1025}}, false},
        {"first section in table order wins",
         {{".rela.dyn", rela_entry(kAliasAddr + 8, 1, 1025, 0)}}, {{"imp", 2, 8, 1025}}, false},
        {"place at 5 past a section end",
         {{".rela.dyn", rela_entry(kNextEnd + 5, 1, 1025, 0)}}, {}, false},
        {"place at a section's last byte",
         {{".rela.dyn", rela_entry(kNextEnd - 1, 1, 1025, 0)}}, {{"imp", 8, 7, 1025}}, false},
        {"place at a section's end", {{".rela.dyn", rela_entry(kNextEnd, 1, 1025, 0)}}, {}, false},
        // .alias and .data both end where .next starts, and come first.
        {"place where one section ends and the next starts",
         {{".rela.dyn", rela_entry(kNextAddr, 1, 1025, 0)}}, {{"imp", 8, 0, 1025}}, false},
        {"place at .data's last byte",
         {{".rela.dyn", rela_entry(kNextAddr - 1, 1, 1025, 0)}}, {{"imp", 2, 15, 1025}}, false},
        {"type printed unsigned", {{".rela.dyn", rela_entry(kDataAddr, 1, 0xffffffff, 0)}},
         {{"imp", 3, 0, 0xffffffff}}, false},
        {"trailing bytes ignored",
         {{".rela.dyn", join({imp_got, var_abs, bytes{1, 2, 3, 4, 5}})}},
         {{"imp", 3, 8, 1025}, {"var", 3, 0, 257}}, false},
        {"empty .rela.dyn", {{".rela.dyn", {}}}, {}, false},
        {"no relocation section", {}, {}, true},
        {"other names are not walked",
         {{".rela.plt", imp_got}, {".rel.plt", rel_entry(kDataAddr, 1, 1026)},
          {".rela.dyn2", imp_got}, {"rela.dyn", imp_got}},
         {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reloc_image img(c.sections);
        loaded_image li(img.image);
        li.run_listings();
        EXPECT_EQ(li.normal_report(), img.expected_normal(li.so_path(), c.records, c.notice));
        EXPECT_EQ(li.error_report(), std::string(kExpectedErrorHeader) + expected_uncomputable("imp", 0));
    }
}

// A relocation table cut by the end of the file, with a forged size: whole
// entries are listed, the cut one is not, and the work stays small.
TEST(RelocationListing, TruncatedTableStopsAtTheFilesEnd)
{
    for (const char* name : {".rela.dyn", ".rel.dyn"}) {
        SCOPED_TRACE(name);
        bool rela = std::string(name) == ".rela.dyn";
        bytes entries = rela ? join({rela_entry(kDataAddr, 1, 1025, 0), rela_entry(kDataAddr, 2, 257, 0)})
                             : join({rel_entry(kDataAddr, 1, 1025), rel_entry(kDataAddr, 2, 257)});
        reloc_image img({{name, entries}}, true);
        ASSERT_EQ(img.builder.data_offset(img.reloc_indices[0]) + entries.size(), img.image.size());
        img.image.resize(img.image.size() - 1);
        put_u64(img.image, img.builder.header_pos(img.reloc_indices[0]) + kShSize, 1ull << 40);
        loaded_image li(img.image);
        auto started = std::chrono::steady_clock::now();
        li.run_listings();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        EXPECT_EQ(li.normal_report(), img.expected_normal(li.so_path(), {{"imp", 3, 0, 1025}}, false));
    }
}

// Symbols that lie beyond the end of the file are skipped, however large
// .dynsym claims to be.
TEST(RelocationListing, UnreadableSymbolIsSkipped)
{
    reloc_image img({{".rela.dyn", join({rela_entry(kDataAddr, 0x7fffffff, 1025, 0),
                                         rela_entry(kDataAddr, 1, 1025, 0)})}});
    put_u64(img.image, img.builder.header_pos(6) + kShSize, 1ull << 40);
    put_u16(img.image, img.builder.header_pos(6) + kShEntsize, 0);  // no function listing
    loaded_image li(img.image);
    li.run_listings();
    std::string expected = img.expected_normal(li.so_path(), {{"imp", 3, 0, 1025}}, false);
    // Without a function listing the heading is absent.
    expected.erase(expected.find(kExpectedFunctionHeading), std::string(kExpectedFunctionHeading).size());
    EXPECT_EQ(li.normal_report(), expected);
    EXPECT_EQ(li.error_report(), kExpectedErrorHeader);
}

// The symbol index must be below .dynsym's sh_size / 24: the last whole
// entry is usable, the index after it (or an entry cut by the size) is not.
TEST(RelocationListing, SymbolIndexBoundary)
{
    const struct {
        uint64_t dynsym_size;
        bool listed;
    } cases[] = {{3 * 24, true}, {3 * 24 - 1, false}, {2 * 24, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dynsym_size);
        reloc_image img({{".rela.dyn", rela_entry(kDataAddr, 2, 257, 0)}});
        put_u64(img.image, img.builder.header_pos(6) + kShSize, c.dynsym_size);
        loaded_image li(img.image);
        li.run_listings();
        std::vector<expected_record> records;
        if (c.listed) records.push_back({"var", 3, 0, 257});
        EXPECT_EQ(li.normal_report(), img.expected_normal(li.so_path(), records, false));
    }
}
