#include <string_view>

#include "dynamic_symbol_walk.h"
#include "hidden_records.h"
#include "hidden_sections.h"
#include "texts.h"

namespace {

// Whether a defined symbol's bytes are in no file position: a section
// that holds none (.bss), or, with no section table, no segment's file
// bytes.
bool without_file_data(const elf_parser_state* state, const Elf64_Sym& symbol, uint64_t offset)
{
    if (state->section_count == 0)
        return offset == 0;
    return symbol.st_shndx < state->section_count && state->section_headers[symbol.st_shndx].sh_type == SHT_NOBITS;
}

}  // namespace

uint64_t write_exported_variables(elf_parser_state* state)
{
    report_stream* rs = state->reports.stream[report_hidden];
    write_section_title(rs, texts::kVariableHeading);
    uint64_t written = 0;
    for_each_named_symbol(state, [&](uint64_t, const Elf64_Sym& symbol, std::string_view name) {
        const unsigned type = ELF64_ST_TYPE(symbol.st_info);
        if (!exported(symbol) || (type != STT_OBJECT && type != STT_TLS))
            return;
        ++written;
        write_first_line(rs, texts::kVariableNamePrefix, name);
        const uint64_t offset = type == STT_TLS ? 0 : get_internal_symbol_offset(state, &symbol);
        if (type == STT_TLS)
            write_hex_value_line(rs, texts::kVariableThreadLocalPrefix, symbol.st_value);
        else if (without_file_data(state, symbol, offset))
            report_put(rs, texts::kVariableNoFileData);
        else if (offset == 0)
            report_put(rs, texts::kHiddenOffsetUncomputable);
        else
            write_hex_value_line(rs, texts::kFunctionOffsetPrefix, offset);
        write_size_and_end(rs, symbol.st_size);
    });
    if (written == 0)
        write_nothing(rs);
    return written;
}
