// Libraries without a usable section header table are read through their
// dynamic segment, and give the reports of the same library with sections.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dynamic_image.h"
#include "dynamic_segment.h"
#include "reference_reports.h"
#include "test_support.h"

namespace {

const std::string kFixtures = SOSCAN_FIXTURES;
const std::string& kHint = kExpectedDynamicViewsHint;

std::string fixture(const std::string& name) { return kFixtures + "/" + name; }

// A bl, a nop, a ret and an stp: four functions' first instructions.
const bytes kCode = {0x00, 0x00, 0x00, 0x94, 0x1f, 0x20, 0x03, 0xd5,
                     0xc0, 0x03, 0x5f, 0xd6, 0xfd, 0x7b, 0xbf, 0xa9};

std::vector<dyn_symbol> sample_symbols()
{
    const uint64_t text = kDynBase + kDynTextOffset;
    return {
        {"alpha", STB_GLOBAL, STT_FUNC, 7, text, 4},
        {"puts", STB_GLOBAL, STT_FUNC, SHN_UNDEF, 0, 0},
        {"beta", STB_GLOBAL, STT_FUNC, 7, text + 4, 4},
        {"local_fn", STB_LOCAL, STT_FUNC, 7, text + 8, 4},
        {"gamma", STB_GLOBAL, STT_FUNC, 7, text + 8, 4},
        {"counter", STB_GLOBAL, STT_OBJECT, 9, text + 12, 4},
        {"malloc", STB_GLOBAL, STT_FUNC, SHN_UNDEF, 0, 0},
        {"delta", STB_GLOBAL, STT_FUNC, 7, text + 12, 4},
        {"absolute", STB_GLOBAL, STT_FUNC, SHN_ABS, text, 4},
    };
}

uint32_t index_of(const dyn_image& d, const std::string& name)
{
    for (size_t i = 0; i < d.symbols.size(); ++i)
        if (d.symbols[i].name == name) return static_cast<uint32_t>(i + 1);
    throw std::runtime_error("no symbol " + name);
}

struct external {
    std::string name;
    uint64_t place;  // an address
    uint32_t type;
};

// The reports a run must give, worked out here from where the builder put
// everything: a defined global function's offset is its address less the
// load segment's, a place's too; texts from cstool.
std::string expected_normal(const dyn_image& d, const std::string& path, const std::vector<external>& externals,
                            bool notice, const std::function<uint64_t(uint64_t)>& offset_of = {})
{
    auto offset_at = [&](uint64_t address) { return offset_of ? offset_of(address) : address - kDynBase; };
    std::string out = expected_header(path, "ARM64") + kExpectedFunctionHeading;
    for (const dyn_symbol& s : d.symbols) {
        if (s.type != STT_FUNC || s.bind != STB_GLOBAL || s.shndx == SHN_UNDEF || s.shndx >= SHN_LORESERVE) continue;
        const uint64_t offset = offset_at(s.value);
        auto [arm64, thumb] = reference_previews(d.image, offset);
        out += expected_function(s.name, offset, arm64, thumb, static_cast<int64_t>(s.size));
    }
    out += kExpectedBanner;
    for (const external& e : externals) {
        const uint64_t offset = offset_at(e.place);
        auto [arm64, thumb] = reference_previews(d.image, offset);
        out += expected_external(e.name, offset, arm64, thumb, e.type);
    }
    if (notice) out += kExpectedNoRelocations;
    return out;
}

std::string expected_error(const dyn_image& d)
{
    std::string out = kExpectedErrorHeader;
    for (const dyn_symbol& s : d.symbols)
        if (s.type == STT_FUNC && s.bind == STB_GLOBAL && (s.shndx == SHN_UNDEF || s.shndx >= SHN_LORESERVE))
            out += expected_uncomputable(s.name, static_cast<int64_t>(s.size));
    return out;
}

struct run {
    temp_dir dir;
    run_result result;
    std::string path = dir.file("lib.so");
    explicit run(const bytes& image)
    {
        write_file(path, image);
        result = run_soscan(path + "\n", dir.path);
    }
    std::string normal() const { return read_text(dir.file("vadrek.txt")); }
    std::string error() const { return read_text(dir.file("vadrelerror.txt")); }
};

// A contents with relocations against the built image's symbol indices: rela
// names "puts" at data + 0 and "counter" at data + 8; the PLT's table names
// "malloc" at data + 16.
struct relocated {
    dyn_contents contents;
    dyn_image image;
    std::vector<external> rela_records;
    explicit relocated(std::function<void(dyn_contents&)> adjust = {})
    {
        contents.code = kCode;
        contents.symbols = sample_symbols();
        if (adjust) adjust(contents);
        image = build_dynamic_image(contents);  // for the symbol order and the data address
        const uint64_t data = image.data_address();
        contents.rela = rela_entry(data, index_of(image, "puts"), R_AARCH64_GLOB_DAT, 0);
        const bytes second = rela_entry(data + 8, index_of(image, "counter"), R_AARCH64_ABS64, 0);
        contents.rela.insert(contents.rela.end(), second.begin(), second.end());
        contents.jmprel = rela_entry(data + 16, index_of(image, "malloc"), R_AARCH64_JUMP_SLOT, 0);
        if (adjust) adjust(contents);
        image = build_dynamic_image(contents);
        if (image.data_address() != data) throw std::runtime_error("layout moved");
        rela_records = {{"puts", data, R_AARCH64_GLOB_DAT}, {"counter", data + 8, R_AARCH64_ABS64}};
    }
};

}  // namespace

