// The local functions of a library's MiniDebugInfo: the .gnu_debugdata
// section, an xz stream of a small ELF whose .symtab lists the functions
// a stripped library (Android's own) no longer names. The stream is
// decompressed into memory within bounds, and the ELF inside is read
// through a reader over that memory, its symbol table as any library's.
// Its addresses are the outer library's.
#pragma once

#include <elf.h>

#include <vector>

#include "local_symbols.h"
#include "so_input.h"
#include "xz_stream.h"

// The largest .gnu_debugdata read: Android's own are a few hundred KiB at
// most. What its stream may decompress to, and what the decoder may take,
// are xz_stream.h's bounds; a stream that would give more (a bomb) is
// stopped there.
inline constexpr uint64_t kMaxDebugdataBytes = uint64_t{16} << 20;

// Why the MiniDebugInfo gave no records.
enum class debugdata_state : uint8_t {
    listed,          // its .symtab read (whether or not it held functions)
    unreadable,      // the section lies outside the library, or is larger than kMaxDebugdataBytes
    too_large,       // it decompresses to more than kMaxXzOutput
    decoder_too_large, // its decoder would take more than kMaxXzDecoderMemory
    cut_short,       // the stream ends before it is whole
    corrupt,         // not an xz stream, or its data or check is wrong
    no_memory,       // no room to decompress it or for its records
    not_elf,         // what it decompresses to is no ELF file
    not_64_bit,      // an ELF file of 32 bits
    table_damaged,   // its section table or .symtab lies outside it
    table_too_large, // its .symtab is past local_symbols.h's bounds
};

// Appends the functions of the MiniDebugInfo in section (the library's
// .gnu_debugdata, read from in) that lie at no listed address; their
// names loaded into *strings. Whatever fails leaves *out as it was.
debugdata_state read_debugdata_functions(so_input* in, const Elf64_Shdr& section, const listed_addresses& listed,
                                         std::vector<local_function>* out, local_strings* strings);
