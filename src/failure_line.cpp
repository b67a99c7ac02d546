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
