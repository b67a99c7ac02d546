// Fuzz target: the fast paths (read cache, decode cache, file-order reads)
// and the plain path must give the same reports for any input. Aborts on
// the first difference. See fuzz_input.h for archives.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_input.h"
#include "pointer_map.h"
#include "position_hints.h"
#include "soscan.h"

namespace {

struct scratch : fuzz_scratch {
    scratch() : fuzz_scratch("soscan-fuzz-eq") {}
    ~scratch()
    {
        unlink(so.c_str());
        for (const char* name : {"a-normal", "a-error", "a-hidden", "b-normal", "b-error", "b-hidden"})
            unlink(file(name).c_str());
        rmdir(dir.c_str());
    }
};

// A file that cannot be opened reads as empty, so a report that was never written compares equal
// to an empty one.
std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One run with the given speed-up switches; the reports and the loader's result.
std::string run(const scratch& files, const std::string& path, const speed_up_switches& switches,
                const char* tag)
{
    // The switches are global, so they are set before the loader runs and hold for the whole run.
    g_speed_ups = switches;
    const std::string normal = files.file(std::string(tag) + "-normal");
    const std::string error = files.file(std::string(tag) + "-error");
    const std::string hidden = files.file(std::string(tag) + "-hidden");
    // Reports left by the previous input are removed first: a run whose loader fails writes none,
    // and stale files would otherwise be read as its output.
    unlink(normal.c_str());
    unlink(error.c_str());
    unlink(hidden.c_str());
    elf_parser_state state;
    int result = elf_parser_init(&state, path.c_str(), normal.c_str(), error.c_str(), hidden.c_str());
    if (result == 0) {
        write_report_header(&state, path.c_str());
        pointer_map pointers(&state);
        parse_symbols(&state, &pointers);
        write_hidden_report(&state, &pointers, path.c_str(), position_hint_lines(state));
        failure lost[report_count];
        bool replaced = false;
        report_set_save(&state.reports, lost, &replaced);
    }
    elf_parser_destroy(&state);
    // The loader's result leads, so a difference in whether loading succeeded counts too; "--"
    // separates the three reports.
    return std::to_string(result) + "\n" + contents(normal) + "\n--\n" + contents(error) + "\n--\n" +
           contents(hidden);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One scratch directory for the whole fuzzing process, removed at exit.
    static scratch files;
    const std::string path = files.write_input(data, size);

    // The caller's switches come back after both runs, so each input starts from the same global
    // state.
    const speed_up_switches saved = g_speed_ups;
    // Every speed-up on, then every one off; the two runs use different file tags so neither reads
    // the other's reports.
    const std::string fast = run(files, path, {true, true, true}, "a");
    const std::string plain = run(files, path, {false, false, false}, "b");
    g_speed_ups = saved;
    if (fast != plain) {
        std::fputs("fast and plain reports differ\n", stdout);
        std::abort();
    }
    return 0;
}
