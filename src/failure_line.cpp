#include <cerrno>
#include <cstdio>
#include <cstring>

#include "soscan.h"
#include "texts.h"

void print_failure(const char* message)
{
    // Taken first: nothing may change the error number before it is named.
    // Failures that set no error number read "Success" everywhere, as with
    // glibc and bionic; musl's own text for 0 differs.
    const char* reason = errno == 0 ? texts::kNoErrorReason : std::strerror(errno);
    // What standard output holds (the prompt, the path warning) comes first
    // when both streams go to one pipe.
    std::fflush(stdout);
    std::fprintf(stderr, texts::kFailureFormat, message, reason);
}

void print_archive_hint(const std::vector<std::string>& names)
{
    std::fwrite(texts::kArchiveHint.data(), 1, texts::kArchiveHint.size(), stderr);
    for (const std::string& name : names) {
        std::fwrite(texts::kArchiveHintIndent.data(), 1, texts::kArchiveHintIndent.size(), stderr);
        // Entry names are the archive's, not ours: a control byte in one
        // could move the cursor, clear the screen or forge a line, so each
        // is shown as \xNN instead. Every other byte goes out as stored.
        for (unsigned char c : name) {
            if (c < 0x20 || c == 0x7f)
                std::fprintf(stderr, texts::kArchiveHintControlByte, c);
            else
                std::fputc(c, stderr);
        }
        std::fputc('\n', stderr);
    }
}
