// Writes the builder-made seed images into a directory (fuzz/corpus).
#include <lzma.h>

#include <cstdio>
#include <string>

#include "dynamic_image.h"
#include "elf_builder.h"
#include "zip_builder.h"

namespace {

// An xz stream of bytes, as xz -6 writes it.
bytes xz_of(const bytes& plain)
{
    bytes out(plain.size() + plain.size() / 2 + 4096);
    size_t written = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, plain.data(), plain.size(), out.data(), &written,
                                out.size()) != LZMA_OK)
        return {};
    out.resize(written);
    return out;
}

// A library with both local tables: a .symtab and a .gnu_debugdata whose
// ELF holds a .symtab of its own, each naming a function the .dynsym does
// not; and the same with the stream cut short.
void write_debugdata_seeds(const std::string& dir)
{
    string_table names;
    const uint32_t exported = names.add("exported"), local = names.add("_ZN12_GLOBAL__N_15localEv");
    const uint32_t inner_name = names.add("_ZZ4mainENK3$_0clEv");
    bytes dynamic = symbol_entry(0, 0, 0, 0, 0, 0), own = dynamic, inner = dynamic;
    for (const bytes& s : {symbol_entry(exported, STB_GLOBAL, STT_FUNC, 1, 0x1000, 4)}) {
        dynamic.insert(dynamic.end(), s.begin(), s.end());
        own.insert(own.end(), s.begin(), s.end());
        inner.insert(inner.end(), s.begin(), s.end());
    }
    const bytes local_entry = symbol_entry(local, STB_LOCAL, STT_FUNC, 1, 0x1004, 4);
    own.insert(own.end(), local_entry.begin(), local_entry.end());
    const bytes inner_entry = symbol_entry(inner_name, STB_LOCAL, STT_FUNC, 1, 0x1008, 4);
    inner.insert(inner.end(), inner_entry.begin(), inner_entry.end());
    elf_builder mini;
    mini.add({".text", SHT_NOBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, {}, 0, 0});
    mini.add({".symtab", SHT_SYMTAB, 0, 0, inner, 24, 3});
    mini.add({".strtab", SHT_STRTAB, 0, 0, names.data, 0, 0});
    const bytes stream = xz_of(mini.build());
    const bytes code = {0x1f, 0x20, 0x03, 0xd5, 0x1f, 0x20, 0x03, 0xd5, 0xc0, 0x03, 0x5f, 0xd6};
    for (const bool cut : {false, true}) {
        elf_builder b;
        b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, code, 0, 0});
        b.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x200, dynamic, 24, 3});
        b.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x300, names.data, 0, 0});
        b.add({".symtab", SHT_SYMTAB, 0, 0, own, 24, 5});
        b.add({".strtab", SHT_STRTAB, 0, 0, names.data, 0, 0});
        b.add({".gnu_debugdata", SHT_PROGBITS, 0, 0, cut ? bytes(stream.begin(), stream.end() - 12) : stream, 0, 0});
        write_file(dir + (cut ? "/seed-debugdata-cut" : "/seed-debugdata"), b.build());
    }
}

}  // namespace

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

    // Packed tables (Android's APS2): a .rela.dyn with every group shape,
    // and a packed .rel.dyn.
    elf_builder p;
    p.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000,
           {0x1f, 0x20, 0x03, 0xd5, 0x70, 0x47, 0x00, 0xbf}, 0, 0});
    p.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0x200, symbols, 24, 3});
    p.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0x300, names.data, 0, 0});
    const int64_t g_abs = aps2_info(2, R_AARCH64_ABS64), f_dat = aps2_info(1, R_AARCH64_GLOB_DAT);
    p.add({".rela.dyn", 0x60000002, SHF_ALLOC, 0,
           aps2_stream({7, 0x1000, 2, 0, 0, g_abs, 2, f_dat, 2, 3, 2, f_dat, 2, 12, 5, 2, g_abs, -2, f_dat,
                        1, 15, -4, g_abs, 9}),
           1, 2});
    p.add({".rel.dyn", 0x60000001, SHF_ALLOC, 0, aps2_stream({2, 0x1004, 2, 2, -2, f_dat, g_abs}), 1, 2});
    write_file(dir + "/seed-packed", p.build());

    // Archives (the fuzz target reads "PK..." inputs as ARCHIVE!/lib.so): the
    // sample stored and aligned, deflated, and in a ZIP64 archive.
    const bytes other = {'d', 'e', 'x'};
    write_file(dir + "/seed-apk-stored",
               build_zip({{"classes.dex", other, 8}, {"lib.so", lib.image, 0, 4096}}, "comment").data);
    write_file(dir + "/seed-apk-deflated", build_zip({{"lib.so", lib.image, 8}}).data);
    write_file(dir + "/seed-apk-zip64", build_zip({{"a", other, 0}, {"lib.so", lib.image, 8}}, "", true).data);

    // Bundles: the library in an APK inside the archive, stored in a
    // stored APK, deflated in a stored one, stored in a deflated one.
    const bytes inner_stored = build_zip({{"AndroidManifest.xml", other, 8}, {"lib.so", lib.image, 0, 4096}}).data;
    const bytes inner_deflated = build_zip({{"lib.so", lib.image, 8}}).data;
    write_file(dir + "/seed-bundle-stored-in-stored",
               build_zip({{"base.apk", other, 0}, {"inner.apk", inner_stored, 0}}).data);
    write_file(dir + "/seed-bundle-deflated-in-stored", build_zip({{"inner.apk", inner_deflated, 0}}).data);
    write_file(dir + "/seed-bundle-stored-in-deflated", build_zip({{"inner.apk", inner_stored, 8}}).data);

    // Libraries without sections, read through their dynamic segment: each
    // hash table alone and both, with plain, PLT and packed relocations.
    const uint64_t text = kDynBase + kDynTextOffset;
    dyn_contents d;
    d.code = {0x1f, 0x20, 0x03, 0xd5, 0x70, 0x47, 0x00, 0xbf};
    d.symbols = {{"f", STB_GLOBAL, STT_FUNC, 7, text, 4},
                 {"g", STB_GLOBAL, STT_FUNC, SHN_UNDEF, 0, 0},
                 {"h", STB_GLOBAL, STT_FUNC, 7, text + 4, 4}};
    const uint64_t data = build_dynamic_image(d).data_address();
    d.rela = rela_entry(data, 1, R_AARCH64_GLOB_DAT, 0);
    d.jmprel = rela_entry(data + 8, 2, R_AARCH64_JUMP_SLOT, 0);
    d.relasz_covers_jmprel = true;
    write_file(dir + "/seed-dynamic-both-hashes", build_dynamic_image(d).image);
    d.sysv_hash = false;
    write_file(dir + "/seed-dynamic-gnu-hash", build_dynamic_image(d).image);
    d.sysv_hash = true;
    d.gnu_hash = false;
    d.rela.clear();
    d.relasz_covers_jmprel = false;
    d.android_rela = aps2_stream({2, static_cast<int64_t>(data), 2, 2, 8, aps2_info(1, R_AARCH64_ABS64),
                                  aps2_info(2, R_AARCH64_GLOB_DAT)});
    write_file(dir + "/seed-dynamic-sysv-packed", build_dynamic_image(d).image);
    write_debugdata_seeds(dir);
    return 0;
}
