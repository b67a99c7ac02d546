// Android's packed relocation tables, as lld writes them for
// --pack-dyn-relocs=android: the entries they decode to are listed exactly
// as entries of a plain table would be.

#include <gtest/gtest.h>

#include "reloc_image.h"

namespace {

// Symbols of reloc_image: 1 "imp", 2 "var", 3 nameless.
const int64_t kImp = aps2_info(1, R_AARCH64_GLOB_DAT);
const int64_t kVar = aps2_info(2, R_AARCH64_ABS64);
const int64_t kNameless = aps2_info(3, R_AARCH64_ABS64);
constexpr int64_t kData = static_cast<int64_t>(kDataAddr);

// The section types lld gives packed tables (SHT_ANDROID_REL, _RELA).
constexpr uint32_t kAndroidRel = 0x60000001;
constexpr uint32_t kAndroidRela = 0x60000002;

// The record of a place kData + delta: .alias (earlier in the table) holds
// kData + 16 to kData + 31, .next starts at kData + 32.
expected_record at(const char* name, uint64_t delta, uint32_t type)
{
    if (delta >= 32) return {name, 8, delta - 32, type};
    if (delta >= 16) return {name, 2, delta - 16, type};
    return {name, 3, delta, type};
}

enum : int64_t { kByInfo = 1, kByOffsetDelta = 2, kByAddend = 4, kHasAddend = 8 };

}  // namespace

// The encoder the cases rely on, against the examples of the DWARF
// standard's signed LEB128 table.
TEST(PackedRelocations, EncoderMatchesTheDwarfExamples)
{
    const struct {
        int64_t value;
        bytes encoded;
    } cases[] = {
        {2, {0x02}},          {-2, {0x7e}},         {127, {0xff, 0x00}}, {-127, {0x81, 0x7f}},
        {128, {0x80, 0x01}},  {-128, {0x80, 0x7f}}, {129, {0x81, 0x01}}, {-129, {0xff, 0x7e}},
        {INT64_MIN, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}},
    };
    for (const auto& c : cases) EXPECT_EQ(sleb128(c.value), c.encoded) << c.value;
}

