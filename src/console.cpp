#include <cerrno>
#include <cstdio>
#include <cstring>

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
    const bool from_dynamic_segment = state.views_from_dynamic_segment;
    if (reports_saved(&state)) {
        if (from_dynamic_segment)
            put_stdout(texts::kDynamicViewsHint);
        put_stdout(texts::kDoneLines);
    } else {
        status = -1;
    }
    elf_parser_destroy(&state);
    return status;
}
