// Buffered output stream of one report file. It remembers the first write
// error with its errno, so a failed write can be reported truthfully at the
// end of the run instead of being lost in the buffering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct report_stream;

// Creates the file, or empties an existing one. nullptr with errno on failure.
report_stream* report_open(const char* path);
// Writes out what is buffered and closes; the result is not examined.
void report_close(report_stream* rs);

void report_put(report_stream* rs, std::string_view bytes);
// The text up to its terminating NUL, byte for byte.
void report_put_cstr(report_stream* rs, const char* text);
// Lower-case hexadecimal digits without leading zeros (0 gives "0").
void report_put_hex(report_stream* rs, uint64_t value);
// Signed decimal, with a minus sign only when negative.
void report_put_dec(report_stream* rs, int64_t value);

// Writes out the buffer. Returns 0, or the errno of the first write that
// failed on this stream (now or earlier).
int report_flush(report_stream* rs);
