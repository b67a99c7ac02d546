// The image search with headers restored from the mapped file, on maps
// text with the process's memory faked: the headers a restorer hands in
// make an image only where the file's mappings lie as they say, the
// lowest PT_LOAD at the image's start; the restorer is asked only of a
// file's mapping that would start an image and holds no usable header.
// The header restore itself reads real files: wiped_image_test.cpp.
#include <elf.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "process_image.h"
#include "process_maps.h"
#include "process_support.h"
#include "test_support.h"

namespace {

constexpr uint64_t kAt = 0x7f0000000000;

// Memory of zeros from kAt on (the wiped first page included), but for
// the bytes set.
struct zero_memory : process_memory {
    bytes image = bytes(0x4000, 0);
    bool read(uint64_t address, void* out, size_t len) override
    {
        if (address < kAt || address - kAt > image.size() || len > image.size() - (address - kAt)) return false;
        std::memcpy(out, &image[address - kAt], len);
        return true;
    }
};

struct load {
    uint64_t offset, vaddr, filesz, memsz;
};

stand_in_headers headers_of(const std::vector<load>& loads)
{
    stand_in_headers h;
    std::memcpy(h.eh.e_ident, ELFMAG, SELFMAG);
    h.eh.e_ident[EI_CLASS] = ELFCLASS64;
    h.eh.e_phoff = sizeof h.eh;
    h.eh.e_phentsize = sizeof(Elf64_Phdr);
    h.eh.e_phnum = static_cast<uint16_t>(loads.size());
    for (const load& l : loads) {
        Elf64_Phdr ph{};
        ph.p_type = PT_LOAD;
        ph.p_offset = l.offset;
        ph.p_vaddr = l.vaddr;
        ph.p_filesz = l.filesz;
        ph.p_memsz = l.memsz;
        h.headers.push_back(ph);
    }
    h.file = "/data/app/libw.so";
    return h;
}

// The library's two segments: code from the file's first page, data from
// its second, at their addresses.
const std::vector<load> kLoads = {{0, 0, 0x800, 0x800}, {0x1000, 0x1000, 0x200, 0x300}};

}  // namespace

