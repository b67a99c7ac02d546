/*
 * Tests how relocations are listed, using images built by reloc_image with chosen relocation
 * sections. Each image is loaded through loaded_image, run_listings is called, and the reports are
 * compared with text built from section offsets and cstool previews. Further tests cover a table
 * cut by the end of the file, the number of reads of a large table, a symbol index beyond the file
 * and the .dynsym size limit on symbol indices.
 */
#include <functional>

#include <gtest/gtest.h>

#include "reference_reports.h"
#include "test_support.h"

#include "reloc_image.h"

namespace {

bytes join(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(RelocationListing, Cases)
{
    // imp_got is GLOB_DAT (1025) at .data+8 against symbol 1 ("imp"); var_abs is ABS64 (257) at
    // .data's start against symbol 2 ("var").
    const bytes imp_got = rela_entry(kDataAddr + 8, 1, R_AARCH64_GLOB_DAT, 0);
    const bytes var_abs = rela_entry(kDataAddr, 2, R_AARCH64_ABS64, 0);
    // Each record is {name, section index, delta from that section's sh_offset, type}. notice
    // expects the no-relocations line after the banner.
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
        // Every case builds a fresh image, so no forged field carries over between cases.
        reloc_image img(c.sections);
        loaded_image li(img.image);
        li.run_listings();
        EXPECT_EQ(li.normal_report(), img.expected_normal(li.so_path(), c.records, c.notice));
        // "imp" is an undefined function of size 0, so every case expects it as uncomputable,
        // whatever its relocations.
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
        // headers_first puts the relocation data last in the file, which the next line checks, so
        // cutting one byte cuts the last entry.
        reloc_image img({{name, entries}}, true);
        ASSERT_EQ(img.builder.data_offset(img.reloc_indices[0]) + entries.size(), img.image.size());
        img.image.resize(img.image.size() - 1);
        // An sh_size of 2^40 claims far more entries than the file holds. The reader must stop at
        // the file's end.
        put_u64(img.image, img.builder.header_pos(img.reloc_indices[0]) + kShSize, 1ull << 40);
        loaded_image li(img.image);
        li.run_listings();
        // Bounds on how many reads are made and how many bytes are asked for show the forged size
        // never drives the work.
        EXPECT_LE(li.file_reads, 16u);
        EXPECT_LE(li.file_bytes_asked, 4 * img.image.size() + 256 * 1024);
        EXPECT_EQ(li.normal_report(), img.expected_normal(li.so_path(), {{"imp", 3, 0, 1025}}, false));
    }
}

// The pointer map takes the entries the listing walks: a large table is
// read from the library once for both, not once for each.
TEST(RelocationListing, LargeTableIsReadOnce)
{
    // 200000 entries of 24 bytes each.
    constexpr size_t kEntries = 200000;  // 4.8 MB of relative relocations
    // Symbol index 0 with type RELATIVE, so no entry gives a record and only the reading cost is
    // measured.
    const bytes one = rela_entry(kDataAddr, 0, R_AARCH64_RELATIVE, kTextAddr);
    bytes table;
    table.reserve(kEntries * one.size());
    for (size_t i = 0; i < kEntries; ++i)
        table.insert(table.end(), one.begin(), one.end());
    reloc_image img({{".rela.dyn", table}});
    loaded_image li(img.image);
    li.run_listings();
    EXPECT_EQ(li.normal_report(), img.expected_normal(li.so_path(), {}, false));
    // At least one whole table but less than one and a half tables shows the entries were read
    // once and shared by the listing and the pointer map.
    EXPECT_GE(li.file_bytes_asked, table.size());
    EXPECT_LT(li.file_bytes_asked, table.size() + table.size() / 2);
}

// Symbols that lie beyond the end of the file are skipped, however large
// .dynsym claims to be.
TEST(RelocationListing, UnreadableSymbolIsSkipped)
{
    // 0x7fffffff × 24 bytes lies far past the end of the file, so only the second entry, for
    // "imp", is listed.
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
    // With no function listing, "imp" is not reported as uncomputable, so only the header remains.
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
