// Addresses to file offsets: through the file's own section table, or, for
// a library without one, through the PT_LOAD segments as the dynamic
// linker maps the file; and where listed records lie in memory against
// their file offsets.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <optional>

// A PT_LOAD segment: its address, and the file bytes it maps there.
struct load_segment {
    uint64_t vaddr;
    uint64_t offset;
    uint64_t filesz;
};

// The segment whose file bytes hold address. Where segments overlap, the
// last in table order: the dynamic linker maps them in that order, each
// over what is already there, so the later one is what runs. Bytes beyond
// p_filesz (.bss) are in no file position. nullptr when none holds it.
const load_segment* segment_holding(const load_segment* segments, size_t count, uint64_t address);

// File offset of address through segment_holding; nothing when none holds
// it. 0 is a real position (a memory image's first byte): only a record
// written into a report turns "nothing" into its 0.
std::optional<uint64_t> segment_offset(const load_segment* segments, size_t count, uint64_t address);

// Bytes from address to the end of its segment's file bytes, and of the
// file (file_size); 0 when no segment holds it. No table read through an
// address may reach past them.
uint64_t segment_bytes_after(const load_segment* segments, size_t count, uint64_t address, uint64_t file_size);

// What addresses map through: the file's own section table (section_count
// entries), or, with no section table (section_count 0), the PT_LOAD
// segments.
struct address_tables {
    const Elf64_Shdr* sections;
    unsigned section_count;
    const load_segment* segments;
    size_t segment_count;
};

// File offset of a defined symbol: through the section its index names,
// or, with no section table, through the segment that holds its value; 0
// when it cannot be computed.
uint64_t symbol_file_offset(const address_tables& tables, const Elf64_Sym& symbol);
// File offset of a relocated place: the first section that holds it (a
// thread-local section without file bytes holds none), or,
// with no section table, the segment that segment_offset takes; 0 when
// none does.
uint64_t place_file_offset(const address_tables& tables, uint64_t address);

// Where the file bytes of an address lie: its file offset as
// place_file_offset takes it (0 for none), and how many bytes the table
// that holds it has from there on (0 for a section without file bytes;
// with no section table, its segment's file bytes, no further than the
// file's file_size).
struct place_span {
    uint64_t offset;
    uint64_t held;
};
place_span place_file_span(const address_tables& tables, uint64_t address, uint64_t file_size);
// Whether a section holds places at all: not .tbss (its range is only the
// template of each thread's block, and overlaps the sections laid after it,
// .got and .data, which hold the place), not empty, its end not past 2^64.
inline bool section_holds_places(const Elf64_Shdr& section)
{
    if (section.sh_type == SHT_NOBITS && (section.sh_flags & SHF_TLS) != 0)
        return false;
    return section.sh_size != 0 && section.sh_size <= UINT64_MAX - section.sh_addr;
}
// The span of address in a section that holds it.
inline place_span section_place_span(const Elf64_Shdr& section, uint64_t address)
{
    const uint64_t within = address - section.sh_addr;
    return {section.sh_offset + within, section.sh_type == SHT_NOBITS ? 0 : section.sh_size - within};
}

// How the records of one listing lie in memory against their file
// offsets: position in memory (address - memory_base) - file offset, the
// same for every record, or not. All zero: nothing noted yet.
struct memory_shift {
    bool any;       // a record was noted
    bool differs;   // two records differ
    int64_t shift;  // the first record's
};
// Notes one record at address, written with file offset offset, of a
// library whose lowest page lies at memory_base.
void note_shift(memory_shift* shift, uint64_t memory_base, uint64_t address, uint64_t offset);
