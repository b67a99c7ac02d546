// Buffered output stream of one report file. It remembers the first write
// error with its errno, so a failed write can be reported truthfully at the
// end of the run instead of being lost in the buffering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

inline constexpr size_t kReportBufferSize = 64 * 1024;

struct report_stream {
    int fd;
    int first_error;  // errno of the first failed write, 0 while none failed
    size_t used;
    char buffer[kReportBufferSize];
};

// Creates the file, or empties an existing one. nullptr with errno on failure.
report_stream* report_open(const char* path);
// Writes out what is buffered, closes the file and frees the stream (nothing
// for nullptr). Returns 0, or the errno of the first write or of the close
// that failed: on a FUSE file system (Android's shared storage) an error may
// surface only at close.
int report_close(report_stream* rs);
// The close that report_close uses; a test seam, ::close otherwise.
extern int (*report_close_fd)(int fd);

// Appends bytes that do not fit in what is left of the buffer.
void report_put_long(report_stream* rs, std::string_view bytes);

inline void report_put(report_stream* rs, std::string_view bytes)
{
    if (bytes.size() <= kReportBufferSize - rs->used) {
        std::memcpy(rs->buffer + rs->used, bytes.data(), bytes.size());
        rs->used += bytes.size();
    } else {
        report_put_long(rs, bytes);
    }
}
// The text up to its terminating NUL, byte for byte.
void report_put_cstr(report_stream* rs, const char* text);
// Lower-case hexadecimal digits without leading zeros (0 gives "0").
void report_put_hex(report_stream* rs, uint64_t value);
// Signed decimal, with a minus sign only when negative.
void report_put_dec(report_stream* rs, int64_t value);

// Writes out the buffer. Returns 0, or the errno of the first write that
// failed on this stream (now or earlier).
int report_flush(report_stream* rs);