// Section-stripped copies of the checked-in libraries (llvm-objcopy
// --strip-sections) and a copy whose header no longer names its table give
// the reports of the sectioned original, which readelf and cstool check.
TEST(DynamicViews, StrippedFixturesReportAsTheirOriginals)
{
    const struct {
        const char* original;
        const char* derived;
        const char* relocation_tool;
    } cases[] = {
        {"libsample_arm64.so", "libsample_arm64_nosections.so", "readelf"},      // GNU hash only
        {"libsample_arm64.so", "libsample_arm64_zeroed_shdr.so", "readelf"},
        {"libsample_packed_arm64.so", "libsample_packed_arm64_nosections.so", "llvm-readelf"},  // packed, both hashes
        {"libsample_sysv_arm64.so", "libsample_sysv_arm64_nosections.so", "readelf"},  // SysV hash only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.derived);
        temp_dir dir;
        const std::string typed = fixture(c.derived);
        run_result r = run_soscan(typed + "\n", dir.path);
        ASSERT_EQ(r.status, 0) << r.err;
        // Read at its own layout: where its records lie in memory too.
        const std::string shift = reference_shift_hint(fixture(c.original), c.relocation_tool);
        EXPECT_EQ(r.out, kExpectedPrompt + kExpectedWarning + kHint + shift + expected_done(r));
        EXPECT_EQ(r.err, "");
        reference_reports expected = make_reference_reports(fixture(c.original), typed, c.relocation_tool);
        EXPECT_EQ(read_text(dir.file("vadrek.txt")), expected.normal);
        EXPECT_EQ(read_text(dir.file("vadrelerror.txt")), expected.error);
        EXPECT_NE(expected.normal.find("外部符号: "), std::string::npos);

        // The original itself is read through its sections, with no hint.
        temp_dir plain;
        run_result p = run_soscan(fixture(c.original) + "\n", plain.path);
        EXPECT_EQ(p.out, kExpectedPrompt + kExpectedWarning + shift + expected_done(p));
    }
    // The fixtures really are what they say.
    EXPECT_EQ(command_output("readelf -h '" + fixture("libsample_arm64_nosections.so") +
                             "' | grep -c 'Number of section headers: *0$'"), "1\n");
}

