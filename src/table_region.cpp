#include "table_region.h"

#include <elf.h>

#include "packed_relocations.h"

table_region relocation_region(table_kind kind, uint64_t offset, uint64_t size)
{
    uint64_t stride = 0;
    if (kind == table_kind::rel)
        stride = sizeof(Elf64_Rel);
    else if (kind == table_kind::rela)
        stride = sizeof(Elf64_Rela);
    return {kind, offset, size, stride};
}

table_kind relocation_section_kind(bool rel_named, uint32_t sh_type)
{
    if (sh_type == kShtAndroidRel || sh_type == kShtAndroidRela)
        return sh_type == kShtAndroidRela ? table_kind::packed_rela : table_kind::packed_rel;
    return rel_named ? table_kind::rel : table_kind::rela;
}
