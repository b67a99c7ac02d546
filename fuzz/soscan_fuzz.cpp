// Fuzz target: arbitrary bytes as the shared object, through the whole run
// (load, report header, both listings, the third report, teardown), with scratch reports.
// Built for libFuzzer, and also linked with replay_main.cpp to replay the
// checked-in corpus as an ordinary test. See fuzz_input.h for archives.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "pointer_map.h"
#include "position_hints.h"
#include "soscan.h"

namespace {

struct scratch : fuzz_scratch {
    std::string normal = file("vadrek.txt"), error = file("vadrelerror.txt"), hidden = file("vadrekhidden.txt");
    scratch() : fuzz_scratch("soscan-fuzz") {}
    ~scratch()
    {
        for (const std::string& f : {so, normal, error, hidden}) unlink(f.c_str());
        rmdir(dir.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static scratch files;
    const std::string path = files.write_input(data, size);
    elf_parser_state state;
    if (elf_parser_init(&state, path.c_str(), files.normal.c_str(), files.error.c_str(), files.hidden.c_str()) ==
        0) {
        write_report_header(&state, path.c_str());
        pointer_map pointers(&state);
        parse_symbols(&state, &pointers);
        write_hidden_report(&state, &pointers, path.c_str(), position_hint_lines(state));
        failure lost[report_count];
        bool replaced = false;
        report_set_save(&state.reports, lost, &replaced);
    }
    elf_parser_destroy(&state);
    return 0;
}
