/*
 * Lists the places where the dynamic loader or a Java virtual machine calls into the library by
 * itself: the preinit, init and fini arrays, DT_INIT and DT_FINI, and exported JNI_OnLoad and
 * JNI_OnUnload functions. write_initializers calls one helper for each source in a fixed order,
 * and each helper returns how many records it wrote. The sum decides whether the section says it
 * found nothing.
 */
#include <string_view>
#include <utility>
#include <vector>

#include "dynamic_symbol_walk.h"
#include "hidden_records.h"
#include "hidden_sections.h"
#include "pointer_lookup.h"
#include "texts.h"

namespace {

// Entries a linker leaves for none: 0, and all ones.
bool no_entry(uint64_t value) { return value == 0 || value == UINT64_MAX; }

// Array entries carry their index, so entries of one array can be told apart; DT_INIT and DT_FINI
// are written without one.
void write_entry(elf_parser_state* state, std::string_view name, uint64_t target, bool indexed, uint64_t index)
{
    report_stream* rs = state->reports.stream[report_hidden];
    if (indexed)
        write_entry_line(rs, name, index);
    else
        write_first_line(rs, texts::kEntryPrefix, name);
    // The target is an address; it is turned into a file offset before write_target gets it.
    write_target(state, get_place_offset(state, target));
    write_record_end(rs);
}

// An array's entries, read no further than the section (or segment) that
// holds it, whatever its size tag says; returns how many were written.
uint64_t write_array(elf_parser_state* state, const known_pointers& pointers, const address_array& array,
                     std::string_view name)
{
    if (!array.present)
        return 0;
    const uint64_t held = get_place_span(state, array.address).held;
    // Example: a size tag of 64 for an array with only 40 bytes held at its address gives min(64,
    // 40) / 8 = 5 entries; a trailing partial entry is dropped.
    const uint64_t count = (array.size < held ? array.size : held) / sizeof(uint64_t);
    uint64_t written = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t value;
        // slot_value fails both for unreadable bytes and for a slot that the known pointers place
        // at an import; pointer_at tells the two apart.
        if (!slot_value(state, pointers, array.address + i * sizeof(uint64_t), &value)) {
            if (pointer_at(pointers, array.address + i * sizeof(uint64_t)) == nullptr)
                break;  // the slot did not read: the library ends there
            continue;   // an import's address: no code of the library
        }
        // A 0 or all-ones entry is skipped, but it keeps its place, so later entries keep their
        // true index.
        if (no_entry(value))
            continue;
        write_entry(state, name, value, true, i);
        ++written;
    }
    return written;
}

uint64_t write_single(elf_parser_state* state, bool present, uint64_t address, std::string_view name)
{
    // A present DT_INIT or DT_FINI whose value is 0 or all ones counts as absent and adds nothing.
    if (!present || no_entry(address))
        return 0;
    write_entry(state, name, address, false, 0);
    return 1;
}

// The exported JNI_OnLoad, then JNI_OnUnload, each where the symbol table
// lists it: one walk of the table for both.
uint64_t write_jni_entries(elf_parser_state* state)
{
    std::vector<uint64_t> on_load, on_unload;
    // Every matching exported function is kept, so a name that the table lists twice yields two
    // records.
    for_each_named_symbol(state, [&](uint64_t, const Elf64_Sym& symbol, std::string_view name) {
        if (!exported(symbol) || ELF64_ST_TYPE(symbol.st_info) != STT_FUNC)
            return;
        if (name == texts::kEntryJniOnLoad)
            on_load.push_back(get_internal_symbol_offset(state, &symbol));
        else if (name == texts::kEntryJniOnUnload)
            on_unload.push_back(get_internal_symbol_offset(state, &symbol));
    });
    report_stream* rs = state->reports.stream[report_hidden];
    // All JNI_OnLoad records come before the JNI_OnUnload ones, whatever order the symbol table
    // lists them in; the pairs hold pointers, so the vectors are not copied.
    for (const auto& [name, offsets] : {std::pair{texts::kEntryJniOnLoad, &on_load},
                                        std::pair{texts::kEntryJniOnUnload, &on_unload}})
        for (uint64_t offset : *offsets) {
            write_first_line(rs, texts::kEntryPrefix, name);
            write_target(state, offset);
            write_record_end(rs);
        }
    return on_load.size() + on_unload.size();
}

}  // namespace

uint64_t write_initializers(elf_parser_state* state, const known_pointers& pointers)
{
    report_stream* rs = state->reports.stream[report_hidden];
    write_section_title(rs, texts::kInitializerHeading);
    const entry_point_tags& points = state->tables.entry_points;
    uint64_t written = write_array(state, pointers, points.preinit_array, texts::kEntryPreinitArray);
    written += write_single(state, points.has_init, points.init, texts::kEntryInit);
    written += write_array(state, pointers, points.init_array, texts::kEntryInitArray);
    written += write_array(state, pointers, points.fini_array, texts::kEntryFiniArray);
    written += write_single(state, points.has_fini, points.fini, texts::kEntryFini);
    // The JNI entries come last, after the loader's entries, in that order.
    written += write_jni_entries(state);
    if (written == 0)
        write_nothing(rs);
    return written;
}
