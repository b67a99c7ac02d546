// The maps file read as text, and the image search over it, with the
// process's memory faked: every rule about lines, names and where an image
// starts and ends, shown on the text the kernel would write. The processes
// that really map these layouts are in process_test.cpp.
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "process_image.h"
#include "process_image_list.h"
#include "process_maps.h"
#include "process_support.h"
#include "test_support.h"

namespace {

// A process's memory: regions of bytes by their start address.
struct fake_memory : process_memory {
    std::map<uint64_t, bytes> regions;
    uint64_t reads = 0;
    bool read(uint64_t address, void* out, size_t len) override
    {
        ++reads;
        auto it = regions.upper_bound(address);
        if (it == regions.begin()) return false;
        --it;
        const uint64_t off = address - it->first;
        if (off > it->second.size() || len > it->second.size() - off) return false;
        std::memcpy(out, it->second.data() + off, len);
        return true;
    }
};

struct load {
    uint64_t offset, vaddr, filesz, memsz;
};

void put(bytes& b, size_t at, const void* what, size_t n)
{
    if (b.size() < at + n) b.resize(at + n, 0);
    std::memcpy(&b[at], what, n);
}

// An ELF64 header and its program headers (the loads, then a PT_DYNAMIC
// when dynamic_at is not 0), in a page of zeros.
bytes elf64_page(const std::vector<load>& loads, uint64_t dynamic_at = 0, uint64_t dynamic_size = 0,
                 uint64_t dynamic_vaddr = 0)
{
    bytes page(4096, 0);
    const Elf64_Ehdr eh =
        elf64_library_header(EM_AARCH64, static_cast<uint16_t>(loads.size() + (dynamic_at != 0)));
    put(page, 0, &eh, sizeof eh);
    size_t at = sizeof eh;
    for (const load& l : loads) {
        Elf64_Phdr ph{};
        ph.p_type = PT_LOAD;
        ph.p_flags = PF_R;
        ph.p_offset = l.offset;
        ph.p_vaddr = ph.p_paddr = l.vaddr;
        ph.p_filesz = l.filesz;
        ph.p_memsz = l.memsz;
        ph.p_align = 0x1000;
        put(page, at, &ph, sizeof ph);
        at += sizeof ph;
    }
    if (dynamic_at != 0) {
        Elf64_Phdr ph{};
        ph.p_type = PT_DYNAMIC;
        ph.p_offset = dynamic_at;
        ph.p_vaddr = ph.p_paddr = dynamic_vaddr != 0 ? dynamic_vaddr : dynamic_at;
        ph.p_filesz = ph.p_memsz = dynamic_size;
        put(page, at, &ph, sizeof ph);
    }
    return page;
}

std::vector<process_image> images_of(const std::string& maps, fake_memory& memory)
{
    return list_images([&](const mapping_visitor& visit) { each_mapping_in_text(maps, visit); }, memory);
}

process_lookup look_up(const std::string& maps, fake_memory& memory, const std::string& name)
{
    return find_images([&](const mapping_visitor& visit) { each_mapping_in_text(maps, visit); }, memory, name);
}

std::vector<process_mapping> mappings_of(const std::string& text)
{
    std::vector<process_mapping> all;
    each_mapping_in_text(text, [&](const process_mapping& m) { all.push_back(m); });
    return all;
}

constexpr uint64_t kAt = 0x7f0000000000;

}  // namespace

