#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

// A report that lost bytes must not be announced as saved, so both are
// closed, and the result looked at, before the completion lines. Returns
// true when both reached their files whole.
bool reports_saved(elf_parser_state* state)
{
    int normal_error = report_close(state->normal_report);
    state->normal_report = nullptr;
    int error_error = report_close(state->error_report);
    state->error_report = nullptr;
    if (normal_error != 0) {
        errno = normal_error;
        print_failure(texts::kNormalReportWriteFailed);
    }
    if (error_error != 0) {
        errno = error_error;
        print_failure(texts::kErrorReportWriteFailed);
    }
    return normal_error == 0 && error_error == 0;
}

// At most one hint, just before the completion lines: how the tables
// were found, when not through the section table, or that the section
// table lacks them while the dynamic segment has them.
void put_hint(const elf_parser_state& state)
{
    if (state.views_from_memory_image) {
        put_stdout(texts::kMemoryImageHint);
    } else if (state.views_from_dynamic_segment) {
        put_stdout(texts::kDynamicViewsHint);
    } else if (state.has_dynamic_tables) {
        put_stdout(texts::kTablesOnlyInDynamicSegmentHintBefore);
        put_stdout(std::to_string(state.dynamic_symbol_count));
        put_stdout(texts::kTablesOnlyInDynamicSegmentHintAfter);
    }
}

}  // namespace

int run_console(const char* normal_report_path, const char* error_report_path)
{
    put_stdout(texts::kPrompt);
    std::fflush(stdout);

    // At most 255 bytes of the line; the rest of a longer one is left unread.
    char path[256];
    if (std::fgets(path, sizeof path, stdin) == nullptr) {
        print_failure(texts::kInputFailed);
        return -1;
    }
    if (char* line_feed = std::strchr(path, '\n'))
        *line_feed = '\0';

    if (!names_user_storage(path))
        put_stdout(texts::kPathWarning);

    elf_parser_state state;
    if (elf_parser_init(&state, path, normal_report_path, error_report_path) != 0) {
        elf_parser_destroy(&state);
        return -1;
    }
    write_report_header(&state, path);
    parse_symbols(&state);
    int status = 0;
    if (reports_saved(&state)) {
        put_hint(state);
        put_stdout(texts::kDoneLines);
    } else {
        status = -1;
    }
    elf_parser_destroy(&state);
    return status;
}
