// RegisterNatives tables found among the pointers of a library's data: the
// entries a JNI_OnLoad hands the virtual machine, whose functions no export
// names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "large_buffer.h"

// One pointer-sized value known at a place of the library's data (from the
// relocations, or, in a memory image, from memory): either a link-time
// address (symbol == 0) or a pointer to dynamic symbol `symbol` (address
// then holds the addend).
struct known_pointer {
    uint64_t place;    // link-time address of the 8-byte slot
    uint64_t address;  // link-time address it points at (symbol == 0), or the addend
    uint32_t symbol;   // .dynsym index, 0 for none
};

// The pointers of a library: megabytes for a large one, filled once in
// order, in memory of large buffers.
using known_pointers = std::vector<known_pointer, large_allocator<known_pointer>>;

// What the table search may ask of the library.
struct native_table_reader {
    virtual ~native_table_reader() = default;
    // The NUL-terminated bytes at link-time address `address`, at most
    // `limit` bytes before the NUL; false when they are not all in the
    // library's file bytes or no NUL comes within limit.
    virtual bool string_at(uint64_t address, size_t limit, std::string* out) = 0;
    // The first byte string_at would look at: false when string_at could
    // read nothing there.
    virtual bool first_byte(uint64_t address, unsigned char* out) = 0;
    // Whether a link-time address lies inside an executable PT_LOAD segment.
    virtual bool executable(uint64_t address) = 0;
    // Whether dynamic symbol `symbol` is an import (undefined) with a name;
    // its name into *name.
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

// The longest name and signature a table entry may have (bytes before the
// NUL), and the shorter ones the search falls back to once the strings it
// has read (each charged the bytes the reader looked at) pass
// kStringReadBudget: an input made of pointers into long runs without a NUL
// then costs at most what the lean limits allow per pointer.
constexpr size_t kMaxNativeNameBytes = 256;
constexpr size_t kMaxNativeSignatureBytes = 4096;
constexpr size_t kLeanNativeNameBytes = 64;
constexpr size_t kLeanNativeSignatureBytes = 256;
constexpr uint64_t kStringReadBudget = uint64_t{64} << 20;

// Every entry of every table: runs of consecutive 24-byte {name, signature,
// fnPtr} entries (places p, p+8, p+16 all known pointers) whose name is a
// Java identifier, signature a method descriptor, and fnPtr inside an
// executable segment or an imported symbol. A triple whose fnPtr lies in
// data is no entry. `pointers` sorted by place ascending, no place twice.
// Each pointer is looked at a constant number of times; strings are read
// through a cache by address, each within its limit.
std::vector<native_entry> find_native_tables(const known_pointers& pointers,
                                             native_table_reader& reader);

// The same entries, in the same order, handed to `take` one at a time, for
// a caller that writes them as they come instead of holding them all.
void each_native_entry(const known_pointers& pointers, native_table_reader& reader,
                       const std::function<void(native_entry&&)>& take);