// Each hash table alone, and both, give the same count of symbols.
TEST(DynamicViews, SymbolCountFromEitherHashTable)
{
    const struct {
        const char* what;
        bool sysv, gnu;
        uint32_t buckets;
    } cases[] = {
        {"SysV and GNU", true, true, 3}, {"SysV only", true, false, 3}, {"GNU only", false, true, 3},
        {"GNU, one bucket", false, true, 1}, {"GNU, more buckets than symbols", false, true, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        relocated lib([&](dyn_contents& s) {
            s.sysv_hash = c.sysv;
            s.gnu_hash = c.gnu;
            s.gnu_buckets = c.buckets;
        });
        run r(lib.image.image);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_EQ(r.result.out, kExpectedPrompt + kExpectedWarning + kHint + expected_done(r.result));
        EXPECT_EQ(r.normal(), expected_normal(lib.image, r.path, lib.rela_records, false));
        EXPECT_EQ(r.error(), expected_error(lib.image));
    }
}

// A GNU table whose buckets are all empty hashes no symbol: the count is
// symoffset, every symbol below it.
TEST(DynamicViews, GnuTableWithEveryBucketEmpty)
{
    relocated lib([](dyn_contents& s) { s.sysv_hash = false; });
    dyn_image& d = lib.image;
    const uint32_t nbuckets = lib.contents.gnu_buckets;
    for (uint32_t b = 0; b < nbuckets; ++b) put_u32(d.image, d.gnu_hash_offset + 16 + 8 + 4 * b, 0);
    // symoffset 4: the null symbol and the first three.
    put_u32(d.image, d.gnu_hash_offset + 4, 4);
    dyn_image first_three = d;
    first_three.symbols.resize(3);
    std::vector<external> kept;
    for (const external& e : lib.rela_records)
        if (index_of(d, e.name) < 4) kept.push_back(e);
    // A bucket that names a symbol below symoffset hashes none either.
    for (uint32_t forged : {0u, 1u, 3u}) {
        SCOPED_TRACE(forged);
        bytes image = d.image;
        put_u32(image, d.gnu_hash_offset + 16 + 8, forged);
        run r(image);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_EQ(r.normal(), expected_normal(first_three, r.path, kept, false));
        EXPECT_EQ(r.error(), expected_error(first_three));
    }
}

// A chain whose end bit is missing runs on through whatever follows the
// table, as far as the file bytes go: every real symbol is still listed,
// and the count stays within the bytes after the symbol table.
TEST(DynamicViews, ChainWithoutAnEndBit)
{
    relocated lib([](dyn_contents& s) {
        s.sysv_hash = false;
        s.gnu_buckets = 1;
    });
    dyn_image& d = lib.image;
    const uint64_t last_chain = d.gnu_hash_offset + 16 + 8 + 4 + 4 * (d.symbols.size() - 2 - 1);
    uint32_t word;
    std::memcpy(&word, &d.image[last_chain], sizeof word);
    ASSERT_EQ(word & 1, 1u);
    put_u32(d.image, last_chain, word & ~1u);
    run r(d.image);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    const std::string expected = expected_normal(d, r.path, lib.rela_records, false);
    const std::string functions_part = expected.substr(0, expected.find(kExpectedBanner));
    EXPECT_EQ(r.normal().substr(0, functions_part.size()), functions_part);
    EXPECT_LE(r.normal().size(), 200 * d.image.size());
}

// Some linkers give DT_RELASZ as the size of .rela.dyn and .rela.plt
// together: the PLT's part stays out of the listing, as .rela.plt does.
TEST(DynamicViews, RelaRangeCoveringThePltsTable)
{
    for (bool covers : {false, true}) {
        SCOPED_TRACE(covers ? "DT_RELASZ covers DT_JMPREL" : "apart");
        relocated lib([&](dyn_contents& s) { s.relasz_covers_jmprel = covers; });
        run r(lib.image.image);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_EQ(r.normal(), expected_normal(lib.image, r.path, lib.rela_records, false));
    }
}

// The PLT's table inside DT_RELA's range, not at either end: the entries
// before it and after it are both listed, and none of the PLT's.
TEST(DynamicViews, PltsTableInTheMiddleOfTheRelaRange)
{
    relocated lib;
    dyn_contents contents = lib.contents;
    const uint64_t data = lib.image.data_address();
    // rela: puts, then the PLT's malloc, then counter; all three in DT_RELASZ.
    contents.rela = rela_entry(data, index_of(lib.image, "puts"), R_AARCH64_GLOB_DAT, 0);
    for (const bytes& e : {rela_entry(data + 16, index_of(lib.image, "malloc"), R_AARCH64_JUMP_SLOT, 0),
                           rela_entry(data + 8, index_of(lib.image, "counter"), R_AARCH64_ABS64, 0)})
        contents.rela.insert(contents.rela.end(), e.begin(), e.end());
    dyn_image d = build_dynamic_image(contents);
    ASSERT_EQ(d.data_address(), data);
    // DT_JMPREL and DT_PLTRELSZ name the middle entry.
    uint64_t rela_address;
    std::memcpy(&rela_address, &d.image[d.tag_value_pos(DT_RELA)], 8);
    put_u64(d.image, d.tag_value_pos(DT_JMPREL), rela_address + sizeof(Elf64_Rela));
    put_u64(d.image, d.tag_value_pos(DT_PLTRELSZ), sizeof(Elf64_Rela));
    run r(d.image);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.normal(), expected_normal(d, r.path, {{"puts", data, R_AARCH64_GLOB_DAT},
                                                      {"counter", data + 8, R_AARCH64_ABS64}}, false));
}