TEST(PackedRelocations, StreamsDecodeToTheirEntries)
{
    const struct {
        const char* what;
        uint32_t type;
        bytes stream;
        std::vector<expected_record> records;
    } cases[] = {
        {"one group, each member with its delta and info", kAndroidRela,
         aps2_stream({2, kData - 8, /*group*/ 2, 0, /*members*/ 8, kImp, 8, kVar}),
         {at("imp", 0, 1025), at("var", 8, 257)}},
        {"grouped by offset delta and by info", kAndroidRela,
         aps2_stream({3, kData, 3, kByInfo | kByOffsetDelta, 8, kImp}),
         {at("imp", 8, 1025), at("imp", 16, 1025), at("imp", 24, 1025)}},
        {"grouped by info only", kAndroidRela,
         aps2_stream({2, kData, 2, kByInfo, kVar, 4, 12}),
         {at("var", 4, 257), at("var", 16, 257)}},
        {"grouped by offset delta only", kAndroidRela,
         aps2_stream({2, kData, 2, kByOffsetDelta, 8, kImp, kVar}),
         {at("imp", 8, 1025), at("var", 16, 257)}},
        {"addends per member", kAndroidRela,
         aps2_stream({2, kData, 2, kHasAddend, 0, kImp, 100, 8, kVar, -100}),
         {at("imp", 0, 1025), at("var", 8, 257)}},
        {"one addend for the group", kAndroidRela,
         aps2_stream({2, kData, 2, kHasAddend | kByAddend, 0x7fffffff, 0, kImp, 8, kVar}),
         {at("imp", 0, 1025), at("var", 8, 257)}},
        {"every flag", kAndroidRela,
         aps2_stream({2, kData, 2, kByInfo | kByOffsetDelta | kByAddend | kHasAddend, 16, kVar, -5}),
         {at("var", 16, 257), at("var", 32, 257)}},
        {"grouped by addend without addends reads no addend", kAndroidRela,
         aps2_stream({1, kData, 1, kByAddend, 4, kImp}), {at("imp", 4, 1025)}},
        {"negative deltas", kAndroidRela,
         aps2_stream({3, kData + 32, 3, kByOffsetDelta, -8, kVar, kImp, kVar}),
         {at("var", 24, 257), at("imp", 16, 1025), at("var", 8, 257)}},
        {"offset and addend carry over between groups", kAndroidRela,
         aps2_stream({4, kData, 2, kHasAddend | kByAddend, 7, 4, kImp, 4, kVar,
                      2, kHasAddend | kByOffsetDelta, 8, kImp, 1, kVar, 2}),
         {at("imp", 4, 1025), at("var", 8, 257), at("imp", 16, 1025), at("var", 24, 257)}},
        {"each group's own flags decide what its members read", kAndroidRela,
         aps2_stream({3, kData, 1, kByInfo, kVar, 8, 2, 0, 8, kImp, 8, kVar}),
         {at("var", 8, 257), at("imp", 16, 1025), at("var", 24, 257)}},
        {"relative and nameless entries are skipped", kAndroidRela,
         aps2_stream({3, kData, 3, kHasAddend, 0, R_AARCH64_RELATIVE, 0x1000, 8, kNameless, 0, 8, kImp, 0}),
         {at("imp", 16, 1025)}},
        {"offsets wrap at 2^64 (ten-byte values)", kAndroidRela,
         aps2_stream({1, kData + INT64_MIN, 1, 0, INT64_MIN, kImp}), {at("imp", 0, 1025)}},
        {"the count ends the stream", kAndroidRela,
         aps2_stream({1, kData, 2, 0, 0, kImp, 8, kVar}), {at("imp", 0, 1025)}},
        {"a count of 0", kAndroidRela, aps2_stream({0, kData, 1, 0, 0, kImp}), {}},
        // The dynamic linker reads the count and the group sizes unsigned:
        // -1 is a count or a group that runs on until the stream or the
        // count ends, and the linker patches every place of it.
        {"a negative count", kAndroidRela, aps2_stream({-1, kData, 1, 0, 0, kImp, 1, 0, 8, kVar}),
         {at("imp", 0, 1025), at("var", 8, 257)}},
        {"a negative group size runs on to the count", kAndroidRela,
         aps2_stream({3, kData, -1, 0, 8, kImp, 8, kVar, 8, kImp, 8, kVar}),
         {at("imp", 8, 1025), at("var", 16, 257), at("imp", 24, 1025)}},
        {"empty groups", kAndroidRela,
         aps2_stream({1, kData, 0, 0, 0, 0, 1, 0, 8, kImp}), {at("imp", 8, 1025)}},
        // Nine bytes hold 63 bits: the last byte's bit 6 still extends the
        // sign, just as it does for a value of one byte.
        {"a nine-byte negative delta", kAndroidRela,
         aps2_stream({1, kData + (int64_t{1} << 56), 1, 0, -(int64_t{1} << 56), kImp}),
         {at("imp", 0, 1025)}},
        {"a nine-byte positive delta", kAndroidRela,
         aps2_stream({1, kData - (int64_t{1} << 56), 1, 0, int64_t{1} << 56, kImp}),
         {at("imp", 0, 1025)}},
        {"a stream cut inside a member", kAndroidRela,
         [] {
             bytes s = aps2_stream({2, kData, 2, 0, 0, kImp, 8, kVar});
             s.pop_back();  // kVar's last byte
             return s;
         }(),
         {at("imp", 0, 1025)}},
        {"a value longer than ten bytes", kAndroidRela,
         [] {
             bytes s = aps2_stream({2, kData, 2, 0, 0, kImp});
             bytes endless(11, 0x80);
             s.insert(s.end(), endless.begin(), endless.end());
             s.push_back(0x01);
             return s;
         }(),
         {at("imp", 0, 1025)}},
        {"no magic", kAndroidRela,
         [] {
             bytes s = aps2_stream({1, kData, 1, 0, 0, kImp});
             s[3] = '1';
             return s;
         }(),
         {}},
        {"the magic alone", kAndroidRela, bytes{'A', 'P', 'S', '2'}, {}},
        {"an empty section", kAndroidRela, bytes{}, {}},
        {"a packed .rel.dyn", kAndroidRel,
         aps2_stream({2, kData, 2, kByOffsetDelta, 8, kVar, kImp}),
         {at("var", 8, 257), at("imp", 16, 1025)}},
        {"addends end a packed .rel.dyn", kAndroidRel,
         aps2_stream({3, kData, 1, 0, 8, kVar, 2, kHasAddend, 8, kImp, 1, 8, kImp, 1}),
         {at("var", 8, 257)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.type == kAndroidRel ? ".rel.dyn" : ".rela.dyn";
        reloc_image img({{name, c.stream, c.type}});
        loaded_image li(img.image);
        li.run_listings();
        // A packed section counts as seen: never the no-relocation notice.
        EXPECT_EQ(li.normal_report(), img.expected_normal(li.so_path(), c.records, false));
    }
}

// Plain and packed tables in one file are walked in table order, and a
// packed stream is read only as far as its sh_size.
TEST(PackedRelocations, MixedWithPlainTablesAndCutBySize)
{
    bytes stream = aps2_stream({2, kData, 2, 0, 0, kImp, 8, kVar});
    reloc_image img({{".rela.dyn", stream, kAndroidRela},
                     {".rel.dyn", rel_entry(kDataAddr + 4, 2, R_AARCH64_ABS64)}});
    loaded_image li(img.image);
    li.run_listings();
    EXPECT_EQ(li.normal_report(),
              img.expected_normal(li.so_path(),
                                  {at("imp", 0, 1025), at("var", 8, 257), at("var", 4, 257)}, false));

    // The section claims one byte less than the stream: the second member's
    // last value does not end inside it.
    reloc_image cut({{".rela.dyn", stream, kAndroidRela}});
    put_u64(cut.image, cut.builder.header_pos(cut.reloc_indices[0]) + kShSize, stream.size() - 1);
    loaded_image lc(cut.image);
    lc.run_listings();
    EXPECT_EQ(lc.normal_report(), cut.expected_normal(lc.so_path(), {at("imp", 0, 1025)}, false));

    // A size whose end wraps past 2^64 is cut at the end of the file: the
    // whole stream is there.
    for (uint64_t size : {UINT64_MAX, UINT64_MAX - 7}) {
        SCOPED_TRACE(size);
        reloc_image wraps({{".rela.dyn", stream, kAndroidRela}});
        put_u64(wraps.image, wraps.builder.header_pos(wraps.reloc_indices[0]) + kShSize, size);
        loaded_image lw(wraps.image);
        lw.run_listings();
        EXPECT_EQ(lw.normal_report(),
                  wraps.expected_normal(lw.so_path(), {at("imp", 0, 1025), at("var", 8, 257)}, false));
    }
}

// A forged count and a forged group size whose members read nothing (both
// grouped flags): the work and the output stay bounded by the file's size.
TEST(PackedRelocations, ForgedCountsFinishAtOnce)
{
    const struct {
        const char* what;
        bytes stream;
    } cases[] = {
        {"forged count", aps2_stream({INT64_MAX, kData, 1, 0, 0, kImp})},
        {"forged group size", aps2_stream({INT64_MAX, kData, INT64_MAX, kByInfo | kByOffsetDelta, 0, kImp})},
        {"endless empty groups", [] {
             bytes s = aps2_stream({INT64_MAX, kData});
             for (int i = 0; i < 4000; ++i) s.insert(s.end(), {0, 0});
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reloc_image img({{".rela.dyn", c.stream, kAndroidRela}});
        loaded_image li(img.image);
        li.run_listings();
        // The stream is read once, in order, whatever the count claims.
        EXPECT_LE(li.file_reads, 16u);
        EXPECT_LE(li.file_bytes_asked, 4 * img.image.size() + 256 * 1024);
        std::string normal = li.normal_report();
        size_t records = 0;
        for (size_t at = normal.find("外部符号: "); at != std::string::npos;
             at = normal.find("外部符号: ", at + 1))
            ++records;
        EXPECT_LE(records, img.image.size() / 8);
        if (std::string(c.what) == "forged group size") {
            EXPECT_EQ(records, img.image.size() / 8);
        }
    }
}
