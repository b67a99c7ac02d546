/*
 * Reads an ELF program header table of either class into one list of 64-bit entries. A 64-bit
 * table is read straight into the output; a 32-bit one is read into a temporary array and widened
 * field by field. The caller supplies the byte reader and a byte cap, and two explicit
 * instantiations provide both classes.
 */
#include "program_headers.h"

#include <type_traits>

namespace {

template <typename Ehdr>
using phdr_of = std::conditional_t<std::is_same_v<Ehdr, Elf64_Ehdr>, Elf64_Phdr, Elf32_Phdr>;

Elf64_Phdr widened(const Elf32_Phdr& p)
{
    Elf64_Phdr w;
    w.p_type = p.p_type;
    w.p_flags = p.p_flags;
    w.p_offset = p.p_offset;
    w.p_vaddr = p.p_vaddr;
    w.p_paddr = p.p_paddr;
    w.p_filesz = p.p_filesz;
    w.p_memsz = p.p_memsz;
    w.p_align = p.p_align;
    return w;
}

}  // namespace

template <typename Ehdr>
bool read_program_header_table(const Ehdr& eh, uint64_t max_bytes, const header_bytes& read,
                               std::vector<Elf64_Phdr>* out)
{
    using Phdr = phdr_of<Ehdr>;
    // An entry size other than this class's Phdr, or a table with no entries, rejects the table
    // instead of reading entries at a wrong stride.
    if (eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0)
        return false;
    // e_phnum is 16 bits, so the product cannot overflow. For example, 13 entries of 56 bytes ask
    // for 728.
    const uint64_t bytes = uint64_t{eh.e_phnum} * sizeof(Phdr);
    if (bytes > max_bytes)
        return false;
    if constexpr (std::is_same_v<Phdr, Elf64_Phdr>) {
        out->resize(eh.e_phnum);
        return read(eh.e_phoff, out->data(), static_cast<size_t>(bytes));
    } else {
        std::vector<Phdr> narrow(eh.e_phnum);
        if (!read(eh.e_phoff, narrow.data(), static_cast<size_t>(bytes)))
            return false;
        out->clear();
        for (const Phdr& p : narrow)
            out->push_back(widened(p));
        return true;
    }
}

// The template body lives in this file, so only these two header types can be used by callers.
template bool read_program_header_table<Elf64_Ehdr>(const Elf64_Ehdr&, uint64_t, const header_bytes&,
                                                    std::vector<Elf64_Phdr>*);
template bool read_program_header_table<Elf32_Ehdr>(const Elf32_Ehdr&, uint64_t, const header_bytes&,
                                                    std::vector<Elf64_Phdr>*);
