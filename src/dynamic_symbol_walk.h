// The walk of the dynamic symbol region the third report's sections share:
// every entry with a name inside the loaded string table, in table order.
#pragma once

#include <cstdint>
#include <string_view>

#include "piece_reader.h"
#include "soscan.h"

// How a table's entries reach the library: in pieces, or, on the plain
// path, each in a read of its own, as the listings read theirs.
inline piece_reader::mode table_reading()
{
    return g_speed_ups.file_order_reads ? piece_reader::mode::in_pieces : piece_reader::mode::each_get_alone;
}

// Whether the symbol region can be walked: both tables located, entries of
// a stride, and the string table's contents loaded.
inline bool dynamic_symbols_walkable(const elf_parser_state* state)
{
    const located_tables& tables = state->tables;
    return tables.has_symbols && tables.has_strings && tables.symbols.entry_size != 0 &&
           state->dynstr_data != nullptr;
}

// The name of a symbol: the guard NUL after the table ends every name
// inside it; empty for none or one outside it.
inline std::string_view dynamic_symbol_name(const elf_parser_state* state, const Elf64_Sym& symbol)
{
    if (symbol.st_name == 0 || symbol.st_name >= state->dynstr_size)
        return {};
    return std::string_view(state->dynstr_data + symbol.st_name);
}

// Calls visit(index, symbol, name) for every named entry. Entries lie
// further into the file as the index grows: the first one that cannot be
// read whole ends the walk, which bounds it by the file.
template <typename Visit>
void for_each_named_symbol(elf_parser_state* state, Visit visit)
{
    if (!dynamic_symbols_walkable(state))
        return;
    const table_region& symbols = state->tables.symbols;
    const uint64_t count = symbols.size / symbols.entry_size;
    piece_reader table(state->so_file, symbols.offset, region_end(symbols), table_reading());
    for (uint64_t j = 0; j < count; ++j) {
        Elf64_Sym symbol;
        if (!table.get(symbols.offset + j * symbols.entry_size, &symbol, sizeof symbol))
            break;
        const std::string_view name = dynamic_symbol_name(state, symbol);
        if (!name.empty())
            visit(j, symbol, name);
    }
}

// A defined symbol of one of the bindings a library exports.
inline bool exported(const Elf64_Sym& symbol)
{
    const unsigned bind = ELF64_ST_BIND(symbol.st_info);
    return symbol.st_shndx != SHN_UNDEF && (bind == STB_GLOBAL || bind == STB_WEAK);
}

// Dynamic symbol `index`, read alone; false when it lies outside the region
// or cannot be read.
inline bool read_dynamic_symbol(elf_parser_state* state, uint64_t index, Elf64_Sym* symbol)
{
    if (!dynamic_symbols_walkable(state))
        return false;
    const table_region& symbols = state->tables.symbols;
    if (index >= symbols.size / symbols.entry_size)
        return false;
    return so_read_exact(state->so_file, symbols.offset + index * symbols.entry_size, symbol, sizeof *symbol);
}