// The dynamic linker takes the first PT_DYNAMIC, and the last of a tag
// given twice; where PT_LOAD segments overlap, the later one in the table
// is mapped over the earlier one and is what runs.
TEST(DynamicViews, FirstDynamicSegmentLastTagLaterSegment)
{
    relocated lib;
    const dyn_image& good = lib.image;
    {
        SCOPED_TRACE("a second PT_DYNAMIC, over the code");
        dyn_contents contents = lib.contents;
        Elf64_Phdr second{};
        second.p_type = PT_DYNAMIC;
        second.p_vaddr = good.text_address();
        second.p_filesz = second.p_memsz = 16;
        contents.extra_phdrs = {second};
        const dyn_image d = build_dynamic_image(contents);
        run r(d.image);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_EQ(r.normal(), expected_normal(d, r.path, lib.rela_records, false));
    }
    {
        SCOPED_TRACE("DT_SYMTAB twice, the first over the code");
        // The DT_HASH entry, before the real DT_SYMTAB, becomes another
        // DT_SYMTAB; the GNU table still counts the symbols.
        dyn_image d = good;
        const uint64_t hash = d.tag_value_pos(DT_HASH) - 8;
        put_u64(d.image, hash, DT_SYMTAB);
        put_u64(d.image, hash + 8, good.text_address());
        run r(d.image);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_EQ(r.normal(), expected_normal(d, r.path, lib.rela_records, false));
    }
    {
        SCOPED_TRACE("a later PT_LOAD over the code, from the data's bytes");
        dyn_contents contents = lib.contents;
        Elf64_Phdr later{};
        later.p_type = PT_LOAD;
        later.p_flags = PF_R | PF_X;
        later.p_offset = good.data_offset;
        later.p_vaddr = later.p_paddr = good.text_address();
        later.p_filesz = later.p_memsz = 16;
        later.p_align = 0x1000;
        contents.extra_phdrs = {later};
        const dyn_image d = build_dynamic_image(contents);
        run r(d.image);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        const uint64_t text = d.text_address();
        EXPECT_EQ(r.normal(), expected_normal(d, r.path, lib.rela_records, false, [&](uint64_t address) {
                      return address >= text && address < text + 16 ? d.data_offset + (address - text)
                                                                      : address - kDynBase;
                  }));
        // The code and the data differ, so the two rules give other texts.
        EXPECT_NE(bytes(d.image.begin() + d.text_offset, d.image.begin() + d.text_offset + 16),
                  bytes(d.image.begin() + d.data_offset, d.image.begin() + d.data_offset + 16));
    }
}

