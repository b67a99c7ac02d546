#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "archive_hint.h"
#include "failure_line.h"
#include "pointer_map.h"
#include "report_set.h"
#include "position_hints.h"
#include "so_input_open.h"
#include "soscan.h"
#include "texts.h"

namespace {

void put_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

bool names_user_storage(const char* path)
{
    std::string_view p(path);
    return p.find(texts::kUserStorageSdcard) != std::string_view::npos ||
           p.find(texts::kUserStorageStorage) != std::string_view::npos;
}

// After reports that lost bytes, or one that could not be put in place:
// that storage is full, when it is, and that the earlier reports were
// kept, while none of them has been replaced.
void put_lost_hints(const failure (&lost)[report_count], bool replaced)
{
    bool full = false;
    for (const failure& f : lost)
        full = full || (f.text != nullptr && storage_full(f.error));
    if (full)
        put_stdout(texts::kStorageFullHint);
    if (!replaced)
        put_stdout(texts::kReportsKeptHint);
}

// A report that lost bytes must not be announced as saved, nor replace the
// earlier run's: every one is closed, and the result looked at, before any
// is put in place, and all before the completion lines. True when each
// reached its file whole and replaced the earlier one. Otherwise what was
// not put in place is left to the teardown, which removes it.
bool reports_saved(elf_parser_state* state)
{
    failure lost[report_count];
    bool replaced = false;
    if (report_set_save(&state->reports, lost, &replaced))
        return true;
    put_lost_hints(lost, replaced);
    for (const failure& f : lost)
        if (f.text != nullptr)
            print_failure(f);
    return false;
}

void put_hex(const char* format, uint64_t value)
{
    // Room for the longest format of these texts (the file offset's, 21
    // bytes of it fixed) with all 16 digits: a smaller buffer cut the line
    // inside a character.
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long>(value));
    put_stdout(text);
}

// Where the headers of a process image came from when its own were wiped.
// The file's path is the process's, and may hold bytes that steer the
// terminal: shown escaped, as the lists of paths show names.
void put_wiped_hint(const process_image& image)
{
    if (!image.wiped)
        return;
    const stand_in_headers& stand_in = image.stand_in;
    put_stdout(texts::kWipedHintBefore);
    if (!stand_in.file.empty()) {
        put_stdout(texts::kWipedHintFromFile);
        print_escaped_name(stdout, stand_in.file);
        if (stand_in.file_offset != 0)
            put_hex(texts::kWipedHintFileOffset, stand_in.file_offset);
    } else {
        put_stdout(texts::kWipedHintFromDynamicBefore);
        put_hex("%lx", stand_in.dynamic_at);
        put_stdout(texts::kWipedHintFromDynamicAfter);
    }
    put_stdout(texts::kLineEnd);
    if (stand_in.replaced_bytes != 0)
        put_stdout(texts::kReplacedPageHint);
}

// The image of a running process the run read, as the opener found it;
// nullptr for every other input.
const process_image* image_read(const elf_parser_state& state)
{
    return state.opened != nullptr ? opened_image(*state.opened) : nullptr;
}

// How the tables were found, when not through the section table, or that
// the section table lacks them while the dynamic segment has them; for a
// process image whose headers were wiped, where they came from.
void put_reading_hint(const elf_parser_state& state)
{
    bool tells_positions = false;
    put_stdout(reading_hint_line(state, &tells_positions));
    if (const process_image* image = image_read(state))
        put_wiped_hint(*image);
}

// Whether the run read every byte it lists. A table read cut short
// leaves a listing partial; so does a process gone during the run, which
// turns every read after it into one cut short, previews too (an
// unreadable page of a living process only leaves its previews unread).
// Else the hint that says why, and the failure line; false.
bool read_whole(so_input* in)
{
    const bool any_cut_short = in->table_reads_cut_short != 0 || in->preview_reads_cut_short != 0;
    failure partial{texts::kReadIncomplete, 0};
    if (any_cut_short && so_input_process_gone(in)) {
        put_stdout(texts::kProcessExitedHint);
        partial.error = ESRCH;
    } else if (in->table_reads_cut_short != 0) {
        if (in->runtime_start != 0)
            put_stdout(texts::kUnreadablePagesHint);
        partial.error = in->cut_short_error;
    } else {
        return true;
    }
    print_failure(partial);
    return false;
}

