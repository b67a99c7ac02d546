#include "image_headers.h"

#include <cstring>

#include "dynamic_entries.h"
#include "dynamic_segment.h"
#include "program_headers.h"
#include "so_input.h"

namespace {

// At most this many dynamic entries are looked at for DT_SONAME, all read
// at once, and a name is at most this long.
constexpr uint64_t kMaxDynamicEntries = 4096;
constexpr size_t kMaxSoname = 256;

// The program header table that the ELF header of an image at start names
// (Elf64_Ehdr or Elf32_Ehdr), where memory holds it.
template <typename Ehdr>
bool headers_in_memory(counted_memory& memory, uint64_t start, const unsigned char* header, image_headers* out)
{
    Ehdr eh;
    std::memcpy(&eh, header, sizeof eh);
    const header_bytes from_memory = [&memory, start](uint64_t position, void* to, size_t len) {
        return position <= kLargestPosition - start && memory.read(start + position, to, len);
    };
    return read_program_header_table(eh, kMaxProgramHeaderBytes, from_memory, &out->phdrs);
}

// The image's DT_SONAME and DT_STRTAB, of the entries of its dynamic
// segment at position at, size bytes; false without both.
template <typename Dyn>
bool soname_entries(counted_memory& memory, uint64_t start, uint64_t extent, uint64_t at, uint64_t size,
                    uint64_t* name, uint64_t* table)
{
    if (at >= extent)
        return false;
    uint64_t entries = size / sizeof(Dyn);
    if (entries > kMaxDynamicEntries)
        entries = kMaxDynamicEntries;
    if (entries > (extent - at) / sizeof(Dyn))
        entries = (extent - at) / sizeof(Dyn);
    std::vector<unsigned char> block(static_cast<size_t>(entries * sizeof(Dyn)));
    if (entries == 0 || !memory.read(start + at, block.data(), block.size()))
        return false;
    bool have_name = false, have_table = false;
    const auto from_block = [&block](uint64_t pos, void* out, size_t len) {
        std::memcpy(out, block.data() + pos, len);
        return true;
    };
    walk_dynamic_entries<Dyn>(0, block.size(), walk_direction::forward, from_block, [&](const dynamic_entry& d) {
        if (d.tag == DT_SONAME) {
            have_name = true;
            *name = d.value;
        } else if (d.tag == DT_STRTAB) {
            have_table = true;
            *table = d.value;
        }
        return true;
    });
    return have_name && have_table;
}

}  // namespace

bool usable_headers(counted_memory& memory, uint64_t start, image_headers* out)
{
    // Both classes' headers in one read: ELF32's is the shorter.
    unsigned char header[sizeof(Elf64_Ehdr)];
    if (start > kLargestPosition || !memory.read(start, header, sizeof header) ||
        std::memcmp(header, ELFMAG, SELFMAG) != 0)
        return false;
    out->elf64 = header[EI_CLASS] == ELFCLASS64;
    if (out->elf64 ? !headers_in_memory<Elf64_Ehdr>(memory, start, header, out)
                   : header[EI_CLASS] != ELFCLASS32 || !headers_in_memory<Elf32_Ehdr>(memory, start, header, out))
        return false;
    return loads_usable(out);
}

bool loads_usable(image_headers* out)
{
    bool any_load = false;
    uint64_t high = 0;
    for (const Elf64_Phdr& ph : out->phdrs) {
        if (ph.p_type != PT_LOAD)
            continue;
        if (ph.p_memsz > UINT64_MAX - ph.p_vaddr)
            return false;
        any_load = true;
        high = ph.p_vaddr + ph.p_memsz > high ? ph.p_vaddr + ph.p_memsz : high;
    }
    if (!any_load)
        return false;
    out->base = image_base(out->phdrs);
    out->span = high - out->base;
    return out->span != 0;
}

std::string image_soname(counted_memory& memory, const image_headers& headers, uint64_t start, uint64_t extent)
{
    for (const Elf64_Phdr& ph : headers.phdrs) {
        if (ph.p_type != PT_DYNAMIC)
            continue;
        const uint64_t base = headers.base;
        const uint64_t at = ph.p_vaddr - base;
        uint64_t name = 0, table = 0;
        if (headers.elf64 ? !soname_entries<Elf64_Dyn>(memory, start, extent, at, ph.p_memsz, &name, &table)
                          : !soname_entries<Elf32_Dyn>(memory, start, extent, at, ph.p_memsz, &name, &table))
            return "";
        // Pointers of the segment may be link-time or run-time addresses
        // (glibc's loader relocates DT_STRTAB).
        const uint64_t table_at = table >= start && table - start < extent ? table - start : table - base;
        if (name > UINT64_MAX - table_at || table_at + name >= extent)
            return "";
        const uint64_t pos = table_at + name;
        const size_t want = extent - pos < kMaxSoname ? static_cast<size_t>(extent - pos) : kMaxSoname;
        char text[kMaxSoname];
        if (!memory.read(start + pos, text, want))
            return "";
        const size_t length = strnlen(text, want);
        return length < want ? std::string(text, length) : "";
    }
    return "";
}
