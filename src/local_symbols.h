// The functions a library's own symbol tables hold beside its dynamic
// ones: the defined STT_FUNC entries of a .symtab, found through a section
// table, held as compact records until the section writes them in address
// order. One table at a time is read into one list; the names stay in the
// table's string table, loaded once, and are only looked at to order ties
// and to write a record.
#pragma once

#include <elf.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "large_buffer.h"
#include "so_input.h"

// Where a record came from, in the order ties at one address and name are
// kept: the library's own .symtab before its MiniDebugInfo.
enum class local_source : uint8_t { symtab, debugdata };

// One function, its name an offset into its source's string table.
struct local_function {
    uint64_t address;
    uint64_t size;
    uint32_t name;
    local_source source;
};

// The most symbol entries one table may have (a million and more are
// listed; a table beyond this is refused), and the largest string table
// loaded for it: together with the records they keep a run well inside its
// memory bound.
inline constexpr uint64_t kMaxLocalSymbols = uint64_t{1} << 20;
inline constexpr uint64_t kMaxLocalStrings = uint64_t{16} << 20;

// Why a table gave no records.
enum class local_table_state : uint8_t {
    listed,     // read whole (whether or not it held functions)
    absent,     // no SHT_SYMTAB section: nothing there
    damaged,    // entry size, string table link or either region outside the file
    too_large,  // more than kMaxLocalSymbols entries, or strings past kMaxLocalStrings
    no_memory,  // no room for its records or its strings
};

// A table's string table, loaded, then one guard NUL.
struct local_strings {
    large_array<char> bytes;
    uint64_t size = 0;
    // The name at offset: every name ends at the guard NUL at the latest.
    std::string_view at(uint32_t offset) const { return std::string_view(bytes.get() + offset); }
};

// The sorted addresses of the dynamic symbol table's defined functions:
// a local function at one of them is already listed there.
using listed_addresses = std::vector<uint64_t>;

// Appends the defined STT_FUNC entries, with a name, of the first SHT_SYMTAB
// of sections (count entries; its sh_link names the string table) that lie
// at no listed address, read from in; their names loaded into *strings.
// Whatever fails leaves *out as it was.
local_table_state read_local_functions(so_input* in, const Elf64_Shdr* sections, unsigned count,
                                       local_source source, const listed_addresses& listed,
                                       std::vector<local_function>* out, local_strings* strings);

// A string section loaded whole, then a guard NUL: too_large past
// kMaxLocalStrings, damaged when its bytes are not all in the file.
local_table_state load_string_section(so_input* in, const Elf64_Shdr& section, local_strings* strings);

// Orders the records by address, then name, then source, and drops each
// that repeats the address and name of the one before it.
void order_local_functions(std::vector<local_function>* records, const local_strings* strings_of_source);
