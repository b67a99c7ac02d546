#include "dynamic_views.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "dynamic_layout.h"
#include "packed_relocations.h"

namespace {

struct made_section {
    const char* name;
    uint32_t type;
    uint64_t offset, size, entsize;
};

// Where a view of the table at address starts. A table no segment holds
// is an empty view (bytes_held gives it no bytes), whose position is never
// read: 0 stands for it.
uint64_t view_offset(const segment_map& map, uint64_t address) { return map.offset_of(address).value_or(0); }

// A plain relocation table, [address, address + size), without the part the
// PLT's table (DT_JMPREL) also covers: some linkers give DT_RELASZ as the
// size of both. Up to two pieces remain.
void add_plain_table(std::vector<made_section>* out, const segment_map& map, const char* name, uint32_t type,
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
        out->push_back({name, type, view_offset(map, p.address), map.bytes_held(p.address, p.size), 0});
}

// .dynsym and .dynstr as the tags place them; a table the tags do not name
// is left out.
void add_symbol_views(std::vector<made_section>* made, so_input* in, const segment_map& map,
                      const dynamic_tags& tags)
{
    if (tags.present[dynamic_tags::symtab]) {
        const uint64_t entry = dynamic_symbol_entry_size(tags);
        const uint64_t count = dynamic_symbol_entries(in, map, tags);
        made->push_back({".dynsym", SHT_DYNSYM, view_offset(map, tags.value[dynamic_tags::symtab]), count * entry,
                         entry});
    }
    if (tags.present[dynamic_tags::strtab]) {
        const uint64_t address = tags.value[dynamic_tags::strtab];
        made->push_back({".dynstr", SHT_STRTAB, view_offset(map, address),
                         map.bytes_held(address, tags.value[dynamic_tags::strsz]), 0});
    }
}

// The relocation tables, plain and packed, in file order, as a linker lays
// out their sections.
void add_relocation_views(std::vector<made_section>* made, const segment_map& map, const dynamic_tags& tags)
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
        relocations.push_back({name, type, view_offset(map, address), map.bytes_held(address, tags.value[size]), 0});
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
                   const segment_map& map)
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

}  // namespace

bool load_views_from_dynamic_segment(elf_parser_state* state)
{
    so_input* in = state->so_file;
    dynamic_reading reading;
    if (!read_views_source(in, state->elf_header, &reading) || !reading.any)
        return false;

    std::vector<made_section> made;
    add_symbol_views(&made, in, reading.map, reading.tags);
    add_relocation_views(&made, reading.map, reading.tags);
    std::string names;
    const std::vector<Elf64_Shdr> headers = make_section_headers(made, &names);
    if (!install_views(state, headers, names, reading.map))
        return false;
    state->views_from_memory_image = reading.image;
    state->views_tables_unplaced = tables_unplaced(reading);
    return true;
}

bool dynamic_segment_symbol_count(so_input* in, const Elf64_Ehdr& eh, uint64_t* count)
{
    dynamic_reading reading;
    if (!read_views_source(in, eh, &reading) || !names_both_tables(reading))
        return false;
    *count = dynamic_symbol_entries(in, reading.map, reading.tags);
    return true;
}

bool dynamic_segment_views_load(so_input* in, const Elf64_Ehdr& eh)
{
    dynamic_reading reading;
    return read_views_source(in, eh, &reading) && reading.any;
}
