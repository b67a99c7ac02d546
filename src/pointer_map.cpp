#include "pointer_map.h"

#include <algorithm>
#include <new>

#include "dynamic_symbol_walk.h"
#include "packed_relocations.h"
#include "piece_reader.h"
#include "relr_relocations.h"

namespace {

// A machine whose types are not known here gives pointers from RELR alone.
constexpr pointer_types kAarch64Types = {1027, 257, 1025};
constexpr pointer_types kX86_64Types = {8, 1, 6};
constexpr pointer_types kNoTypes = {0, 0, 0};

// 8 bytes is the smallest place a relocation patches: a table cannot name
// more places than the library holds words.
uint64_t place_bound(const so_input* in)
{
    const uint64_t size = so_input_size(in);
    return size == UINT64_MAX ? 0 : size / 8;
}

template <size_t entry_size>
void read_table(elf_parser_state* state, pointer_map* builder, const table_region& region)
{
    const uint64_t count = region.size / entry_size;
    piece_reader table(state->so_file, region.offset, region_end(region),
                       g_speed_ups.file_order_reads ? piece_reader::mode::in_pieces
                                                    : piece_reader::mode::each_get_alone);
    for (uint64_t j = 0; j < count; ++j) {
        Elf64_Rela entry{};
        if (!table.get(region.offset + j * entry_size, &entry, entry_size))
            break;
        if (entry_size == sizeof(Elf64_Rela))
            builder->rela(entry.r_offset, entry.r_info, static_cast<uint64_t>(entry.r_addend));
        else
            builder->rel(entry.r_offset, entry.r_info);
    }
}

void read_packed(elf_parser_state* state, pointer_map* builder, const table_region& region)
{
    const bool rela = region.kind == table_kind::packed_rela;
    packed_relocations stream(state->so_file, region.offset, region.size, rela);
    uint64_t r_offset, r_info;
    while (stream.next(&r_offset, &r_info)) {
        if (rela)
            builder->rela(r_offset, r_info, stream.addend());
        else
            builder->rel(r_offset, r_info);
    }
}

void read_relr(elf_parser_state* state, pointer_map* builder, const table_region& region)
{
    relr_places places(state->so_file, region.offset, region.size, place_bound(state->so_file));
    uint64_t place;
    while (places.next(&place))
        builder->relative_in_place(place);
}

// Room for the pointers the plain tables give at most, as the library holds
// them: one reservation.
uint64_t plain_entries(const elf_parser_state* state)
{
    const uint64_t file_size = so_input_size(state->so_file);
    uint64_t total = 0;
    for (size_t i = 0; i < state->tables.relocation_count; ++i) {
        const table_region& region = state->tables.relocations[i];
        if (region.entry_size != 0)
            total += std::min(region.size, file_size) / region.entry_size;
    }
    return std::min(total, place_bound(state->so_file));
}

void sort_by_place(known_pointers* pointers)
{
    auto by_place = [](const known_pointer& a, const known_pointer& b) { return a.place < b.place; };
    // A table's relative relocations come first and in place order (linkers
    // sort them so), the few that name a symbol after them: only the tail
    // past the sorted run is sorted, then merged in. Both steps are stable,
    // so the pointers end in the order a stable sort of the whole gives.
    const auto tail = std::is_sorted_until(pointers->begin(), pointers->end(), by_place);
    if (tail != pointers->end()) {
        std::stable_sort(tail, pointers->end(), by_place);
        std::inplace_merge(pointers->begin(), tail, pointers->end(), by_place);
    }
    // Of the pointers at one place, the last.
    size_t kept = 0;
    for (size_t i = 0; i < pointers->size(); ++i) {
        if (i + 1 < pointers->size() && (*pointers)[i + 1].place == (*pointers)[i].place)
            continue;
        (*pointers)[kept++] = (*pointers)[i];
    }
    pointers->resize(kept);
}

}  // namespace

