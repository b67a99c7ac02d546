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

// The library's address map: the PT_LOAD segments, and the file's size,
// which no table read through an address may reach past.
struct address_map {
    std::vector<load_segment> loads;
    uint64_t file_size;

    uint64_t offset_of(uint64_t address) const { return segment_offset(loads.data(), loads.size(), address); }
    uint64_t bytes_after(uint64_t address) const
    {
        return segment_bytes_after(loads.data(), loads.size(), address, file_size);
    }
    // Of size bytes at address, those that its segment's file bytes (and
    // the file) still hold.
    uint64_t bytes_held(uint64_t address, uint64_t size) const
    {
        const uint64_t room = bytes_after(address);
        return size < room ? size : room;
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
    piece_reader hash_table(in, at, end);
    const uint64_t buckets_at = at + sizeof header + bloom_words * 8;  // at most 2^35 past at
    uint64_t highest = 0;
    for (uint64_t i = 0; i < nbuckets; ++i) {
        uint32_t bucket;
        if (!read_u32(&hash_table, buckets_at + 4 * i, &bucket))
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
        if (!read_u32(&hash_table, chains_at + 4 * (i - symoffset), &chain))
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
    for (const piece& p : pieces)
        out->push_back({name, type, map.offset_of(p.address), map.bytes_held(p.address, p.size), 0});
}

// The program header table; false when the file holds none of 56-byte
// entries.
bool read_program_headers(so_input* in, const Elf64_Ehdr& eh, std::vector<Elf64_Phdr>* headers)
{
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0)
        return false;
    const uint64_t bytes = uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr);
    if (!so_input_holds(in, eh.e_phoff, bytes))
        return false;
    headers->resize(eh.e_phnum);
    return so_read_exact(in, eh.e_phoff, headers->data(), static_cast<size_t>(bytes));
}

struct file_region {
    uint64_t begin, end;
};

// The first PT_DYNAMIC segment, where the dynamic linker finds it: at its
// address, in the segment that loads it, and no further than that
// segment's file bytes; at the file offset the header gives only where no
// segment loads it. False when there is none.
bool locate_dynamic_segment(const std::vector<Elf64_Phdr>& headers, const address_map& map, file_region* region)
{
    const auto dynamic = std::find_if(headers.begin(), headers.end(),
                                      [](const Elf64_Phdr& ph) { return ph.p_type == PT_DYNAMIC; });
    if (dynamic == headers.end())
        return false;
    uint64_t at = map.offset_of(dynamic->p_vaddr);
    uint64_t size = dynamic->p_filesz;
    if (at != 0)
        size = map.bytes_held(dynamic->p_vaddr, size);
    else
        at = dynamic->p_offset;
    region->begin = at;
    region->end = size <= UINT64_MAX - at ? at + size : UINT64_MAX;
    return true;
}

// The entries up to DT_NULL or the region's end; false when there is not
// even one.
bool read_dynamic_tags(so_input* in, const file_region& region, dynamic_tags* tags)
{
    piece_reader entries(in, region.begin, region.end);
    bool any = false;
    for (uint64_t pos = region.begin;; pos += sizeof(Elf64_Dyn)) {
        Elf64_Dyn d;
        if (!entries.get(pos, &d, sizeof d) || d.d_tag == DT_NULL)
            break;
        any = true;
        const int slot = tag_slot(d.d_tag);
        if (slot >= 0)
            tags->set(slot, d.d_un.d_val);
    }
    return any;
}

// .dynsym and .dynstr as the tags place them; a table the tags do not name
// is left out.
void add_symbol_views(std::vector<made_section>* made, so_input* in, const address_map& map,
                      const dynamic_tags& tags)
{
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
        made->push_back({".dynsym", SHT_DYNSYM, map.offset_of(address), entry != 0 ? count * entry : 0, entry});
    }
    if (tags.present[dynamic_tags::strtab]) {
        const uint64_t address = tags.value[dynamic_tags::strtab];
        made->push_back({".dynstr", SHT_STRTAB, map.offset_of(address),
                         map.bytes_held(address, tags.value[dynamic_tags::strsz]), 0});
    }
}

