/*
 * Lays out a small shared library in one byte buffer for tests: a reserved prefix for the headers,
 * then code, .data, the symbol and string tables, optional SysV and GNU hash tables, the
 * relocation tables and the dynamic array, each appended at the buffer's current end.
 * build_dynamic_image first orders the symbols, then appends each part while noting its offset in
 * the returned dyn_image. It writes the ELF header and program headers last, because their sizes
 * and offsets depend on everything after them. Every address written is an offset plus kDynBase,
 * and tag_value_pos later finds a dynamic entry's value from the positions recorded while the
 * array was written.
 */
#include "dynamic_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

void pad_to(bytes& out, uint64_t align)
{
    while (out.size() % align != 0) out.push_back(0);
}

uint32_t sysv_hash_of(const std::string& name)
{
    uint32_t h = 0;
    for (unsigned char c : name) {
        h = (h << 4) + c;
        const uint32_t g = h & 0xf0000000;
        if (g != 0) h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

}  // namespace

// The GNU hash starts at 5381, then multiplies by 33 and adds each byte, wrapping mod 2^32; for
// "f", 5381 * 33 + 102 = 177675.
uint32_t gnu_hash_of(const std::string& name)
{
    uint32_t h = 5381;
    for (unsigned char c : name) h = h * 33 + c;
    return h;
}

// Skips the 8-byte d_tag of the first entry with this tag and returns where its d_val lies in the
// image; a later entry with the same tag is never found.
uint64_t dyn_image::tag_value_pos(int64_t tag) const
{
    for (size_t i = 0; i < tags.size(); ++i)
        if (tags[i] == tag) return tag_positions[i] + 8;
    throw std::runtime_error("no such tag");
}

dyn_image build_dynamic_image(const dyn_contents& contents)
{
    dyn_image d;
    // Undefined symbols first (below the GNU table's symoffset), then the
    // defined ones in bucket order, as linkers lay them out.
    for (const dyn_symbol& s : contents.symbols)
        if (s.shndx == SHN_UNDEF) d.symbols.push_back(s);
    // Table index of the first defined symbol, since index 0 is the null symbol: with two
    // undefined symbols it is 3, and the GNU chains start there.
    const uint32_t symoffset = static_cast<uint32_t>(d.symbols.size() + 1);
    std::vector<dyn_symbol> defined;
    for (const dyn_symbol& s : contents.symbols)
        if (s.shndx != SHN_UNDEF) defined.push_back(s);
    const uint32_t nbuckets = contents.gnu_buckets;
    // Stable, so symbols sharing a bucket keep their order from contents; each bucket's symbols
    // end up consecutive, which the chain end bits below depend on.
    std::stable_sort(defined.begin(), defined.end(), [&](const dyn_symbol& a, const dyn_symbol& b) {
        return gnu_hash_of(a.name) % nbuckets < gnu_hash_of(b.name) % nbuckets;
    });
    d.symbols.insert(d.symbols.end(), defined.begin(), defined.end());

    bytes& out = d.image;
    // The first kDynTextOffset bytes stay zero until the headers are copied over them at the end.
    out.assign(kDynTextOffset, 0);
    d.text_offset = out.size();
    out.insert(out.end(), contents.code.begin(), contents.code.end());
    pad_to(out, 16);
    // .data before the tables, so that adding relocations moves no place.
    d.data_offset = out.size();
    for (uint64_t i = 0; i < contents.data_size; ++i) out.push_back(static_cast<uint8_t>(0x40 + i));
    pad_to(out, 16);

    string_table names;
    std::vector<uint32_t> name_at;
    for (const dyn_symbol& s : d.symbols) name_at.push_back(names.add(s.name));
    d.symtab_offset = out.size();
    bytes null_symbol = symbol_entry(0, 0, 0, 0, 0, 0);
    out.insert(out.end(), null_symbol.begin(), null_symbol.end());
    for (size_t i = 0; i < d.symbols.size(); ++i) {
        const dyn_symbol& s = d.symbols[i];
        bytes e = symbol_entry(name_at[i], s.bind, s.type, s.shndx, s.value, s.size);
        out.insert(out.end(), e.begin(), e.end());
    }
    // Written after the counted symbols and before the string table, but left out of nsyms, so
    // neither hash table reaches it; its name still goes into the string table and into DT_STRSZ.
    if (contents.uncounted_symbol) {
        bytes e = symbol_entry(names.add("uncounted"), STB_GLOBAL, STT_FUNC, 7, kDynBase + d.text_offset, 4);
        out.insert(out.end(), e.begin(), e.end());
    }
    const uint64_t strtab = out.size();
    out.insert(out.end(), names.data.begin(), names.data.end());
    pad_to(out, 8);
    // Counts the null symbol and d.symbols, but not the uncounted one.
    const uint64_t nsyms = d.symbols.size() + 1;

    if (contents.sysv_hash) {
        d.hash_offset = out.size();
        const uint32_t nbucket = 1;
        append_u32(out, nbucket);
        append_u32(out, static_cast<uint32_t>(nsyms));
        // One bucket: every symbol on one chain, from the last back to 1.
        append_u32(out, static_cast<uint32_t>(nsyms - 1));
        // Chain entries 0 and 1 end the chain and entry i links to i - 1, so with nsyms 4 the
        // words after the bucket are 0, 0, 1, 2 and a walk goes 3, 2, 1.
        for (uint64_t i = 0; i < nsyms; ++i) append_u32(out, i <= 1 ? 0 : static_cast<uint32_t>(i - 1));
        (void)sysv_hash_of;
        pad_to(out, 8);
    }
    if (contents.gnu_hash) {
        d.gnu_hash_offset = out.size();
        append_u32(out, nbuckets);
        append_u32(out, symoffset);
        append_u32(out, 1);  // one bloom word
        append_u32(out, 6);
        append_u64(out, ~uint64_t{0});  // every bit set: the filter lets each name through
        std::vector<uint32_t> bucket(nbuckets, 0);
        // Walks table indices downward, so each bucket ends up holding its lowest index, the start
        // of its run; table index i is d.symbols[i - 1], and buckets with no symbol stay 0.
        for (uint32_t i = static_cast<uint32_t>(nsyms); i-- > symoffset;)
            bucket[gnu_hash_of(d.symbols[i - 1].name) % nbuckets] = i;
        for (uint32_t b : bucket) append_u32(out, b);
        for (uint32_t i = symoffset; i < nsyms; ++i) {
            const uint32_t h = gnu_hash_of(d.symbols[i - 1].name);
            // Bit 0 of a chain word marks the end of a run: it is set when the next symbol falls
            // in another bucket or this is the last counted symbol, and cleared otherwise.
            const bool last = i + 1 == nsyms ||
                              gnu_hash_of(d.symbols[i].name) % nbuckets != h % nbuckets;
            append_u32(out, last ? (h | 1) : (h & ~1u));
        }
        pad_to(out, 8);
    }
    // The relocation tables go back to back with no padding between them, so jmprel starts exactly
    // where rela ends.
    const uint64_t rela = out.size();
    out.insert(out.end(), contents.rela.begin(), contents.rela.end());
    const uint64_t jmprel = out.size();
    out.insert(out.end(), contents.jmprel.begin(), contents.jmprel.end());
    const uint64_t rel = out.size();
    out.insert(out.end(), contents.rel.begin(), contents.rel.end());
    const uint64_t android = out.size();
    out.insert(out.end(), contents.android_rela.begin(), contents.android_rela.end());
    pad_to(out, 16);

    d.dynamic_offset = out.size();
    auto tag = [&](int64_t t, uint64_t v) {
        d.tags.push_back(t);
        d.tag_positions.push_back(out.size());
        append_u64(out, static_cast<uint64_t>(t));
        append_u64(out, v);
    };
    if (contents.sysv_hash) tag(DT_HASH, kDynBase + d.hash_offset);
    if (contents.gnu_hash) tag(DT_GNU_HASH, kDynBase + d.gnu_hash_offset);
    tag(DT_SYMTAB, kDynBase + d.symtab_offset);
    tag(DT_SYMENT, 24);
    tag(DT_STRTAB, kDynBase + strtab);
    tag(DT_STRSZ, names.data.size());
    // With relasz_covers_jmprel, DT_RELA is written even for an empty rela and DT_RELASZ spans
    // both rela and jmprel, which holds because jmprel follows rela directly.
    if (!contents.rela.empty() || contents.relasz_covers_jmprel) {
        tag(DT_RELA, kDynBase + rela);
        tag(DT_RELASZ, contents.rela.size() + (contents.relasz_covers_jmprel ? contents.jmprel.size() : 0));
        tag(DT_RELAENT, 24);
    }
    if (!contents.jmprel.empty()) {
        tag(DT_JMPREL, kDynBase + jmprel);
        tag(DT_PLTRELSZ, contents.jmprel.size());
        tag(DT_PLTREL, DT_RELA);
    }
    if (!contents.rel.empty()) {
        tag(DT_REL, kDynBase + rel);
        tag(DT_RELSZ, contents.rel.size());
    }
    if (!contents.android_rela.empty()) {
        tag(0x60000011, kDynBase + android);
        tag(0x60000012, contents.android_rela.size());
    }
    tag(DT_NULL, 0);
    const uint64_t dynamic_size = out.size() - d.dynamic_offset;

    // The headers, over the reserved start of the file.
    bytes head;
    // Written little-endian, this word puts the bytes 0x7f, 'E', 'L', 'F' first in e_ident; the
    // identification bytes after the version stay zero up to 16.
    append_u32(head, 0x464c457f);
    head.push_back(ELFCLASS64);
    head.push_back(ELFDATA2LSB);
    head.push_back(EV_CURRENT);
    head.resize(16, 0);
    append_u16(head, ET_DYN);
    append_u16(head, EM_AARCH64);
    append_u32(head, EV_CURRENT);
    append_u64(head, 0);   // e_entry
    append_u64(head, 64);  // e_phoff
    append_u64(head, 0);   // e_shoff
    append_u32(head, 0);   // e_flags
    append_u16(head, 64);
    append_u16(head, 56);
    append_u16(head, static_cast<uint16_t>(2 + contents.extra_phdrs.size()));  // e_phnum
    append_u16(head, 64);  // e_shentsize, as linkers write it even without sections
    append_u16(head, 0);
    append_u16(head, 0);
    auto phdr = [&](uint32_t type, uint32_t flags, uint64_t offset, uint64_t filesz, uint64_t memsz) {
        append_u32(head, type);
        append_u32(head, flags);
        append_u64(head, offset);
        append_u64(head, kDynBase + offset);
        append_u64(head, kDynBase + offset);
        append_u64(head, filesz);
        append_u64(head, memsz);
        append_u64(head, type == PT_LOAD ? 0x1000 : 8);
    };
    // These are offsets in head, which equal offsets in the image because head is copied to the
    // image's start.
    d.load_phdr = head.size();
    // Covers the whole file as built so far, the reserved header prefix included, with kDynBss
    // more bytes in memory.
    phdr(PT_LOAD, PF_R | PF_X | PF_W, 0, out.size(), out.size() + kDynBss);
    d.dynamic_phdr = head.size();
    phdr(PT_DYNAMIC, PF_R | PF_W, d.dynamic_offset, dynamic_size, dynamic_size);
    for (const Elf64_Phdr& ph : contents.extra_phdrs) {
        const size_t at = head.size();
        head.resize(at + sizeof ph);
        std::memcpy(&head[at], &ph, sizeof ph);
    }
    // The ELF header takes 64 bytes and each program header 56, so the 0x200-byte prefix holds at
    // most 8 program headers, which leaves room for up to 6 extra ones.
    if (head.size() > kDynTextOffset) throw std::runtime_error("headers too long");
    std::copy(head.begin(), head.end(), out.begin());
    return d;
}
