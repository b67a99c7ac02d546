/*
 * Reads the ELF64 header at position 0 and checks its magic and class. Bounds the section header
 * table by the input's size, reads the whole table into a vector, then loads the name section when
 * its index is in range. section_named looks names up in that result.
 */
#include "section_reader.h"

#include <cstring>
#include <new>

sections_state read_section_table(so_input* in, read_sections* out)
{
    Elf64_Ehdr eh;
    if (!so_read_exact(in, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return sections_state::not_elf;
    if (eh.e_ident[EI_CLASS] != ELFCLASS64)
        return sections_state::not_64_bit;
    if (eh.e_shnum == 0)
        return sections_state::read;
    // e_shnum is 16 bits, so the product stays below 65536 × 64 bytes and cannot overflow.
    const uint64_t table_bytes = uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr);
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || !so_input_holds(in, eh.e_shoff, table_bytes))
        return sections_state::damaged;
    try {
        out->headers.resize(eh.e_shnum);
    } catch (const std::bad_alloc&) {
        return sections_state::no_memory;
    }
    if (!so_read_exact(in, eh.e_shoff, out->headers.data(), static_cast<size_t>(table_bytes)))
        return sections_state::damaged;
    // Without its names the table still gives its .symtab, found by type.
    if (eh.e_shstrndx < eh.e_shnum)
        load_string_section(in, out->headers[eh.e_shstrndx], &out->names);
    return sections_state::read;
}

const Elf64_Shdr* section_named(const read_sections& table, std::string_view name)
{
    const Elf64_Shdr* found = nullptr;
    // Every section is scanned without stopping, so a later match replaces an earlier one.
    for (const Elf64_Shdr& section : table.headers)
        if (section.sh_name < table.names.size && table.names.at(section.sh_name) == name)
            found = &section;
    return found;
}
