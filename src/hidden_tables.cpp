/*
 * Records, for the third report, where a file's PLT relocations and RELR table lie, and which
 * executable ranges a function pointer may fall in. The loader calls locate_hidden_section once
 * per section of the file's own table, and locate_code_ranges once per header set; each call of
 * the latter discards the previous buffer.
 */
#include "hidden_tables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "relr_relocations.h"

void locate_hidden_section(located_tables* tables, const Elf64_Shdr& section, const char* name)
{
    // Names are checked before types, so a PLT relocation section is never taken for RELR.
    const bool plt_rel = std::strcmp(name, ".rel.plt") == 0;
    if (plt_rel || std::strcmp(name, ".rela.plt") == 0) {
        tables->has_plt = true;
        tables->plt = relocation_region(plt_rel ? table_kind::rel : table_kind::rela, section.sh_offset, section.sh_size);
    } else if (section.sh_type == kShtRelr || section.sh_type == kShtAndroidRelr) {
        tables->has_relr = true;
        tables->relr = {table_kind::relr, section.sh_offset, section.sh_size, sizeof(uint64_t)};
    }
}

void locate_code_ranges(located_tables* tables, const std::vector<Elf64_Phdr>& headers, bool inferred_image)
{
    // Only an inferred image's PT_DYNAMIC cuts the code short; with several, the last one read
    // wins.
    uint64_t code_end = UINT64_MAX;
    for (const Elf64_Phdr& ph : headers)
        if (inferred_image && ph.p_type == PT_DYNAMIC)
            code_end = ph.p_vaddr;
    size_t count = 0;
    for (const Elf64_Phdr& ph : headers)
        count += ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0;
    std::free(tables->code_ranges);
    tables->code_range_count = 0;
    // count + 1 keeps the request nonzero when no segment is executable.
    tables->code_ranges = static_cast<code_range*>(std::malloc((count + 1) * sizeof(code_range)));
    if (tables->code_ranges == nullptr)
        return;
    for (const Elf64_Phdr& ph : headers)
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
            // A segment at or above the cut gets length 0; p_vaddr 0x1000, cut 0x5000, p_memsz
            // 0x8000 gives 0x4000.
            const uint64_t below = ph.p_vaddr < code_end ? code_end - ph.p_vaddr : 0;
            tables->code_ranges[tables->code_range_count++] = {ph.p_vaddr, std::min(ph.p_memsz, below)};
        }
}