TEST(WipedSearch, RestoredHeadersMakeAnImageWhereTheMappingsAgree)
{
    const std::string lib = "/data/app/libw.so";
    const std::string agreeing =
        maps_line(kAt, kAt + 0x1000, "r-xp", 0, lib) + maps_line(kAt + 0x1000, kAt + 0x2000, "rw-p", 0x1000, lib);
    const struct {
        const char* what;
        std::string maps;
        std::vector<load> loads;
        bool image;
    } cases[] = {
        {"the mappings lie where the PT_LOADs put them", agreeing, kLoads, true},
        {"with a PROT_NONE gap and anonymous .bss inside",
         maps_line(kAt, kAt + 0x1000, "r-xp", 0, lib) + maps_line(kAt + 0x1000, kAt + 0x2000, "---p", 0, "") +
             maps_line(kAt + 0x2000, kAt + 0x3000, "rw-p", 0x1000, lib) + maps_line(kAt + 0x3000, kAt + 0x4000, "rw-p", 0, ""),
         {{0, 0, 0x800, 0x800}, {0x1000, 0x2000, 0x200, 0x1300}}, true},
        {"the data page from another offset of the file",
         maps_line(kAt, kAt + 0x1000, "r-xp", 0, lib) + maps_line(kAt + 0x1000, kAt + 0x2000, "rw-p", 0x2000, lib), kLoads,
         false},
        {"the lowest PT_LOAD not at the image's start", agreeing,
         {{0x1000, 0, 0x800, 0x800}, {0x2000, 0x1000, 0x200, 0x300}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zero_memory memory;
        std::vector<uint64_t> asked;
        // As the file would: headers at the library's start only.
        const header_restorer restore = [&](const restore_site& site, stand_in_headers* out) {
            asked.push_back(site.start);
            if (site.file_offset != 0) return restore_result::nothing;
            *out = headers_of(c.loads);
            return restore_result::restored;
        };
        const process_lookup found = find_images(
            [&](const mapping_visitor& visit) { each_mapping_in_text(c.maps, visit); }, memory, "libw.so", restore);
        EXPECT_EQ(found.match_count, c.image ? 1u : 0u);
        // A mapping after headers that disagree may start an image too.
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked[0], kAt);
        EXPECT_EQ(asked.size(), c.image ? 1u : 2u);
        if (c.image) {
            ASSERT_EQ(found.matches.size(), 1u);
            const process_image& image = found.matches[0];
            EXPECT_EQ(image.start, kAt);
            EXPECT_TRUE(image.wiped);
            EXPECT_EQ(image.stand_in.file, lib);
            EXPECT_EQ(image.file_name, "libw.so");
            EXPECT_TRUE(found.wiped.empty());
        } else {
            // Headers that disagree are not used: the mapping is a wiped
            // one, for the dynamic-segment search or the refusal's hint.
            EXPECT_EQ(found.wiped, std::vector<uint64_t>{kAt});
        }
    }
}

// Not asked of anonymous memory, of a mapping whose own header is usable,
// or of the mappings an image found already covers.
TEST(WipedSearch, RestorerAskedOnlyWhereAnImageWouldStart)
{
    zero_memory memory;
    // A usable header in memory at kAt + 0x2000, its image one page long.
    stand_in_headers own = headers_of({{0, 0, 0x800, 0x800}});
    std::memcpy(&memory.image[0x2000], &own.eh, sizeof own.eh);
    std::memcpy(&memory.image[0x2000 + sizeof own.eh], own.headers.data(), sizeof(Elf64_Phdr));
    const std::string maps = maps_line(kAt, kAt + 0x1000, "rw-p", 0, "") +
                             maps_line(kAt + 0x2000, kAt + 0x3000, "r--p", 0, "/data/libown.so") +
                             maps_line(kAt + 0x3000, kAt + 0x4000, "r--p", 0, "/data/fonts.ttf");
    std::vector<uint64_t> asked;
    const header_restorer restore = [&](const restore_site& site, stand_in_headers*) {
        asked.push_back(site.start);
        return restore_result::nothing;
    };
    const std::vector<process_image> images = list_images(
        [&](const mapping_visitor& visit) { each_mapping_in_text(maps, visit); }, memory, nullptr, restore);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_FALSE(images[0].wiped);
    EXPECT_EQ(asked, std::vector<uint64_t>{kAt + 0x3000});
}

// The header page replaced by anonymous memory (mmap MAP_FIXED |
// MAP_ANONYMOUS over it): the image starts at that page, with the file's
// headers at the offset that puts the next mapping where it lies: the
// first segment going on at the file's second page, or a small library's
// data segment from the file's first page (its header in memory there).
// An intact library after an anonymous page starts where it does. A small
// library as lld lays it out, each of its four segments one page of the
// file's first page: with its header page replaced, the header that its
// code segment holds one page in also reads as one of an image there,
// whose last segment no mapping of the file holds (nothing, or anonymous
// memory, after it); intact after anonymous memory, the reading one page
// lower leaves its last mapping out.
TEST(WipedSearch, HeaderPageReplacedByAnonymousMemory)
{
    const std::string lib = "/data/app/libw.so";
    const std::vector<load> large = {{0, 0, 0x1800, 0x1800}};
    const std::vector<load> small = {{0, 0, 0x800, 0x800}, {0x800, 0x1800, 0x900, 0x900}};
    // readelf's PT_LOADs of the fixtures' lld build of the sample.
    const std::vector<load> lld = {
        {0, 0, 0x634, 0x634}, {0x634, 0x1634, 0xfc, 0xfc}, {0x730, 0x2730, 0x138, 0x138}, {0x868, 0x3868, 0x40, 0x40}};
    const std::string anon = maps_line(kAt, kAt + 0x1000, "rw-p", 0, "");
    const std::string replaced = anon + maps_line(kAt + 0x1000, kAt + 0x2000, "r-xp", 0, lib) +
                                 maps_line(kAt + 0x2000, kAt + 0x3000, "r--p", 0, lib) +
                                 maps_line(kAt + 0x3000, kAt + 0x4000, "rw-p", 0, lib);
    const std::string intact = anon + maps_line(kAt + 0x1000, kAt + 0x2000, "r--p", 0, lib) +
                               maps_line(kAt + 0x2000, kAt + 0x3000, "r-xp", 0, lib) +
                               maps_line(kAt + 0x3000, kAt + 0x4000, "r--p", 0, lib) +
                               maps_line(kAt + 0x4000, kAt + 0x5000, "rw-p", 0, lib);
    const std::string anon_after = maps_line(kAt + 0x5000, kAt + 0x6000, "rw-p", 0, "");
    const struct {
        const char* what;
        std::string maps;
        std::vector<load> loads;
        std::vector<uint64_t> header_pages;  // where memory holds the file's first page
        uint64_t start;
        bool wiped;
    } cases[] = {
        {"the first segment going on",
         maps_line(kAt, kAt + 0x1000, "rw-p", 0, "") + maps_line(kAt + 0x1000, kAt + 0x2000, "r-xp", 0x1000, lib), large,
         {}, kAt, true},
        {"the data segment from the file's first page",
         maps_line(kAt, kAt + 0x1000, "rw-p", 0, "") + maps_line(kAt + 0x1000, kAt + 0x3000, "rw-p", 0, lib), small,
         {0x1000}, kAt, true},
        {"an intact library after anonymous memory",
         maps_line(kAt, kAt + 0x1000, "rw-p", 0, "") + maps_line(kAt + 0x1000, kAt + 0x2000, "r--p", 0, lib) +
             maps_line(kAt + 0x2000, kAt + 0x4000, "rw-p", 0, lib),
         small, {0x1000, 0x2000}, kAt + 0x1000, false},
        {"lld's small library, its header page replaced", replaced, lld, {0x1000, 0x2000, 0x3000}, kAt, true},
        {"the same, anonymous memory after it",
         replaced + maps_line(kAt + 0x4000, kAt + 0x5000, "rw-p", 0, ""), lld, {0x1000, 0x2000, 0x3000}, kAt, true},
        {"the same, another file after it", replaced + maps_line(kAt + 0x4000, kAt + 0x5000, "r--p", 0, "/data/x.so"),
         lld, {0x1000, 0x2000, 0x3000}, kAt, true},
        {"lld's small library intact after anonymous memory", intact, lld, {0x1000, 0x2000, 0x3000, 0x4000},
         kAt + 0x1000, false},
        {"the same, anonymous memory after it", intact + anon_after, lld, {0x1000, 0x2000, 0x3000, 0x4000},
         kAt + 0x1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zero_memory memory;
        memory.image.resize(0x6000);
        const stand_in_headers file = headers_of(c.loads);
        for (uint64_t at : c.header_pages) {
            std::memcpy(&memory.image[at], &file.eh, sizeof file.eh);
            std::memcpy(&memory.image[at + sizeof file.eh], file.headers.data(), file.headers.size() * sizeof(Elf64_Phdr));
        }
        const header_restorer restore = [&](const restore_site& site, stand_in_headers* out) {
            if (site.file_offset != 0) return restore_result::nothing;
            *out = file;
            return restore_result::restored;
        };
        for (const std::string& name : {std::string("libw.so"), hex_address(c.start)}) {
            SCOPED_TRACE(name);
            const process_lookup found = find_images(
                [&](const mapping_visitor& visit) { each_mapping_in_text(c.maps, visit); }, memory, name, restore);
            ASSERT_EQ(found.match_count, 1u);
            EXPECT_EQ(found.matches[0].start, c.start);
            EXPECT_EQ(found.matches[0].wiped, c.wiped);
            EXPECT_EQ(found.matches[0].file_name, "libw.so");
            // Where the image starts at the anonymous page, that page's
            // bytes are the file's.
            EXPECT_EQ(found.matches[0].stand_in.replaced_bytes, c.wiped ? 0x1000u : 0u);
        }
    }
}
