#include <cstring>

#include "packed_relocations.h"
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

// What the walk carries from one entry to the next.
struct relocation_walk {
    elf_parser_state* state;
    uint64_t symbol_count;
    uint64_t held_index;  // the symbol in `symbol`, or kNoSymbol
    Elf64_Sym symbol;
    char arm64_text[kPreviewSize];
    char thumb_text[kPreviewSize];
};

constexpr uint64_t kNoSymbol = UINT64_MAX;

// One relocation, from a table or a packed stream alike: its record, when
// it names a symbol with a name and its place maps into the file.
void list_entry(relocation_walk* walk, uint64_t r_offset, uint64_t r_info)
{
    elf_parser_state* state = walk->state;
    const uint64_t symbol_index = r_info >> 32;
    const uint32_t type = static_cast<uint32_t>(r_info);
    if (symbol_index >= walk->symbol_count)
        return;
    // Most relocations of a large library are relative ones, all against
    // symbol 0: the symbol read last is kept rather than read again.
    if (symbol_index != walk->held_index) {
        walk->held_index = kNoSymbol;
        if (!so_read_exact(state->so_file,
                           state->dynsym_header->sh_offset + symbol_index * kSymbolSize,
                           &walk->symbol, sizeof walk->symbol))
            return;
        walk->held_index = symbol_index;
    }
    const Elf64_Sym& symbol = walk->symbol;
    if (symbol.st_name == 0 || symbol.st_name >= state->dynstr_size)
        return;
    const char* name = state->dynstr_data + symbol.st_name;
    const uint64_t offset = map_address(state, r_offset);
    if (offset == 0)
        return;
    disassemble_opcodes(state, offset, walk->arm64_text, walk->thumb_text, kPreviewSize);
    write_external_record(state->normal_report, name, offset, walk->arm64_text, walk->thumb_text,
                          type);
}

// The entry size is a template argument so that each entry is copied with
// moves of a known size: this loop runs once per relocation of the file.
template <size_t entry_size>
void list_table(relocation_walk* walk, const Elf64_Shdr* section)
{
    const uint64_t count = section->sh_size / entry_size;
    for (uint64_t j = 0; j < count; ++j) {
        // An Elf64_Rel is the first 16 bytes of an Elf64_Rela.
        Elf64_Rela entry;
        if (!so_read_exact(walk->state->so_file, section->sh_offset + j * entry_size, &entry,
                           entry_size))
            break;
        list_entry(walk, entry.r_offset, entry.r_info);
    }
}

void list_packed(relocation_walk* walk, const Elf64_Shdr* section)
{
    packed_relocations stream(walk->state->so_file, section->sh_offset, section->sh_size,
                              section->sh_type == kShtAndroidRela);
    uint64_t r_offset, r_info;
    while (stream.next(&r_offset, &r_info))
        list_entry(walk, r_offset, r_info);
}

}  // namespace

void parse_relocations(elf_parser_state* state)
{
    if (state->dynsym_header == nullptr || state->dynstr_data == nullptr)
        return;
    write_relocation_banner(state->normal_report);
    relocation_walk walk;
    walk.state = state;
    walk.symbol_count = state->dynsym_header->sh_size / kSymbolSize;
    walk.held_index = kNoSymbol;
    bool seen = false;
    for (unsigned i = 0; i < state->elf_header.e_shnum; ++i) {
        const Elf64_Shdr* section = &state->section_headers[i];
        const char* name = get_section_name(state, section);
        const bool rel = std::strcmp(name, ".rel.dyn") == 0;
        if (!rel && std::strcmp(name, ".rela.dyn") != 0)
            continue;
        seen = true;
        // Android's packed tables carry these names too; their type tells.
        if (section->sh_type == kShtAndroidRel || section->sh_type == kShtAndroidRela)
            list_packed(&walk, section);
        else if (rel)
            list_table<sizeof(Elf64_Rel)>(&walk, section);
        else
            list_table<sizeof(Elf64_Rela)>(&walk, section);
    }
    if (!seen)
        write_no_relocations(state->normal_report);
}
