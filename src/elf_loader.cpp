#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dynamic_segment.h"
#include "dynamic_views.h"
#include "failure_line.h"
#include "held_failure.h"
#include "hidden_tables.h"
#include "load_hints.h"
#include "large_buffer.h"
#include "packed_relocations.h"
#include "path_offers.h"
#include "typed_line_open.h"
#include "process_image.h"
#include "soscan.h"
#include "texts.h"
#include "wiped_dump.h"

namespace {

// The load stops with its failure line, at a step that answers whether it
// succeeded.
bool step_fails(const failure& f)
{
    print_failure(f);
    return false;
}

// Why a string table did not load: no memory for it, or not all its bytes
// in the file; and the error number the failing step left.
struct unloaded_table {
    bool no_memory = false;
    int error = 0;
};

// Loads size bytes at offset into a new buffer followed by one NUL, so that
// every string taken from it ends inside it. nullptr when the bytes are not
// all in the file or no memory can be had; *why tells which.
char* load_string_table(so_input* in, uint64_t offset, uint64_t size, unloaded_table* why)
{
    // What fails before any step sets an error number names errno as it is.
    *why = unloaded_table{false, errno};
    // A size the file cannot hold is bound to read short: refuse it before
    // asking for memory it names. An empty table is valid wherever it lies:
    // reading nothing succeeds at any position.
    if (size != 0 && !so_input_holds(in, offset, size))
        return nullptr;
    // Room for the guard NUL (only a stream of unknown size gets this far
    // with a size that leaves none).
    if (size >= SIZE_MAX) {
        why->no_memory = true;
        return nullptr;
    }
    auto* table = static_cast<char*>(large_buffer_alloc(static_cast<size_t>(size) + 1));
    if (table == nullptr) {
        *why = unloaded_table{true, errno};
        return nullptr;
    }
    if (size != 0 && !so_read_exact(in, offset, table, static_cast<size_t>(size))) {
        why->error = errno;
        std::free(table);
        return nullptr;
    }
    table[size] = '\0';
    return table;
}

// The kind of a relocation section of the file's own table: its name says
// REL or RELA, and Android's packed tables, which carry the same names,
// are told by their type.
table_kind relocation_section_kind(bool rel_named, uint32_t sh_type)
{
    if (sh_type == kShtAndroidRel || sh_type == kShtAndroidRela)
        return sh_type == kShtAndroidRela ? table_kind::packed_rela : table_kind::packed_rel;
    return rel_named ? table_kind::rel : table_kind::rela;
}

// The string table's region loaded, in place of any loaded before.
void load_strings(elf_parser_state* state)
{
    const table_region& strings = state->tables.strings;
    std::free(state->dynstr_data);
    unloaded_table why;
    state->dynstr_data = load_string_table(state->so_file, strings.offset, strings.size, &why);
    state->dynstr_size = state->dynstr_data != nullptr ? strings.size : 0;
}

// The tables of the file's own section table, by name, in table order: the
// last ".dynsym" and the last ".dynstr" are the ones kept, and every
// ".rel.dyn" and ".rela.dyn" is walked where it stands.
void locate_section_tables(elf_parser_state* state)
{
    located_tables& tables = state->tables;
    for (unsigned i = 0; i < state->section_count; ++i) {
        const Elf64_Shdr* section = &state->section_headers[i];
        const char* name = get_section_name(state, section);
        const bool rel = std::strcmp(name, ".rel.dyn") == 0;
        if (std::strcmp(name, ".dynsym") == 0) {
            state->dynsym_header = section;
            tables.has_symbols = true;
            tables.symbols = {table_kind::symbols, section->sh_offset, section->sh_size, section->sh_entsize};
        } else if (std::strcmp(name, ".dynstr") == 0) {
            tables.has_strings = true;
            tables.strings = {table_kind::strings, section->sh_offset, section->sh_size, 0};
            // Loaded even when a later one will take its place: the last is
            // kept, even when its contents cannot be loaded.
            load_strings(state);
        } else if (rel || std::strcmp(name, ".rela.dyn") == 0) {
            tables.relocations[tables.relocation_count++] = relocation_region(
                relocation_section_kind(rel, section->sh_type), section->sh_offset, section->sh_size);
        } else {
            locate_hidden_section(&tables, *section, name);
        }
    }
    // A section table whose names were rewritten (as app protectors do),
    // or one that a memory dump holds garbage for, lists nothing; the
    // dynamic segment the loader reads may still name the tables.
    if (!tables.has_symbols || !tables.has_strings)
        state->has_dynamic_tables =
            tables_in_dynamic_segment(state->so_file, state->elf_header, &state->dynamic_symbol_count);
}

// The program headers the library is read by: those that stand for a
// process image's wiped ones, as the opener found them, or the file's own
// at e_phoff; false when there is no table of 56-byte entries inside the
// library (a loaded image holds its program header table).
bool program_headers_of(const elf_parser_state* state, const stand_ins& heads, std::vector<Elf64_Phdr>* out)
{
    const stand_in_headers* given = heads.given;
    if (given == nullptr)
        return read_program_headers(state->so_file, state->elf_header, out);
    const Elf64_Ehdr& eh = given->eh;
    if (given->headers.empty() ||
        !so_input_holds(state->so_file, eh.e_phoff, given->headers.size() * sizeof(Elf64_Phdr)))
        return false;
    *out = given->headers;
    return true;
}

// The tables the listings walk: located in the file's own section table
// (and the entry points from the tags), or, when the dynamic segment gave
// their regions, the string table's contents loaded from its region.
void locate_tables(elf_parser_state* state, const stand_ins& heads)
{
    if (!state->views_from_dynamic_segment) {
        locate_section_tables(state);
        std::vector<Elf64_Phdr> program_headers;
        if (program_headers_of(state, heads, &program_headers))
            locate_entry_points(state, program_headers);
    } else if (state->tables.has_strings) {
        load_strings(state);
    }
}

// The regions from the dynamic segment, read by the library's program
// headers; false when it has none or no usable dynamic segment.
bool locate_dynamic_tables(elf_parser_state* state, const stand_ins& heads)
{
    std::vector<Elf64_Phdr> program_headers;
    return program_headers_of(state, heads, &program_headers) &&
           locate_tables_in_dynamic_segment(state, program_headers);
}

// A step of the section table that fails: its failure held, and the load
// goes on to the decision.
bool section_table_fails(held_failure* held, const failure& f)
{
    held->what = held_failure::kind::section_table;
    held->f = f;
    return true;
}

// The section header table and its name table: the file's own, or, when
// the file's table cannot be used (no entries, entries of another size, no
// name table among them), none, and the tables' regions from the dynamic
// segment. A file that has neither holds the failure an unusable table
// always gave. False when the load stops here, its failure line printed.
bool load_section_table(elf_parser_state* state, const stand_ins& heads, held_failure* held)
{
    const Elf64_Ehdr& eh = state->elf_header;
    // A running process holds no section table, whatever e_shoff says:
    // the loader never maps it.
    if (state->so_file->runtime_start != 0) {
        so_input* in = state->so_file;
        const uint64_t cut_before = in->table_reads_cut_short;
        if (locate_dynamic_tables(state, heads))
            return true;
        // No section table to blame: what failed is the dynamic segment,
        // empty (the failure is about its contents) or unread.
        hint_for_process_gone(in);
        int error = in->table_reads_cut_short != cut_before ? in->cut_short_error : 0;
        if (so_input_process_gone(in))
            error = ESRCH;
        return step_fails(failure{texts::kProcessDynamicUnread, error});
    }
    const bool table_usable =
        eh.e_shnum > 0 && eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shstrndx < eh.e_shnum;
    if (!table_usable) {
        // What the views' reads left is no error of the table's steps
        // after them, whose failure lines name errno as their own reads
        // leave it.
        const int saved = errno;
        if (locate_dynamic_tables(state, heads))
            return true;
        errno = saved;
    }
    state->section_count = eh.e_shnum;
    state->section_names_index = eh.e_shstrndx;

    // The table is addressed at the stride of an Elf64_Shdr, so only that
    // entry size can be loaded.
    size_t table_bytes = static_cast<size_t>(eh.e_shnum) * sizeof(Elf64_Shdr);
    state->section_headers = static_cast<Elf64_Shdr*>(std::malloc(table_bytes ? table_bytes : 1));
    // Room for a relocation region per section: each may be one.
    state->tables.relocations =
        static_cast<table_region*>(std::malloc((static_cast<size_t>(eh.e_shnum) + 1) * sizeof(table_region)));
    if (state->section_headers == nullptr || state->tables.relocations == nullptr)
        return step_fails(failure{texts::kSectionTableNoMemory, errno});
    if (eh.e_shnum > 0 &&
        (eh.e_shentsize != sizeof(Elf64_Shdr) ||
         !so_read_exact(state->so_file, eh.e_shoff, state->section_headers, table_bytes)))
        return section_table_fails(held, failure{texts::kSectionTableReadFailed, errno});

    // Every name lookup goes through entry e_shstrndx, so it must exist.
    if (eh.e_shstrndx >= eh.e_shnum)
        return section_table_fails(held, failure{texts::kSectionNamesReadFailed, errno});
    const Elf64_Shdr& names = state->section_headers[eh.e_shstrndx];
    unloaded_table why;
    state->section_names = load_string_table(state->so_file, names.sh_offset, names.sh_size, &why);
    if (state->section_names == nullptr)
        return why.no_memory ? step_fails(failure{texts::kSectionNamesNoMemory, why.error})
                             : section_table_fails(held, failure{texts::kSectionNamesReadFailed, why.error});
    return true;
}

// The file's own header, and its section table where the header serves
// (own_header_of). False when the load stops here, its failure line
// printed.
bool own_headers_read(elf_parser_state* state, const so_open_findings& found, const stand_ins& heads,
                      held_failure* held, own_header* header)
{
    *header = own_header_of(state->so_file, state->elf_header, found, held);
    return *header != own_header::usable || load_section_table(state, heads, held);
}

// Where the library lies in memory: its program headers must be usable
// (56-byte entries inside the file, a PT_LOAD among them). A memory
// image's positions are memory's already: every record then lies at its
// position, and the line says nothing, as for a file whose layout is its
// image's.
void find_memory_base(elf_parser_state* state, const stand_ins& heads)
{
    std::vector<Elf64_Phdr> headers;
    if (!program_headers_of(state, heads, &headers))
        return;
    const bool inferred_image = state->headers_wiped != wiped_dump::none && !state->wiped_dump_as_file;
    locate_code_ranges(&state->tables, headers, inferred_image);
    for (const Elf64_Phdr& ph : headers)
        if (ph.p_type == PT_LOAD) {
            state->memory_base_known = true;
            state->memory_base = image_base(headers);
            return;
        }
}

// The reports' temporary files, the normal report's first, then the error
// report and the third; false after the failure line of the one that
// cannot be made (none is left then).
bool create_reports(elf_parser_state* state, const char* normal_report_path, const char* error_report_path,
                    const char* hidden_report_path)
{
    const report_kind kinds[] = {
        {normal_report_path, texts::kNormalReportCreateFailed, texts::kNormalReportWriteFailed},
        {error_report_path, texts::kErrorReportCreateFailed, texts::kErrorReportWriteFailed},
        {hidden_report_path, texts::kHiddenReportCreateFailed, texts::kHiddenReportWriteFailed},
    };
    // One entry for each report of the set, in its order.
    static_assert(sizeof kinds / sizeof kinds[0] == report_count, "a report without its entry");
    failure uncreated;
    if (report_set_create(&state->reports, kinds, &uncreated))
        return true;
    hint_for_report_create(uncreated);
    return step_fails(uncreated);
}

}  // namespace

