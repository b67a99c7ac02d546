// Fuzz target: arbitrary bytes as the shared object, through the whole run
// (load, report header, both listings, teardown), with scratch reports.
// Bytes that start like a ZIP archive ("PK") are read as an archive whose
// entry "lib.so" is the library, as a path ARCHIVE!/lib.so names it.
// Built for libFuzzer, and also linked with replay_main.cpp to replay the
// checked-in corpus as an ordinary test.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "soscan.h"

namespace {

struct scratch {
    std::string dir, so, normal, error;
    scratch()
    {
        char pattern[] = "/tmp/soscan-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        dir = pattern;
        so = dir + "/input.so";
        normal = dir + "/vadrek.txt";
        error = dir + "/vadrelerror.txt";
        // The loader's failure lines are expected here by the thousand; the
        // sanitizers write to the file descriptor, not through stderr.
        if (std::getenv("SOSCAN_FUZZ_VERBOSE") == nullptr) {
            FILE* quiet = std::fopen("/dev/null", "w");
            if (quiet != nullptr) stderr = quiet;
        }
    }
    ~scratch()
    {
        unlink(so.c_str());
        unlink(normal.c_str());
        unlink(error.c_str());
        rmdir(dir.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static scratch files;
    FILE* f = std::fopen(files.so.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    const bool archive = size >= 2 && data[0] == 'P' && data[1] == 'K';
    const std::string path = archive ? files.so + "!/lib.so" : files.so;
    elf_parser_state state;
    if (elf_parser_init(&state, path.c_str(), files.normal.c_str(), files.error.c_str()) == 0) {
        write_report_header(&state, path.c_str());
        parse_symbols(&state);
    }
    elf_parser_destroy(&state);
    return 0;
}
