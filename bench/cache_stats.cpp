// Prints how the decode cache fared on one library: lookups that found a
// kept text (or a window known to depend on the address) against those
// that decoded afresh.
//   soscan_cache_stats LIB OUTDIR
#include <cstdio>
#include <string>

#include "soscan.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIB OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string normal = std::string(argv[2]) + "/vadrek.txt";
    const std::string error = std::string(argv[2]) + "/vadrelerror.txt";
    const std::string hidden = std::string(argv[2]) + "/vadrekhidden.txt";
    elf_parser_state state;
    if (elf_parser_init(&state, argv[1], normal.c_str(), error.c_str(), hidden.c_str()) != 0) {
        elf_parser_destroy(&state);
        return 1;
    }
    write_report_header(&state, argv[1]);
    parse_symbols(&state, nullptr);
    if (state.decode_cache != nullptr) {
        const double lookups = static_cast<double>(state.decode_cache->lookups);
        const double hits = static_cast<double>(state.decode_cache->hits);
        std::printf("decode cache: %.0f lookups, %.1f%% hits, %.0f decodes\n", lookups,
                    100 * hits / lookups, static_cast<double>(state.decode_cache->decodes));
    }
    failure lost[report_count];
    bool replaced = false;
    const bool saved = report_set_save(&state.reports, lost, &replaced);
    elf_parser_destroy(&state);
    return saved ? 0 : 1;
}
