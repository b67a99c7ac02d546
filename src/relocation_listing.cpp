#include <cstring>

#include "report_records.h"
#include "soscan.h"

namespace {

constexpr uint64_t kPreviewSize = 128;
constexpr uint64_t kSymbolSize = 24;

// File offset of a virtual address: the first section in table order that
// holds it. 0 when none does.
uint64_t map_address(const elf_parser_state* state, uint64_t address)
{
    for (unsigned i = 0; i < state->elf_header.e_shnum; ++i) {
        const Elf64_Shdr& section = state->section_headers[i];
        if (section.sh_addr <= address && address < section.sh_addr + section.sh_size)
            return section.sh_offset + (address - section.sh_addr);
    }
    return 0;
}

// The entry size is a template argument so that each entry is copied with
// moves of a known size: this loop runs once per relocation of the file.
template <size_t entry_size>
void list_section(elf_parser_state* state, const Elf64_Shdr* section)
{
    const Elf64_Shdr* dynsym = state->dynsym_header;
    const uint64_t symbol_count = dynsym->sh_size / kSymbolSize;
    const uint64_t count = section->sh_size / entry_size;
    char arm64_text[kPreviewSize];
    char thumb_text[kPreviewSize];
    constexpr uint64_t kNoSymbol = UINT64_MAX;
    uint64_t held_index = kNoSymbol;
    Elf64_Sym symbol;
    for (uint64_t j = 0; j < count; ++j) {
        // An Elf64_Rel is the first 16 bytes of an Elf64_Rela.
        Elf64_Rela entry;
        if (!so_read_exact(state->so_file, section->sh_offset + j * entry_size, &entry, entry_size))
            break;
        const uint64_t symbol_index = entry.r_info >> 32;
        const uint32_t type = static_cast<uint32_t>(entry.r_info);
        if (symbol_index >= symbol_count)
            continue;
        // Most relocations of a large library are relative ones, all against
        // symbol 0: the symbol read last is kept rather than read again.
        if (symbol_index != held_index) {
            held_index = kNoSymbol;
            if (!so_read_exact(state->so_file, dynsym->sh_offset + symbol_index * kSymbolSize,
                               &symbol, sizeof symbol))
                continue;
            held_index = symbol_index;
        }
        if (symbol.st_name == 0 || symbol.st_name >= state->dynstr_size)
            continue;
        const char* name = state->dynstr_data + symbol.st_name;
        const uint64_t offset = map_address(state, entry.r_offset);
        if (offset == 0)
            continue;
        disassemble_opcodes(state, offset, arm64_text, thumb_text, kPreviewSize);
        write_external_record(state->normal_report, name, offset, arm64_text, thumb_text, type);
    }
}

}  // namespace

void parse_relocations(elf_parser_state* state)
{
    if (state->dynsym_header == nullptr || state->dynstr_data == nullptr)
        return;
    write_relocation_banner(state->normal_report);
    bool seen = false;
    for (unsigned i = 0; i < state->elf_header.e_shnum; ++i) {
        const Elf64_Shdr* section = &state->section_headers[i];
        const char* name = get_section_name(state, section);
        if (std::strcmp(name, ".rel.dyn") == 0)
            list_section<sizeof(Elf64_Rel)>(state, section);
        else if (std::strcmp(name, ".rela.dyn") == 0)
            list_section<sizeof(Elf64_Rela)>(state, section);
        else
            continue;
        seen = true;
    }
    if (!seen)
        write_no_relocations(state->normal_report);
}