TEST(MapsText, Lines)
{
    const struct {
        const char* what;
        std::string text;
        bool parsed;
        uint64_t start, end, offset;
        bool readable, no_access, deleted;
        std::string path;
    } cases[] = {
        {"a library", "7f00a000-7f00c000 r--p 00001000 fd:01 42      /data/app/x/base.apk", true, 0x7f00a000,
         0x7f00c000, 0x1000, true, false, false, "/data/app/x/base.apk"},
        {"deleted", "1000-2000 r-xp 00000000 fd:01 42 /data/local/tmp/libgone.so (deleted)", true, 0x1000, 0x2000, 0,
         true, false, true, "/data/local/tmp/libgone.so"},
        {"spaces in the path", "1000-2000 r--p 00000000 fd:01 42   /data/my lib.so", true, 0x1000, 0x2000, 0, true,
         false, false, "/data/my lib.so"},
        {"PROT_NONE, upper-case digits", "7F00-7F10 ---p 0000ABCD 00:00 0", true, 0x7f00, 0x7f10, 0xabcd, false,
         true, false, ""},
        {"anonymous, trailing space", "2000-3000 rw-p 00000000 00:00 0 ", true, 0x2000, 0x3000, 0, true, false,
         false, ""},
        {"[vdso]", "2000-3000 r-xp 00000000 00:00 0  [vdso]", true, 0x2000, 0x3000, 0, true, false, false,
         "[vdso]"},
        {"end before start", "3000-2000 r--p 00000000 00:00 0", false, 0, 0, 0, false, false, false, ""},
        {"empty mapping", "3000-3000 r--p 00000000 00:00 0", false, 0, 0, 0, false, false, false, ""},
        {"no dash", "3000 4000 r--p 00000000 00:00 0", false, 0, 0, 0, false, false, false, ""},
        {"short permissions", "3000-4000 r- 00000000 00:00 0", false, 0, 0, 0, false, false, false, ""},
        {"no offset", "3000-4000 r--p zz 00:00 0", false, 0, 0, 0, false, false, false, ""},
        {"past 64 bits", "10000000000000000-10000000000000001 r--p 0 00:00 0", false, 0, 0, 0, false, false, false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        process_mapping m;
        ASSERT_EQ(parse_maps_line(c.text, false, &m), c.parsed);
        if (!c.parsed) continue;
        EXPECT_EQ(m.start, c.start);
        EXPECT_EQ(m.end, c.end);
        EXPECT_EQ(m.offset, c.offset);
        EXPECT_EQ(m.readable, c.readable);
        EXPECT_EQ(m.no_access, c.no_access);
        EXPECT_EQ(m.deleted, c.deleted);
        EXPECT_EQ(m.path, c.path);
        EXPECT_TRUE(m.name_known);
    }
    process_mapping m;
    ASSERT_TRUE(parse_maps_line("1000-2000 r--p 00000000 fd:01 42 /a/libx.so (deleted)", false, &m));
    EXPECT_EQ(mapping_base_name(m), "libx.so");
}

// The device and inode of a line, which tell the mapped file from whatever
// its path names now: "major:minor" in hexadecimal (minors past 0xff in
// more digits, as the kernel writes them), the inode in decimal, up to 64
// bits. A line whose fields do not read so is taken all the same, without
// them.
TEST(MapsText, DeviceAndInode)
{
    const struct {
        const char* what;
        std::string fields;
        bool identified;
        uint64_t major, minor, inode;
    } cases[] = {
        {"a file", "fd:01 42", true, 0xfd, 0x01, 42},
        {"anonymous", "00:00 0", true, 0, 0, 0},
        {"a minor past 0xff", "103:1a2 7", true, 0x103, 0x1a2, 7},
        {"the largest inode", "fe:00 18446744073709551615", true, 0xfe, 0, UINT64_MAX},
        {"an inode past 64 bits", "fe:00 18446744073709551616", false, 0, 0, 0},
        {"no colon", "fe00 42", false, 0, 0, 0},
        {"no inode", "fe:00 x", false, 0, 0, 0},
        {"an inode that goes on", "fe:00 42x", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        process_mapping m;
        ASSERT_TRUE(parse_maps_line("1000-2000 r--p 00000000 " + c.fields + " /data/libx.so", false, &m));
        EXPECT_EQ(m.path, "/data/libx.so");
        EXPECT_EQ(m.identified, c.identified);
        if (!c.identified) continue;
        EXPECT_EQ(m.device_major, c.major);
        EXPECT_EQ(m.device_minor, c.minor);
        EXPECT_EQ(m.inode, c.inode);
    }
}

// A line is kept up to kMaxMapsLine bytes: one of exactly that length keeps
// its name, one byte more loses it but keeps its addresses. Lines join
// across the pieces the file is read in, and a last line without its line
// feed (cut off by the reading's bound) is not taken.
TEST(MapsText, LongLinesPiecesAndTheLastLine)
{
    const std::string head = "1000-2000 r--p 00000000 fd:01 42 /";
    const std::string longest = head + std::string(kMaxMapsLine - head.size(), 'a');
    const std::string longer = "3000-4000 r--p 00000000 fd:01 42 /" + std::string(kMaxMapsLine - head.size() + 1, 'b');
    const std::string text = longest + "\n" + longer + "\n5000-6000 r--p 00000000 fd:01 42 /lib/libz.so\n" +
                             "7000-8000 r--p 00000000 fd:01 42 /lib/libcut";
    const std::vector<process_mapping> whole = mappings_of(text);
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_TRUE(whole[0].name_known);
    EXPECT_EQ(whole[0].path.size(), kMaxMapsLine - head.size() + 1);
    EXPECT_FALSE(whole[1].name_known);
    EXPECT_EQ(whole[1].start, 0x3000u);
    EXPECT_EQ(whole[1].end, 0x4000u);
    EXPECT_EQ(mapping_base_name(whole[1]), "");
    EXPECT_EQ(whole[2].path, "/lib/libz.so");

    std::vector<process_mapping> pieces;
    maps_text_parser parser([&](const process_mapping& m) { pieces.push_back(m); });
    for (size_t at = 0; at < text.size(); at += 7) parser.feed(std::string_view(text).substr(at, 7));
    ASSERT_EQ(pieces.size(), whole.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].start, whole[i].start);
        EXPECT_EQ(pieces[i].path, whole[i].path);
        EXPECT_EQ(pieces[i].name_known, whole[i].name_known);
    }
}

