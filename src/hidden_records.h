// The records of the third report, each written straight into its stream
// from texts.h pieces; %s only ever takes data.
#pragma once

#include <cstdint>
#include <string_view>

#include "report_stream.h"
#include "soscan.h"

// The header: the report header's lines, one "说明: " line for each line
// of notes (the console's "提示: " lines on where the offsets lie), then an
// empty line.
void write_hidden_header(report_stream* rs, const elf_parser_state& state, const char* so_path,
                         std::string_view notes);
// A section's title line; the line that stands for its records when it has
// none.
void write_section_title(report_stream* rs, std::string_view title);
void write_nothing(report_stream* rs);
// The empty line after a record.
void write_record_end(report_stream* rs);

// A record's first line, "KEY: VALUE"; an initializer's with an index
// "入口: NAME[INDEX]".
void write_first_line(report_stream* rs, std::string_view key, std::string_view value);
void write_entry_line(report_stream* rs, std::string_view name, uint64_t index);
// "  偏移: 0x…" and both previews of the bytes at offset; offset 0: the
// line that it cannot be computed, without previews.
void write_target(elf_parser_state* state, uint64_t offset);
// An indented "  KEY: VALUE" line, the key's text holding its indent.
void write_value_line(report_stream* rs, std::string_view key, std::string_view value);
// An indented "  KEY0x…" line, the key's text holding its indent and "0x".
void write_hex_value_line(report_stream* rs, std::string_view key, uint64_t value);
// "  来源: 注册表 0x…[INDEX]".
void write_table_source(report_stream* rs, uint64_t offset, uint64_t index);
// "  大小: …字节", then the empty line that ends the record.
void write_size_and_end(report_stream* rs, uint64_t size);
