#include <string_view>

#include "dynamic_symbol_walk.h"
#include "hidden_records.h"
#include "hidden_sections.h"
#include "report_records.h"
#include "texts.h"

uint64_t write_weak_functions(elf_parser_state* state)
{
    report_stream* rs = state->reports.stream[report_hidden];
    write_section_title(rs, texts::kWeakFunctionHeading);
    uint64_t written = 0;
    char arm64_text[kPreviewBufferSize];
    char thumb_text[kPreviewBufferSize];
    for_each_named_symbol(state, [&](uint64_t, const Elf64_Sym& symbol, std::string_view name) {
        if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != STT_FUNC ||
            ELF64_ST_BIND(symbol.st_info) != STB_WEAK)
            return;
        ++written;
        const uint64_t offset = get_internal_symbol_offset(state, &symbol);
        if (offset == 0) {
            write_first_line(rs, texts::kFunctionNamePrefix, name);
            report_put(rs, texts::kHiddenOffsetUncomputable);
            write_size_and_end(rs, symbol.st_size);
            return;
        }
        disassemble_opcodes(state, offset, arm64_text, thumb_text, kPreviewBufferSize);
        // The name ends at the string table's NUL.
        write_function_record(rs, name.data(), offset, arm64_text, thumb_text, symbol.st_size);
    });
    if (written == 0)
        write_nothing(rs);
    return written;
}
