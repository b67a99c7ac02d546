#include "position_hints.h"

#include <cstdio>

#include "so_input_open.h"
#include "texts.h"

namespace {

void append_hex(std::string* out, const char* format, uint64_t value)
{
    // Room for the longest format of these texts (the file offset's, 21
    // bytes of it fixed) with all 16 digits: a smaller buffer cut the line
    // inside a character.
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long>(value));
    *out += text;
}

void append_shift(std::string* out, const memory_shift& shift, std::string_view same, std::string_view by_segment)
{
    if (shift.differs) {
        *out += by_segment;
        return;
    }
    *out += same;
    if (shift.shift < 0)
        append_hex(out, texts::kShiftMinus, 0 - static_cast<uint64_t>(shift.shift));
    else
        append_hex(out, texts::kShiftPlus, static_cast<uint64_t>(shift.shift));
}

}  // namespace

std::string reading_hint_line(const elf_parser_state& state, bool* tells_positions)
{
    std::string line;
    *tells_positions = true;
    const process_image* image = state.opened != nullptr ? opened_image(*state.opened) : nullptr;
    if (image != nullptr) {
        const process_path& process = state.opened->typed;
        line += texts::kProcessReadHintBefore;
        line += process.pid;
        line += texts::kProcessReadHintProcess;
        line += process.name;
        line += texts::kProcessReadHintBase;
        append_hex(&line, "%lx", image->start);
        line += texts::kProcessReadHintAfter;
        return line;
    }
    if (state.headers_wiped != wiped_dump::none) {
        line += state.headers_wiped == wiped_dump::no_header ? texts::kWipedDumpHintNoHeader
                                                             : texts::kWipedDumpHintNoProgramHeaders;
        line += texts::kWipedDumpHintAt;
        append_hex(&line, "%lx", state.wiped_dump_dynamic_at);
        if (!state.wiped_dump_as_file) {
            line += texts::kWipedDumpHintAfter;
            return line;
        }
        // Read as a file, its positions are file offsets: the memory
        // position line follows, as for the file with its headers.
        *tells_positions = false;
        line += texts::kWipedDumpHintAsFile;
        append_hex(&line, "%lx", state.wiped_dump_data_shift);
        line += texts::kWipedDumpHintAsFileAfter;
        return line;
    }
    *tells_positions = false;
    if (state.views_tables_unplaced) {
        line += texts::kTablesUnplacedHint;
    } else if (state.views_from_memory_image) {
        *tells_positions = true;
        line += texts::kMemoryImageHint;
    } else if (state.views_from_dynamic_segment) {
        line += texts::kDynamicViewsHint;
    } else if (state.has_dynamic_tables) {
        line += texts::kTablesOnlyInDynamicSegmentHintBefore;
        line += std::to_string(state.dynamic_symbol_count);
        line += texts::kTablesOnlyInDynamicSegmentHintAfter;
    }
    return line;
}

// For the listings that have records, their shared difference, or that it
// differs by segment. Nothing when every record of both lies at its file
// offset (a memory image's always do).
std::string shift_hint_line(const elf_parser_state& state)
{
    const memory_shift& functions = state.function_shift;
    const memory_shift& places = state.place_shift;
    const bool all_zero = (!functions.any || (!functions.differs && functions.shift == 0)) &&
                          (!places.any || (!places.differs && places.shift == 0));
    std::string line;
    if (all_zero)
        return line;
    line += texts::kShiftHintBefore;
    if (functions.any)
        append_shift(&line, functions, texts::kShiftFunctions, texts::kShiftFunctionsBySegment);
    if (functions.any && places.any)
        line += texts::kShiftSeparator;
    if (places.any)
        append_shift(&line, places, texts::kShiftPlaces, texts::kShiftPlacesBySegment);
    line += texts::kShiftHintAfter;
    return line;
}

std::string position_hint_lines(const elf_parser_state& state)
{
    bool tells_positions = false;
    std::string lines = reading_hint_line(state, &tells_positions);
    if (!tells_positions)
        lines.clear();
    return lines + shift_hint_line(state);
}
