// The place finder answers what the walk of the section table answers
// (place_file_span), for sections laid as linkers lay them and for tables
// no linker writes: overlapping sections (the first holds the place), a
// .tbss over .got, a .bss without file bytes, a section whose end wraps.
#include <elf.h>

#include <gtest/gtest.h>

#include <vector>

#include "address_map.h"
#include "place_finder.h"

namespace {

Elf64_Shdr section(uint32_t type, uint64_t flags, uint64_t address, uint64_t offset, uint64_t size)
{
    Elf64_Shdr s{};
    s.sh_type = type;
    s.sh_flags = flags;
    s.sh_addr = address;
    s.sh_offset = offset;
    s.sh_size = size;
    return s;
}

address_tables tables_of(const std::vector<Elf64_Shdr>& sections)
{
    return {sections.data(), static_cast<unsigned>(sections.size()), nullptr, 0};
}

}  // namespace

TEST(PlaceFinder, AnswersAsTheWalkDoes)
{
    constexpr uint64_t kFile = 0x100000;
    const std::vector<Elf64_Shdr> sections = {
        section(SHT_NULL, 0, 0, 0, 0),
        section(SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, 0x1000, 0x2000),  // .text
        section(SHT_PROGBITS, SHF_ALLOC, 0x3000, 0x3000, 0x800),                   // .rodata
        section(SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS, 0x5000, 0x4000, 0x3000),  // .tbss
        section(SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x5000, 0x4000, 0x100),       // .got under it
        section(SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0x5100, 0x4100, 0x200),       // .data
        section(SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0x5300, 0x4300, 0x400),         // .bss
        section(SHT_PROGBITS, SHF_ALLOC, 0x3400, 0x9000, 0x800),  // overlaps .rodata's end: later, holds only past it
        section(SHT_PROGBITS, SHF_ALLOC, UINT64_MAX - 0xff, 0x8000, 0x200),        // ends past 2^64
    };
    const address_tables tables = tables_of(sections);
    place_finder finder(tables, kFile);
    const uint64_t addresses[] = {0,      0xfff,  0x1000, 0x1004, 0x2fff, 0x3000, 0x33ff, 0x3400, 0x37ff,
                                  0x3800, 0x3bff, 0x3c00, 0x4fff, 0x5000, 0x50ff, 0x5100, 0x52ff, 0x5300,
                                  0x56ff, 0x5700, 0x7fff, 0x8000, UINT64_MAX - 0xff, UINT64_MAX, 0x1008};
    for (uint64_t address : addresses) {
        SCOPED_TRACE(address);
        const place_span walked = place_file_span(tables, address, kFile);
        const place_span found = finder.span(address);
        EXPECT_EQ(found.offset, walked.offset);
        EXPECT_EQ(found.held, walked.held);
    }
    // A few by hand: the first byte of .text, the last of .data, .got under
    // .tbss, .rodata where the later section overlaps it, the later one
    // past .rodata's end, .bss (its offset, no bytes), nothing below .text.
    const struct {
        uint64_t address, offset, held;
    } pinned[] = {
        {0x1000, 0x1000, 0x2000}, {0x52ff, 0x42ff, 1}, {0x5000, 0x4000, 0x100}, {0x3400, 0x3400, 0x400},
        {0x3800, 0x9400, 0x400},  {0x5300, 0x4300, 0}, {0xfff, 0, 0},           {UINT64_MAX, 0, 0},
    };
    for (const auto& p : pinned) {
        SCOPED_TRACE(p.address);
        const place_span found = finder.span(p.address);
        EXPECT_EQ(found.offset, p.offset);
        EXPECT_EQ(found.held, p.held);
    }
}

// A section table too large for the index is walked: the answers stay.
TEST(PlaceFinder, ALargeTableIsWalked)
{
    std::vector<Elf64_Shdr> sections(2000);
    for (size_t i = 0; i < sections.size(); ++i)
        sections[i] = section(SHT_PROGBITS, SHF_ALLOC, 0x1000 + 0x100 * i, 0x2000 + 0x100 * i, 0x100);
    place_finder finder(tables_of(sections), UINT64_MAX);
    for (uint64_t address : {uint64_t{0x1000}, uint64_t{0x1000 + 0x100 * 1999 + 0xff}, uint64_t{0x1000 + 0x100 * 2000}}) {
        const place_span walked = place_file_span(tables_of(sections), address, UINT64_MAX);
        EXPECT_EQ(finder.span(address).offset, walked.offset) << address;
        EXPECT_EQ(finder.span(address).held, walked.held) << address;
    }
    EXPECT_EQ(finder.span(0x1000 + 0x100 * 1999 + 0xff).offset, 0x2000u + 0x100 * 1999 + 0xff);
}