// Android's packed table through DT_ANDROID_RELA, and a place in .bss (past
// the segment's file bytes), which has no file offset.
TEST(DynamicViews, PackedTableAndAPlaceInBss)
{
    dyn_contents contents;
    contents.code = kCode;
    contents.symbols = sample_symbols();
    dyn_image probe = build_dynamic_image(contents);
    const uint64_t data = probe.data_address();
    const int64_t puts = aps2_info(index_of(probe, "puts"), R_AARCH64_GLOB_DAT);
    const int64_t counter = aps2_info(index_of(probe, "counter"), R_AARCH64_ABS64);
    // Three places: data + 8, data + 16, and one far past the file's end.
    contents.android_rela = aps2_stream({3, static_cast<int64_t>(data), 2, 0, 8, puts, 8, counter,
                                     1, 0, 0x100000, puts});
    dyn_image d = build_dynamic_image(contents);
    ASSERT_EQ(d.data_address(), data);
    run r(d.image);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.normal(), expected_normal(d, r.path, {{"puts", data + 8, R_AARCH64_GLOB_DAT},
                                                      {"counter", data + 16, R_AARCH64_ABS64}}, false));

    // Places at the end of the segment's file bytes: the last byte has a
    // file offset, the first one past it (in .bss, inside the segment's
    // memory) has none, nor has one further into .bss.
    dyn_contents bss = contents;
    bss.android_rela.clear();
    const uint32_t sym = index_of(probe, "puts");
    auto places = [&](uint64_t end) {
        bytes r;
        for (uint64_t place : {data, end - 1, end, end + 16}) {
            const bytes e = rela_entry(place, sym, R_AARCH64_GLOB_DAT, 0);
            r.insert(r.end(), e.begin(), e.end());
        }
        return r;
    };
    bss.rela = places(0);  // the same size, to learn where the file ends
    const uint64_t end = kDynBase + build_dynamic_image(bss).image.size();
    bss.rela = places(end);
    dyn_image b = build_dynamic_image(bss);
    ASSERT_EQ(kDynBase + b.image.size(), end);
    run rb(b.image);
    ASSERT_EQ(rb.result.status, 0) << rb.result.err;
    EXPECT_EQ(rb.normal(), expected_normal(b, rb.path, {{"puts", data, R_AARCH64_GLOB_DAT},
                                                        {"puts", end - 1, R_AARCH64_GLOB_DAT}}, false));
}

// No relocation tag at all: the notice, as for a file without either section.
TEST(DynamicViews, NoRelocationTagsGiveTheNotice)
{
    dyn_contents contents;
    contents.code = kCode;
    contents.symbols = sample_symbols();
    dyn_image d = build_dynamic_image(contents);
    run r(d.image);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.normal(), expected_normal(d, r.path, {}, true));
}

