// A dump whose headers a protector wiped, read through the dynamic segment
// it holds.
#include "wiped_dump.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "array_layout.h"
#include "dynamic_candidate.h"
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

// The PT_LOADs of the file's own program headers, when each one's file
// bytes are in the file: the file is laid out as they say. None without
// such a table.
std::vector<Elf64_Phdr> whole_loads(so_input* in, const Elf64_Ehdr& eh)
{
    std::vector<Elf64_Phdr> headers, loads;
    if (!read_program_headers(in, eh, &headers))
        return loads;
    const uint64_t size = so_input_size(in);
    for (const Elf64_Phdr& ph : headers) {
        if (ph.p_type != PT_LOAD)
            continue;
        if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)
            return {};
        loads.push_back(ph);
    }
    return loads;
}

// What whole PT_LOADs say of an array at position dynamic_at: whether one
// of them holds it at all (a table cut to its first entry may hold only
// the text), and whether the file is the image of their segments: only
// when its array lies where the image puts it (its address, position +
// base, inside a PT_LOAD) and where no PT_LOAD's file bytes put it (a
// file's array lies in its data segment's bytes), or when every segment
// lies at its address anyway.
struct loads_say {
    bool place = false;  // a PT_LOAD holds the array, in its file bytes or at its address
    bool image = false;  // the image of the segments
};
loads_say what_loads_say(const std::vector<Elf64_Phdr>& loads, uint64_t dynamic_at)
{
    const uint64_t base = image_base(loads);
    bool coincide = true, image_holds = false, file_holds = false;
    for (const Elf64_Phdr& ph : loads) {
        coincide = coincide && ph.p_vaddr - base == ph.p_offset;
        const uint64_t address = base + dynamic_at;
        image_holds = image_holds || (address >= ph.p_vaddr && address - ph.p_vaddr < ph.p_memsz);
        file_holds = file_holds || (dynamic_at >= ph.p_offset && dynamic_at - ph.p_offset < ph.p_filesz);
    }
    return {image_holds || file_holds, coincide || (image_holds && !file_holds)};
}

// The array's PT_DYNAMIC in the layout the search inferred, which puts it
// last.
Elf64_Phdr dynamic_header(const stand_in_headers& h) { return h.headers.back(); }

// The file's layout by its own whole PT_LOADs: the array found at the
// address the one whose bytes hold it gives, *shift that load's addresses
// less its positions. False when none holds it.
bool lay_out_by_loads(const std::vector<Elf64_Phdr>& loads, stand_in_headers* h, uint64_t* shift)
{
    Elf64_Phdr dynamic = dynamic_header(*h);
    for (const Elf64_Phdr& ph : loads)
        if (dynamic.p_offset >= ph.p_offset && dynamic.p_offset - ph.p_offset < ph.p_filesz) {
            dynamic.p_vaddr = dynamic.p_paddr = ph.p_vaddr + (dynamic.p_offset - ph.p_offset);
            *shift = ph.p_vaddr - ph.p_offset;
            h->headers = loads;
            h->headers.push_back(dynamic);
            h->eh.e_phnum = static_cast<Elf64_Half>(h->headers.size());
            return true;
        }
    return false;
}

// GNU ld's file layout that the array's neighbours agree with: the text
// and tables at their addresses up to the boundary, the data segment's
// bytes from there to the file's end shift below their addresses.
void lay_out_as_file(const array_layout& layout, uint64_t file_size, stand_in_headers* h)
{
    Elf64_Phdr text = h->headers.front();
    text.p_flags = PF_R | PF_X;
    text.p_filesz = text.p_memsz = layout.boundary;
    Elf64_Phdr data = text;
    data.p_flags = PF_R | PF_W;
    data.p_offset = layout.boundary;
    data.p_vaddr = data.p_paddr = layout.boundary + layout.shift;
    data.p_filesz = data.p_memsz = file_size - layout.boundary;
    Elf64_Phdr dynamic = dynamic_header(*h);
    dynamic.p_vaddr = dynamic.p_paddr = dynamic.p_offset + layout.shift;
    h->headers = {text, data, dynamic};
    h->eh.e_phnum = static_cast<Elf64_Half>(h->headers.size());
}

// The array found, read by a file's layout: from its first entry on,
// wherever that entry's addresses point.
void from_first_entry(so_input* in, stand_in_headers* h)
{
    Elf64_Phdr& dynamic = h->headers.back();
    const uint64_t start = array_start(in, dynamic.p_offset);
    dynamic.p_filesz = dynamic.p_memsz = dynamic.p_filesz + (dynamic.p_offset - start);
    dynamic.p_offset = dynamic.p_vaddr = dynamic.p_paddr = start;
    h->dynamic_at = start;
}

// How the file holding the array the search found is laid out: as the
// image the search inferred (true, *as_file false), by a file's layout
// put into heads->inferred (true, *as_file true, *shift its data
// segment's addresses less its positions), or by neither (false). A
// file's layout is taken only where the reader's own look at the tables
// through it takes the array, its reads charged to *budget.
bool layout_found(elf_parser_state* state, wiped_dump why, stand_ins* heads, uint64_t* budget, bool* as_file,
                  uint64_t* shift)
{
    so_input* in = state->so_file;
    stand_in_headers laid = heads->inferred;
    const std::vector<Elf64_Phdr> loads =
        why == wiped_dump::no_program_headers ? whole_loads(in, state->elf_header) : std::vector<Elf64_Phdr>{};
    *as_file = false;
    const loads_say say = what_loads_say(loads, laid.dynamic_at);
    if (say.place) {
        if (say.image)
            return true;
        from_first_entry(in, &laid);
        if (!lay_out_by_loads(loads, &laid, shift))
            return false;
    } else {
        const array_layout layout = array_layout_of(in, laid.dynamic_at, dynamic_header(laid).p_filesz);
        if (layout.how != array_layout::kind::file)
            return layout.how == array_layout::kind::image;
        from_first_entry(in, &laid);
        lay_out_as_file(layout, so_input_size(in), &laid);
        *shift = layout.shift;
    }
    searched_bytes from;
    from.library = in;
    if (!reader_takes(from, 0, budget, &laid))
        return false;
    heads->inferred = std::move(laid);
    *as_file = true;
    return true;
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
    uint64_t budget = kMaxScannedBytes;
    bool as_file = false;
    uint64_t shift = 0;
    const bool found = find_dynamic_segment_in_file(state->so_file, &budget, &heads->inferred);
    const bool laid = found && layout_found(state, why, heads, &budget, &as_file, &shift);
    errno = saved;
    if (!laid) {
        heads->file_layout_at = found ? heads->inferred.dynamic_at : 0;
        return false;
    }
    heads->given = &heads->inferred;
    drop_section_table(state);
    state->headers_wiped = why;
    state->wiped_dump_dynamic_at = heads->inferred.dynamic_at;
    state->wiped_dump_as_file = as_file;
    state->wiped_dump_data_shift = shift;
    if (why == wiped_dump::no_header)
        state->elf_header = heads->inferred.eh;
    return true;
}
