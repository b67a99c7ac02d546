/*
 * Tests how the function listing is built from .dynsym. Each test builds a small ELF image with
 * elf_builder and often patches header fields afterwards with put_u64 to create an edge case. It
 * loads the image through loaded_image, runs the listings, and compares both report files with
 * text assembled from expected_header, expected_function, expected_uncomputable and the fixed
 * fragments. A symbol lands in one of three places: the normal report with its file offset and the
 * reference_previews texts, the error report as uncomputable, or neither. Other tests cover table
 * order, when the listing runs at all, stride, truncation and the entry count.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "reference_reports.h"
#include "test_support.h"

namespace {

// Where a test symbol is expected to appear: as a function record in the normal report, as an
// uncomputable record in the error report, or in neither report.
enum class goes { normal, error, nowhere };

// Four 4-byte words, so .text is 16 bytes long; the cases rely on this, with kTextAddr + 15 as the
// last byte and kTextAddr + 16 just past the end. The same bytes fill .zerooff.
const bytes kCode = {0xfd, 0x7b, 0xbf, 0xa9, 0xfd, 0x03, 0x00, 0x91,
                     0xc0, 0x03, 0x5f, 0xd6, 0x1f, 0x20, 0x03, 0xd5};
constexpr uint64_t kTextAddr = 0x10000;
// With .wrap's sh_size patched to 0x2000, the section ends at 2^64 + 0x1000, so address arithmetic
// on its end overflows.
constexpr uint64_t kWrapAddr = 0xfffffffffffff000;
// Address of .far, whose sh_offset is patched to 2^40, far beyond the end of any image built here.
constexpr uint64_t kFarAddr = 0x30000;
constexpr uint64_t kZeroOffsetAddr = 0x40000;

// Sections: 1 .text, 2 .dynsym, 3 .dynstr, 4 .noaddr (sh_addr 0), 5 .wrap
// (its end passes 2^64), 6 .far (data beyond the end of the file), 7
// .zerooff (sh_offset 0), 8 .shstrtab.
struct symbol_image {
    // Kept after build() so tests can ask for data_offset and header_pos of the sections they
    // check.
    elf_builder builder;
    bytes image;
    // The size of .dynstr: a leading NUL, "fn" and its NUL, 4 bytes. This matches the case that
    // uses st_name 4 as "at the table's size" and the test that treats st_name 3 as the final NUL.
    uint64_t dynstr_size = 0;
    // Adds the sections in a fixed order so the section indices used by the cases hold (1 .text
    // through 7 .zerooff). It then patches three headers after build(), so the headers disagree
    // with the data layout that the builder wrote.
    explicit symbol_image(const bytes& symbols)
    {
        string_table names;
        // The first name added gets index 1, the "fn" that every case with name 1 refers to.
        names.add("fn");
        dynstr_size = names.data.size();
        builder.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, kTextAddr, kCode, 0, 0});
        // An entry size of 24 bytes per symbol, and sh_link 3 pointing at .dynstr.
        builder.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x200, symbols, 24, 3});
        builder.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x300, names.data, 0, 0});
        builder.add({".noaddr", SHT_PROGBITS, 0, 0, bytes(16, 0x11), 0, 0});
        builder.add({".wrap", SHT_PROGBITS, SHF_ALLOC, kWrapAddr, bytes(16, 0x22), 0, 0});
        // A NOBITS section given 0x100 bytes of size, so symbols can lie inside it at kFarAddr +
        // 2.
        builder.add({".far", SHT_NOBITS, SHF_ALLOC, kFarAddr, bytes(0x100, 0), 0, 0});
        builder.add({".zerooff", SHT_PROGBITS, SHF_ALLOC, kZeroOffsetAddr, kCode, 0, 0});
        image = builder.build();
        // Index 5 is .wrap: a size of 0x2000 makes its end wrap past 2^64.
        put_u64(image, builder.header_pos(5) + kShSize, 0x2000);
        // Index 6 is .far: it now claims its data starts 2^40 bytes into the file.
        put_u64(image, builder.header_pos(6) + kShOffset, 1ull << 40);
        // Index 7 is .zerooff: an sh_offset of 0 is one of the cases that must go to the error
        // report.
        put_u64(image, builder.header_pos(7) + kShOffset, 0);
    }
};

// Puts the zeroed symbol at index 0, as ELF symbol tables have, so the symbol under test is entry
// 1 and is the one examined.
bytes with_null_entry(const bytes& symbol)
{
    bytes out = symbol_entry(0, 0, 0, 0, 0, 0);
    out.insert(out.end(), symbol.begin(), symbol.end());
    return out;
}

}  // namespace

TEST(SymbolListing, OneSymbolPerCase)
{
    // One row per case; every case builds its own image. Index 9 equals e_shnum because there are
    // 8 sections plus the null one. Undefined, reserved or out-of-range indexes, and sections with
    // address 0, offset 0 or a wrapping end, give an uncomputable record. Weak, local,
    // non-function bindings and types, and names at 0 or outside .dynstr, give no record at all.
    const struct {
        const char* what;
        uint8_t bind, type;
        uint16_t shndx;
        uint64_t value;
        uint32_t name;  // 1 is "fn"
        goes where;
        uint64_t text_delta;  // offset = .text's file offset + this, for `normal`
    } cases[] = {
        {"start of its section", STB_GLOBAL, STT_FUNC, 1, kTextAddr, 1, goes::normal, 0},
        {"last byte of its section", STB_GLOBAL, STT_FUNC, 1, kTextAddr + 15, 1, goes::normal, 15},
        {"mid section", STB_GLOBAL, STT_FUNC, 1, kTextAddr + 8, 1, goes::normal, 8},
        {"just past its section", STB_GLOBAL, STT_FUNC, 1, kTextAddr + 16, 1, goes::error, 0},
        {"below its section", STB_GLOBAL, STT_FUNC, 1, kTextAddr - 1, 1, goes::error, 0},
        {"imported", STB_GLOBAL, STT_FUNC, SHN_UNDEF, 0, 1, goes::error, 0},
        {"SHN_ABS", STB_GLOBAL, STT_FUNC, SHN_ABS, kTextAddr, 1, goes::error, 0},
        {"SHN_COMMON", STB_GLOBAL, STT_FUNC, SHN_COMMON, kTextAddr, 1, goes::error, 0},
        {"SHN_LORESERVE", STB_GLOBAL, STT_FUNC, SHN_LORESERVE, kTextAddr, 1, goes::error, 0},
        {"index equal to e_shnum", STB_GLOBAL, STT_FUNC, 9, kTextAddr, 1, goes::error, 0},
        {"section with sh_addr 0", STB_GLOBAL, STT_FUNC, 4, 4, 1, goes::error, 0},
        {"section with sh_offset 0", STB_GLOBAL, STT_FUNC, 7, kZeroOffsetAddr, 1, goes::error, 0},
        {"section end wraps past 2^64", STB_GLOBAL, STT_FUNC, 5, kWrapAddr + 4, 1, goes::error, 0},
        {"weak", STB_WEAK, STT_FUNC, 1, kTextAddr, 1, goes::nowhere, 0},
        {"local", STB_LOCAL, STT_FUNC, 1, kTextAddr, 1, goes::nowhere, 0},
        {"data object", STB_GLOBAL, STT_OBJECT, 1, kTextAddr, 1, goes::nowhere, 0},
        {"ifunc", STB_GLOBAL, STT_GNU_IFUNC, 1, kTextAddr, 1, goes::nowhere, 0},
        {"no type", STB_GLOBAL, STT_NOTYPE, 1, kTextAddr, 1, goes::nowhere, 0},
        {"st_name 0", STB_GLOBAL, STT_FUNC, 1, kTextAddr, 0, goes::nowhere, 0},
        {"st_name at the table's size", STB_GLOBAL, STT_FUNC, 1, kTextAddr, 4, goes::nowhere, 0},
        {"st_name far out", STB_GLOBAL, STT_FUNC, 1, kTextAddr, 0xffffffff, goes::nowhere, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gives the symbol a size of 12, which appears in whichever record is expected.
        symbol_image img(with_null_entry(symbol_entry(c.name, c.bind, c.type, c.shndx, c.value, 12)));
        loaded_image li(img.image);
        li.run_listings();
        // Every normal report starts with the header and function heading and ends with the banner
        // and the no-relocations line, because the image has no relocation section.
        std::string normal = expected_header(li.so_path(), "ARM64") + kExpectedFunctionHeading;
        std::string error = kExpectedErrorHeader;
        if (c.where == goes::normal) {
            // For example, "last byte of its section" expects .text's file offset + 15.
            uint64_t offset = img.builder.data_offset(1) + c.text_delta;
            auto [arm64, thumb] = reference_previews(img.image, offset);
            normal += expected_function("fn", offset, arm64, thumb, 12);
        } else if (c.where == goes::error) {
            // Uncomputable records carry only the name and the size, with no offset.
            error += expected_uncomputable("fn", 12);
        }
        normal += std::string(kExpectedBanner) + kExpectedNoRelocations;
        EXPECT_EQ(li.normal_report(), normal);
        EXPECT_EQ(li.error_report(), error);
    }
}

TEST(SymbolListing, OffsetBeyondTheFileStillGetsARecord)
{
    // The symbol is in .far, 2 bytes past its start. Its offset is computed as 2^40 + 2 even
    // though nothing can be read there, and the record shows the fixed read-failure text in place
    // of both previews.
    symbol_image img(with_null_entry(symbol_entry(1, STB_GLOBAL, STT_FUNC, 6, kFarAddr + 2, 0)));
    loaded_image li(img.image);
    li.run_listings();
    EXPECT_NE(li.normal_report().find(expected_function("fn", (1ull << 40) + 2, "读取失败", "读取失败", 0)),
              std::string::npos)
        << li.normal_report();
}

TEST(SymbolListing, NameAtTheTablesLastByteAndSizes)
{
    // st_name 3 is the table's final NUL: an empty name. Sizes print signed.
    bytes symbols = with_null_entry(symbol_entry(3, STB_GLOBAL, STT_FUNC, 1, kTextAddr, 0));
    // An undefined symbol with size ~0: the error report prints the size as signed, so it shows
    // -1.
    bytes more = symbol_entry(1, STB_GLOBAL, STT_FUNC, SHN_UNDEF, 0, ~0ull);
    symbols.insert(symbols.end(), more.begin(), more.end());
    symbol_image img(symbols);
    loaded_image li(img.image);
    li.run_listings();
    // The first symbol has an empty name and size 0, at the start of .text.
    uint64_t offset = img.builder.data_offset(1);
    auto [arm64, thumb] = reference_previews(img.image, offset);
    EXPECT_NE(li.normal_report().find(expected_function("", offset, arm64, thumb, 0)),
              std::string::npos);
    EXPECT_EQ(li.error_report(), std::string(kExpectedErrorHeader) + expected_uncomputable("fn", -1));
}

TEST(SymbolListing, RecordsFollowTableOrderAcrossBothReports)
{
    // The sample library has two functions and two relocations. The external records are expected
    // in relocation-table order (data + 8 before data), not in address order.
    sample_library lib = sample_library::make();
    loaded_image li(lib.image);
    li.run_listings();
    const uint64_t text = lib.builder.data_offset(lib.text);
    const uint64_t data = lib.builder.data_offset(lib.data);
    auto first = reference_previews(lib.image, text);
    auto last = reference_previews(lib.image, text + 12);
    auto at_data = reference_previews(lib.image, data);
    auto at_got = reference_previews(lib.image, data + 8);
    EXPECT_EQ(li.normal_report(),
              expected_header(li.so_path(), "ARM64") + kExpectedFunctionHeading +
                  expected_function("first_function", text, first.first, first.second, 12) +
                  expected_function("last_function", text + 12, last.first, last.second, 4) +
                  kExpectedBanner +
                  expected_external("imported_function", data + 8, at_got.first, at_got.second,
                                    R_AARCH64_GLOB_DAT) +
                  expected_external("global_variable", data, at_data.first, at_data.second,
                                    R_AARCH64_ABS64));
    // The imported function is undefined, so it goes to the error report with size 0.
    EXPECT_EQ(li.error_report(),
              std::string(kExpectedErrorHeader) + expected_uncomputable("imported_function", 0));
    // Hand-checked: `cstool arm64 fd7bbfa9` and `cstool arm64 1f2003d5`.
    EXPECT_EQ(first.first, "stp    x29, x30, [sp, #-0x10]!");
    EXPECT_EQ(last.first, "nop");
}

// Whether the function listing runs: .dynsym and .dynstr by name, and a
// non-zero sh_entsize. The error report header is written in every case and
// the relocation listing follows.
TEST(SymbolListing, ListingConditions)
{
    // The prefix every function record starts with, as written by expected_function.
    const std::string function_records_start = "函数名: ";
    // field is a section-header field offset, patched to value. Expected outcomes: an entry size
    // of 0 skips the whole listing. A size of 23 gives a count of 0, so the heading appears with
    // no records. An unreadable .dynstr (offset 2^62) also drops the banner. A stride of 32 over
    // the unchanged size still lists records.
    const struct {
        const char* what;
        uint64_t field;  // in the .dynsym header, or the .dynstr header when dynstr is set
        bool dynstr;
        uint64_t value;
        bool heading;
        bool records;
        bool banner;
    } cases[] = {
        {"sh_entsize 0", kShEntsize, false, 0, false, false, true},
        {"sh_size below sh_entsize", kShSize, false, 23, true, false, true},
        {".dynstr of size 0", kShSize, true, 0, true, false, true},
        {".dynstr unreadable", kShOffset, true, 1ull << 62, true, false, false},
        {"stride of 32 with the size unchanged", kShEntsize, false, 32, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sample_library lib = sample_library::make();
        size_t index = c.dynstr ? lib.dynstr : lib.dynsym;
        put_u64(lib.image, lib.builder.header_pos(index) + c.field, c.value);
        loaded_image li(lib.image);
        li.run_listings();
        std::string normal = li.normal_report();
        std::string header = expected_header(li.so_path(), "ARM64");
        // rfind(x, 0) == 0 tests whether the text starts with x.
        ASSERT_EQ(normal.rfind(header, 0), 0u);
        std::string rest = normal.substr(header.size());
        EXPECT_EQ(rest.rfind(kExpectedFunctionHeading, 0) == 0, c.heading) << rest;
        EXPECT_EQ(li.error_report().rfind(kExpectedErrorHeader, 0), 0u);
        if (!c.records) {
            EXPECT_EQ(rest.find(function_records_start), std::string::npos) << rest;
            // With no records, the error report is exactly its header.
            EXPECT_EQ(li.error_report(), kExpectedErrorHeader);
        }
        EXPECT_EQ(rest.find(kExpectedBanner) != std::string::npos, c.banner) << rest;
    }
}

TEST(SymbolListing, NoDynsymOrNoDynstrMeansNoListings)
{
    for (bool drop_dynsym : {true, false}) {
        SCOPED_TRACE(drop_dynsym ? "no .dynsym" : "no .dynstr");
        sample_library lib = sample_library::make();
        // Rename the section: ".dynsym" becomes ".dynsyX" in the name table.
        size_t index = drop_dynsym ? lib.dynsym : lib.dynstr;
        uint32_t name;
        // Reads sh_name as the bytes stored in the image. The name table is the last section,
        // .shstrtab.
        std::memcpy(&name, &lib.image[lib.builder.header_pos(index) + kShName], 4);
        uint64_t names_at;
        std::memcpy(&names_at,
                    &lib.image[lib.builder.header_pos(lib.builder.section_count() - 1) + kShOffset], 8);
        // Character 6 is the last one of both ".dynsym" and ".dynstr", so overwriting it hides
        // either name from the lookup by name.
        lib.image[names_at + name + 6] = 'X';
        loaded_image li(lib.image);
        li.run_listings();
        // Without either table, only the header is written: no heading, no banner, no relocation
        // line.
        EXPECT_EQ(li.normal_report(), expected_header(li.so_path(), "ARM64"));
        EXPECT_EQ(li.error_report(), kExpectedErrorHeader);
    }
}

TEST(SymbolListing, LaterDynsymIsListed)
{
    elf_builder b;
    string_table names;
    uint32_t early = names.add("early"), late = names.add("late");
    // .text here has no SHF_EXECINSTR, yet "late" is still listed, so that flag does not decide
    // whether a symbol is listed.
    size_t text = b.add({".text", SHT_PROGBITS, SHF_ALLOC, kTextAddr, kCode, 0, 0});
    b.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x200,
           with_null_entry(symbol_entry(early, STB_GLOBAL, STT_FUNC, 1, kTextAddr, 1)), 24, 0});
    b.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x300, names.data, 0, 0});
    // A second .dynsym after the first. Only its symbol "late" (at +4, size 2) is expected, not
    // "early".
    b.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x400,
           with_null_entry(symbol_entry(late, STB_GLOBAL, STT_FUNC, 1, kTextAddr + 4, 2)), 24, 0});
    bytes image = b.build();
    loaded_image li(image);
    li.run_listings();
    uint64_t offset = b.data_offset(text) + 4;
    auto [arm64, thumb] = reference_previews(image, offset);
    EXPECT_EQ(li.normal_report(), expected_header(li.so_path(), "ARM64") + kExpectedFunctionHeading +
                                      expected_function("late", offset, arm64, thumb, 2) +
                                      kExpectedBanner + kExpectedNoRelocations);
}

// A .dynsym that runs past the end of the file: the entries that are there
// are listed, the one cut by the end is not, and a forged size of 2^40 costs
// nothing beyond the entries in the file.
TEST(SymbolListing, TruncatedDynsymStopsAtTheFilesEnd)
{
    elf_builder b;
    // Places the section headers before the data, so .dynsym's data ends the file, as the
    // assertion below checks.
    b.headers_first = true;
    string_table names;
    uint32_t a = names.add("a"), z = names.add("z");
    size_t text = b.add({".text", SHT_PROGBITS, SHF_ALLOC, kTextAddr, kCode, 0, 0});
    b.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x300, names.data, 0, 0});
    bytes symbols = with_null_entry(symbol_entry(a, STB_GLOBAL, STT_FUNC, 1, kTextAddr, 1));
    bytes second = symbol_entry(z, STB_GLOBAL, STT_FUNC, SHN_UNDEF, 0, 3);
    symbols.insert(symbols.end(), second.begin(), second.end());
    size_t dynsym = b.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x200, symbols, 24, 0});
    bytes image = b.build();
    ASSERT_EQ(b.data_offset(dynsym) + symbols.size(), image.size());
    // Cutting one byte leaves "z" (an undefined symbol that would otherwise reach the error
    // report) incomplete.
    image.resize(image.size() - 1);  // the entry of "z" loses its last byte
    // A forged size of 2^40 would mean about 45.8 billion entries at 24 bytes each. The bounds
    // below show the walk stops at the file's end.
    put_u64(image, b.header_pos(dynsym) + kShSize, 1ull << 40);
    loaded_image li(image);
    li.run_listings();
    // The walk ends at the first entry the file cannot hold whole.
    EXPECT_LE(li.file_reads, 16u);
    // Bytes requested stay within 4 times the file size plus 256 KiB, far below what the forged
    // size asks for.
    EXPECT_LE(li.file_bytes_asked, 4 * image.size() + 256 * 1024);
    uint64_t offset = b.data_offset(text);
    auto [arm64, thumb] = reference_previews(image, offset);
    EXPECT_EQ(li.normal_report(), expected_header(li.so_path(), "ARM64") + kExpectedFunctionHeading +
                                      expected_function("a", offset, arm64, thumb, 1) +
                                      kExpectedBanner + kExpectedNoRelocations);
    // The error report holds only its header, so the cut entry for "z" was never taken as a
    // symbol.
    EXPECT_EQ(li.error_report(), kExpectedErrorHeader);
}

// Entry j is read at sh_offset + j * sh_entsize. With a stride of 32 every
// slot has 8 bytes of padding after its symbol; the padding holds what would
// be read as a global function if entries were taken every 24 bytes.
TEST(SymbolListing, EntriesAreReadAtTheirStride)
{
    string_table names;
    uint32_t a = names.add("a"), b = names.add("b"), c = names.add("c"), bad = names.add("bad");
    // Each 32-byte slot is a 24-byte symbol followed by the first 8 bytes of a decoy. Those bytes
    // (st_name, st_info, st_other, st_shndx) would read as a global function in section 1 if
    // entries were taken every 24 bytes.
    auto slot = [&](const bytes& symbol) {
        bytes out = symbol;
        // Read at a stride of 24, these 8 bytes would start a symbol: a
        // global function named "bad" in .text.
        bytes decoy = symbol_entry(bad, STB_GLOBAL, STT_FUNC, 1, kTextAddr + 12, 9);
        out.insert(out.end(), decoy.begin(), decoy.begin() + 8);
        return out;
    };
    bytes symbols;
    for (const bytes& s : {symbol_entry(0, 0, 0, 0, 0, 0),
                           symbol_entry(a, STB_GLOBAL, STT_FUNC, 1, kTextAddr, 1),
                           symbol_entry(b, STB_GLOBAL, STT_FUNC, 1, kTextAddr + 4, 2),
                           symbol_entry(c, STB_GLOBAL, STT_FUNC, SHN_UNDEF, 0, 3)}) {
        bytes s32 = slot(s);
        symbols.insert(symbols.end(), s32.begin(), s32.end());
    }
    elf_builder builder;
    size_t text = builder.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, kTextAddr, kCode, 0, 0});
    builder.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x200, symbols, 32, 3});
    builder.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x300, names.data, 0, 0});
    bytes image = builder.build();
    loaded_image li(image);
    li.run_listings();
    uint64_t base = builder.data_offset(text);
    auto [a64, athumb] = reference_previews(image, base);
    auto [b64, bthumb] = reference_previews(image, base + 4);
    EXPECT_EQ(li.normal_report(), expected_header(li.so_path(), "ARM64") + kExpectedFunctionHeading +
                                      expected_function("a", base, a64, athumb, 1) +
                                      expected_function("b", base + 4, b64, bthumb, 2) +
                                      kExpectedBanner + kExpectedNoRelocations);
    // Entry 3 ("c") is undefined, so it is the only error record. No "bad" record appears in
    // either report.
    EXPECT_EQ(li.error_report(), std::string(kExpectedErrorHeader) + expected_uncomputable("c", 3));
}

// The entry count is sh_size / sh_entsize, rounded down: the last whole
// entry is listed, a partial one after it is not.
TEST(SymbolListing, CountStopsAtTheLastWholeEntry)
{
    // Sizes 72, 71 and 48 give counts of 3, 2 and 2. Entry 2 ("z") is listed only when the count
    // is 3; entry 1 ("a") is listed in every case.
    const struct {
        uint64_t size;
        bool listed;
    } cases[] = {{3 * 24, true}, {3 * 24 - 1, false}, {2 * 24, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        string_table names;
        uint32_t a = names.add("a"), z = names.add("z");
        bytes symbols = with_null_entry(symbol_entry(a, STB_GLOBAL, STT_FUNC, SHN_UNDEF, 0, 1));
        bytes last = symbol_entry(z, STB_GLOBAL, STT_FUNC, SHN_UNDEF, 0, 2);
        symbols.insert(symbols.end(), last.begin(), last.end());
        elf_builder builder;
        builder.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, kTextAddr, kCode, 0, 0});
        size_t dynsym = builder.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x200, symbols, 24, 3});
        builder.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x300, names.data, 0, 0});
        bytes image = builder.build();
        put_u64(image, builder.header_pos(dynsym) + kShSize, c.size);
        loaded_image li(image);
        li.run_listings();
        EXPECT_EQ(li.error_report(), std::string(kExpectedErrorHeader) + expected_uncomputable("a", 1) +
                                         (c.listed ? expected_uncomputable("z", 2) : ""));
    }
}