TEST(MapsText, TypedAddresses)
{
    const struct {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"0x7fbb99393000", true, 0x7fbb99393000},
        {"0x7FBB99393000", true, 0x7fbb99393000},  // as memory editors show addresses
        {"0X7fBb99393000", true, 0x7fbb99393000},
        {"0xffffffffffffffff", true, UINT64_MAX},
        {"0x1ffffffffffffffff", false, 0},
        {"0x", false, 0},
        {"7fbb99393000", false, 0},
        {"0x7fbb9939300g", false, 0},
        {"0x7fbb 99393000", false, 0},
        {"libc.so", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t value = 0;
        EXPECT_EQ(parse_typed_address(c.text, &value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// A small library whose data page the loader maps from the file's first
// page, header and all: that page is the library's, no image of its own.
TEST(ImageSearch, DataPageFromTheFilesFirstPageStaysInItsImage)
{
    fake_memory memory;
    const bytes page = elf64_page({{0, 0, 0x800, 0x800}, {0x800, 0x1800, 0x100, 0x200}});
    memory.regions[kAt] = page;
    memory.regions[kAt + 0x1000] = page;
    const std::string maps = maps_line(kAt, kAt + 0x1000, "r--p", 0, "/data/local/libsmall.so") +
                             maps_line(kAt + 0x1000, kAt + 0x2000, "rw-p", 0, "/data/local/libsmall.so");
    const std::vector<process_image> images = images_of(maps, memory);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].start, kAt);
    EXPECT_EQ(images[0].extent, 0x1a00u);
    EXPECT_EQ(images[0].file_name, "libsmall.so");
}

// Two libraries of one APK back to back: the second's header page follows
// the first's last page, the file offsets going on; the first ends on the
// page boundary, though its headers claim memory past it (where the
// second's page lies at the very offset the first's segment would map
// there, were its file bytes that long). Then an anonymous copy whose
// header page is PROT_NONE, right after the second's span, ends at a page
// boundary too.
TEST(ImageSearch, LibrariesBackToBackOutOfOneApk)
{
    fake_memory memory;
    const std::string apk = "/data/app/~~x/com.example-1/base.apk";
    const uint64_t b = kAt, a = kAt + 0x1000, copy = kAt + 0x4000;
    memory.regions[b] = elf64_page({{0, 0, 0xf00, 0x1800}});
    memory.regions[a] = elf64_page({{0, 0, 0x1800, 0x1800}, {0x1800, 0x2800, 0x100, 0x800}});
    memory.regions[copy] = elf64_page({{0, 0, 0x1000, 0x1000}});
    const std::string maps = maps_line(b, a, "rw-p", 0x1000, apk) + maps_line(a, a + 0x2000, "r--p", 0x2000, apk) +
                             maps_line(a + 0x2000, a + 0x3000, "rw-p", 0x3000, apk) +
                             maps_line(copy, copy + 0x1000, "---p", 0, "");
    const std::vector<process_image> images = images_of(maps, memory);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].start, b);
    EXPECT_EQ(images[0].extent, 0x1000u);
    EXPECT_EQ(images[1].start, a);
    EXPECT_EQ(images[1].extent, 0x3000u);
    EXPECT_EQ(images[2].start, copy);
    EXPECT_EQ(images[2].path, "");
    // Both are base.apk's: each is named by its address.
    EXPECT_EQ(process_image_name(images[0], images), "0x7f0000000000");
    EXPECT_EQ(process_image_name(images[1], images), "0x7f0000001000");
    EXPECT_EQ(look_up(maps, memory, "base.apk").match_count, 2u);
}