int elf_parser_init(elf_parser_state* state, const char* so_path, const char* normal_report_path,
                    const char* error_report_path, const char* hidden_report_path, bool path_cut)
{
    std::memset(state, 0, sizeof *state);

    const int error_before = errno;
    state->opened = new (std::nothrow) so_open_findings;
    errno = error_before;
    // Without memory for the record's, the findings serve the load alone.
    so_open_findings unkept;
    so_open_findings& found = state->opened != nullptr ? *state->opened : unkept;
    // Whatever the cut path opens (another library, a directory) is not
    // what was typed: said first, whether the run then fails or not.
    if (path_cut)
        hint_for_cut_path();
    const char* read_path = nullptr;
    state->so_file = open_typed_line(so_path, g_speed_ups.read_cache, &found, &read_path);
    if (state->so_file == nullptr)
        return -1;
    // A process's maps file is text, like an archive typed bare: show how
    // to name one of its images.
    if (found.form == typed_form::process_maps) {
        hint_for_process_maps(found.typed, failure{texts::kNotElf, errno});
        return -1;
    }

    // An image whose own headers were wiped is read by those that stand
    // for them, as values; every other library by its first bytes.
    stand_ins heads;
    heads.given = given_headers(found);
    if (heads.given != nullptr) {
        state->elf_header = heads.given->eh;
    } else if (!so_read_exact(state->so_file, 0, &state->elf_header, sizeof state->elf_header)) {
        const failure unread{texts::kHeaderReadFailed, errno};
        hint_for_process_gone(state->so_file);
        print_failure(unread);
        if (unread.error == EISDIR)
            offer_for_directory(read_path);
        return -1;
    }
    held_failure held;
    own_header header = own_header::usable;
    if (!own_headers_read(state, found, heads, &held, &header))
        return -1;
    const wiped_dump due =
        wiped_dump_due(state, heads, header, header == own_header::usable && held.what == held_failure::kind::none);
    if (due != wiped_dump::none && read_as_wiped_dump(state, due, &heads) && locate_dynamic_tables(state, heads))
        held = held_failure{};
    hold_unplaced_array(heads, &held);
    if (held.what != held_failure::kind::none) {
        print_held_failure(state->so_file, state->elf_header, held, heads, read_path);
        if (held.what == held_failure::kind::not_64_bit)
            offer_for_32bit(read_path);
        return -1;
    }

    if (!create_reports(state, normal_report_path, error_report_path, hidden_report_path))
        return -1;

    find_memory_base(state, heads);
    init_disassemblers(state);
    // Without memory for it, every preview is decoded afresh.
    if (g_speed_ups.decode_cache)
        state->decode_cache = decode_cache::create(so_input_size(state->so_file));
    locate_tables(state, heads);
    return 0;
}


