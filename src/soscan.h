// The one record of a run and the operations on it.
#pragma once

#include <capstone/capstone.h>
#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "address_map.h"
#include "decode_cache.h"
#include "preview_window.h"
#include "report_set.h"
#include "so_input.h"
#include "speed_up_switches.h"
#include "table_region.h"

// The ELF records are copied byte for byte into <elf.h> types, which is only
// right on a little-endian host (x86-64 and AArch64 both are).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host expected");

// Each of the two preview buffers a listing passes to the preview: a text
// of at most 127 bytes and its NUL.
inline constexpr uint64_t kPreviewBufferSize = 128;

// The records the reports hold, for the line that ends a complete run.
struct report_counts {
    uint64_t functions;     // function records, normal report
    uint64_t uncomputable;  // uncomputable function records, error report
    uint64_t relocations;   // external symbol records, normal report
    // The records of each section of the third report, in its order.
    uint64_t initializers, jni_natives, import_slots, weak_functions, variables, local_functions;
};

struct elf_parser_state;
// Notes one listed record at address, written with file offset offset.
void note_memory_shift(const elf_parser_state* state, memory_shift* shift, uint64_t address, uint64_t offset);

// What the opener found (so_input_open.h), held here by pointer only.
struct so_open_findings;

// Which of a file's own headers led to no dynamic segment, when it was
// read through one it was searched for (a dump whose headers a protector
// wiped, wiped_dump.h).
enum class wiped_dump : unsigned char {
    none,                // read by its own headers
    no_header,           // no usable ELF header
    no_program_headers,  // a usable ELF header, but no usable program header table
};

// Everything the run holds. elf_parser_init clears it and acquires in order;
// elf_parser_destroy releases whatever is held, exactly once per run.
//
// The loader locates the tables the listings walk once, as regions
// (tables): through the file's own section table, by name, or, for a
// library whose table is unusable (none, or not of 64-byte entries, or no
// name table in it), through the dynamic segment (see dynamic_views.h).
// The section table's fields then describe no table at all (empty and 0),
// and addresses map to file offsets through the PT_LOAD segments. Nothing
// above the loader and the address map knows which.
struct elf_parser_state {
    so_input* so_file;
    so_open_findings* opened;  // what the opener found on the way to so_file; owned; nullptr without memory for it
    Elf64_Ehdr elf_header;
    // The file's own section table; nullptr and 0 for a library read
    // through its dynamic segment.
    Elf64_Shdr* section_headers;  // section_count entries
    char* section_names;          // name table bytes, then one guard NUL
    unsigned section_count;       // e_shnum
    unsigned section_names_index; // e_shstrndx
    report_set reports;  // the normal report, the error report and the third report, written beside them until the run is done
    const Elf64_Shdr* dynsym_header;  // the file's own .dynsym: points into section_headers; not owned
    located_tables tables;            // where the tables the listings walk lie
    char* dynstr_data;                // the string table's bytes, then one guard NUL
    uint64_t dynstr_size;             // its size in bytes
    csh arm64_handle;
    csh thumb_handle;
    ::decode_cache* decode_cache;  // texts already decoded; nullptr: none kept
    bool views_from_dynamic_segment;  // the tables were located through the dynamic segment
    bool views_from_memory_image;     // and the file was read as a memory image
    bool views_tables_unplaced;       // and its symbol or string table lies in no segment
    wiped_dump headers_wiped;         // and the file's own headers led to none: the search's
    uint64_t wiped_dump_dynamic_at;   // then: the file position of the dynamic segment found
    bool wiped_dump_as_file;          // then: read by a file's layout its neighbours gave, not as an image
    uint64_t wiped_dump_data_shift;   // and its data segment's addresses less its positions
    load_segment* load_segments;      // then: the PT_LOAD segments in table order
    size_t load_segment_count;
    // The tables a usable section table lacks (no ".dynsym" or no
    // ".dynstr") but the dynamic segment names: their symbol count, for a
    // hint; has_dynamic_tables false when there is nothing to say.
    bool has_dynamic_tables;
    uint64_t dynamic_symbol_count;
    // Where the listed records lie in memory against their file offsets,
    // for a hint: memory_base_known when its program headers are usable
    // (at any layout: a memory image's records all lie at their
    // positions); memory_base the lowest PT_LOAD
    // address rounded down to 4 KiB (a record at address A lies at A -
    // memory_base in memory).
    bool memory_base_known;
    uint64_t memory_base;
    memory_shift function_shift;  // of the function records written
    memory_shift place_shift;     // of the relocation records written
    report_counts counts;         // the records the listings wrote
};

// Loader. Returns 0, or -1 after writing one failure line on standard error.
// path_cut: the typed line was longer than the path read from it, which a
// hint says first, whether the path then opens or not.
int elf_parser_init(elf_parser_state* state, const char* so_path, const char* normal_report_path,
                    const char* error_report_path, const char* hidden_report_path, bool path_cut = false);
void elf_parser_destroy(elf_parser_state* state);
void init_disassemblers(elf_parser_state* state);
void close_disassemblers(elf_parser_state* state);
// The section's name inside the name table, or "unknown".
const char* get_section_name(const elf_parser_state* state, const Elf64_Shdr* section);

// Report header of the normal report.
void write_report_header(elf_parser_state* state, const char* so_path);

// Decodes the first instruction at a file offset as AArch64 and as Thumb.
void disassemble_opcodes(elf_parser_state* state, uint64_t offset, char* arm64_text,
                         char* thumb_text, uint64_t text_size);
// The same, from the window already read at that offset.
void preview_from_window(elf_parser_state* state, const preview_window& window, char* arm64_text,
                         char* thumb_text, uint64_t text_size);

// Asks for what preview_from_window will look at first to be brought near.
void prefetch_preview(const elf_parser_state* state, const preview_window& window);

// File offset of a symbol through its section (with no section table,
// through the PT_LOAD segment that holds it); 0 when it cannot be computed.
uint64_t get_internal_symbol_offset(const elf_parser_state* state, const Elf64_Sym* symbol);
// File offset of a relocated place: the first section that holds it, .tbss
// passed over (with no section table, the PT_LOAD segment that
// segment_offset takes); 0 when none does.
uint64_t get_place_offset(const elf_parser_state* state, uint64_t address);
// What the record's addresses map through: its own section table or, with
// none, its load segments.
address_tables get_address_tables(const elf_parser_state* state);
// The place's file offset as get_place_offset takes it, and how far the
// bytes of the table that holds it go from there (place_file_span).
place_span get_place_span(const elf_parser_state* state, uint64_t address);
// The map of pointers the third report reads (pointer_map.h), fed by the
// relocation listing's walk.
class pointer_map;
// Function listing, then the relocation listing, which hands the pointer
// map (when one is given) the entries it walks.
void parse_symbols(elf_parser_state* state, pointer_map* pointers);
void parse_relocations(elf_parser_state* state, pointer_map* pointers);
// The third report, whole: its header (notes: the console's lines on where
// the offsets lie, each "提示: " one) and its sections, with the pointer map
// the listings fed.
void write_hidden_report(elf_parser_state* state, pointer_map* pointers, const char* so_path,
                         std::string_view notes);

// The whole console dialogue with the given report paths; returns the exit
// status (0, or -1 after a failure).
int run_console(const char* normal_report_path, const char* error_report_path, const char* hidden_report_path);