// A file's pages count where its segments map them, at the offsets they
// give: the header page of one library, mapped alone (a check that reads
// the header), then the same file's first page again right after it, is
// two images, though the first's segment spans the second.
TEST(ImageSearch, OneFilesPagesAtOtherOffsetsAreNoneOfItsImage)
{
    fake_memory memory;
    const bytes page = elf64_page({{0, 0, 0x1800, 0x2000}});
    memory.regions[kAt] = page;
    memory.regions[kAt + 0x1000] = page;
    const std::string lib = "/data/local/tmp/libtwice.so";
    const std::string maps = maps_line(kAt, kAt + 0x1000, "r--p", 0, lib) + maps_line(kAt + 0x1000, kAt + 0x3000, "r--p", 0, lib);
    const std::vector<process_image> images = images_of(maps, memory);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].extent, 0x1000u);
    EXPECT_EQ(images[1].start, kAt + 0x1000);
    EXPECT_EQ(images[1].extent, 0x2000u);
}

// A 4 KiB library mapped whole (an integrity check hashing it) claims in
// its headers a span over the library above it: its image ends where its
// mappings end, and the one above is found, with no wiped mapping.
TEST(ImageSearch, ImageEndsWhereItsMappingsEnd)
{
    fake_memory memory;
    const uint64_t small = kAt, above = kAt + 0x1000;
    memory.regions[small] = elf64_page({{0, 0, 0x1000, 0x100000}});
    memory.regions[above] = elf64_page({{0, 0, 0x1000, 0x1000}, {0x1000, 0x2000, 0x800, 0x1000}});
    const std::string maps = maps_line(small, small + 0x1000, "r--p", 0, "/data/local/tmp/libsmall.so") +
                             maps_line(above, above + 0x1000, "r--p", 0, "/data/local/tmp/libabove.so") +
                             maps_line(above + 0x2000, above + 0x3000, "rw-p", 0x1000, "/data/local/tmp/libabove.so") +
                             maps_line(above + 0x3000, above + 0x8000, "rw-p", 0, "");
    const std::vector<process_image> images = images_of(maps, memory);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].extent, 0x1000u);
    EXPECT_EQ(images[1].start, above);
    EXPECT_EQ(images[1].extent, 0x3000u);  // its segments' span, though an anonymous mapping goes on
    const process_lookup found = look_up(maps, memory, "libabove.so");
    EXPECT_EQ(found.match_count, 1u);
    EXPECT_TRUE(found.wiped.empty());
}

