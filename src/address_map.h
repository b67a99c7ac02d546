// Addresses to file offsets through the PT_LOAD segments, as the dynamic
// linker maps the file: for libraries read through their dynamic segment.
#pragma once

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
