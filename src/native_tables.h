// RegisterNatives tables found among the pointers of a library's data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
// One pointer-sized value known at a place of the library's data: either a
// link-time address (symbol == 0) or a pointer to dynamic symbol `symbol`
// (address then holds the addend).
struct known_pointer {
    uint64_t place;    // link-time address of the 8-byte slot
    uint64_t address;  // link-time address it points at (symbol == 0), or the addend
    uint32_t symbol;   // .dynsym index, 0 for none
};
// What the table search may ask of the library.
struct native_table_reader {
    virtual ~native_table_reader() = default;
    virtual bool string_at(uint64_t address, size_t limit, std::string* out) = 0;
    virtual bool executable(uint64_t address) = 0;
    virtual bool imported_symbol(uint32_t symbol, std::string* name) = 0;
};
struct native_entry {
    uint64_t table_place;   // link-time address of the table's first entry
    unsigned index;         // the entry's index in its table
    std::string name;       // method name
    std::string signature;  // JNI method descriptor
    uint64_t target;        // link-time address of fnPtr (symbol == 0)
    uint32_t symbol;        // fnPtr is this imported symbol (then target is unused)
    std::string symbol_name;
};
std::vector<native_entry> find_native_tables(const std::vector<known_pointer>& pointers,
                                             native_table_reader& reader);
