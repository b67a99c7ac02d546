#include "report_records.h"

#include <elf.h>

#include "soscan.h"
#include "texts.h"

using namespace texts;

void write_report_header(elf_parser_state* state, const char* so_path)
{
    report_stream* rs = state->normal_report;
    report_put(rs, kReportTitle);
    report_put(rs, kReportFilePrefix);
    report_put_cstr(rs, so_path);
    report_put(rs, kLineEnd);
    report_put(rs, kReportMachinePrefix);
    switch (state->elf_header.e_machine) {
    case EM_AARCH64: report_put(rs, kMachineArm64); break;
    case EM_ARM: report_put(rs, kMachineArm); break;
    default: report_put(rs, kMachineUnknown); break;
    }
    report_put(rs, kLineEnd);
    report_put(rs, kReportType);
}

void write_error_report_header(report_stream* rs)
{
    report_put(rs, kErrorReportTitle);
    report_put(rs, kErrorReportSourcePrefix);
    report_put(rs, kErrorReportSourceValue);
    report_put(rs, kErrorReportSourceSuffix);
}

void write_function_heading(report_stream* rs) { report_put(rs, kFunctionHeading); }

static void write_previews(report_stream* rs, const char* arm64_text, const char* thumb_text)
{
    report_put(rs, kArm64OpcodePrefix);
    report_put_cstr(rs, arm64_text);
    report_put(rs, kLineEnd);
    report_put(rs, kThumbOpcodePrefix);
    report_put_cstr(rs, thumb_text);
    report_put(rs, kLineEnd);
}

static void write_name_line(report_stream* rs, const char* name)
{
    report_put(rs, kFunctionNamePrefix);
    report_put_cstr(rs, name);
    report_put(rs, kLineEnd);
}

// st_size goes out as a signed 64-bit number, as the format "%ld" shows it.
static void write_size(report_stream* rs, uint64_t size)
{
    report_put(rs, kSizePrefix);
    report_put_dec(rs, static_cast<int64_t>(size));
    report_put(rs, kSizeSuffix);
}

void write_function_record(report_stream* rs, const char* name, uint64_t offset,
                           const char* arm64_text, const char* thumb_text, uint64_t size)
{
    write_name_line(rs, name);
    report_put(rs, kFunctionOffsetPrefix);
    report_put_hex(rs, offset);
    report_put(rs, kLineEnd);
    write_previews(rs, arm64_text, thumb_text);
    write_size(rs, size);
}

void write_uncomputable_record(report_stream* rs, const char* name, uint64_t size)
{
    write_name_line(rs, name);
    report_put(rs, kUncomputableStatus);
    write_size(rs, size);
}

void write_relocation_banner(report_stream* rs) { report_put(rs, kRelocationBanner); }

void write_external_record(report_stream* rs, const char* name, uint64_t offset,
                           const char* arm64_text, const char* thumb_text, uint32_t type)
{
    report_put(rs, kExternalNamePrefix);
    report_put_cstr(rs, name);
    report_put(rs, kLineEnd);
    report_put(rs, kExternalOffsetPrefix);
    report_put_hex(rs, offset);
    report_put(rs, kLineEnd);
    write_previews(rs, arm64_text, thumb_text);
    report_put(rs, kRelocationTypePrefix);
    report_put_dec(rs, type);
    report_put(rs, kRelocationTypeSuffix);
}

void write_no_relocations(report_stream* rs) { report_put(rs, kNoRelocations); }