// The dynamic segment is found through its address, as the dynamic linker
// finds it; its p_offset only counts where no load segment holds it.
TEST(DynamicViews, DynamicSegmentFoundThroughItsAddress)
{
    relocated good;
    const std::string expected_tail = [&] {
        run r(good.image.image);
        return r.normal().substr(r.normal().find('\n', r.normal().find("文件: ")));
    }();
    const struct {
        const char* what;
        uint64_t field;  // within the PT_DYNAMIC header
        uint64_t value;
    } cases[] = {
        {"a wrong p_offset", 8, 12345},
        {"a p_offset past the end of the file", 8, 1ull << 40},
        {"an address in no segment, the right p_offset", 16, 0x7000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes image = good.image.image;
        put_u64(image, good.image.dynamic_phdr + c.field, c.value);
        run r(image);
        ASSERT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_EQ(r.normal().substr(r.normal().find('\n', r.normal().find("文件: "))), expected_tail);
    }
}

// Forged program headers and tags: fewer records or the loader's failure
// line of today, never a crash, a hang or a huge allocation.
TEST(DynamicViews, DamagedDynamicSegments)
{
    relocated good;
    const dyn_image& d = good.image;
    const std::string names_failed = "错误: 读取节名字符串表失败 (原因: Success)\n";
    using edit = std::function<void(bytes&)>;
    const struct {
        const char* what;
        edit change;
        std::string err;  // empty: the run completes
    } cases[] = {
        {"e_phnum forged", [](bytes& i) { put_u16(i, 56, 0xffff); }, names_failed},
        {"e_phnum 0", [](bytes& i) { put_u16(i, 56, 0); }, names_failed},
        {"e_phentsize 32", [](bytes& i) { put_u16(i, 54, 32); }, names_failed},
        {"e_phoff past the end", [](bytes& i) { put_u64(i, 32, 1ull << 40); }, names_failed},
        {"no PT_DYNAMIC", [&](bytes& i) { put_u32(i, d.dynamic_phdr, PT_NOTE); }, names_failed},
        {"an empty dynamic segment", [&](bytes& i) { put_u64(i, d.dynamic_phdr + 32, 0); }, names_failed},
        {"DT_NULL first", [&](bytes& i) { put_u64(i, d.dynamic_offset, DT_NULL); }, names_failed},
        {"DT_SYMTAB past the end of the file", [&](bytes& i) { put_u64(i, d.tag_value_pos(DT_SYMTAB), 1ull << 40); }, ""},
        {"DT_STRTAB past the end", [&](bytes& i) { put_u64(i, d.tag_value_pos(DT_STRTAB), kDynBase + i.size()); }, ""},
        {"DT_STRSZ of 2^40", [&](bytes& i) { put_u64(i, d.tag_value_pos(DT_STRSZ), 1ull << 40); }, ""},
        {"DT_RELASZ of 2^63", [&](bytes& i) { put_u64(i, d.tag_value_pos(DT_RELASZ), 1ull << 63); }, ""},
        {"DT_RELA past the end", [&](bytes& i) { put_u64(i, d.tag_value_pos(DT_RELA), ~0ull - 8); }, ""},
        {"DT_SYMENT 0", [&](bytes& i) { put_u64(i, d.tag_value_pos(DT_SYMENT), 0); }, ""},
        {"DT_SYMENT 2^40", [&](bytes& i) { put_u64(i, d.tag_value_pos(DT_SYMENT), 1ull << 40); }, ""},
        {"nchain of 2^32 - 1", [&](bytes& i) { put_u32(i, d.hash_offset + 4, 0xffffffff); }, ""},
        {"GNU buckets of 2^32 - 1", [&](bytes& i) {
             put_u64(i, d.tag_value_pos(DT_HASH) - 8, DT_DEBUG);
             put_u32(i, d.gnu_hash_offset, 0xffffffff);
         }, ""},
        {"GNU bloom of 2^32 - 1 words", [&](bytes& i) {
             put_u64(i, d.tag_value_pos(DT_HASH) - 8, DT_DEBUG);
             put_u32(i, d.gnu_hash_offset + 8, 0xffffffff);
         }, ""},
        {"the load segment's file size past the end", [&](bytes& i) { put_u64(i, d.load_phdr + 32, 1ull << 62); }, ""},
        {"the load segment at the top of the address space", [&](bytes& i) {
             put_u64(i, d.load_phdr + 16, ~0ull - 100);
         }, ""},
        {"no DT_NULL: the segment's end ends the walk", [&](bytes& i) {
             put_u64(i, d.tag_positions.back(), DT_DEBUG);
         }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes image = d.image;
        c.change(image);
        if (c.err.empty()) {
            loaded_image li(image);
            ASSERT_EQ(li.init_result, 0) << li.init_stderr;
            li.run_listings();
            EXPECT_LE(li.file_bytes_asked, 16 * image.size() + 512 * 1024);
            EXPECT_LE(li.normal_report().size(), 100 * image.size());
        } else {
            // The whole tool, so that the error number is its own.
            run r(image);
            EXPECT_EQ(r.result.status, 255);
            EXPECT_EQ(r.result.err, c.err);
        }
    }
}

// A file whose section table is usable is read through it, even when its
// sections say other things than its dynamic segment.
TEST(DynamicViews, UsableSectionTableIsAlwaysUsed)
{
    bytes image = read_file(fixture("libsample_arm64.so"));
    temp_dir dir;
    write_file(dir.file("lib.so"), image);
    run_result r = run_soscan(dir.file("lib.so") + "\n", dir.path);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(kHint), std::string::npos);
    // A damaged .dynsym section: the section path's answer (no functions
    // readable), not the dynamic segment's.
    Elf64_Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, &image[eh.e_shoff + i * 64], 64);
        if (sh.sh_type == SHT_DYNSYM) put_u64(image, eh.e_shoff + i * 64 + kShOffset, 1ull << 40);
    }
    write_file(dir.file("lib.so"), image);
    r = run_soscan(dir.file("lib.so") + "\n", dir.path);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(kHint), std::string::npos);
    EXPECT_EQ(read_text(dir.file("vadrek.txt")).find("函数名: "), std::string::npos);
}

