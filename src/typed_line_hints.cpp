#include "typed_line_hints.h"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <sys/stat.h>

#include "archive_hint.h"
#include "texts.h"
#include "typed_readings.h"

namespace {

void put_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// "/proc/PID/..." (PID in digits) of a process that does not exist: its
// directory is gone.
bool names_missing_process(std::string_view line)
{
    constexpr std::string_view kProc = "/proc/";
    if (line.substr(0, kProc.size()) != kProc)
        return false;
    size_t end = kProc.size();
    while (end < line.size() && line[end] >= '0' && line[end] <= '9')
        ++end;
    if (end == kProc.size() || (end < line.size() && line[end] != '/'))
        return false;
    const std::string dir(line.substr(0, end));
    struct stat st;
    return stat(dir.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

void hint_for_read_as(const std::string& reading)
{
    put_stdout(texts::kReadAsHintBefore);
    print_escaped_name(stdout, reading);
    put_stdout(texts::kLineEnd);
}

void hint_for_typed_slip(const char* line, const failure& why)
{
    // A line that named something that failed for a reason of its own (no
    // ELF file, a damaged archive) is no slip of typing.
    if (why.text != texts::kOpenFailed && why.text != texts::kArchiveNoSuchEntry)
        return;
    switch (slip_of(line)) {
    case typed_slip::nothing_typed: put_stdout(texts::kNothingTypedHint); return;
    case typed_slip::control_byte:
        put_stdout(texts::kControlByteHintBefore);
        print_escaped_name(stdout, line);
        put_stdout(texts::kLineEnd);
        return;
    case typed_slip::windows_path: put_stdout(texts::kWindowsPathHint); return;
    case typed_slip::home_folder: put_stdout(texts::kHomeFolderHint); return;
    case typed_slip::none: break;
    }
    if (names_missing_process(line))
        put_stdout(texts::kNoSuchProcessHint);
}