// A small library whose own file an integrity check maps whole right below
// it: the whole mapping holds the file's second page where the segments
// put the file's first page again, so it is an image only as far as its
// first segment's page, and the library's own first mapping, with its own
// header, starts the library's image. Both bear the name, each by its start.
TEST(ImageSearch, WholeFileMappedBelowItsLibrary)
{
    fake_memory memory;
    const bytes page = elf64_page({{0, 0, 0x624, 0x624}, {0x624, 0x1624, 0xfc, 0xfc}, {0x720, 0x2720, 0x108, 0x108}});
    const uint64_t whole = kAt, lib = kAt + 0x2000;
    memory.regions[whole] = page;
    for (uint64_t at : {lib, lib + 0x1000, lib + 0x2000}) memory.regions[at] = page;
    const std::string path = "/data/app/x/lib/arm64/libsmall.so";
    const std::string maps = maps_line(whole, whole + 0x2000, "r--p", 0, path) +
                             maps_line(lib, lib + 0x1000, "r--p", 0, path) +
                             maps_line(lib + 0x1000, lib + 0x2000, "r-xp", 0, path) +
                             maps_line(lib + 0x2000, lib + 0x3000, "rw-p", 0, path);
    const std::vector<process_image> images = images_of(maps, memory);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].start, whole);
    EXPECT_EQ(images[0].extent, 0x1000u);
    EXPECT_EQ(images[1].start, lib);
    EXPECT_EQ(images[1].extent, 0x2828u);
    const process_lookup found = look_up(maps, memory, "libsmall.so");
    ASSERT_EQ(found.match_count, 2u);
    EXPECT_EQ(found.matches[1].start, lib);
    EXPECT_EQ(look_up(maps, memory, hex_address(lib)).match_count, 1u);
}

// PROT_NONE: a header page so protected is read all the same, and a gap
// between segments (anonymous as Android's linker leaves it, or the file's
// as glibc's does) is the image's; a hole (nothing mapped) is passed over.
TEST(ImageSearch, ProtNoneHeaderAndGaps)
{
    fake_memory memory;
    const bytes page = elf64_page({{0, 0, 0x1000, 0x1000}, {0x1000, 0x4000, 0x1000, 0x1000},
                                   {0x2000, 0x7000, 0x1000, 0x1000}});
    memory.regions[kAt] = page;
    const std::string lib = "/data/app/x/lib/arm64/libhidden.so";
    const std::string maps = maps_line(kAt, kAt + 0x1000, "---p", 0, lib) + maps_line(kAt + 0x1000, kAt + 0x4000, "---p", 0, "") +
                             maps_line(kAt + 0x4000, kAt + 0x5000, "r-xp", 0x1000, lib) +
                             maps_line(kAt + 0x5000, kAt + 0x6000, "---p", 0x5000, lib) +
                             maps_line(kAt + 0x7000, kAt + 0x8000, "rw-p", 0x2000, lib);
    const std::vector<process_image> images = images_of(maps, memory);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].extent, 0x8000u);
    const process_lookup found = look_up(maps, memory, "libhidden.so");
    EXPECT_EQ(found.match_count, 1u);
    EXPECT_TRUE(found.wiped.empty());
}

// A wiped header: no image, and the wiped mapping is named, though the
// library's data page (from the file's first page) still holds the header;
// an ELF32 library is an image (the file's failure line tells the rest),
// never wiped.
TEST(ImageSearch, WipedHeaderAndElf32)
{
    fake_memory memory;
    const bytes page =
        elf64_page({{0, 0, 0x800, 0x800}, {0x1000, 0x1000, 0x100, 0x100}, {0x800, 0x2800, 0x100, 0x200}});
    memory.regions[kAt] = bytes(4096, 0);
    memory.regions[kAt + 0x1000] = bytes(4096, 0);
    memory.regions[kAt + 0x2000] = page;
    bytes elf32(4096, 0);
    const Elf32_Ehdr eh = elf32_library_header(EM_ARM, 1);
    Elf32_Phdr ph{};
    ph.p_type = PT_LOAD;
    ph.p_filesz = ph.p_memsz = 0x1000;
    put(elf32, 0, &eh, sizeof eh);
    put(elf32, sizeof eh, &ph, sizeof ph);
    memory.regions[kAt + 0x10000] = elf32;
    const std::string wiped = "/data/local/tmp/libwiped.so", arm32 = "/data/app/x/lib/arm/libold.so";
    const std::string maps = maps_line(kAt, kAt + 0x1000, "r--p", 0, wiped) +
                             maps_line(kAt + 0x1000, kAt + 0x2000, "r-xp", 0x1000, wiped) +
                             maps_line(kAt + 0x2000, kAt + 0x3000, "rw-p", 0, wiped) +
                             maps_line(kAt + 0x10000, kAt + 0x11000, "r--p", 0, arm32);
    const process_lookup found = look_up(maps, memory, "libwiped.so");
    EXPECT_EQ(found.match_count, 0u);
    EXPECT_EQ(found.wiped, std::vector<uint64_t>{kAt});
    const process_lookup old = look_up(maps, memory, "libold.so");
    ASSERT_EQ(old.match_count, 1u);
    EXPECT_FALSE(old.matches[0].elf64);
    EXPECT_EQ(old.matches[0].extent, 0x1000u);
    EXPECT_TRUE(old.wiped.empty());
}

