/*
 * Formats each report record as a run of buffered puts into a report stream: a fixed text prefix,
 * then the value as a C string, hexadecimal or signed decimal, then a line end or suffix. Function
 * records and external records share the name, offset and two opcode-preview lines, and differ
 * only in their last line, which holds a size or a relocation type.
 */
#include "report_records.h"

#include <elf.h>

#include "soscan.h"
#include "texts.h"

using namespace texts;

// "<prefix>%s\n"
static void write_text_line(report_stream* rs, std::string_view prefix, const char* text)
{
    // text must be NUL-terminated, since it is copied up to that byte.
    report_put(rs, prefix);
    report_put_cstr(rs, text);
    report_put(rs, kLineEnd);
}

// "<prefix>0x%lx\n", the "0x" being part of the prefix.
static void write_hex_line(report_stream* rs, std::string_view prefix, uint64_t value)
{
    report_put(rs, prefix);
    report_put_hex(rs, value);
    report_put(rs, kLineEnd);
}

// "<prefix>%ld<suffix>"
static void write_dec_line(report_stream* rs, std::string_view prefix, int64_t value,
                           std::string_view suffix)
{
    report_put(rs, prefix);
    report_put_dec(rs, value);
    report_put(rs, suffix);
}

// Always writes into the normal report. The machine line names AArch64 or ARM, and any other
// e_machine gets the unknown-machine text.
void write_report_header(elf_parser_state* state, const char* so_path)
{
    report_stream* rs = state->reports.stream[report_normal];
    report_put(rs, kReportTitle);
    write_text_line(rs, kReportFilePrefix, so_path);
    report_put(rs, kReportMachinePrefix);
    switch (state->elf_header.e_machine) {
    case EM_AARCH64: report_put(rs, kMachineArm64); break;
    case EM_ARM: report_put(rs, kMachineArm); break;
    default: report_put(rs, kMachineUnknown); break;
    }
    report_put(rs, kLineEnd);
    report_put(rs, kReportType);
}

// The error report's opening: its title, then a source line built from a prefix, a value and a
// suffix.
void write_error_report_header(report_stream* rs)
{
    report_put(rs, kErrorReportTitle);
    report_put(rs, kErrorReportSourcePrefix);
    report_put(rs, kErrorReportSourceValue);
    report_put(rs, kErrorReportSourceSuffix);
}

void write_function_heading(report_stream* rs) { report_put(rs, kFunctionHeading); }

void write_function_record(report_stream* rs, const char* name, uint64_t offset,
                           const char* arm64_text, const char* thumb_text, uint64_t size)
{
    write_text_line(rs, kFunctionNamePrefix, name);
    write_hex_line(rs, kFunctionOffsetPrefix, offset);
    write_text_line(rs, kArm64OpcodePrefix, arm64_text);
    write_text_line(rs, kThumbOpcodePrefix, thumb_text);
    // st_size goes out as a signed 64-bit number, as "%ld" shows it.
    write_dec_line(rs, kSizePrefix, static_cast<int64_t>(size), kSizeSuffix);
}

// For a function whose offset and previews cannot be given, a status line takes the place of the
// offset and opcode lines.
void write_uncomputable_record(report_stream* rs, const char* name, uint64_t size)
{
    write_text_line(rs, kFunctionNamePrefix, name);
    report_put(rs, kUncomputableStatus);
    write_dec_line(rs, kSizePrefix, static_cast<int64_t>(size), kSizeSuffix);
}

void write_relocation_banner(report_stream* rs) { report_put(rs, kRelocationBanner); }

void write_external_record(report_stream* rs, const char* name, uint64_t offset,
                           const char* arm64_text, const char* thumb_text, uint32_t type)
{
    write_text_line(rs, kExternalNamePrefix, name);
    write_hex_line(rs, kExternalOffsetPrefix, offset);
    write_text_line(rs, kArm64OpcodePrefix, arm64_text);
    write_text_line(rs, kThumbOpcodePrefix, thumb_text);
    // The uint32_t type widens exactly to int64_t, so every type prints as its unsigned value;
    // 1027 prints as 1027.
    write_dec_line(rs, kRelocationTypePrefix, type, kRelocationTypeSuffix);
}

void write_no_relocations(report_stream* rs) { report_put(rs, kNoRelocations); }
