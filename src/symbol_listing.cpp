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

void list_functions(elf_parser_state* state, const table_region& symbols)
{
    const uint64_t count = symbols.size / symbols.entry_size;
    char arm64_text[kPreviewBufferSize];
    char thumb_text[kPreviewBufferSize];
    auto write = [&](const function_record& r, const preview_window* window) {
        // The guard NUL after the table ends every name inside it.
        const char* name = state->dynstr_data + r.name;
        if (window != nullptr) {
            preview_from_window(state, *window, arm64_text, thumb_text, kPreviewBufferSize);
            write_function_record(state->reports.stream[report_normal], name, r.offset, arm64_text, thumb_text,
                                  r.size);
            ++state->counts.functions;
        } else {
            write_uncomputable_record(state->reports.stream[report_error], name, r.size);
            ++state->counts.uncomputable;
        }
    };
    listing_batch<function_record> batch(state);
    piece_reader table(state->so_file, 0, UINT64_MAX,
                       g_speed_ups.file_order_reads ? piece_reader::mode::in_pieces
                                                    : piece_reader::mode::each_get_alone);
    for (uint64_t j = 0; j < count; ++j) {
        Elf64_Sym symbol;
        const uint64_t pos = symbols.offset + j * symbols.entry_size;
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

void parse_symbols(elf_parser_state* state, pointer_map* pointers)
{
    const located_tables& tables = state->tables;
    write_error_report_header(state->reports.stream[report_error]);

    if (tables.has_symbols && tables.has_strings && tables.symbols.entry_size != 0) {
        write_function_heading(state->reports.stream[report_normal]);
        // The loader kept the contents of this very string table, so they
        // are not read again. Contents it could not load give no record.
        if (state->dynstr_data != nullptr)
            list_functions(state, tables.symbols);
    }

    parse_relocations(state, pointers);
}