// An address inside an anonymous mapping without a header (a packer's,
// whose copy may lie pages into it) names that mapping for the search
// through its dynamic segment; its start names it as before; its end does
// not.
TEST(ImageSearch, AddressInsideAHeaderlessMapping)
{
    fake_memory memory;
    memory.regions[kAt] = bytes(0x5000, 0xa5);
    const std::string maps = maps_line(kAt, kAt + 0x5000, "rw-p", 0, "");
    const struct {
        uint64_t address;
        bool at;
        uint64_t holding;
    } cases[] = {
        {kAt, true, 0},
        {kAt + 1, false, kAt},
        {kAt + 0x4000, false, kAt},
        {kAt + 0x4fff, false, kAt},
        {kAt + 0x5000, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        char name[32];
        std::snprintf(name, sizeof name, "0x%lx", static_cast<unsigned long>(c.address));
        const process_lookup found = look_up(maps, memory, name);
        EXPECT_EQ(found.match_count, 0u);
        EXPECT_EQ(found.headerless_at_address, c.at);
        EXPECT_EQ(found.headerless_holding, c.holding);
    }
}

// DT_SONAME through DT_STRTAB, whether the table's address is the link's
// (Android's linker relocates nothing in .dynamic) or the run's (glibc's
// loader rewrites it).
TEST(ImageSearch, SonameWithLinkOrRunTimeStringTable)
{
    for (bool run_time : {false, true}) {
        SCOPED_TRACE(run_time);
        fake_memory memory;
        const uint64_t base = 0x10000;  // a non-zero link base
        bytes page = elf64_page({{0, base, 0x1000, 0x1000}}, 0x800, 3 * sizeof(Elf64_Dyn), base + 0x800);
        const char strtab[] = "\0libreal.so";
        put(page, 0xc00, strtab, sizeof strtab);
        const Elf64_Dyn dyn[] = {{DT_STRTAB, {(run_time ? kAt : base) + 0xc00}}, {DT_SONAME, {1}}, {DT_NULL, {0}}};
        put(page, 0x800, dyn, sizeof dyn);
        memory.regions[kAt] = page;
        const std::string maps = maps_line(kAt, kAt + 0x1000, "r--p", 0, "/data/local/tmp/libcopy.so");
        const process_lookup found = look_up(maps, memory, "libreal.so");
        EXPECT_EQ(found.match_count, 1u);
        const std::vector<process_image> images = images_of(maps, memory);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].soname, "libreal.so");
    }
}

// A failed look-up reads each image's tables once: a dynamic segment of
// 4,096 entries without DT_NULL is one read, whatever it holds.
TEST(ImageSearch, EachTableIsOneRead)
{
    fake_memory memory;
    const uint64_t dynamic_size = 4096 * sizeof(Elf64_Dyn);
    bytes file = elf64_page({{0, 0, 0x1000 + dynamic_size, 0x1000 + dynamic_size}}, 0x1000, dynamic_size);
    for (uint64_t i = 0; i < 4096; ++i) {
        const Elf64_Dyn d = {DT_DEBUG, {i}};
        put(file, 0x1000 + i * sizeof d, &d, sizeof d);
    }
    std::string maps;
    const uint64_t images = 100, stride = 0x20000;
    for (uint64_t i = 0; i < images; ++i) {
        memory.regions[kAt + i * stride] = file;
        maps += maps_line(kAt + i * stride, kAt + i * stride + file.size(), "r--p", 0, "/data/local/tmp/libcost.so");
    }
    const process_lookup found = look_up(maps, memory, "nothing.so");
    EXPECT_EQ(found.match_count, 0u);
    EXPECT_FALSE(found.cut);
    // The ELF header, the program headers, the dynamic segment.
    EXPECT_EQ(found.memory_reads, 3 * images);
    EXPECT_EQ(memory.reads, 3 * images);
    EXPECT_EQ(found.memory_bytes, images * (sizeof(Elf64_Ehdr) + 2 * sizeof(Elf64_Phdr) + dynamic_size));
    // By address, and by the file's own name, no dynamic segment is read.
    EXPECT_EQ(look_up(maps, memory, "0x" + std::string("7F0000020000")).match_count, 1u);
    EXPECT_EQ(look_up(maps, memory, "0x7F0000020000").memory_reads, 2 * images);
    EXPECT_EQ(look_up(maps, memory, "libcost.so").memory_reads, 2 * images);
}