// Position 0 is a real position: in a memory image it is the image's first
// byte, at the lowest PT_LOAD's address. An address there maps to 0, one
// that no segment holds to nothing, and a dynamic segment whose address
// maps to 0 is read there, not at the p_offset its header also gives.
TEST(DynamicViews, PositionZeroIsAPosition)
{
    segment_map map;
    map.file_size = 0x3000;
    map.loads = {{0x7000, 0, 0x2000}};
    EXPECT_EQ(map.offset_of(0x7000), std::optional<uint64_t>(0));
    EXPECT_EQ(map.offset_of(0x8fff), std::optional<uint64_t>(0x1fff));
    EXPECT_EQ(map.offset_of(0x9000), std::nullopt);  // the first byte past p_filesz
    EXPECT_EQ(map.offset_of(0x6fff), std::nullopt);

    Elf64_Phdr dynamic{};
    dynamic.p_type = PT_DYNAMIC;
    dynamic.p_vaddr = 0x7000;
    dynamic.p_offset = 0x2800;
    dynamic.p_filesz = 0x100;
    const std::optional<file_region> at_zero = locate_dynamic_segment({dynamic}, map);
    ASSERT_TRUE(at_zero.has_value());
    EXPECT_EQ(at_zero->begin, 0u);
    EXPECT_EQ(at_zero->end, 0x100u);
    dynamic.p_vaddr = 0x9000;  // loaded by no segment: at its p_offset
    const std::optional<file_region> unloaded = locate_dynamic_segment({dynamic}, map);
    ASSERT_TRUE(unloaded.has_value());
    EXPECT_EQ(unloaded->begin, 0x2800u);
    dynamic.p_type = PT_NOTE;
    EXPECT_FALSE(locate_dynamic_segment({dynamic}, map).has_value());
}

