/*
 * Lists the library's PLT relocations in the hidden report: a section title, then one record for
 * each relocation whose symbol has a name, giving that name and the file offset of the slot it
 * fills. write_import_slots walks the table, and write_slot turns one entry into a record. The
 * count they return lets the section say it found nothing.
 */
#include <string_view>

#include "dynamic_symbol_walk.h"
#include "hidden_records.h"
#include "hidden_sections.h"
#include "texts.h"

namespace {

// One PLT relocation: its record when it names a symbol with a name.
bool write_slot(elf_parser_state* state, uint64_t place, uint64_t info)
{
    Elf64_Sym symbol;
    // The symbol index is the high 32 bits of r_info; index 0 is ELF's null symbol, which names
    // nothing, so no record is written for it.
    if ((info >> 32) == 0 || !read_dynamic_symbol(state, info >> 32, &symbol))
        return false;
    const std::string_view name = dynamic_symbol_name(state, symbol);
    if (name.empty())
        return false;
    report_stream* rs = state->reports.stream[report_hidden];
    write_first_line(rs, texts::kImportPrefix, name);
    const uint64_t offset = get_place_offset(state, place);
    // An offset of 0 is taken to mean the slot's address maps to no file bytes, so the record says
    // so rather than printing 0.
    if (offset != 0)
        write_hex_value_line(rs, texts::kSlotOffsetPrefix, offset);
    else
        report_put(rs, texts::kSlotOffsetUncomputable);
    write_record_end(rs);
    return true;
}

}  // namespace

uint64_t write_import_slots(elf_parser_state* state)
{
    report_stream* rs = state->reports.stream[report_hidden];
    write_section_title(rs, texts::kImportSlotHeading);
    uint64_t written = 0;
    const located_tables& tables = state->tables;
    if (tables.has_plt && tables.plt.entry_size != 0) {
        const table_region& region = tables.plt;
        // Integer division drops a trailing partial entry: a 100-byte region of 24-byte entries
        // gives 4.
        const uint64_t count = region.size / region.entry_size;
        piece_reader table(state->so_file, region.offset, region_end(region), table_reading());
        for (uint64_t j = 0; j < count; ++j) {
            // An Elf64_Rel is the first 16 bytes of an Elf64_Rela.
            Elf64_Rela entry;
            // A failed read ends the walk; records already written stay counted.
            if (!table.get(region.offset + j * region.entry_size, &entry, region.entry_size))
                break;
            written += write_slot(state, entry.r_offset, entry.r_info);
        }
    }
    if (written == 0)
        write_nothing(rs);
    return written;
}
