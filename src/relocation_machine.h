// The machine an image is for, told by its relocation types alone, where
// nothing else names it (a process image found through its dynamic
// segment, a dump whose header was wiped): each machine numbers its own
// types, and the two the tool meets on Android do not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

// EM_AARCH64 when every type (R_*_NONE, 0, aside) is 257 or more, as
// AArch64's are; EM_X86_64 when every one is below 64, as x86-64's are;
// EM_NONE for no type, or types of neither or of both: no machine rather
// than a wrong one.
uint16_t machine_of_relocation_types(const uint32_t* types, size_t count);
