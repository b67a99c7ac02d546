#include <functional>

#include "listing_batch.h"
#include "piece_reader.h"
#include "packed_relocations.h"
#include "pointer_map.h"
#include "report_records.h"
#include "soscan.h"

namespace {

constexpr uint64_t kSymbolSize = 24;

constexpr uint64_t kNoSymbol = UINT64_MAX;

struct external_record {
    uint32_t name;
    uint32_t type;
    uint64_t offset;
};

// What the walk carries from one entry to the next, over every table.
class relocation_walk {
public:
    explicit relocation_walk(elf_parser_state* state)
        : state_(state), symbols_(state->tables.symbols), symbol_count_(symbols_.size / kSymbolSize), batch_(state),
          write_([this](const external_record& r, const preview_window* window) {
              preview_from_window(state_, *window, arm64_text_, thumb_text_, kPreviewBufferSize);
              write_external_record(state_->reports.stream[report_normal], state_->dynstr_data + r.name, r.offset,
                                    arm64_text_, thumb_text_, r.type);
              ++state_->counts.relocations;
          })
    {
    }
    // Writes the records still waiting for their previews.
    void finish() { batch_.flush(write_); }

    // One relocation, from a table or a packed stream alike: its record,
    // when it names a symbol with a name and its place maps into the file.
    // It runs once per relocation: kept inline in each table's loop, where
    // a call per entry costs a large library's walk some 6% of the run.
    [[gnu::always_inline]] void entry(uint64_t r_offset, uint64_t r_info)
    {
        const uint64_t symbol_index = r_info >> 32;
        const uint32_t type = static_cast<uint32_t>(r_info);
        if (symbol_index >= symbol_count_)
            return;
        // Most relocations of a large library are relative ones, all against
        // symbol 0: the symbol read last is kept rather than read again.
        if (symbol_index != held_index_) {
            held_index_ = kNoSymbol;
            if (!so_read_exact(state_->so_file, symbols_.offset + symbol_index * kSymbolSize, &symbol_,
                               sizeof symbol_))
                return;
            held_index_ = symbol_index;
        }
        if (symbol_.st_name == 0 || symbol_.st_name >= state_->dynstr_size)
            return;
        const uint64_t offset = get_place_offset(state_, r_offset);
        if (offset == 0)
            return;
        note_memory_shift(state_, &state_->place_shift, r_offset, offset);
        batch_.add({symbol_.st_name, type, offset}, true, offset, write_);
    }

private:
    using writer = std::function<void(const external_record&, const preview_window*)>;
    elf_parser_state* state_;
    table_region symbols_;
    uint64_t symbol_count_;
    uint64_t held_index_ = kNoSymbol;
    Elf64_Sym symbol_;
    char arm64_text_[kPreviewBufferSize];
    char thumb_text_[kPreviewBufferSize];
    listing_batch<external_record> batch_;
    writer write_;
};

// The entry size is a template argument so that each entry is copied with
// moves of a known size: this loop runs once per relocation of the file.
// Each entry also goes to the pointer map, which then need not read the
// table again.
template <size_t entry_size>
void list_table(elf_parser_state* state, relocation_walk* walk, pointer_map* pointers, const table_region& region)
{
    const uint64_t count = region.size / entry_size;
    piece_reader table(state->so_file, 0, UINT64_MAX,
                       g_speed_ups.file_order_reads ? piece_reader::mode::in_pieces
                                                    : piece_reader::mode::each_get_alone);
    for (uint64_t j = 0; j < count; ++j) {
        // An Elf64_Rel is the first 16 bytes of an Elf64_Rela.
        Elf64_Rela entry;
        const uint64_t pos = region.offset + j * entry_size;
        if (!table.get(pos, &entry, entry_size))
            break;
        if (pointers != nullptr && entry_size == sizeof(Elf64_Rela))
            pointers->rela(entry.r_offset, entry.r_info, static_cast<uint64_t>(entry.r_addend));
        else if (pointers != nullptr)
            pointers->rel(entry.r_offset, entry.r_info);
        walk->entry(entry.r_offset, entry.r_info);
    }
}

void list_packed(elf_parser_state* state, relocation_walk* walk, pointer_map* pointers, const table_region& region)
{
    const bool rela = region.kind == table_kind::packed_rela;
    packed_relocations stream(state->so_file, region.offset, region.size, rela);
    uint64_t r_offset, r_info;
    while (stream.next(&r_offset, &r_info)) {
        if (pointers != nullptr && rela)
            pointers->rela(r_offset, r_info, stream.addend());
        else if (pointers != nullptr)
            pointers->rel(r_offset, r_info);
        walk->entry(r_offset, r_info);
    }
}

}  // namespace

void parse_relocations(elf_parser_state* state, pointer_map* pointers)
{
    const located_tables& tables = state->tables;
    if (!tables.has_symbols || state->dynstr_data == nullptr)
        return;
    write_relocation_banner(state->reports.stream[report_normal]);
    relocation_walk walk(state);
    for (size_t i = 0; i < tables.relocation_count; ++i) {
        const table_region& region = tables.relocations[i];
        switch (region.kind) {
        case table_kind::packed_rel:
        case table_kind::packed_rela: list_packed(state, &walk, pointers, region); break;
        case table_kind::rel: list_table<sizeof(Elf64_Rel)>(state, &walk, pointers, region); break;
        case table_kind::rela: list_table<sizeof(Elf64_Rela)>(state, &walk, pointers, region); break;
        default: break;  // no other kind is a relocation table
        }
    }
    walk.finish();
    if (pointers != nullptr)
        pointers->tables_taken();
    if (tables.relocation_count == 0)
        write_no_relocations(state->reports.stream[report_normal]);
}
