// Which tags of a dynamic array take addresses, and which a linker writes.
#include "dynamic_array_tags.h"

#include <elf.h>

#include "dynamic_segment.h"

bool address_valued(int64_t tag)
{
    // Besides ELF's standard pointer tags, the Android packed-relocation tags and kDtRelr also
    // count as addresses. Any other tag's value is treated as a plain number.
    switch (tag) {
    case DT_PLTGOT: case DT_HASH: case DT_STRTAB: case DT_SYMTAB: case DT_RELA: case DT_INIT: case DT_FINI:
    case DT_REL: case DT_JMPREL: case DT_INIT_ARRAY: case DT_FINI_ARRAY: case DT_PREINIT_ARRAY: case kDtRelr:
    case DT_GNU_HASH: case DT_VERSYM: case DT_VERDEF: case DT_VERNEED: case kDtAndroidRela: case kDtAndroidRel:
        return true;
    default:
        return false;
    }
}

bool elf_range_tag(int64_t tag)
{
    // The OS range runs up to 0x6fffffff rather than DT_HIOS, so GNU tags above DT_HIOS, such as
    // DT_VERSYM and DT_VERNEED, still pass.
    return (tag >= DT_NULL && tag < DT_NUM) || (tag >= DT_LOOS && tag <= 0x6fffffff) ||
           (tag >= DT_LOPROC && tag <= DT_HIPROC);
}

bool known_tag(int64_t tag)
{
    auto within = [tag](int64_t low, int64_t high) { return tag >= low && tag <= high; };
    // A tag such as 0x70000010 passes elf_range_tag but is not known here.
    return within(DT_NEEDED, 37) || within(kDtAndroidRel, kDtAndroidRelaSz) || within(0x6fffe000, 0x6fffe005) ||
           within(0x6ffffd00, 0x6fffffff) || within(0x70000000, 0x7000000f) || within(0x7ffffffd, 0x7fffffff);
}
