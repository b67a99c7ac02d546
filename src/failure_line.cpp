#include "failure_line.h"

#include <cstdio>
#include <cstring>

#include "texts.h"

void print_failure(const failure& f)
{
    // Failures that set no error number read "Success" everywhere, as with
    // glibc and bionic; musl's own text for 0 differs.
    const char* reason = f.error == 0 ? texts::kNoErrorReason : std::strerror(f.error);
    // What standard output holds (the prompt, the path warning) comes first
    // when both streams go to one pipe.
    std::fflush(stdout);
    std::fprintf(stderr, texts::kFailureFormat, f.text, reason);
}
