#include "dynamic_candidate.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "dynamic_layout.h"
#include "packed_relocations.h"
#include "relocation_machine.h"

namespace {

constexpr uint64_t kPage = 4096;
// Relocations read to tell the image's machine, from each table.
constexpr unsigned kTypesPerTable = 8;

// Up to kTypesPerTable relocation types of each table the reading names,
// for the machine they tell.
void relocation_types(so_input* in, const dynamic_reading& r, std::vector<uint32_t>* types)
{
    const dynamic_tags& t = r.tags;
    const struct {
        int table, size;
        uint64_t entry;
    } plain[] = {{dynamic_tags::rela, dynamic_tags::relasz, sizeof(Elf64_Rela)},
                 {dynamic_tags::jmprel, dynamic_tags::pltrelsz, sizeof(Elf64_Rela)},
                 {dynamic_tags::rel, dynamic_tags::relsz, sizeof(Elf64_Rel)}};
    for (const auto& p : plain) {
        if (!t.present[p.table] || !t.present[p.size])
            continue;
        const std::optional<uint64_t> at = r.map.offset_of(t.value[p.table]);
        const uint64_t bytes = r.map.bytes_held(t.value[p.table], t.value[p.size]);
        for (uint64_t i = 0; at && i < kTypesPerTable && (i + 1) * p.entry <= bytes; ++i) {
            Elf64_Rel e;  // r_info at the same place in both
            if (!so_read_exact(in, *at + i * p.entry, &e, sizeof e))
                break;
            types->push_back(static_cast<uint32_t>(ELF64_R_TYPE(e.r_info)));
        }
    }
    for (const auto& p : {std::pair<int, int>{dynamic_tags::android_rela, dynamic_tags::android_relasz},
                          std::pair<int, int>{dynamic_tags::android_rel, dynamic_tags::android_relsz}}) {
        if (!t.present[p.first] || !t.present[p.second])
            continue;
        const std::optional<uint64_t> at = r.map.offset_of(t.value[p.first]);
        if (!at)
            continue;
        packed_relocations packed(in, *at, r.map.bytes_held(t.value[p.first], t.value[p.second]),
                                  p.first == dynamic_tags::android_rela);
        uint64_t offset, info;
        for (unsigned i = 0; i < kTypesPerTable && packed.next(&offset, &info); ++i)
            types->push_back(static_cast<uint32_t>(ELF64_R_TYPE(info)));
    }
}

// The reader's own look at the array, read through in as the image h
// describes: what it reads there names every table a listing needs, and
// those tables look as a dynamic linker's do, their first symbols named.
// The machine the relocation types tell goes into h when it takes the
// array.
bool tables_taken(so_input* in, stand_in_headers* h)
{
    const dynamic_reading r = read_views_source(in, h->headers);
    bool takes = names_both_tables(r);
    if (takes) {
        const dynamic_tags& t = r.tags;
        takes = t.present[dynamic_tags::strsz] && t.present[dynamic_tags::syment] &&
                t.value[dynamic_tags::syment] == sizeof(Elf64_Sym) &&
                (t.present[dynamic_tags::hash] || t.present[dynamic_tags::gnu_hash]) && tables_look_named(in, r);
    }
    if (takes) {
        std::vector<uint32_t> types;
        relocation_types(in, r, &types);
        h->eh.e_machine = machine_of_relocation_types(types.data(), types.size());
    }
    return takes;
}

// The checks of a library's image, which starts at its first byte, read
// through its own reader, keeping every block they read: the loader reads
// the same tables right after them. Held to *budget, which pays for the
// bytes they read of the file and for those the blocks serve them alike
// (a table walked over blocks the scan holds costs no read but its time),
// and leaving the reader's counts of reads cut short as they were: a check
// may read where no table of the library lies.
bool library_takes(so_input* in, uint64_t* budget, stand_in_headers* h)
{
    const uint64_t tables_cut = in->table_reads_cut_short;
    const uint64_t previews_cut = in->preview_reads_cut_short;
    const int cut_error = in->cut_short_error;
    in->check_allowance = *budget < UINT64_MAX ? *budget : UINT64_MAX - 1;
    in->keeps_blocks = true;
    const bool takes = tables_taken(in, h);
    in->keeps_blocks = false;
    *budget = in->check_allowance;
    in->check_allowance = UINT64_MAX;
    in->table_reads_cut_short = tables_cut;
    in->preview_reads_cut_short = previews_cut;
    in->cut_short_error = cut_error;
    return takes;
}

}  // namespace

stand_in_headers inferred_headers(uint64_t start, uint64_t length, uint64_t dynamic, uint64_t size)
{
    stand_in_headers h;
    Elf64_Ehdr& eh = h.eh;
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_DYN;
    eh.e_machine = EM_NONE;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof(Elf64_Ehdr);
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = 2;
    Elf64_Phdr load{};
    load.p_type = PT_LOAD;
    load.p_flags = PF_R | PF_W | PF_X;
    load.p_filesz = load.p_memsz = length;
    load.p_align = kPage;
    Elf64_Phdr dyn{};
    dyn.p_type = PT_DYNAMIC;
    dyn.p_flags = PF_R | PF_W;
    dyn.p_offset = dyn.p_vaddr = dyn.p_paddr = dynamic - start;
    dyn.p_filesz = dyn.p_memsz = size;
    dyn.p_align = 8;
    h.headers = {load, dyn};
    h.dynamic_at = dynamic;
    h.start = start;
    h.extent = length;
    return h;
}

bool reader_takes(const searched_bytes& from, uint64_t start, uint64_t* budget, stand_in_headers* h)
{
    if (from.library != nullptr)
        return start == 0 && library_takes(from.library, budget, h);
    so_input* in = so_input_new(so_source::stored_entry, from.mem_fd, nullptr, start, h->extent);
    if (in == nullptr)
        return false;
    in->borrowed = true;  // the descriptor is the search's
    in->runtime_start = start;
    in->bytes_allowed = *budget;
    const bool takes = tables_taken(in, h);
    *budget -= in->file_bytes_asked;
    so_input_close(in);
    return takes;
}

