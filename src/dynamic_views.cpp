#include "dynamic_views.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "dynamic_layout.h"

namespace {

// Where the region of the table at address starts. A table no segment
// holds is an empty region (bytes_held gives it no bytes), whose position
// is never read: 0 stands for it.
uint64_t region_offset(const segment_map& map, uint64_t address) { return map.offset_of(address).value_or(0); }

// A plain relocation table, [address, address + size), without the part the
// PLT's table (DT_JMPREL) also covers: some linkers give DT_RELASZ as the
// size of both. Up to two pieces remain.
void add_plain_table(std::vector<table_region>* out, const segment_map& map, table_kind kind, uint64_t address,
                     uint64_t size, const dynamic_tags& tags)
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
        out->push_back(relocation_region(kind, region_offset(map, p.address), map.bytes_held(p.address, p.size)));
}

// The symbol and string tables as the tags place them; a table the tags
// do not name has no region.
void locate_symbol_tables(located_tables* out, so_input* in, const segment_map& map, const dynamic_tags& tags)
{
    if (tags.present[dynamic_tags::symtab]) {
        const uint64_t entry = dynamic_symbol_entry_size(tags);
        const uint64_t count = dynamic_symbol_entries(in, map, tags);
        out->has_symbols = true;
        out->symbols = {table_kind::symbols, region_offset(map, tags.value[dynamic_tags::symtab]), count * entry,
                        entry};
    }
    if (tags.present[dynamic_tags::strtab]) {
        const uint64_t address = tags.value[dynamic_tags::strtab];
        out->has_strings = true;
        out->strings = {table_kind::strings, region_offset(map, address),
                        map.bytes_held(address, tags.value[dynamic_tags::strsz]), 0};
    }
}

// What the third report alone reads, as the tags give it, where nothing
// is located yet (a section table may have given the PLT's and the RELR
// table): the PLT's relocations (DT_JMPREL, of DT_PLTREL's kind), the RELR
// table (the standard tags, else Android's older ones), and the entry
// points.
void locate_other_tables(located_tables* out, const segment_map& map, const dynamic_tags& tags)
{
    if (!out->has_plt && tags.present[dynamic_tags::jmprel]) {
        const uint64_t address = tags.value[dynamic_tags::jmprel];
        const bool rel = tags.present[dynamic_tags::pltrel] && tags.value[dynamic_tags::pltrel] == DT_REL;
        out->has_plt = true;
        out->plt = relocation_region(rel ? table_kind::rel : table_kind::rela, region_offset(map, address),
                                     map.bytes_held(address, tags.value[dynamic_tags::pltrelsz]));
    }
    for (const auto& [tag, size] : {std::pair{dynamic_tags::relr, dynamic_tags::relrsz},
                                    std::pair{dynamic_tags::android_relr, dynamic_tags::android_relrsz}}) {
        if (out->has_relr || !tags.present[tag])
            continue;
        const uint64_t address = tags.value[tag];
        out->has_relr = true;
        out->relr = {table_kind::relr, region_offset(map, address), map.bytes_held(address, tags.value[size]),
                     sizeof(uint64_t)};
    }
    entry_point_tags& points = out->entry_points;
    for (const auto& [array, tag, size] :
         {std::tuple{&points.preinit_array, dynamic_tags::preinit_array, dynamic_tags::preinit_arraysz},
          std::tuple{&points.init_array, dynamic_tags::init_array, dynamic_tags::init_arraysz},
          std::tuple{&points.fini_array, dynamic_tags::fini_array, dynamic_tags::fini_arraysz}})
        *array = {tags.present[tag], tags.value[tag], tags.value[size]};
    points.has_init = tags.present[dynamic_tags::init];
    points.init = tags.value[dynamic_tags::init];
    points.has_fini = tags.present[dynamic_tags::fini];
    points.fini = tags.value[dynamic_tags::fini];
}