const char* get_section_name(const elf_parser_state* state, const Elf64_Shdr* section)
{
    const Elf64_Shdr& names = state->section_headers[state->section_names_index];
    if (static_cast<uint64_t>(section->sh_name) < names.sh_size)
        return state->section_names + section->sh_name;
    return texts::kUnknownSectionName;
}

address_tables get_address_tables(const elf_parser_state* state)
{
    return {state->section_headers, state->section_count, state->load_segments, state->load_segment_count};
}

place_span get_place_span(const elf_parser_state* state, uint64_t address)
{
    return place_file_span(get_address_tables(state), address, so_input_size(state->so_file));
}

uint64_t get_internal_symbol_offset(const elf_parser_state* state, const Elf64_Sym* symbol)
{
    return symbol_file_offset(get_address_tables(state), *symbol);
}

uint64_t get_place_offset(const elf_parser_state* state, uint64_t address)
{
    return place_file_offset(get_address_tables(state), address);
}

void note_memory_shift(const elf_parser_state* state, memory_shift* shift, uint64_t address, uint64_t offset)
{
    if (state->memory_base_known)
        note_shift(shift, state->memory_base, address, offset);
}

void init_disassemblers(elf_parser_state* state)
{
    if (cs_open(CS_ARCH_ARM64, CS_MODE_ARM, &state->arm64_handle) != CS_ERR_OK)
        state->arm64_handle = 0;
    if (cs_open(CS_ARCH_ARM, CS_MODE_THUMB, &state->thumb_handle) != CS_ERR_OK)
        state->thumb_handle = 0;
}

void close_disassemblers(elf_parser_state* state)
{
    if (state->arm64_handle != 0)
        cs_close(&state->arm64_handle);
    if (state->thumb_handle != 0)
        cs_close(&state->thumb_handle);
}

void elf_parser_destroy(elf_parser_state* state)
{
    so_input_close(state->so_file);
    state->so_file = nullptr;
    delete state->opened;
    state->opened = nullptr;
    std::free(state->section_headers);
    state->section_headers = nullptr;
    state->dynsym_header = nullptr;
    std::free(state->section_names);
    state->section_names = nullptr;
    std::free(state->dynstr_data);
    state->dynstr_data = nullptr;
    std::free(state->load_segments);
    state->load_segments = nullptr;
    std::free(state->tables.relocations);
    std::free(state->tables.code_ranges);
    state->tables = located_tables{};
    // Reports not put in place by then are the failed run's: removed.
    report_set_discard(&state->reports);
    close_disassemblers(state);
    delete state->decode_cache;
    state->decode_cache = nullptr;
}