// However many mappings hold large program header tables, the look-up
// reads at most kLookupMemoryBytes, then says it stopped.
TEST(ImageSearch, LookUpStopsAtItsBound)
{
    struct endless_headers : fake_memory {
        bytes page;
        bool read(uint64_t address, void* out, size_t len) override
        {
            ++reads;
            const uint64_t off = address & 0xfffff;
            if (off > page.size() || len > page.size() - off) return false;
            std::memcpy(out, page.data() + off, len);
            return true;
        }
    } memory;
    // 1,170 entries (Android's linker's 64 KiB) are read; one more is no
    // image at all.
    for (uint16_t count : {uint16_t{1170}, uint16_t{1171}}) {
        SCOPED_TRACE(count);
        memory.page = elf64_page({{0, 0, 0x1000, 0x1000}});
        memory.page.resize(0x20000, 0);
        Elf64_Ehdr eh;
        std::memcpy(&eh, memory.page.data(), sizeof eh);
        eh.e_phnum = count;
        put(memory.page, 0, &eh, sizeof eh);
        const uint64_t mappings = 5000;
        std::string maps;
        for (uint64_t i = 0; i < mappings; ++i)
            maps += maps_line(kAt + (i << 20), kAt + (i << 20) + 0x20000, "r--p", 0, "/data/local/tmp/libmany.so");
        memory.reads = 0;
        const process_lookup found = look_up(maps, memory, "0x1");
        EXPECT_LE(found.memory_bytes, kLookupMemoryBytes);
        if (count == 1170) {
            EXPECT_TRUE(found.cut);
            EXPECT_GT(found.memory_bytes, kLookupMemoryBytes - 0x20000);
            EXPECT_LT(memory.reads, 2 * mappings);
        } else {
            EXPECT_FALSE(found.cut);
            EXPECT_EQ(found.memory_reads, mappings);
        }
    }
}

TEST(ImageSearch, SystemImages)
{
    const struct {
        std::string path;
        bool system;
    } cases[] = {
        {"/system/lib64/libc.so", true},
        {"/apex/com.android.runtime/lib64/bionic/libc.so", true},
        {"/vendor/lib64/libgles.so", true},
        {"/product/lib64/libx.so", true},
        {"/system_ext/lib64/liby.so", true},
        {"[vdso]", true},
        {"/data/app/~~a/com.example-1/lib/arm64/libgame.so", false},
        {"/data/app/~~a/com.example-1/base.apk", false},
        {"/systemx/lib.so", false},
        {"/data/system/lib.so", false},
        {"", false},  // an anonymous copy: a protector's, the app's own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        process_image image;
        image.path = c.path;
        EXPECT_EQ(process_image_of_system(image), c.system);
    }
}

