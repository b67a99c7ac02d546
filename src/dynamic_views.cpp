#include "dynamic_views.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "packed_relocations.h"
#include "piece_reader.h"

namespace {

// Android's tags for packed tables (bionic's elf.h).
constexpr int64_t kDtAndroidRel = 0x6000000f;
constexpr int64_t kDtAndroidRelSz = 0x60000010;
constexpr int64_t kDtAndroidRela = 0x60000011;
constexpr int64_t kDtAndroidRelaSz = 0x60000012;

constexpr uint64_t kDefaultSymbolEntry = sizeof(Elf64_Sym);

// The tags the views need; a tag given twice counts as the dynamic linker
// counts it, the last one wins.
struct dynamic_tags {
    enum : int { hash, gnu_hash, symtab, syment, strtab, strsz, rela, relasz, rel, relsz,
                 jmprel, pltrelsz, android_rela, android_relasz, android_rel, android_relsz, count };
    bool present[count] = {};
    uint64_t value[count] = {};
    void set(int which, uint64_t v)
    {
        present[which] = true;
        value[which] = v;
    }
};

int tag_slot(int64_t tag)
{
    switch (tag) {
    case DT_HASH: return dynamic_tags::hash;
    case DT_GNU_HASH: return dynamic_tags::gnu_hash;
    case DT_SYMTAB: return dynamic_tags::symtab;
    case DT_SYMENT: return dynamic_tags::syment;
    case DT_STRTAB: return dynamic_tags::strtab;
    case DT_STRSZ: return dynamic_tags::strsz;
    case DT_RELA: return dynamic_tags::rela;
    case DT_RELASZ: return dynamic_tags::relasz;
    case DT_REL: return dynamic_tags::rel;
    case DT_RELSZ: return dynamic_tags::relsz;
    case DT_JMPREL: return dynamic_tags::jmprel;
    case DT_PLTRELSZ: return dynamic_tags::pltrelsz;
    case kDtAndroidRela: return dynamic_tags::android_rela;
    case kDtAndroidRelaSz: return dynamic_tags::android_relasz;
    case kDtAndroidRel: return dynamic_tags::android_rel;
    case kDtAndroidRelSz: return dynamic_tags::android_relsz;
    default: return -1;
    }
}

// The library's address map, and the end of the file bytes that follow a
// file offset within its segment: no table read through an address may
// reach past them.
struct address_map {
    std::vector<load_segment> loads;
    uint64_t file_size;

    uint64_t offset_of(uint64_t address) const { return segment_offset(loads.data(), loads.size(), address); }
    // Bytes from address to the end of its segment's file bytes, and of the
    // file; 0 when no segment holds it.
    uint64_t bytes_after(uint64_t address) const
    {
        for (const load_segment& s : loads) {
            if (address >= s.vaddr && address - s.vaddr < s.filesz) {
                const uint64_t in_segment = s.filesz - (address - s.vaddr);
                const uint64_t at = s.offset + (address - s.vaddr);
                const uint64_t in_file = at < file_size ? file_size - at : 0;
                return in_segment < in_file ? in_segment : in_file;
            }
        }
        return 0;
    }
};

bool read_u32(piece_reader* r, uint64_t pos, uint32_t* v) { return r->get(pos, v, sizeof *v); }

// The entry count of .dynsym from the SysV hash table: its nchain.
bool count_from_hash(so_input* in, const address_map& map, uint64_t address, uint64_t* count)
{
    const uint64_t at = map.offset_of(address);
    uint32_t header[2];
    if (at == 0 || map.bytes_after(address) < sizeof header || !so_read_exact(in, at, header, sizeof header))
        return false;
    *count = header[1];
    return true;
}

// The entry count of .dynsym from the GNU hash table: the highest symbol a
// bucket names, and its chain walked on to the entry whose end bit is set.
// Every bucket empty: only the symbols below symoffset. The walk ends with
// the table's file bytes.
bool count_from_gnu_hash(so_input* in, const address_map& map, uint64_t address, uint64_t* count)
{
    const uint64_t at = map.offset_of(address);
    const uint64_t bytes = map.bytes_after(address);
    uint32_t header[4];  // nbuckets, symoffset, bloom words, bloom shift
    if (at == 0 || bytes < sizeof header || !so_read_exact(in, at, header, sizeof header))
        return false;
    const uint64_t end = at + bytes;
    const uint64_t nbuckets = header[0], symoffset = header[1], bloom_words = header[2];
    piece_reader table(in, at, end);
    const uint64_t buckets_at = at + sizeof header + bloom_words * 8;  // at most 2^35 past at
    uint64_t highest = 0;
    for (uint64_t i = 0; i < nbuckets; ++i) {
        uint32_t bucket;
        if (!read_u32(&table, buckets_at + 4 * i, &bucket))
            break;  // the buckets end with the table's bytes
        if (bucket > highest)
            highest = bucket;
    }
    if (highest < symoffset) {
        *count = symoffset;
        return true;
    }
    const uint64_t chains_at = buckets_at + 4 * nbuckets;
    uint64_t i = highest;
    for (;; ++i) {
        uint32_t chain;
        if (!read_u32(&table, chains_at + 4 * (i - symoffset), &chain))
            break;  // no end bit before the table's bytes end: what is there counts
        if ((chain & 1) != 0) {
            ++i;
            break;
        }
    }
    *count = i;
    return true;
}

struct made_section {
    const char* name;
    uint32_t type;
    uint64_t offset, size, entsize;
};

// A plain relocation table, [address, address + size), without the part the
// PLT's table (DT_JMPREL) also covers: some linkers give DT_RELASZ as the
// size of both. Up to two pieces remain.
void add_plain_table(std::vector<made_section>* out, const address_map& map, const char* name, uint32_t type,
                     uint64_t address, uint64_t size, const dynamic_tags& tags)
{
    struct piece {
        uint64_t address, size;
    };
    std::vector<piece> pieces = {{address, size}};
    if (tags.present[dynamic_tags::jmprel]) {
        const uint64_t plt = tags.value[dynamic_tags::jmprel];
        const uint64_t plt_size = tags.value[dynamic_tags::pltrelsz];
        const uint64_t end = size <= UINT64_MAX - address ? address + size : UINT64_MAX;
        const uint64_t plt_end = plt_size <= UINT64_MAX - plt ? plt + plt_size : UINT64_MAX;
        if (plt_size != 0 && plt < end && plt_end > address) {
            pieces.clear();
            if (plt > address)
                pieces.push_back({address, plt - address});
            if (plt_end < end)
                pieces.push_back({plt_end, end - plt_end});
        }
    }
    for (const piece& p : pieces) {
        const uint64_t offset = map.offset_of(p.address);
        const uint64_t room = map.bytes_after(p.address);
        out->push_back({name, type, offset, p.size < room ? p.size : room, 0});
    }
}

}  // namespace