// A library for another machine than the two the previews decode: which
// one, and that its previews are ARM decodings of its bytes.
void put_machine_hint(const elf_parser_state& state)
{
    const unsigned machine = state.elf_header.e_machine;
    if (machine == EM_AARCH64 || machine == EM_ARM)
        return;
    // Headers inferred from a dynamic segment whose relocations tell no
    // machine name none: there is nothing to tell of it.
    const process_image* image = image_read(state);
    if (machine == EM_NONE && ((image != nullptr && image->wiped && image->stand_in.dynamic_at != 0) ||
                               state.headers_wiped == wiped_dump::no_header))
        return;
    std::string_view name = texts::kMachineNameUnknown;
    for (const texts::machine_name& known : texts::kMachineNames)
        if (known.number == machine)
            name = known.name;
    put_stdout(texts::kOtherMachineHintBefore);
    put_stdout(name);
    put_stdout(texts::kOtherMachineHintNumber);
    put_stdout(std::to_string(machine));
    put_stdout(texts::kOtherMachineHintAfter);
}

// The hints after a complete run, at most one line per cause, in this
// order: the machine, how the tables were read, then where the records lie
// in memory.
void put_hints(const elf_parser_state& state)
{
    put_machine_hint(state);
    put_reading_hint(state);
    put_stdout(shift_hint_line(state));
}

// The line that ends a complete run: what the reports hold, a count for
// each of their parts, so that an empty or a huge report is plain at once.
void put_count_line(const elf_parser_state& state)
{
    const struct {
        std::string_view what;
        uint64_t count;
    } counts[] = {
        {texts::kCountFunctions, state.counts.functions},
        {texts::kCountUncomputable, state.counts.uncomputable},
        {texts::kCountRelocations, state.counts.relocations},
        {texts::kCountInitializers, state.counts.initializers},
        {texts::kCountJniNatives, state.counts.jni_natives},
        {texts::kCountImportSlots, state.counts.import_slots},
        {texts::kCountWeakFunctions, state.counts.weak_functions},
        {texts::kCountVariables, state.counts.variables},
        {texts::kCountLocalFunctions, state.counts.local_functions},
    };
    put_stdout(texts::kCountLineBefore);
    for (const auto& c : counts) {
        if (&c != counts)
            put_stdout(texts::kCountSeparator);
        put_stdout(c.what);
        put_stdout(std::to_string(c.count));
        put_stdout(texts::kCountUnit);
    }
    put_stdout(texts::kLineEnd);
}

// The path the report header names: the reading of the typed line that was
// read, when the line as typed did not open.
const char* path_read(const elf_parser_state& state, const char* typed)
{
    return state.opened != nullptr && !state.opened->read_as.empty() ? state.opened->read_as.c_str() : typed;
}

// After a line that filled the path buffer without its line feed: whether
// the line went on, which one more byte tells. That byte is not part of
// the path, and nothing after it is read.
bool line_went_on(const char* path, size_t buffer_size)
{
    if (std::strlen(path) != buffer_size - 1 || path[buffer_size - 2] == '\n')
        return false;
    const int next = std::getc(stdin);
    return next != EOF && next != '\n';
}

}  // namespace

int run_console(const char* normal_report_path, const char* error_report_path, const char* hidden_report_path)
{
    put_stdout(texts::kPrompt);
    std::fflush(stdout);

    // At most 255 bytes of the line; the rest of a longer one is left unread.
    char path[256];
    if (std::fgets(path, sizeof path, stdin) == nullptr) {
        print_failure(failure{texts::kInputFailed, errno});
        return -1;
    }
    const bool cut = line_went_on(path, sizeof path);
    if (char* line_feed = std::strchr(path, '\n'))
        *line_feed = '\0';

    if (!names_user_storage(path))
        put_stdout(texts::kPathWarning);

    elf_parser_state state;
    if (elf_parser_init(&state, path, normal_report_path, error_report_path, hidden_report_path, cut) != 0) {
        elf_parser_destroy(&state);
        return -1;
    }
    write_report_header(&state, path_read(state, path));
    pointer_map pointers(&state);
    parse_symbols(&state, &pointers);
    // Its header repeats the lines on where the offsets lie, which are
    // known only once the listings have run.
    write_hidden_report(&state, &pointers, path_read(state, path), position_hint_lines(state));
    const bool saved = reports_saved(&state);
    const bool whole = read_whole(state.so_file);
    int status = -1;
    if (saved && whole) {
        put_hints(state);
        put_stdout(texts::kDoneLines);
        put_count_line(state);
        status = 0;
    }
    elf_parser_destroy(&state);
    return status;
}
