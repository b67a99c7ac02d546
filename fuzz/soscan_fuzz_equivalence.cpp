// Fuzz target: the fast paths (read cache, decode cache, file-order reads)
// and the plain path must give the same reports for any input. Aborts on
// the first difference. Inputs that start with "PK" are read as archives,
// as in the main target.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "soscan.h"

namespace {

struct scratch {
    std::string dir, so;
    scratch()
    {
        char pattern[] = "/tmp/soscan-fuzz-eq-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        dir = pattern;
        so = dir + "/input.so";
        if (std::getenv("SOSCAN_FUZZ_VERBOSE") == nullptr) {
            FILE* quiet = std::fopen("/dev/null", "w");
            if (quiet != nullptr) stderr = quiet;
        }
    }
    ~scratch()
    {
        for (const char* name : {"/input.so", "/a-normal", "/a-error", "/b-normal", "/b-error"})
            unlink((dir + name).c_str());
        rmdir(dir.c_str());
    }
};

std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One run with the given tuning; the reports and the loader's result.
std::string run(const scratch& files, const std::string& path, const soscan_tuning& tuning,
                const char* tag)
{
    g_soscan_tuning = tuning;
    const std::string normal = files.dir + "/" + tag + "-normal";
    const std::string error = files.dir + "/" + tag + "-error";
    unlink(normal.c_str());
    unlink(error.c_str());
    elf_parser_state state;
    int result = elf_parser_init(&state, path.c_str(), normal.c_str(), error.c_str());
    if (result == 0) {
        write_report_header(&state, path.c_str());
        parse_symbols(&state);
    }
    elf_parser_destroy(&state);
    return std::to_string(result) + "\n" + contents(normal) + "\n--\n" + contents(error);
}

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

    const soscan_tuning saved = g_soscan_tuning;
    const std::string fast = run(files, path, {true, true, true}, "a");
    const std::string plain = run(files, path, {false, false, false}, "b");
    g_soscan_tuning = saved;
    if (fast != plain) {
        std::fputs("fast and plain reports differ\n", stdout);
        std::abort();
    }
    return 0;
}