// The relocation tables, plain and packed, in file order, as a linker lays
// out their sections (a stable sort: tables at one offset keep the order
// RELA, REL, packed RELA, packed REL).
std::vector<table_region> relocation_regions(const segment_map& map, const dynamic_tags& tags)
{
    std::vector<table_region> relocations;
    if (tags.present[dynamic_tags::rela])
        add_plain_table(&relocations, map, table_kind::rela, tags.value[dynamic_tags::rela],
                        tags.value[dynamic_tags::relasz], tags);
    if (tags.present[dynamic_tags::rel])
        add_plain_table(&relocations, map, table_kind::rel, tags.value[dynamic_tags::rel],
                        tags.value[dynamic_tags::relsz], tags);
    for (const auto& [tag, size, kind] :
         {std::tuple{dynamic_tags::android_rela, dynamic_tags::android_relasz, table_kind::packed_rela},
          std::tuple{dynamic_tags::android_rel, dynamic_tags::android_relsz, table_kind::packed_rel}}) {
        if (!tags.present[tag])
            continue;
        const uint64_t address = tags.value[tag];
        relocations.push_back(relocation_region(kind, region_offset(map, address), map.bytes_held(address, tags.value[size])));
    }
    std::stable_sort(relocations.begin(), relocations.end(),
                     [](const table_region& a, const table_region& b) { return a.offset < b.offset; });
    return relocations;
}

// Hands the regions and the load segments to the record, in buffers it
// owns; false, with nothing held, without memory for them.
bool install_regions(elf_parser_state* state, const located_tables& symbols,
                     const std::vector<table_region>& relocations, const segment_map& map)
{
    auto* relocations_out =
        static_cast<table_region*>(std::malloc((relocations.size() + 1) * sizeof(table_region)));
    auto* loads_out = static_cast<load_segment*>(std::malloc((map.loads.size() + 1) * sizeof(load_segment)));
    if (relocations_out == nullptr || loads_out == nullptr) {
        std::free(relocations_out);
        std::free(loads_out);
        return false;
    }
    if (!relocations.empty())
        std::memcpy(relocations_out, relocations.data(), relocations.size() * sizeof(table_region));
    if (!map.loads.empty())
        std::memcpy(loads_out, map.loads.data(), map.loads.size() * sizeof(load_segment));
    state->tables = symbols;
    state->tables.relocations = relocations_out;
    state->tables.relocation_count = relocations.size();
    state->load_segments = loads_out;
    state->load_segment_count = map.loads.size();
    state->views_from_dynamic_segment = true;
    return true;
}

}  // namespace

bool locate_tables_in_dynamic_segment(elf_parser_state* state, const std::vector<Elf64_Phdr>& program_headers)
{
    so_input* in = state->so_file;
    const dynamic_reading reading = read_views_source(in, program_headers);
    if (!reading.any)
        return false;

    located_tables symbols{};
    locate_symbol_tables(&symbols, in, reading.map, reading.tags);
    locate_other_tables(&symbols, reading.map, reading.tags);
    if (!install_regions(state, symbols, relocation_regions(reading.map, reading.tags), reading.map))
        return false;
    state->views_from_memory_image = reading.image;
    state->views_tables_unplaced = tables_unplaced(reading);
    return true;
}

void locate_entry_points(elf_parser_state* state, const std::vector<Elf64_Phdr>& program_headers)
{
    const dynamic_reading reading = read_views_source(state->so_file, program_headers);
    if (reading.any)
        locate_other_tables(&state->tables, reading.map, reading.tags);
}

bool dynamic_segment_symbol_count(so_input* in, const Elf64_Ehdr& eh, uint64_t* count)
{
    std::vector<Elf64_Phdr> program_headers;
    if (!read_program_headers(in, eh, &program_headers))
        return false;
    const dynamic_reading reading = read_views_source(in, program_headers);
    if (!names_both_tables(reading))
        return false;
    *count = dynamic_symbol_entries(in, reading.map, reading.tags);
    return true;
}

bool dynamic_segment_views_load(so_input* in, const Elf64_Ehdr& eh)
{
    std::vector<Elf64_Phdr> program_headers;
    return read_program_headers(in, eh, &program_headers) && read_views_source(in, program_headers).any;
}
