// The read cache, the decode cache and the file-order reads change no byte
// of the reports: every combination of them on and off gives the reports of
// the plain path (all three off), whose texts the other tests check against
// readelf and cstool.
#include <dirent.h>

#include <gtest/gtest.h>

#include "listing_batch.h"
#include "reference_reports.h"
#include "test_support.h"

namespace {

struct reports {
    std::string normal, error;
    int init_result;
};

struct speed_ups_guard {
    speed_up_switches saved = g_speed_ups;
    ~speed_ups_guard() { g_speed_ups = saved; }
};

reports run_with(const bytes& image, const speed_up_switches& switches)
{
    speed_ups_guard guard;
    g_speed_ups = switches;
    loaded_image li(image);
    reports r{"", "", li.init_result};
    if (li.init_result != 0) return r;
    li.run_listings();
    r.normal = li.normal_report();
    r.error = li.error_report();
    // The header names the scratch path, which differs from run to run.
    r.normal.replace(r.normal.find(li.so_path()), li.so_path().size(), "lib.so");
    return r;
}

void expect_every_combination_equal(const bytes& image, const std::string& what)
{
    const reports plain = run_with(image, {false, false, false});
    for (int bits = 1; bits < 8; ++bits) {
        const speed_up_switches switches = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
        SCOPED_TRACE(what + ", read cache " + std::to_string(switches.read_cache) + ", decode cache " +
                     std::to_string(switches.decode_cache) + ", file-order reads " +
                     std::to_string(switches.file_order_reads));
        const reports fast = run_with(image, switches);
        EXPECT_EQ(fast.init_result, plain.init_result);
        EXPECT_TRUE(fast.normal == plain.normal) << "normal reports differ";
        EXPECT_TRUE(fast.error == plain.error) << "error reports differ";
    }
}

// A deterministic generator for instruction words.
uint32_t next_word(uint64_t* state)
{
    *state = *state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(*state >> 32);
}

// Many functions, more than one batch of previews and more distinct
// windows than the decode cache holds, in scattered table order; their
// relocations point into the code too, and some places lie past the end
// of the file.
bytes many_functions(size_t count)
{
    constexpr uint64_t kTextAddr = 0x100000;
    uint64_t seed = 42;
    bytes text;
    for (size_t i = 0; i < count; ++i) {
        // Every fourth word is a branch (address-dependent); the others
        // are drawn from a small pool, so texts repeat as in real code.
        uint32_t word = i % 4 == 0 ? 0x94000000u | (next_word(&seed) & 0x3ffffff)
                        : i % 4 == 1 ? next_word(&seed)
                                     : 0xd503201fu + static_cast<uint32_t>(next_word(&seed) % 7) * 0x100000u;
        append_u32(text, word);
    }
    string_table names;
    bytes symbols = symbol_entry(0, 0, 0, 0, 0, 0);
    bytes relocations;
    for (size_t k = 0; k < count; ++k) {
        const size_t i = (k * 7919) % count;  // scattered, as .dynsym order is
        uint32_t name = names.add("f" + std::to_string(i));
        bytes s = symbol_entry(name, STB_GLOBAL, STT_FUNC, 1, kTextAddr + 4 * i, 4);
        symbols.insert(symbols.end(), s.begin(), s.end());
        bytes r = rela_entry(kTextAddr + 4 * ((i * 31) % count) + (i % 3), static_cast<uint32_t>(k + 1),
                             R_AARCH64_ABS64, 0);
        relocations.insert(relocations.end(), r.begin(), r.end());
    }
    for (uint64_t far : {uint64_t{0x30000}, uint64_t{0x30008}, uint64_t{0x50000}}) {
        bytes r = rela_entry(far, 1, R_AARCH64_GLOB_DAT, 0);
        relocations.insert(relocations.end(), r.begin(), r.end());
    }
    elf_builder b;
    b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, kTextAddr, text, 0, 0});
    b.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x1000, symbols, 24, 3});
    b.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x2000, names.data, 0, 0});
    b.add({".rela.dyn", SHT_RELA, SHF_ALLOC, 0x3000, relocations, 24, 2});
    size_t far = b.add({".far", SHT_NOBITS, SHF_ALLOC, 0x30000, bytes(16, 0), 0, 0});
    size_t high = b.add({".high", SHT_NOBITS, SHF_ALLOC, 0x50000, bytes(16, 0), 0, 0});
    bytes image = b.build();
    // Places 2 bytes before the end of the file, past it, and at 2^63.
    put_u64(image, b.header_pos(far) + kShOffset, image.size() - 2);
    put_u64(image, b.header_pos(high) + kShOffset, uint64_t{1} << 63);
    return image;
}

}  // namespace

