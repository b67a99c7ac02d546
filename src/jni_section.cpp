/*
 * Writes the JNI section of the hidden report. It first lists native methods bound by name through
 * exported Java_ functions, then those found in RegisterNatives tables. write_exports decodes each
 * exported function's symbol name. library_answers implements native_table_reader so that
 * each_native_entry can read strings, check code addresses and resolve imported symbols from the
 * parsed library. Each entry that search yields is written at once by write_table_entry, and the
 * total count decides whether the section says it found nothing.
 */
#include <string>
#include <string_view>

#include "dynamic_symbol_walk.h"
#include "hidden_records.h"
#include "hidden_sections.h"
#include "jni_names.h"
#include "place_finder.h"
#include "pointer_lookup.h"
#include "texts.h"

namespace {

// What the table search asks of the library, answered from the record.
class library_answers final : public native_table_reader {
public:
    // places_ is built once for each reader from the library's address tables, bounded by the
    // file's size, and every address question goes through it.
    explicit library_answers(elf_parser_state* state)
        : state_(state), places_(get_address_tables(state), so_input_size(state->so_file))
    {
    }

    bool string_at(uint64_t address, size_t limit, std::string* out) override
    {
        const place_span place = places_.span(address);
        const uint64_t at = place.offset, held = place.held;
        // An offset of 0 or no bytes held means no file bytes stand at the address, so there is no
        // string to read.
        if (at == 0 || held == 0)
            return false;
        // The string and its NUL, no further than the bytes the library holds there.
        const size_t want = limit < held - 1 ? limit + 1 : static_cast<size_t>(held);
        // buffer_ is reused across calls, so each string does not allocate anew.
        buffer_.resize(want);
        if (!so_read_exact(state_->so_file, at, buffer_.data(), want))
            return false;
        const size_t end = buffer_.find('\0');
        // No NUL within those bytes means the string is longer than limit or runs past the held
        // bytes; it is refused, not cut short.
        if (end == std::string::npos)
            return false;
        out->assign(buffer_, 0, end);
        return true;
    }

    bool first_byte(uint64_t address, unsigned char* out) override
    {
        const place_span place = places_.span(address);
        // Under the same conditions as string_at it reads a single byte, so a caller can test a
        // name's first byte before reading the whole string.
        return place.offset != 0 && place.held != 0 && so_read_exact(state_->so_file, place.offset, out, 1);
    }

    bool executable(uint64_t address) override
    {
        const located_tables& tables = state_->tables;
        for (size_t i = 0; i < tables.code_range_count; ++i) {
            const code_range& range = tables.code_ranges[i];
            // Written as a difference so that a range ending at the top of the address space
            // cannot overflow the way address + size could.
            if (address >= range.address && address - range.address < range.size)
                return true;
        }
        return false;
    }

    bool imported_symbol(uint32_t index, std::string* name) override
    {
        Elf64_Sym symbol;
        // Only undefined symbols count as imports; a defined symbol at that index answers false.
        if (!read_dynamic_symbol(state_, index, &symbol) || symbol.st_shndx != SHN_UNDEF)
            return false;
        const std::string_view text = dynamic_symbol_name(state_, symbol);
        if (text.empty())
            return false;
        name->assign(text);
        return true;
    }

private:
    elf_parser_state* state_;
    place_finder places_;  // asked for every string's address
    std::string buffer_;
};

// The exported Java_ functions whose names decode, in table order.
uint64_t write_exports(elf_parser_state* state)
{
    report_stream* rs = state->reports.stream[report_hidden];
    uint64_t written = 0;
    java_export_name decoded;
    std::string method;
    for_each_named_symbol(state, [&](uint64_t, const Elf64_Sym& symbol, std::string_view name) {
        // Only exported function symbols whose names decode as Java_ names are written.
        if (!exported(symbol) || ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || !decode_java_export(name, &decoded))
            return;
        // The method line joins class and method, such as com.example.Foo, the separator, then
        // bar; decoded and method are reused from symbol to symbol.
        method = decoded.class_name;
        method += texts::kMethodClassSeparator;
        method += decoded.method;
        write_first_line(rs, texts::kMethodPrefix, method);
        // arguments is empty unless the name carried the overload part, so only overloaded exports
        // get a signature line.
        if (!decoded.arguments.empty())
            write_value_line(rs, texts::kSignaturePrefix, decoded.arguments);
        write_value_line(rs, texts::kSourceExportPrefix, name);
        write_target(state, get_internal_symbol_offset(state, &symbol));
        write_record_end(rs);
        ++written;
    });
    return written;
}

void write_table_entry(elf_parser_state* state, const native_entry& entry)
{
    report_stream* rs = state->reports.stream[report_hidden];
    write_first_line(rs, texts::kMethodPrefix, entry.name);
    write_value_line(rs, texts::kSignaturePrefix, entry.signature);
    // The source gives the table's file offset and the entry's index within it.
    write_table_source(rs, get_place_offset(state, entry.table_place), entry.index);
    // A nonzero symbol means the table's function pointer is an import, so its name stands in
    // place of a target inside the library.
    if (entry.symbol != 0)
        write_value_line(rs, texts::kImportedTargetPrefix, entry.symbol_name);
    else
        write_target(state, get_place_offset(state, entry.target));
    write_record_end(rs);
}

}  // namespace

uint64_t write_jni_natives(elf_parser_state* state, const known_pointers& pointers)
{
    report_stream* rs = state->reports.stream[report_hidden];
    write_section_title(rs, texts::kJniHeading);
    uint64_t written = write_exports(state);
    // Built after the exports are written; it lives only as long as the table search.
    library_answers answers(state);
    // Each entry written as it is found: a table of many entries is never
    // held whole.
    each_native_entry(pointers, answers, [&](native_entry&& entry) {
        write_table_entry(state, entry);
        ++written;
    });
    if (written == 0)
        write_nothing(rs);
    return written;
}
