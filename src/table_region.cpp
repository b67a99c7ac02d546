/*
 * Builds a relocation table's region, with the entry stride its kind implies.
 */
#include "table_region.h"

#include <elf.h>

table_region relocation_region(table_kind kind, uint64_t offset, uint64_t size)
{
    // Any kind but rel and rela, the packed streams and RELR included, keeps stride 0.
    uint64_t stride = 0;
    if (kind == table_kind::rel)
        stride = sizeof(Elf64_Rel);
    else if (kind == table_kind::rela)
        stride = sizeof(Elf64_Rela);
    return {kind, offset, size, stride};
}
