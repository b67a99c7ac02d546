// A dump whose headers a protector wiped, read through the dynamic segment
// it holds.
#include "wiped_dump.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "dynamic_segment.h"
#include "dynamic_views.h"
#include "dynamic_segment_search.h"

namespace {

// The section table's fields describe no table: the library has none
// that serves.
void drop_section_table(elf_parser_state* state)
{
    std::free(state->section_headers);
    state->section_headers = nullptr;
    std::free(state->section_names);
    state->section_names = nullptr;
    state->section_count = 0;
    state->section_names_index = 0;
    std::free(state->tables.relocations);
    state->tables = located_tables{};
}

// The file's own section table names both tables the listings need.
bool section_table_names_symbols(const elf_parser_state* state)
{
    bool symbols = false, strings = false;
    for (unsigned i = 0; i < state->section_count; ++i) {
        const char* name = get_section_name(state, &state->section_headers[i]);
        symbols = symbols || std::strcmp(name, ".dynsym") == 0;
        strings = strings || std::strcmp(name, ".dynstr") == 0;
    }
    return symbols && strings;
}

// Whether the file may be read by the image layout the search inferred
// for an array at position dynamic_at, by what its own program headers
// still say. Where their PT_LOADs are whole (each one's file bytes in the
// file), the file is laid out as they say: only when its array lies where
// the image puts it (its address, position + base, inside a PT_LOAD) and
// where no PT_LOAD's file bytes put it (a file's array lies in its data
// segment's bytes), or when every segment lies at its address anyway, is
// it the image of those segments. Without whole PT_LOADs nothing tells
// against it.
bool image_layout_holds(so_input* in, const Elf64_Ehdr& eh, uint64_t dynamic_at)
{
    std::vector<Elf64_Phdr> headers;
    if (!read_program_headers(in, eh, &headers))
        return true;
    const uint64_t size = so_input_size(in);
    const uint64_t base = image_base(headers);
    bool loads = false, coincide = true, image_holds = false, file_holds = false;
    for (const Elf64_Phdr& ph : headers) {
        if (ph.p_type != PT_LOAD)
            continue;
        if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)
            return true;
        loads = true;
        coincide = coincide && ph.p_vaddr - base == ph.p_offset;
        const uint64_t address = base + dynamic_at;
        image_holds = image_holds || (address >= ph.p_vaddr && address - ph.p_vaddr < ph.p_memsz);
        file_holds = file_holds || (dynamic_at >= ph.p_offset && dynamic_at - ph.p_offset < ph.p_filesz);
    }
    return !loads || coincide || (image_holds && !file_holds);
}

// The size of the dynamic segment the search inferred.
uint64_t dynamic_size(const stand_in_headers& h)
{
    for (const Elf64_Phdr& ph : h.headers)
        if (ph.p_type == PT_DYNAMIC)
            return ph.p_filesz;
    return 0;
}

std::optional<uint64_t> word_at(so_input* in, uint64_t at)
{
    uint64_t v;
    if (!so_input_holds(in, at, sizeof v) || !so_read_exact(in, at, &v, sizeof v))
        return std::nullopt;
    return v;
}

// Whether the array at position at, of size bytes, names its own address
// a whole number of pages (up to 1 MiB) above its position, as a file's
// data segment lies above its bytes, where an image holds it at its
// address. GNU ld writes that address (_DYNAMIC) into .got's first word,
// right after .dynamic (AArch64), and into the first word of DT_PLTGOT's
// table (x86-64); an array that names its own position there is an
// image's, and one that names neither says nothing against it.
bool array_laid_out_as_file(so_input* in, uint64_t at, uint64_t size)
{
    constexpr uint64_t kPage = 4096, kMaxShift = uint64_t{1} << 20, kGotLook = 512;
    const auto file_shift = [at](uint64_t v) { return v > at && v - at <= kMaxShift && (v - at) % kPage == 0; };
    for (uint64_t p = at + size; p < at + size + kGotLook; p += 8) {
        const std::optional<uint64_t> v = word_at(in, p);
        if (!v || *v == at)
            return false;
        if (*v == 0)
            continue;
        if (file_shift(*v))
            return true;
        break;  // another word first: no .got of GNU ld's there
    }
    std::vector<Elf64_Dyn> entries(size / sizeof(Elf64_Dyn));
    if (entries.empty() || !so_read_exact(in, at, entries.data(), entries.size() * sizeof(Elf64_Dyn)))
        return false;
    for (const Elf64_Dyn& d : entries) {
        if (d.d_tag != DT_PLTGOT)
            continue;
        const uint64_t got = d.d_un.d_ptr;
        if (word_at(in, got) == at)
            return false;
        for (const uint64_t shift : {0x1000u, 0x2000u, 0x3000u, 0x4000u, 0x10000u})
            if (got >= shift && word_at(in, got - shift) == at + shift)
                return true;
    }
    return false;
}

}  // namespace

wiped_dump wiped_dump_due(elf_parser_state* state, const stand_ins& heads, own_header header,
                          bool section_table_loaded)
{
    so_input* in = state->so_file;
    if (in->runtime_start != 0 || heads.given != nullptr || header == own_header::other_file)
        return wiped_dump::none;
    if (header == own_header::gone)
        return wiped_dump::no_header;
    if (state->views_from_dynamic_segment || (section_table_loaded && section_table_names_symbols(state)) ||
        dynamic_segment_views_load(in, state->elf_header))
        return wiped_dump::none;
    return state->elf_header.e_machine == EM_NONE ? wiped_dump::no_header : wiped_dump::no_program_headers;
}

bool read_as_wiped_dump(elf_parser_state* state, wiped_dump why, stand_ins* heads)
{
    if (heads->searched)
        return false;
    heads->searched = true;
    // The search reads and checks what it may; whatever it leaves in errno
    // is no reason of the steps after it.
    const int saved = errno;
    const bool found = find_dynamic_segment_in_file(state->so_file, &heads->inferred);
    errno = saved;
    if (found && array_laid_out_as_file(state->so_file, heads->inferred.dynamic_at, dynamic_size(heads->inferred))) {
        heads->file_layout_at = heads->inferred.dynamic_at;
        return false;
    }
    if (!found || (why == wiped_dump::no_program_headers &&
                   !image_layout_holds(state->so_file, state->elf_header, heads->inferred.dynamic_at)))
        return false;
    heads->given = &heads->inferred;
    drop_section_table(state);
    state->headers_wiped = why;
    state->wiped_dump_dynamic_at = heads->inferred.dynamic_at;
    if (why == wiped_dump::no_header)
        state->elf_header = heads->inferred.eh;
    return true;
}
