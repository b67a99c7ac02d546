#include <cstring>

#include "listing_batch.h"
#include "piece_reader.h"
#include "report_records.h"
#include "soscan.h"

namespace {


struct function_record {
    uint32_t name;
    uint64_t size;
    uint64_t offset;  // 0: uncomputable
};

void list_functions(elf_parser_state* state, const Elf64_Shdr* dynsym)
{
    const uint64_t count = dynsym->sh_size / dynsym->sh_entsize;
    char arm64_text[kPreviewBufferSize];
    char thumb_text[kPreviewBufferSize];
    auto write = [&](const function_record& r, const preview_window* window) {
        // The guard NUL after the table ends every name inside it.
        const char* name = state->dynstr_data + r.name;
        if (window != nullptr) {
            preview_from_window(state, *window, arm64_text, thumb_text, kPreviewBufferSize);
            write_function_record(state->normal_report, name, r.offset, arm64_text, thumb_text,
                                  r.size);
        } else {
            write_uncomputable_record(state->error_report, name, r.size);
        }
    };
    listing_batch<function_record> batch(state);
    piece_reader table(state->so_file, 0, UINT64_MAX,
                       g_speed_ups.file_order_reads ? piece_reader::mode::in_pieces
                                                    : piece_reader::mode::each_get_alone);
    for (uint64_t j = 0; j < count; ++j) {
        Elf64_Sym symbol;
        const uint64_t pos = dynsym->sh_offset + j * dynsym->sh_entsize;
        // Entries lie further into the file as j grows: the first one that
        // cannot be read whole ends the walk, which bounds it by the file.
        if (!table.get(pos, &symbol, sizeof symbol))
            break;
        if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC ||
            ELF64_ST_BIND(symbol.st_info) != STB_GLOBAL)
            continue;
        if (symbol.st_name == 0 || symbol.st_name >= state->dynstr_size)
            continue;
        const uint64_t offset = get_internal_symbol_offset(state, &symbol);
        if (offset != 0)
            note_memory_shift(state, &state->function_shift, symbol.st_value, offset);
        batch.add({symbol.st_name, symbol.st_size, offset}, offset != 0, offset, write);
    }
    batch.flush(write);
}

}  // namespace

void parse_symbols(elf_parser_state* state)
{
    const Elf64_Shdr* dynsym = nullptr;
    const Elf64_Shdr* dynstr = nullptr;
    for (unsigned i = 0; i < state->section_count; ++i) {
        const Elf64_Shdr* section = &state->section_headers[i];
        const char* name = get_section_name(state, section);
        if (std::strcmp(name, ".dynsym") == 0)
            dynsym = section;
        else if (std::strcmp(name, ".dynstr") == 0)
            dynstr = section;
    }

    write_error_report_header(state->error_report);

    if (dynsym != nullptr && dynstr != nullptr && dynsym->sh_entsize != 0) {
        write_function_heading(state->normal_report);
        // The loader kept the contents of this very section (the last one
        // named ".dynstr", found by the same walk), so they are not read
        // again. Contents it could not load give no record.
        if (state->dynstr_data != nullptr)
            list_functions(state, dynsym);
    }

    parse_relocations(state);
}
