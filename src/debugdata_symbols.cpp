/*
 * Reads a library's MiniDebugInfo into local-function records in four steps. It copies the
 * section's compressed bytes out of the library's input, decompresses them with xz_decompress,
 * reads the section table of the ELF held in that memory, and then reads its symbol table through
 * read_local_functions. Each step's own status is turned into a debugdata_state, and the first one
 * that is not listed is returned, so a step runs only after every earlier one has passed. The
 * compressed copy is dropped before the inner ELF is read, so at most one large buffer is in use
 * at that point.
 */
#include "debugdata_symbols.h"

#include <cstring>
#include <memory>
#include <new>

#include "section_reader.h"
#include "xz_stream.h"

namespace {

// Deleter for held_input, so that the inner reader is closed on every return of
// read_debugdata_functions after it is made.
struct input_close {
    void operator()(so_input* in) const { so_input_close(in); }
};
using held_input = std::unique_ptr<so_input, input_close>;

// The section's compressed bytes; false when they are not all in the
// library or are more than the bound.
debugdata_state read_compressed(so_input* in, const Elf64_Shdr& section, std::vector<unsigned char>* out)
{
    // A SHT_NOBITS section takes no bytes in the file, so there is nothing to read. The size bound
    // is checked before the range and before the resize, so no allocation is ever asked for more
    // than kMaxDebugdataBytes.
    if (section.sh_type == SHT_NOBITS || section.sh_size > kMaxDebugdataBytes ||
        !so_input_holds(in, section.sh_offset, section.sh_size))
        return debugdata_state::unreadable;
    try {
        // The resize can throw for a section of up to 16 MiB. It is caught here and reported as
        // no_memory, so it does not leave the function.
        out->resize(static_cast<size_t>(section.sh_size));
    } catch (const std::bad_alloc&) {
        return debugdata_state::no_memory;
    }
    // An empty section skips the read and hands an empty buffer to the decompressor.
    if (!out->empty() && !so_read_exact(in, section.sh_offset, out->data(), out->size()))
        return debugdata_state::unreadable;
    return debugdata_state::listed;
}

debugdata_state from_sections(sections_state read)
{
    switch (read) {
    case sections_state::not_elf: return debugdata_state::not_elf;
    case sections_state::not_64_bit: return debugdata_state::not_64_bit;
    case sections_state::damaged: return debugdata_state::table_damaged;
    case sections_state::no_memory: return debugdata_state::no_memory;
    case sections_state::read: break;
    }
    return debugdata_state::listed;
}

// The stream decompressed within xz_stream's bounds.
debugdata_state decompress_debugdata(const std::vector<unsigned char>& compressed, std::vector<unsigned char>* out)
{
    xz_result result = xz_decompress(compressed.data(), compressed.size());
    switch (result.status) {
    case xz_status::ok: *out = std::move(result.bytes); return debugdata_state::listed;
    case xz_status::too_large: return debugdata_state::too_large;
    case xz_status::memory_limit: return debugdata_state::decoder_too_large;
    case xz_status::cut_short: return debugdata_state::cut_short;
    case xz_status::no_memory: return debugdata_state::no_memory;
    // Both of these are reported as corrupt, so callers cannot tell them apart.
    case xz_status::not_xz:
    case xz_status::corrupt: break;
    }
    return debugdata_state::corrupt;
}

debugdata_state from_table(local_table_state read)
{
    switch (read) {
    case local_table_state::damaged: return debugdata_state::table_damaged;
    case local_table_state::too_large: return debugdata_state::table_too_large;
    case local_table_state::no_memory: return debugdata_state::no_memory;
    // A missing .symtab counts as listed: no records are added, but it is not a failure.
    case local_table_state::listed:
    case local_table_state::absent: break;
    }
    return debugdata_state::listed;
}

}  // namespace

debugdata_state read_debugdata_functions(so_input* in, const Elf64_Shdr& section, const listed_addresses& listed,
                                         std::vector<local_function>* out, local_strings* strings)
{
    std::vector<unsigned char> compressed;
    debugdata_state state = read_compressed(in, section, &compressed);
    if (state != debugdata_state::listed)
        return state;
    std::vector<unsigned char> elf;
    state = decompress_debugdata(compressed, &elf);
    if (state != debugdata_state::listed)
        return state;
    // Move-assigning an empty vector releases the buffer's storage, which clear() would keep.
    compressed = std::vector<unsigned char>();  // not held while the inner ELF is read
    // The reader borrows the bytes: they stay this function's.
    held_input inner(so_input_new(so_source::in_memory, -1, elf.data(), 0, elf.size()));
    if (inner == nullptr)
        return debugdata_state::no_memory;
    // The reader must not free elf's bytes. Because inner is declared after elf, it is destroyed
    // first, so the bytes outlive the reader.
    inner->borrowed = true;
    read_sections sections;
    state = from_sections(read_section_table(inner.get(), &sections));
    // An inner ELF with no section headers returns listed and appends nothing.
    if (state != debugdata_state::listed || sections.headers.empty())
        return state;
    return from_table(read_local_functions(inner.get(), sections.headers.data(),
                                           static_cast<unsigned>(sections.headers.size()), local_source::debugdata,
                                           listed, out, strings));
}