bool load_views_from_dynamic_segment(elf_parser_state* state)
{
    so_input* in = state->so_file;
    const Elf64_Ehdr& eh = state->elf_header;
    const uint64_t file_size = so_input_size(in);
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0)
        return false;
    const uint64_t table_bytes = uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr);
    if (!so_input_holds(in, eh.e_phoff, table_bytes))
        return false;
    std::vector<Elf64_Phdr> headers(eh.e_phnum);
    if (!so_read_exact(in, eh.e_phoff, headers.data(), static_cast<size_t>(table_bytes)))
        return false;

    address_map map;
    map.file_size = file_size;
    const Elf64_Phdr* dynamic = nullptr;
    for (const Elf64_Phdr& ph : headers) {
        if (ph.p_type == PT_LOAD)
            map.loads.push_back({ph.p_vaddr, ph.p_offset, ph.p_filesz});
        else if (ph.p_type == PT_DYNAMIC && dynamic == nullptr)
            dynamic = &ph;
    }
    if (dynamic == nullptr)
        return false;
    // Where the dynamic linker finds it: at its address, in the segment
    // that loads it; the file offset the header gives only where no
    // segment does.
    uint64_t dynamic_at = map.offset_of(dynamic->p_vaddr);
    uint64_t dynamic_size = dynamic->p_filesz;
    if (dynamic_at != 0) {
        const uint64_t room = map.bytes_after(dynamic->p_vaddr);
        if (dynamic_size > room)
            dynamic_size = room;
    } else {
        dynamic_at = dynamic->p_offset;
    }
    const uint64_t dynamic_end =
        dynamic_size <= UINT64_MAX - dynamic_at ? dynamic_at + dynamic_size : UINT64_MAX;
    piece_reader entries(in, dynamic_at, dynamic_end);
    dynamic_tags tags;
    bool any = false;
    for (uint64_t pos = dynamic_at;; pos += sizeof(Elf64_Dyn)) {
        Elf64_Dyn d;
        if (!entries.get(pos, &d, sizeof d) || d.d_tag == DT_NULL)
            break;
        any = true;
        const int slot = tag_slot(d.d_tag);
        if (slot >= 0)
            tags.set(slot, d.d_un.d_val);
    }
    if (!any)
        return false;

    std::vector<made_section> made;
    if (tags.present[dynamic_tags::symtab]) {
        const uint64_t address = tags.value[dynamic_tags::symtab];
        const uint64_t entry = tags.present[dynamic_tags::syment] ? tags.value[dynamic_tags::syment]
                                                                  : kDefaultSymbolEntry;
        uint64_t count = 0;
        // DT_HASH's nchain is the count by definition; the GNU table tells
        // it only through its chains.
        if (!(tags.present[dynamic_tags::hash] && count_from_hash(in, map, tags.value[dynamic_tags::hash], &count)) &&
            tags.present[dynamic_tags::gnu_hash])
            count_from_gnu_hash(in, map, tags.value[dynamic_tags::gnu_hash], &count);
        const uint64_t room = map.bytes_after(address);
        if (entry != 0 && count > room / entry)
            count = room / entry;
        made.push_back({".dynsym", SHT_DYNSYM, map.offset_of(address), entry != 0 ? count * entry : 0, entry});
    }
    if (tags.present[dynamic_tags::strtab]) {
        const uint64_t address = tags.value[dynamic_tags::strtab];
        const uint64_t room = map.bytes_after(address);
        const uint64_t size = tags.value[dynamic_tags::strsz];
        made.push_back({".dynstr", SHT_STRTAB, map.offset_of(address), size < room ? size : room, 0});
    }
    // The relocation tables in file order, as a linker lays out their
    // sections.
    std::vector<made_section> relocations;
    if (tags.present[dynamic_tags::rela])
        add_plain_table(&relocations, map, ".rela.dyn", SHT_RELA, tags.value[dynamic_tags::rela],
                        tags.value[dynamic_tags::relasz], tags);
    if (tags.present[dynamic_tags::rel])
        add_plain_table(&relocations, map, ".rel.dyn", SHT_REL, tags.value[dynamic_tags::rel],
                        tags.value[dynamic_tags::relsz], tags);
    for (const auto& [tag, size, name, type] :
         {std::tuple{dynamic_tags::android_rela, dynamic_tags::android_relasz, ".rela.dyn", kShtAndroidRela},
          std::tuple{dynamic_tags::android_rel, dynamic_tags::android_relsz, ".rel.dyn", kShtAndroidRel}}) {
        if (!tags.present[tag])
            continue;
        const uint64_t address = tags.value[tag];
        const uint64_t room = map.bytes_after(address);
        const uint64_t bytes = tags.value[size];
        relocations.push_back({name, type, map.offset_of(address), bytes < room ? bytes : room, 0});
    }
    std::stable_sort(relocations.begin(), relocations.end(),
                     [](const made_section& a, const made_section& b) { return a.offset < b.offset; });
    made.insert(made.end(), relocations.begin(), relocations.end());

    // The headers: a null one, the views, then the name table.
    std::string names(1, '\0');
    std::vector<Elf64_Shdr> table(1);
    std::memset(table.data(), 0, sizeof(Elf64_Shdr));
    auto name_of = [&names](const char* name) {
        const size_t at = names.find(std::string(name) + '\0');
        if (at != std::string::npos && at != 0)
            return static_cast<uint32_t>(at);
        const uint32_t added = static_cast<uint32_t>(names.size());
        names.append(name).push_back('\0');
        return added;
    };
    for (const made_section& m : made) {
        Elf64_Shdr sh;
        std::memset(&sh, 0, sizeof sh);
        sh.sh_name = name_of(m.name);
        sh.sh_type = m.type;
        sh.sh_offset = m.offset;
        sh.sh_size = m.size;
        sh.sh_entsize = m.entsize;
        table.push_back(sh);
    }
    Elf64_Shdr strtab;
    std::memset(&strtab, 0, sizeof strtab);
    strtab.sh_name = name_of(".shstrtab");
    strtab.sh_type = SHT_STRTAB;
    strtab.sh_size = names.size();
    table.push_back(strtab);

    auto* headers_out = static_cast<Elf64_Shdr*>(std::malloc(table.size() * sizeof(Elf64_Shdr)));
    auto* names_out = static_cast<char*>(std::malloc(names.size() + 1));
    auto* loads_out = static_cast<load_segment*>(std::malloc((map.loads.size() + 1) * sizeof(load_segment)));
    if (headers_out == nullptr || names_out == nullptr || loads_out == nullptr) {
        std::free(headers_out);
        std::free(names_out);
        std::free(loads_out);
        return false;
    }
    std::memcpy(headers_out, table.data(), table.size() * sizeof(Elf64_Shdr));
    std::memcpy(names_out, names.data(), names.size());
    names_out[names.size()] = '\0';
    if (!map.loads.empty())
        std::memcpy(loads_out, map.loads.data(), map.loads.size() * sizeof(load_segment));
    state->section_headers = headers_out;
    state->section_names = names_out;
    state->section_count = static_cast<unsigned>(table.size());
    state->section_names_index = static_cast<unsigned>(table.size() - 1);
    state->load_segments = loads_out;
    state->load_segment_count = map.loads.size();
    state->views_from_dynamic_segment = true;
    return true;
}
