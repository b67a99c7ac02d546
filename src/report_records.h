// The records of both reports, each written straight into its stream.
#pragma once

#include <cstdint>

#include "report_stream.h"

// Each writer only appends to rs's buffer. Write errors are kept in the stream and come out at its
// flush or close, not here.
void write_error_report_header(report_stream* rs);
void write_function_heading(report_stream* rs);
void write_function_record(report_stream* rs, const char* name, uint64_t offset,
                           const char* arm64_text, const char* thumb_text, uint64_t size);
// For a function with no computable offset: its name, a status line and its size.
void write_uncomputable_record(report_stream* rs, const char* name, uint64_t size);
void write_relocation_banner(report_stream* rs);
void write_external_record(report_stream* rs, const char* name, uint64_t offset,
                           const char* arm64_text, const char* thumb_text, uint32_t type);
void write_no_relocations(report_stream* rs);
