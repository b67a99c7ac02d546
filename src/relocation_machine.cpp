/*
 * Sorts each relocation type into a numbering range and names a machine only when exactly one
 * range appears.
 */
#include "relocation_machine.h"

#include <elf.h>

uint16_t machine_of_relocation_types(const uint32_t* types, size_t count)
{
    bool aarch64 = false, x86_64 = false, other = false;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t type = types[i];
        if (type == 0)
            continue;  // R_AARCH64_NONE and R_X86_64_NONE alike
        aarch64 |= type >= 257;
        x86_64 |= type < 64;
        other |= type >= 64 && type < 257;
    }
    // No types, or only zeros, leave both flags false and equal, which gives EM_NONE.
    if (other || aarch64 == x86_64)
        return EM_NONE;
    return aarch64 ? EM_AARCH64 : EM_X86_64;
}