// The relocation tables, plain and packed, in file order, as a linker lays
// out their sections.
void add_relocation_views(std::vector<made_section>* made, const address_map& map, const dynamic_tags& tags)
{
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
        relocations.push_back({name, type, map.offset_of(address), map.bytes_held(address, tags.value[size]), 0});
    }
    std::stable_sort(relocations.begin(), relocations.end(),
                     [](const made_section& a, const made_section& b) { return a.offset < b.offset; });
    made->insert(made->end(), relocations.begin(), relocations.end());
}

// The section headers a linker would have written for the views: a null
// one, the views, then their name table, whose bytes go to *names.
std::vector<Elf64_Shdr> make_section_headers(const std::vector<made_section>& made, std::string* names)
{
    names->assign(1, '\0');
    auto name_of = [names](const char* name) {
        const size_t at = names->find(std::string(name) + '\0');
        if (at != std::string::npos && at != 0)
            return static_cast<uint32_t>(at);
        const uint32_t added = static_cast<uint32_t>(names->size());
        names->append(name).push_back('\0');
        return added;
    };
    auto header = [](uint32_t name, uint32_t type, uint64_t offset, uint64_t size, uint64_t entsize) {
        Elf64_Shdr sh;
        std::memset(&sh, 0, sizeof sh);
        sh.sh_name = name;
        sh.sh_type = type;
        sh.sh_offset = offset;
        sh.sh_size = size;
        sh.sh_entsize = entsize;
        return sh;
    };
    std::vector<Elf64_Shdr> headers = {header(0, SHT_NULL, 0, 0, 0)};
    for (const made_section& m : made)
        headers.push_back(header(name_of(m.name), m.type, m.offset, m.size, m.entsize));
    const uint32_t own_name = name_of(".shstrtab");
    headers.push_back(header(own_name, SHT_STRTAB, 0, names->size(), 0));
    return headers;
}

// Hands the headers, their name table and the load segments to the record,
// in buffers it owns; false, with nothing held, without memory for them.
bool install_views(elf_parser_state* state, const std::vector<Elf64_Shdr>& headers, const std::string& names,
                   const address_map& map)
{
    auto* headers_out = static_cast<Elf64_Shdr*>(std::malloc(headers.size() * sizeof(Elf64_Shdr)));
    auto* names_out = static_cast<char*>(std::malloc(names.size() + 1));
    auto* loads_out = static_cast<load_segment*>(std::malloc((map.loads.size() + 1) * sizeof(load_segment)));
    if (headers_out == nullptr || names_out == nullptr || loads_out == nullptr) {
        std::free(headers_out);
        std::free(names_out);
        std::free(loads_out);
        return false;
    }
    std::memcpy(headers_out, headers.data(), headers.size() * sizeof(Elf64_Shdr));
    std::memcpy(names_out, names.data(), names.size());
    names_out[names.size()] = '\0';
    if (!map.loads.empty())
        std::memcpy(loads_out, map.loads.data(), map.loads.size() * sizeof(load_segment));
    state->section_headers = headers_out;
    state->section_names = names_out;
    state->section_count = static_cast<unsigned>(headers.size());
    state->section_names_index = static_cast<unsigned>(headers.size() - 1);
    state->load_segments = loads_out;
    state->load_segment_count = map.loads.size();
    state->views_from_dynamic_segment = true;
    return true;
}

// How positions in the file relate to addresses. A file is laid out as
// its program headers say (p_offset); a memory dump of a loaded library
// holds each segment at its address instead, relative to the image's
// start: the lowest PT_LOAD address, rounded down to 4 KiB.
enum class layout { file, memory_image };

constexpr uint64_t kImagePage = 4096;

address_map map_of(const std::vector<Elf64_Phdr>& headers, uint64_t file_size, layout how)
{
    address_map map;
    map.file_size = file_size;
    uint64_t base = UINT64_MAX;
    for (const Elf64_Phdr& ph : headers)
        if (ph.p_type == PT_LOAD && ph.p_vaddr < base)
            base = ph.p_vaddr;
    base &= ~(kImagePage - 1);
    for (const Elf64_Phdr& ph : headers) {
        if (ph.p_type != PT_LOAD)
            continue;
        if (how == layout::file) {
            map.loads.push_back({ph.p_vaddr, ph.p_offset, ph.p_filesz});
            continue;
        }
        // In an image every byte of p_memsz lies at its address, as far as
        // the dump reaches.
        const uint64_t at = ph.p_vaddr - base;
        const uint64_t in_file = at < file_size ? file_size - at : 0;
        map.loads.push_back({ph.p_vaddr, at, ph.p_memsz < in_file ? ph.p_memsz : in_file});
    }
    return map;
}

