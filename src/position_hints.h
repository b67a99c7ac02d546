// The console's lines on how the tables were read and where the listed
// records lie in memory, as text, for the console and for the third
// report's header, which repeats those that tell where offsets lie.
#pragma once

#include <string>

#include "soscan.h"

// The line on how the tables were read, when not through the section table
// (a running process, a wiped dump, tables in no segment, a memory image,
// the dynamic segment), or that the section table lacks them; empty when
// there is none. *tells_positions: whether it tells where the offsets lie
// (a process image's base, a dump's or a memory image's positions).
std::string reading_hint_line(const elf_parser_state& state, bool* tells_positions);

// Where the listed records lie in memory, when that is not at their file
// offsets; empty when every record lies at its file offset.
std::string shift_hint_line(const elf_parser_state& state);

// Those of the two that tell where the offsets lie, in the console's order.
std::string position_hint_lines(const elf_parser_state& state);
