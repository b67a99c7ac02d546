#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <tuple>

#include "archive_hint.h"
#include "dynamic_segment.h"
#include "dynamic_views.h"
#include "failure_line.h"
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
        }
    }
    // A section table whose names were rewritten (as app protectors do),
    // or one that a memory dump holds garbage for, lists nothing; the
    // dynamic segment the loader reads may still name the tables.
    if (!tables.has_symbols || !tables.has_strings)
        state->has_dynamic_tables =
            tables_in_dynamic_segment(state->so_file, state->elf_header, &state->dynamic_symbol_count);
}

// The tables the listings walk: located in the file's own section table,
// or, when the dynamic segment gave their regions, the string table's
// contents loaded from its region.
void locate_tables(elf_parser_state* state)
{
    if (!state->views_from_dynamic_segment)
        locate_section_tables(state);
    else if (state->tables.has_strings)
        load_strings(state);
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

// The regions from the dynamic segment, read by the library's program
// headers; false when it has none or no usable dynamic segment.
bool locate_dynamic_tables(elf_parser_state* state, const stand_ins& heads)
{
    std::vector<Elf64_Phdr> program_headers;
    return program_headers_of(state, heads, &program_headers) &&
           locate_tables_in_dynamic_segment(state, program_headers);
}

// A step of the section table that fails: the failure line after the hint
// that a memory dump's table may be why, false; unless the program header
// table is of no use either and the file is a dump whose headers a
// protector wiped, read through the dynamic segment it holds: true.
bool section_table_fails(elf_parser_state* state, stand_ins* heads, const failure& f)
{
    so_input* in = state->so_file;
    if (in->runtime_start == 0 && heads->given == nullptr && program_header_table_unusable(in, state->elf_header) &&
        read_as_wiped_dump(state, wiped_dump::no_program_headers, heads) && locate_dynamic_tables(state, *heads))
        return true;
    hint_for_section_table_failure(state->so_file, state->elf_header);
    return step_fails(f);
}

// The section header table and its name table: the file's own, or, when
// the file's table cannot be used (no entries, entries of another size, no
// name table among them), none, and the tables' regions from the dynamic
// segment. A file that has neither fails as an unusable table always has.
bool load_section_table(elf_parser_state* state, stand_ins* heads)
{
    const Elf64_Ehdr& eh = state->elf_header;
    // A running process holds no section table, whatever e_shoff says:
    // the loader never maps it.
    if (state->so_file->runtime_start != 0) {
        so_input* in = state->so_file;
        const uint64_t cut_before = in->table_reads_cut_short;
        if (locate_dynamic_tables(state, *heads))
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
        if (locate_dynamic_tables(state, *heads))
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
        return section_table_fails(state, heads, failure{texts::kSectionTableReadFailed, errno});

    // Every name lookup goes through entry e_shstrndx, so it must exist.
    if (eh.e_shstrndx >= eh.e_shnum)
        return section_table_fails(state, heads, failure{texts::kSectionNamesReadFailed, errno});
    const Elf64_Shdr& names = state->section_headers[eh.e_shstrndx];
    unloaded_table why;
    state->section_names = load_string_table(state->so_file, names.sh_offset, names.sh_size, &why);
    if (state->section_names == nullptr)
        return why.no_memory ? step_fails(failure{texts::kSectionNamesNoMemory, why.error})
                             : section_table_fails(state, heads, failure{texts::kSectionNamesReadFailed, why.error});
    return true;
}

// No ELF file. An archive typed without its entry (a bare APK or bundle,
// or an archive inside one) is shown with the paths it offers to type; one
// that Android's rules refuse fails as its entries do. Any other file may
// be a dump whose header a protector wiped, read through the dynamic
// segment it holds (true); else it is no ELF file.
bool headerless_file_reads(elf_parser_state* state, const so_open_findings& found, const char* so_path,
                           stand_ins* heads)
{
    const failure not_elf{texts::kNotElf, errno};
    const archive_offer offer = look_into_archive(state->so_file, found.archives, texts::kArchiveHintNames);
    if (offer.kind == archive_kind::damaged)
        return step_fails(failure{texts::kArchiveDamaged, EINVAL});
    if (offer.kind == archive_kind::not_archive && read_as_wiped_dump(state, wiped_dump::no_header, heads))
        return true;
    step_fails(not_elf);
    print_archive_hint(so_path, offer);
    return false;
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
    for (const Elf64_Phdr& ph : headers)
        if (ph.p_type == PT_LOAD) {
            state->memory_base_known = true;
            state->memory_base = image_base(headers);
            return;
        }
}

// The normal report, then the error report; false after the failure line
// of the one that cannot be created.
bool create_reports(elf_parser_state* state, const char* normal_report_path, const char* error_report_path)
{
    for (const auto& [report, path, text] :
         {std::tuple{&state->normal_report, normal_report_path, texts::kNormalReportCreateFailed},
          std::tuple{&state->error_report, error_report_path, texts::kErrorReportCreateFailed}}) {
        *report = report_open(path);
        if (*report == nullptr) {
            const failure uncreated{text, errno};
            hint_for_report_create(uncreated);
            return step_fails(uncreated);
        }
    }
    return true;
}

}  // namespace

int elf_parser_init(elf_parser_state* state, const char* so_path,
                    const char* normal_report_path, const char* error_report_path, bool path_cut)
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
    const Elf64_Ehdr& eh = state->elf_header;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 && !headerless_file_reads(state, found, read_path, &heads))
        return -1;
    if (eh.e_ident[EI_CLASS] != ELFCLASS64) {
        print_failure(failure{texts::kNot64Bit, errno});
        offer_for_32bit(read_path);
        return -1;
    }

    if (!load_section_table(state, &heads))
        return -1;

    if (!create_reports(state, normal_report_path, error_report_path))
        return -1;

    find_memory_base(state, heads);
    init_disassemblers(state);
    // Without memory for it, every preview is decoded afresh.
    if (g_speed_ups.decode_cache)
        state->decode_cache = decode_cache::create(so_input_size(state->so_file));
    locate_tables(state);
    return 0;
}


const char* get_section_name(const elf_parser_state* state, const Elf64_Shdr* section)
{
    const Elf64_Shdr& names = state->section_headers[state->section_names_index];
    if (static_cast<uint64_t>(section->sh_name) < names.sh_size)
        return state->section_names + section->sh_name;
    return texts::kUnknownSectionName;
}

namespace {

// What the record's addresses map through: its own section table or, with
// none, its load segments.
address_tables address_tables_of(const elf_parser_state* state)
{
    return {state->section_headers, state->section_count, state->load_segments, state->load_segment_count};
}

}  // namespace

uint64_t get_internal_symbol_offset(const elf_parser_state* state, const Elf64_Sym* symbol)
{
    return symbol_file_offset(address_tables_of(state), *symbol);
}

uint64_t get_place_offset(const elf_parser_state* state, uint64_t address)
{
    return place_file_offset(address_tables_of(state), address);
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
    state->tables = located_tables{};
    report_close(state->normal_report);
    state->normal_report = nullptr;
    report_close(state->error_report);
    state->error_report = nullptr;
    close_disassemblers(state);
    delete state->decode_cache;
    state->decode_cache = nullptr;
}
