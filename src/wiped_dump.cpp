// A dump whose headers a protector wiped, read through the dynamic segment
// it holds.
#include "wiped_dump.h"

#include <cerrno>
#include <cstdlib>

#include <vector>

#include "dynamic_segment.h"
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

}  // namespace

bool program_header_table_unusable(so_input* in, const Elf64_Ehdr& eh)
{
    std::vector<Elf64_Phdr> headers;
    if (!read_program_headers(in, eh, &headers))
        return true;
    bool load = false;
    const Elf64_Phdr* dynamic = nullptr;
    for (const Elf64_Phdr& ph : headers) {
        load = load || ph.p_type == PT_LOAD;
        if (ph.p_type == PT_DYNAMIC && dynamic == nullptr)
            dynamic = &ph;
    }
    return !load || dynamic == nullptr || dynamic->p_filesz < sizeof(Elf64_Dyn) ||
           !so_input_holds(in, dynamic->p_offset, dynamic->p_filesz);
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
    if (!found)
        return false;
    heads->given = &heads->inferred;
    drop_section_table(state);
    state->headers_wiped = why;
    state->wiped_dump_dynamic_at = heads->inferred.dynamic_at;
    if (why == wiped_dump::no_header)
        state->elf_header = heads->inferred.eh;
    return true;
}