TEST(SpeedUps, EveryCombinationGivesThePlainReports)
{
    const std::string fixtures = SOSCAN_FIXTURES;
    for (const char* name : {"libsample_arm64.so", "libsample_packed_arm64.so"})
        expect_every_combination_equal(read_file(fixtures + "/" + name), name);
    expect_every_combination_equal(sample_library::make().image, "builder sample");
    // A whole batch and part of a second.
    const size_t count = kListingBatch + 1000;
    expect_every_combination_equal(many_functions(count), std::to_string(count) + " functions");
}

TEST(SpeedUps, EveryCombinationGivesThePlainReportsOnTheFuzzCorpus)
{
    const std::string corpus = SOSCAN_CORPUS;
    DIR* dir = opendir(corpus.c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> files;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.' && std::string(e->d_name) != "README.md") files.push_back(e->d_name);
    closedir(dir);
    ASSERT_GT(files.size(), 50u);
    for (const std::string& f : files) expect_every_combination_equal(read_file(corpus + "/" + f), f);
}

// Texts that depend on the address (a branch, adrp, a literal load) are
// never reused at another one: the same bytes at several offsets, and at
// offsets in other pages, each give cstool's text for that offset.
TEST(SpeedUps, AddressDependentTextsAreNotReusedAtAnotherOffset)
{
    const bytes words[] = {
        {0x00, 0x00, 0x00, 0x94},  // bl
        {0x00, 0x00, 0x00, 0x90},  // adrp x0
        {0x40, 0x00, 0x00, 0x58},  // ldr x0, literal
        {0x00, 0x00, 0x00, 0x14},  // b
        {0x00, 0xf0, 0x00, 0xf8},  // Thumb bl
        {0x01, 0x48, 0x00, 0xbf},  // Thumb ldr r0, [pc, #4]
        {0xfd, 0x7b, 0xbf, 0xa9},  // stp: the same text everywhere
        {0xef, 0xf9, 0xff, 0x17},  // Thumb vld4.16: 54 bytes of text, more than the cache keeps
    };
    constexpr uint64_t kTextAddr = 0x10000;
    bytes text;
    for (const bytes& w : words) text.insert(text.end(), w.begin(), w.end());
    // The same words again at the same places, as aliases are (where a
    // kept text is given again), in the same page (where adrp gives the
    // same text), one page and 2 bytes on, and twice more.
    const size_t copy_at[] = {0, 0, 0x40, 0x1002, 0x2fff0, 0x40004};
    const size_t size = 0x40004 + text.size();
    bytes code(size, 0);
    for (size_t at : copy_at) std::copy(text.begin(), text.end(), code.begin() + static_cast<long>(at));
    string_table names;
    bytes symbols = symbol_entry(0, 0, 0, 0, 0, 0);
    std::vector<uint64_t> offsets_in_text;
    for (size_t at : copy_at)
        for (size_t w = 0; w < std::size(words); ++w) {
            uint32_t name = names.add("g" + std::to_string(offsets_in_text.size()));
            bytes s = symbol_entry(name, STB_GLOBAL, STT_FUNC, 1, kTextAddr + at + 4 * w, 4);
            symbols.insert(symbols.end(), s.begin(), s.end());
            offsets_in_text.push_back(at + 4 * w);
        }
    elf_builder b;
    size_t text_index = b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, kTextAddr, code, 0, 0});
    b.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x1000, symbols, 24, 3});
    b.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x2000, names.data, 0, 0});
    bytes image = b.build();

    speed_ups_guard guard;
    g_speed_ups = {true, true, true};
    loaded_image li(image);
    li.run_listings();
    const std::string normal = li.normal_report();
    for (size_t k = 0; k < offsets_in_text.size(); ++k) {
        const uint64_t offset = b.data_offset(text_index) + offsets_in_text[k];
        auto [arm64, thumb] = reference_previews(image, offset);
        const std::string name = "g" + std::to_string(k);
        EXPECT_NE(normal.find(expected_function(name, offset, arm64, thumb, 4)), std::string::npos)
            << name << " at " << offset << ": " << arm64 << " / " << thumb;
    }
}