pointer_map::pointer_map(elf_parser_state* state)
    : state_(state),
      // A dump whose headers were wiped is an image whatever layout the
      // search inferred for it: its relocations are applied.
      memory_image_(state->views_from_memory_image || state->headers_wiped != wiped_dump::none)
{
    // An image whose header names no machine (a wiped one) tells it by its
    // relocation types, which do not overlap between the two.
    const unsigned machine = state->elf_header.e_machine;
    first_ = machine == EM_X86_64 ? kX86_64Types : machine == EM_AARCH64 || machine == EM_NONE ? kAarch64Types
                                                                                            : kNoTypes;
    second_ = machine == EM_NONE ? kX86_64Types : kNoTypes;
    // Room for the pointers the plain tables give at most, as the library
    // holds them: one reservation; without it, the first pointer asks again.
    try {
        pointers_.reserve(plain_entries(state));
    } catch (const std::bad_alloc&) {
    }
}

void pointer_map::rel(uint64_t place, uint64_t info)
{
    const uint32_t type = static_cast<uint32_t>(info);
    if (is(type, &pointer_types::relative)) {
        relative_in_place(place);
    } else if (is(type, &pointer_types::absolute) || is(type, &pointer_types::got)) {
        // Applied in a memory image: the addend is gone, the symbol stays.
        uint64_t addend = 0;
        if (!memory_image_ && !value_at(place, &addend))
            return;
        symbol_pointer(place, static_cast<uint32_t>(info >> 32), addend);
    }
}

void pointer_map::relative_in_place(uint64_t place)
{
    uint64_t value;
    if (value_at(place, &value) && link_time(&value))
        add({place, value, 0});
}

// Once memory ran out, the map is not whole: it holds nothing from then on.
void pointer_map::grow_and_add(const known_pointer& pointer)
{
    if (out_of_memory_)
        return;
    try {
        pointers_.push_back(pointer);
    } catch (const std::bad_alloc&) {
        out_of_memory_ = true;
        pointers_.clear();
        pointers_.shrink_to_fit();
    }
}

// A pointer to a symbol the library defines points at its address (a
// RegisterNatives entry may name an exported function so); only an import
// is left to name.
void pointer_map::symbol_pointer(uint64_t place, uint32_t symbol, uint64_t addend)
{
    Elf64_Sym defined;
    if (defined_symbol(symbol, &defined))
        add({place, defined.st_value + addend, 0});
    else
        add({place, addend, symbol});
}

// The dynamic symbol at index, when the library defines it at an address
// (not a thread-local one, whose value is an offset).
bool pointer_map::defined_symbol(uint32_t index, Elf64_Sym* symbol)
{
    return index != 0 && read_dynamic_symbol(state_, index, symbol) && symbol->st_shndx != SHN_UNDEF &&
           ELF64_ST_TYPE(symbol->st_info) != STT_TLS;
}

// The 8 bytes at a place, where the place maps into the library.
bool pointer_map::value_at(uint64_t place, uint64_t* value)
{
    const uint64_t at = get_place_offset(state_, place);
    return at != 0 && so_read_exact(state_->so_file, at, value, sizeof *value);
}

// A value memory holds as a link-time address: a process image's less its
// run-time start; a dump's as it is, when it lies in one of the dump's
// segments (one whose run-time start is not known cannot be turned back).
bool pointer_map::link_time(uint64_t* value) const
{
    if (!memory_image_)
        return true;
    const uint64_t start = state_->so_file->runtime_start;
    if (start != 0) {
        *value = *value - start + (state_->memory_base_known ? state_->memory_base : 0);
        return true;
    }
    return segment_holding(state_->load_segments, state_->load_segment_count, *value) != nullptr;
}

// The tables no walk handed in, in their order, as the listing walks them.
void pointer_map::read_tables()
{
    const located_tables& tables = state_->tables;
    for (size_t i = 0; i < tables.relocation_count; ++i) {
        const table_region& region = tables.relocations[i];
        switch (region.kind) {
        case table_kind::rela: read_table<sizeof(Elf64_Rela)>(state_, this, region); break;
        case table_kind::rel: read_table<sizeof(Elf64_Rel)>(state_, this, region); break;
        case table_kind::packed_rel:
        case table_kind::packed_rela: read_packed(state_, this, region); break;
        default: break;  // no other kind is a relocation table
        }
    }
}

bool pointer_map::finish()
{
    if (!tables_taken_)
        read_tables();
    if (state_->tables.has_relr)
        read_relr(state_, this, state_->tables.relr);
    if (out_of_memory_)
        return false;
    try {
        sort_by_place(&pointers_);
    } catch (const std::bad_alloc&) {
        pointers_.clear();
        pointers_.shrink_to_fit();
        return false;
    }
    return true;
}