// The bare maps path's list: the app's own images first, then the system's,
// each in the maps file's order, cut at the limit.
TEST(ImageSearch, ListOrder)
{
    fake_memory memory;
    const char* paths[] = {"/system/lib64/libc.so", "/data/app/~~a/com.example-1/lib/arm64/libgame.so", "[vdso]", "",
                           "/apex/com.android.runtime/lib64/bionic/libm.so", "/data/data/com.example/files/libhot.so"};
    std::string maps;
    uint64_t at = kAt;
    for (const char* path : paths) {
        memory.regions[at] = elf64_page({{0, 0, 0x1000, 0x1000}});
        maps += maps_line(at, at + 0x1000, path[0] == '\0' ? "rw-p" : "r--p", 0, path);
        at += 0x10000;
    }
    const std::vector<process_image> images = images_of(maps, memory);
    ASSERT_EQ(images.size(), 6u);
    const struct {
        size_t limit;
        std::vector<size_t> shown;
    } cases[] = {{10, {1, 3, 5, 0, 2, 4}}, {6, {1, 3, 5, 0, 2, 4}}, {4, {1, 3, 5, 0}}, {2, {1, 3}}, {0, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        std::vector<size_t> shown;
        for (const process_image* image : process_images_to_list(images, c.limit))
            shown.push_back(static_cast<size_t>(image - images.data()));
        EXPECT_EQ(shown, c.shown);
    }
}

// Any maps text and any memory: no image overlaps the next or reaches
// past the largest readable position, each has an extent, and the look-up
// stays within its bound. Layouts drawn at random from the pieces the
// rules look at (adjacent mappings of a few files at related offsets,
// PROT_NONE and anonymous ones, headers whose segments point anywhere,
// wrapping ends included), under the sanitizers.
TEST(ImageSearch, AnyLayoutKeepsImagesApart)
{
    uint64_t state = 0x9e3779b97f4a7c15;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    auto pick = [&](uint64_t n) { return next() % n; };
    const char* paths[] = {"/data/app/x/base.apk", "/data/local/tmp/liba.so", "/system/lib64/libc.so", "",
                           "[anon:.bss]", "[vdso]"};
    const char* perms[] = {"r--p", "r-xp", "rw-p", "---p"};
    const uint64_t interesting[] = {0, 0x800, 0x1000, 0x1800, 0x2000, 0x3000, 0x10000, UINT64_MAX - 0xfff,
                                    UINT64_MAX, 0x7fffffffffffffff};
    size_t found_images = 0, runs_of_several = 0;
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        fake_memory memory;
        std::string maps;
        uint64_t at = pick(2) != 0 ? kAt : 0x7ffffffff000;
        const int mappings = 1 + static_cast<int>(pick(12));
        for (int i = 0; i < mappings; ++i) {
            const uint64_t pages = 1 + pick(4);
            if (at > UINT64_MAX - 0x10000) break;
            const uint64_t end = at + pages * 0x1000;
            const uint64_t offset = pick(3) == 0 ? interesting[pick(10)] & ~uint64_t{0xfff} : pick(6) * 0x1000;
            maps += maps_line(at, end, perms[pick(4)], offset, paths[pick(6)]);
            if (pick(3) != 0) {
                std::vector<load> loads;
                for (uint64_t n = 1 + pick(3); n > 0; --n)
                    loads.push_back({interesting[pick(10)], interesting[pick(10)], interesting[pick(10)],
                                     interesting[pick(10)]});
                bytes page = pick(4) == 0 ? elf64_page(loads, 0x800, interesting[pick(10)], interesting[pick(10)])
                                          : elf64_page(loads);
                if (pick(5) == 0) page[EI_CLASS] = ELFCLASS32;
                memory.regions[at] = page;
            }
            at = pick(4) == 0 ? end + 0x1000 * pick(3) : end;
        }
        for (const char* name : {"liba.so", "base.apk", "0x7f0000000000"}) {
            const process_lookup found = look_up(maps, memory, name);
            EXPECT_LE(found.memory_bytes, kLookupMemoryBytes);
            EXPECT_LE(found.matches.size(), kKeptMatches);
        }
        const std::vector<process_image> images = images_of(maps, memory);
        found_images += images.size();
        for (size_t i = 0; i < images.size(); ++i) {
            runs_of_several += images[i].extent > 0x1000 && images[i].extent <= 0x10000;
            EXPECT_GT(images[i].extent, 0u);
            EXPECT_LE(images[i].start, kLargestPosition);
            EXPECT_LE(images[i].extent, kLargestPosition - images[i].start);
            if (i + 1 < images.size()) {
                EXPECT_LT(images[i].start, images[i + 1].start);
                EXPECT_LE(images[i].extent, images[i + 1].start - images[i].start) << maps;
            }
        }
    }
    // The layouts reach the rules: many images, many running over more
    // than their first page.
    EXPECT_GT(found_images, 1000u);
    EXPECT_GT(runs_of_several, 100u);
}
