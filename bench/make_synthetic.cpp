// Writes a synthetic AArch64 shared object with N global functions and N
// relocations naming them, for the scaling benchmark; with "symtab", also
// a .symtab that lists the same functions, as an unstripped library's does,
// and N local functions of its own at their own addresses with "locals".
//   soscan_make_synthetic N OUT [symtab|locals]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "elf_builder.h"

int main(int argc, char** argv)
{
    const std::string table = argc == 4 ? argv[3] : "";
    if ((argc != 3 && argc != 4) || (argc == 4 && table != "symtab" && table != "locals")) {
        std::fprintf(stderr, "usage: %s N OUT [symtab|locals]\n", argv[0]);
        return 2;
    }
    const uint64_t n = std::strtoull(argv[1], nullptr, 10);
    constexpr uint64_t kTextAddr = 0x100000;
    const uint64_t data_addr = kTextAddr + 16 * n + 0x100000;

    // Each function is 16 bytes of real code: stp; mov; ldp; ret.
    const bytes function = {0xfd, 0x7b, 0xbf, 0xa9, 0xfd, 0x03, 0x00, 0x91,
                            0xfd, 0x7b, 0xc1, 0xa8, 0xc0, 0x03, 0x5f, 0xd6};
    bytes text;
    text.reserve(16 * n);
    string_table names;
    bytes symbols = symbol_entry(0, 0, 0, 0, 0, 0);
    bytes relocations;
    bytes local_symbols = symbol_entry(0, 0, 0, 0, 0, 0);
    for (uint64_t i = 0; i < n; ++i) {
        text.insert(text.end(), function.begin(), function.end());
        uint32_t name = names.add("synthetic_function_" + std::to_string(i));
        bytes s = symbol_entry(name, STB_GLOBAL, STT_FUNC, 1, kTextAddr + 16 * i, 16);
        symbols.insert(symbols.end(), s.begin(), s.end());
        // A local one at the function's second instruction: at no address
        // the dynamic table lists.
        const bytes local = table == "locals" ? symbol_entry(name, STB_LOCAL, STT_FUNC, 1, kTextAddr + 16 * i + 4, 12) : s;
        local_symbols.insert(local_symbols.end(), local.begin(), local.end());
        bytes r = rela_entry(data_addr + 8 * i, static_cast<uint32_t>(i + 1), R_AARCH64_GLOB_DAT, 0);
        relocations.insert(relocations.end(), r.begin(), r.end());
    }
    elf_builder b;
    b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, kTextAddr, text, 0, 0});
    b.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x1000, symbols, 24, 3});
    b.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x2000, names.data, 0, 0});
    b.add({".rela.dyn", SHT_RELA, SHF_ALLOC, 0x3000, relocations, 24, 2});
    b.add({".got", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, data_addr, bytes(8 * n, 0), 0, 0});
    if (!table.empty())
        b.add({".symtab", SHT_SYMTAB, 0, 0, local_symbols, 24, 3});
    write_file(argv[2], b.build());
    return 0;
}
