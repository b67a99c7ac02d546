// Writes the builder-made seed images into a directory (fuzz/corpus).
#include <cstdio>
#include <string>

#include "elf_builder.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    sample_library lib = sample_library::make();
    write_file(dir + "/seed-sample", lib.image);

    // The same contents with the section table first and a .rel.dyn.
    elf_builder b;
    b.headers_first = true;
    string_table names;
    uint32_t f = names.add("f"), g = names.add("g");
    bytes symbols = symbol_entry(0, 0, 0, 0, 0, 0);
    for (const bytes& s : {symbol_entry(f, STB_GLOBAL, STT_FUNC, 1, 0x1000, 4),
                           symbol_entry(g, STB_GLOBAL, STT_FUNC, SHN_UNDEF, 0, 0)})
        symbols.insert(symbols.end(), s.begin(), s.end());
    b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, {0x1f, 0x20, 0x03, 0xd5, 0x70, 0x47}, 0, 0});
    b.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x200, symbols, 24, 3});
    b.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x300, names.data, 0, 0});
    bytes rels = rel_entry(0x1000, 2, R_AARCH64_ABS64);
    bytes more = rel_entry(0x1004, 1, R_AARCH64_GLOB_DAT);
    rels.insert(rels.end(), more.begin(), more.end());
    b.add({".rel.dyn", SHT_REL, SHF_ALLOC, 0, rels, 16, 2});
    write_file(dir + "/seed-rel-headers-first", b.build());
    return 0;
}