// The dynamic entries as one layout finds them.
struct dynamic_reading {
    address_map map;
    dynamic_tags tags;
    bool any = false;  // at least one entry before DT_NULL
};

dynamic_reading read_dynamic(so_input* in, const std::vector<Elf64_Phdr>& headers, layout how)
{
    dynamic_reading r;
    r.map = map_of(headers, so_input_size(in), how);
    file_region dynamic;
    r.any = locate_dynamic_segment(headers, r.map, &dynamic) && read_dynamic_tags(in, dynamic, &r.tags);
    return r;
}

bool names_both_tables(const dynamic_reading& r)
{
    return r.any && r.tags.present[dynamic_tags::symtab] && r.tags.present[dynamic_tags::strtab];
}

// Whether the tables the entries name look like a dynamic linker's under
// this layout: the string table starts with its empty name, and symbol 0
// is 24 zero bytes.
bool plausible(so_input* in, const dynamic_reading& r)
{
    if (!names_both_tables(r))
        return false;
    const uint64_t strtab = r.tags.value[dynamic_tags::strtab];
    const uint64_t symtab = r.tags.value[dynamic_tags::symtab];
    unsigned char first_name = 1;
    unsigned char null_symbol[sizeof(Elf64_Sym)];
    if (r.map.bytes_after(strtab) < 1 || !so_read_exact(in, r.map.offset_of(strtab), &first_name, 1) ||
        first_name != 0)
        return false;
    if (r.map.bytes_after(symtab) < sizeof null_symbol ||
        !so_read_exact(in, r.map.offset_of(symtab), null_symbol, sizeof null_symbol))
        return false;
    return std::all_of(std::begin(null_symbol), std::end(null_symbol), [](unsigned char b) { return b == 0; });
}

// The reading the views are made from, decided once: the file's own
// layout whenever it is plausible, a memory image only where the file's
// layout is not and the image's is, and otherwise the file's layout,
// whatever it gives.
dynamic_reading choose_reading(so_input* in, const std::vector<Elf64_Phdr>& headers, bool* image)
{
    *image = false;
    dynamic_reading as_file = read_dynamic(in, headers, layout::file);
    if (plausible(in, as_file))
        return as_file;
    dynamic_reading as_image = read_dynamic(in, headers, layout::memory_image);
    if (plausible(in, as_image)) {
        *image = true;
        return as_image;
    }
    return as_file;
}

}  // namespace

bool load_views_from_dynamic_segment(elf_parser_state* state)
{
    so_input* in = state->so_file;
    std::vector<Elf64_Phdr> program_headers;
    if (!read_program_headers(in, state->elf_header, &program_headers))
        return false;
    bool image = false;
    const dynamic_reading reading = choose_reading(in, program_headers, &image);
    if (!reading.any)
        return false;

    std::vector<made_section> made;
    add_symbol_views(&made, in, reading.map, reading.tags);
    add_relocation_views(&made, reading.map, reading.tags);
    std::string names;
    const std::vector<Elf64_Shdr> headers = make_section_headers(made, &names);
    if (!install_views(state, headers, names, reading.map))
        return false;
    state->views_from_memory_image = image;
    return true;
}

bool dynamic_segment_symbol_count(so_input* in, const Elf64_Ehdr& eh, uint64_t* count)
{
    std::vector<Elf64_Phdr> program_headers;
    if (!read_program_headers(in, eh, &program_headers))
        return false;
    for (layout how : {layout::file, layout::memory_image}) {
        const dynamic_reading r = read_dynamic(in, program_headers, how);
        if (!names_both_tables(r))
            continue;
        std::vector<made_section> made;
        add_symbol_views(&made, in, r.map, r.tags);
        *count = made[0].entsize != 0 ? made[0].size / made[0].entsize : 0;
        return true;
    }
    return false;
}

bool dynamic_segment_names_tables_as_image(so_input* in, const Elf64_Ehdr& eh)
{
    std::vector<Elf64_Phdr> program_headers;
    return read_program_headers(in, eh, &program_headers) &&
           names_both_tables(read_dynamic(in, program_headers, layout::memory_image));
}
