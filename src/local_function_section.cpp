#include <algorithm>
#include <new>

#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "debugdata_symbols.h"
#include "demangled_name.h"
#include "dynamic_symbol_walk.h"
#include "hidden_records.h"
#include "hidden_sections.h"
#include "local_symbols.h"
#include "section_reader.h"
#include "texts.h"

namespace {

// The addresses of the dynamic symbol table's defined functions, sorted;
// false without memory for them.
bool dynamic_function_addresses(elf_parser_state* state, listed_addresses* out)
{
    try {
        for_each_named_symbol(state, [out](uint64_t, const Elf64_Sym& symbol, std::string_view) {
            if (symbol.st_shndx != SHN_UNDEF && ELF64_ST_TYPE(symbol.st_info) == STT_FUNC)
                out->push_back(symbol.st_value);
        });
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::sort(out->begin(), out->end());
    return true;
}

// The line that says why a table gave nothing; empty for a table read or
// not there.
std::string_view symtab_line(local_table_state read)
{
    switch (read) {
    case local_table_state::damaged: return texts::kSymtabDamaged;
    case local_table_state::too_large: return texts::kSymtabTooLarge;
    case local_table_state::no_memory: return texts::kSymtabNoMemory;
    case local_table_state::listed:
    case local_table_state::absent: break;
    }
    return {};
}

std::string_view debugdata_line(debugdata_state read)
{
    switch (read) {
    case debugdata_state::unreadable: return texts::kDebugdataUnreadable;
    case debugdata_state::too_large: return texts::kDebugdataTooLarge;
    case debugdata_state::decoder_too_large: return texts::kDebugdataDecoderTooLarge;
    case debugdata_state::cut_short: return texts::kDebugdataCutShort;
    case debugdata_state::corrupt: return texts::kDebugdataCorrupt;
    case debugdata_state::no_memory: return texts::kDebugdataNoMemory;
    case debugdata_state::not_elf: return texts::kDebugdataNotElf;
    case debugdata_state::not_64_bit: return texts::kDebugdataNot64Bit;
    case debugdata_state::table_damaged: return texts::kDebugdataTableDamaged;
    case debugdata_state::table_too_large: return texts::kDebugdataTableTooLarge;
    case debugdata_state::listed: break;
    }
    return {};
}

// Where the two tables are looked for: a section table (the library's
// own, or that of the file a process image maps) read through in.
struct table_place {
    so_input* in;
    const Elf64_Shdr* sections;
    unsigned count;
    const Elf64_Shdr* debugdata;  // the last .gnu_debugdata; nullptr for none
};

// The library's own section table.
table_place own_tables(const elf_parser_state* state)
{
    table_place place{state->so_file, state->section_headers, state->section_count, nullptr};
    for (unsigned i = 0; i < state->section_count; ++i)
        if (std::strcmp(get_section_name(state, &state->section_headers[i]), ".gnu_debugdata") == 0)
            place.debugdata = &state->section_headers[i];
    return place;
}

// The records of both tables, each table's failure line in lines.
void read_both_tables(elf_parser_state* state, const table_place& place, std::vector<local_function>* records,
                      local_strings* strings, std::string_view* lines)
{
    // A library with neither table costs no walk of its dynamic symbols.
    const Elf64_Shdr* end = place.sections + place.count;
    if (place.debugdata == nullptr &&
        std::none_of(place.sections, end, [](const Elf64_Shdr& s) { return s.sh_type == SHT_SYMTAB; }))
        return;
    listed_addresses listed;
    if (!dynamic_function_addresses(state, &listed)) {
        lines[0] = texts::kSymtabNoMemory;
        return;
    }
    lines[0] = symtab_line(read_local_functions(place.in, place.sections, place.count, local_source::symtab, listed,
                                                records, &strings[0]));
    if (place.debugdata != nullptr)
        lines[1] = debugdata_line(read_debugdata_functions(place.in, *place.debugdata, listed, records, &strings[1]));
}

struct input_close {
    void operator()(so_input* in) const { so_input_close(in); }
};

// A process image's tables, from the very file it maps (the opener
// verified it): read through a reader of its own over that descriptor,
// the image's first byte its position 0. Nothing when there is none.
void read_mapped_file_tables(elf_parser_state* state, std::vector<local_function>* records,
                             local_strings* strings, std::string_view* lines)
{
    const so_input* image = state->so_file;
    struct stat st;
    if (image->file_fd < 0 || fstat(image->file_fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < image->file_at)
        return;
    std::unique_ptr<so_input, input_close> file(so_input_new(so_source::stored_entry, image->file_fd, nullptr,
                                                             image->file_at,
                                                             static_cast<uint64_t>(st.st_size) - image->file_at));
    if (file == nullptr)
        return;
    file->borrowed = true;  // the image's descriptor
    read_sections sections;
    if (read_section_table(file.get(), &sections) != sections_state::read || sections.headers.empty())
        return;
    const table_place place{file.get(), sections.headers.data(), static_cast<unsigned>(sections.headers.size()),
                            section_named(sections, ".gnu_debugdata")};
    read_both_tables(state, place, records, strings, lines);
}

// readable: room for the readable name, kept from record to record.
void write_local_record(elf_parser_state* state, const local_function& f, std::string_view name,
                        std::string* readable)
{
    report_stream* rs = state->reports.stream[report_hidden];
    write_first_line(rs, texts::kFunctionNamePrefix, name);
    report_put(rs, f.source == local_source::symtab ? texts::kLocalSourceSymtab : texts::kLocalSourceDebugdata);
    // Only a C++ mangled name has a readable form; one the demangler
    // refuses (malformed, too long) has none.
    if (name.substr(0, 2) == "_Z" && demangled_name(name.data(), name.size(), readable))
        write_value_line(rs, texts::kDemangledPrefix, *readable);
    write_target(state, get_place_offset(state, f.address));
    write_size_and_end(rs, f.size);
}

}  // namespace

// A memory image has no section table (a process never maps it), and a
// library read through its dynamic segment lists none: no .symtab then,
// but for a running process's image whose mapped file the opener
// verified.
uint64_t write_local_functions(elf_parser_state* state)
{
    report_stream* rs = state->reports.stream[report_hidden];
    write_section_title(rs, texts::kLocalFunctionHeading);
    std::vector<local_function> records;
    local_strings strings[2];
    std::string_view lines[2];
    // Nothing is read at all for a library without a section table.
    if (state->so_file->runtime_start != 0)
        read_mapped_file_tables(state, &records, strings, lines);
    else if (state->section_count != 0)
        read_both_tables(state, own_tables(state), &records, strings, lines);
    order_local_functions(&records, strings);
    std::string readable;
    for (const local_function& f : records)
        write_local_record(state, f, strings[static_cast<size_t>(f.source)].at(f.name), &readable);
    for (std::string_view line : lines)
        if (!line.empty())
            report_put(rs, line);
    if (records.empty() && lines[0].empty() && lines[1].empty())
        write_nothing(rs);
    return records.size();
}
