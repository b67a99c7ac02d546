#include "local_symbols.h"

#include <algorithm>
#include <new>

#include "piece_reader.h"

namespace {

// The first SHT_SYMTAB section: ELF allows one.
const Elf64_Shdr* symbol_table_of(const Elf64_Shdr* sections, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        if (sections[i].sh_type == SHT_SYMTAB)
            return &sections[i];
    return nullptr;
}

// Whether the table's string table can be loaded: within the bound, and
// all its bytes in the file.
local_table_state check_strings(so_input* in, const Elf64_Shdr& table)
{
    if (table.sh_size > kMaxLocalStrings)
        return local_table_state::too_large;
    if (!so_input_holds(in, table.sh_offset, table.sh_size))
        return local_table_state::damaged;
    return local_table_state::listed;
}

// The table's string table loaded (check_strings passed); its state when
// it cannot be.
local_table_state load_strings(so_input* in, const Elf64_Shdr& table, local_strings* strings)
{
    local_strings loaded;
    loaded.bytes = make_large_array<char>(static_cast<size_t>(table.sh_size) + 1);
    if (loaded.bytes == nullptr)
        return local_table_state::no_memory;
    if (table.sh_size != 0 &&
        !so_read_exact(in, table.sh_offset, loaded.bytes.get(), static_cast<size_t>(table.sh_size)))
        return local_table_state::damaged;
    loaded.bytes[table.sh_size] = '\0';
    loaded.size = table.sh_size;
    *strings = std::move(loaded);
    return local_table_state::listed;
}

bool listed_at(const listed_addresses& listed, uint64_t address)
{
    return std::binary_search(listed.begin(), listed.end(), address);
}

// A function the section lists: defined in a section of the library (an
// undefined or absolute one has no place in it), named inside its table.
bool local_candidate(const Elf64_Sym& symbol, uint64_t strings_size)
{
    return ELF64_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_shndx != SHN_UNDEF &&
           symbol.st_shndx != SHN_ABS && symbol.st_name != 0 && symbol.st_name < strings_size;
}

// Appends the table's functions at no listed address; its state.
local_table_state collect(so_input* in, const Elf64_Shdr& table, uint64_t strings_size, local_source source,
                          const listed_addresses& listed, std::vector<local_function>* out)
{
    const uint64_t entries = table.sh_size / sizeof(Elf64_Sym);
    piece_reader reader(in, table.sh_offset, table.sh_offset + table.sh_size);
    try {
        for (uint64_t j = 0; j < entries; ++j) {
            Elf64_Sym symbol;
            if (!reader.get(table.sh_offset + j * sizeof symbol, &symbol, sizeof symbol))
                return local_table_state::damaged;
            if (local_candidate(symbol, strings_size) && !listed_at(listed, symbol.st_value))
                out->push_back({symbol.st_value, symbol.st_size, symbol.st_name, source});
        }
    } catch (const std::bad_alloc&) {
        return local_table_state::no_memory;
    }
    return local_table_state::listed;
}

}  // namespace

local_table_state read_local_functions(so_input* in, const Elf64_Shdr* sections, unsigned count,
                                       local_source source, const listed_addresses& listed,
                                       std::vector<local_function>* out, local_strings* strings)
{
    const Elf64_Shdr* table = symbol_table_of(sections, count);
    if (table == nullptr)
        return local_table_state::absent;
    if (table->sh_entsize != sizeof(Elf64_Sym) || table->sh_link >= count ||
        !so_input_holds(in, table->sh_offset, table->sh_size))
        return local_table_state::damaged;
    if (table->sh_size / sizeof(Elf64_Sym) > kMaxLocalSymbols)
        return local_table_state::too_large;
    const Elf64_Shdr& names = sections[table->sh_link];
    local_table_state state = check_strings(in, names);
    if (state != local_table_state::listed)
        return state;
    const size_t kept = out->size();
    state = collect(in, *table, names.sh_size, source, listed, out);
    // The names are loaded only for a table that gave records: a library
    // whose .symtab repeats its exported functions pays for no copy.
    if (state == local_table_state::listed && out->size() != kept)
        state = load_strings(in, names, strings);
    if (state != local_table_state::listed)
        out->resize(kept);
    return state;
}

local_table_state load_string_section(so_input* in, const Elf64_Shdr& section, local_strings* strings)
{
    const local_table_state state = check_strings(in, section);
    return state == local_table_state::listed ? load_strings(in, section, strings) : state;
}

void order_local_functions(std::vector<local_function>* records, const local_strings* strings_of_source)
{
    const auto name_of = [strings_of_source](const local_function& f) {
        return strings_of_source[static_cast<size_t>(f.source)].at(f.name);
    };
    std::sort(records->begin(), records->end(), [&](const local_function& a, const local_function& b) {
        if (a.address != b.address)
            return a.address < b.address;
        const int names = name_of(a).compare(name_of(b));
        return names != 0 ? names < 0 : a.source < b.source;
    });
    const auto repeats = [&](const local_function& a, const local_function& b) {
        return a.address == b.address && name_of(a) == name_of(b);
    };
    records->erase(std::unique(records->begin(), records->end(), repeats), records->end());
}