// The regions a library without sections reaches the listings with come
// from the tags alone, at the builder's layout (address - kDynBase): the
// symbol table of the hash tables' count, the string table of DT_STRSZ,
// DT_RELA without the PLT's part in its middle, DT_REL and the packed
// table, in file order; two tables at one place keep the order RELA, REL,
// and the PLT's part is cut out of either.
// The section table's fields describe nothing.
TEST(DynamicViews, RegionsComeFromTheTags)
{
    dyn_contents contents;
    contents.code = kCode;
    contents.symbols = sample_symbols();
    contents.uncounted_symbol = false;
    contents.rela = bytes(3 * sizeof(Elf64_Rela), 0);
    contents.jmprel = bytes(sizeof(Elf64_Rela), 0);  // moved into DT_RELA's range below
    contents.rel = bytes(2 * sizeof(Elf64_Rel), 0);
    contents.android_rela = aps2_stream({0});
    dyn_image d = build_dynamic_image(contents);
    auto tag = [&](int64_t t) {
        uint64_t v;
        std::memcpy(&v, &d.image[d.tag_value_pos(t)], 8);
        return v;
    };
    const uint64_t rela = tag(DT_RELA) - kDynBase;
    const uint64_t rel = tag(DT_REL) - kDynBase, packed = tag(kDtAndroidRela) - kDynBase;
    ASSERT_EQ(rel, rela + 4 * sizeof(Elf64_Rela));  // the builder's order: RELA, JMPREL, REL, packed
    ASSERT_EQ(packed, rel + 2 * sizeof(Elf64_Rel));
    // The PLT's table is the middle entry of DT_RELA's range.
    put_u64(d.image, d.tag_value_pos(DT_JMPREL), kDynBase + rela + sizeof(Elf64_Rela));
    put_u64(d.image, d.tag_value_pos(DT_PLTRELSZ), sizeof(Elf64_Rela));
    const table_region first = {table_kind::rela, rela, sizeof(Elf64_Rela), sizeof(Elf64_Rela)};
    const table_region last = {table_kind::rela, rela + 2 * sizeof(Elf64_Rela), sizeof(Elf64_Rela),
                               sizeof(Elf64_Rela)};
    const table_region packed_table = {table_kind::packed_rela, packed, contents.android_rela.size(), 0};
    const struct {
        const char* what;
        uint64_t rel_at;  // DT_REL's position
        std::vector<table_region> want;
    } cases[] = {
        {"apart", rel,
         {first, last, {table_kind::rel, rel, 2 * sizeof(Elf64_Rel), sizeof(Elf64_Rel)}, packed_table}},
        // DT_REL's 32 bytes are cut at the PLT's table too, 24 bytes in.
        {"DT_REL at DT_RELA's first entry", rela,
         {first, {table_kind::rel, rela, sizeof(Elf64_Rela), sizeof(Elf64_Rel)}, last, packed_table}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bytes image = d.image;
        put_u64(image, d.tag_value_pos(DT_REL), kDynBase + c.rel_at);
        loaded_image li(image);
        ASSERT_EQ(li.init_result, 0) << li.init_stderr;
        const elf_parser_state& s = li.state;
        EXPECT_TRUE(s.views_from_dynamic_segment);
        EXPECT_EQ(s.section_headers, nullptr);
        EXPECT_EQ(s.section_names, nullptr);
        EXPECT_EQ(s.section_count, 0u);
        EXPECT_EQ(s.section_names_index, 0u);
        EXPECT_EQ(s.dynsym_header, nullptr);
        ASSERT_TRUE(s.tables.has_symbols);
        EXPECT_EQ(s.tables.symbols.kind, table_kind::symbols);
        EXPECT_EQ(s.tables.symbols.offset, d.symtab_offset);
        EXPECT_EQ(s.tables.symbols.size, (d.symbols.size() + 1) * sizeof(Elf64_Sym));
        EXPECT_EQ(s.tables.symbols.entry_size, sizeof(Elf64_Sym));
        ASSERT_TRUE(s.tables.has_strings);
        EXPECT_EQ(s.tables.strings.kind, table_kind::strings);
        EXPECT_EQ(s.tables.strings.offset, tag(DT_STRTAB) - kDynBase);
        EXPECT_EQ(s.tables.strings.size, tag(DT_STRSZ));
        ASSERT_EQ(s.tables.relocation_count, c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(s.tables.relocations[i].kind, c.want[i].kind);
            EXPECT_EQ(s.tables.relocations[i].offset, c.want[i].offset);
            EXPECT_EQ(s.tables.relocations[i].size, c.want[i].size);
            EXPECT_EQ(s.tables.relocations[i].entry_size, c.want[i].entry_size);
        }
    }
}
