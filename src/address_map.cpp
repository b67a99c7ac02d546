#include "address_map.h"

const load_segment* segment_holding(const load_segment* segments, size_t count, uint64_t address)
{
    for (size_t i = count; i-- > 0;) {
        const load_segment& s = segments[i];
        if (address >= s.vaddr && address - s.vaddr < s.filesz)
            return &s;
    }
    return nullptr;
}

std::optional<uint64_t> segment_offset(const load_segment* segments, size_t count, uint64_t address)
{
    const load_segment* s = segment_holding(segments, count, address);
    if (s == nullptr)
        return std::nullopt;
    return s->offset + (address - s->vaddr);
}

uint64_t segment_bytes_after(const load_segment* segments, size_t count, uint64_t address, uint64_t file_size)
{
    const load_segment* s = segment_holding(segments, count, address);
    if (s == nullptr)
        return 0;
    const uint64_t in_segment = s->filesz - (address - s->vaddr);
    const uint64_t at = s->offset + (address - s->vaddr);
    const uint64_t in_file = at < file_size ? file_size - at : 0;
    return in_segment < in_file ? in_segment : in_file;
}

uint64_t symbol_file_offset(const address_tables& tables, const Elf64_Sym& symbol)
{
    const unsigned index = symbol.st_shndx;
    if (index == SHN_UNDEF || index >= SHN_LORESERVE)
        return 0;
    // No section table: the index names no section the file describes,
    // and the value alone places the symbol.
    if (tables.section_count == 0)
        return segment_offset(tables.segments, tables.segment_count, symbol.st_value).value_or(0);
    if (index >= tables.section_count)
        return 0;
    const Elf64_Shdr& section = tables.sections[index];
    if (section.sh_addr == 0 || section.sh_offset == 0)
        return 0;
    // Unsigned 64-bit arithmetic throughout: a section whose end wraps past
    // 2^64 holds no symbol.
    if (symbol.st_value < section.sh_addr ||
        symbol.st_value >= section.sh_addr + section.sh_size)
        return 0;
    return section.sh_offset + (symbol.st_value - section.sh_addr);
}

uint64_t place_file_offset(const address_tables& tables, uint64_t address)
{
    return place_file_span(tables, address, UINT64_MAX).offset;
}

place_span place_file_span(const address_tables& tables, uint64_t address, uint64_t file_size)
{
    // No section table: through the PT_LOAD segments.
    if (tables.section_count == 0)
        return {segment_offset(tables.segments, tables.segment_count, address).value_or(0),
                segment_bytes_after(tables.segments, tables.segment_count, address, file_size)};
    for (unsigned i = 0; i < tables.section_count; ++i) {
        const Elf64_Shdr& section = tables.sections[i];
        // The range first: most sections do not hold the address at all.
        if (address - section.sh_addr < section.sh_size && section.sh_addr <= address &&
            section_holds_places(section))
            return section_place_span(section, address);
    }
    return {0, 0};
}

void note_shift(memory_shift* shift, uint64_t memory_base, uint64_t address, uint64_t offset)
{
    // Two's complement: a record below its file offset gives a negative
    // shift, and the difference of any two 64-bit values fits.
    const auto d = static_cast<int64_t>((address - memory_base) - offset);
    if (!shift->any) {
        shift->any = true;
        shift->shift = d;
    } else if (d != shift->shift) {
        shift->differs = true;
    }
}
