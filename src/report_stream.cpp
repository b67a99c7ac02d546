/*
 * Buffers a report's bytes in a 64 KiB array inside the stream. The array is written to the
 * descriptor when it fills, on flush and at close, and the stream keeps the first write error.
 * Open must come first, and close frees the stream, so no call may use it afterwards.
 */
#include "report_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr size_t kBufferSize = kReportBufferSize;
}

report_stream* report_open(const char* path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    auto* rs = static_cast<report_stream*>(std::malloc(sizeof(report_stream)));
    if (rs == nullptr) {
        // close may change errno, so the allocation's error is restored for the caller.
        int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    rs->fd = fd;
    rs->first_error = 0;
    rs->used = 0;
    return rs;
}

static void write_out(report_stream* rs)
{
    size_t done = 0;
    // After a failure nothing more is written: the file is already incomplete
    // and the first error is the one worth reporting.
    while (rs->first_error == 0 && done < rs->used) {
        // A short write leaves done partway and the loop writes the rest; 100 of 300 bytes written
        // leaves 200 for the next pass.
        ssize_t n = write(rs->fd, rs->buffer + done, rs->used - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            rs->first_error = errno;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    // The buffer empties even after a failure, so bytes put after an error are dropped.
    rs->used = 0;
}

int report_flush(report_stream* rs)
{
    // write may change errno, so callers learn of errors from the return value only.
    int saved = errno;
    write_out(rs);
    errno = saved;
    return rs->first_error;
}

int (*report_close_fd)(int fd) = ::close;

int report_close(report_stream* rs)
{
    if (rs == nullptr)
        return 0;
    int saved = errno;
    int error = report_flush(rs);
    // Not retried: on Linux the descriptor is gone even when close fails.
    if (report_close_fd(rs->fd) != 0 && error == 0)
        error = errno;
    std::free(rs);
    errno = saved;
    return error;
}

void report_put_long(report_stream* rs, std::string_view bytes)
{
    while (!bytes.empty()) {
        // A full buffer is written out first, so text longer than the buffer goes in buffer-sized
        // chunks, each flushed before the next is copied in.
        if (rs->used == kBufferSize)
            report_flush(rs);
        size_t n = kBufferSize - rs->used;
        if (n > bytes.size())
            n = bytes.size();
        std::memcpy(rs->buffer + rs->used, bytes.data(), n);
        rs->used += n;
        bytes.remove_prefix(n);
    }
}

void report_put_cstr(report_stream* rs, const char* text)
{
    report_put(rs, std::string_view(text));
}

void report_put_hex(report_stream* rs, uint64_t value)
{
    char digits[16];
    size_t n = 0;
    do {
        digits[sizeof digits - 1 - n] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
        ++n;
    } while (value != 0);
    report_put(rs, std::string_view(digits + sizeof digits - n, n));
}

void report_put_dec(report_stream* rs, int64_t value)
{
    char digits[20];
    size_t n = 0;
    // Work on the magnitude as unsigned so INT64_MIN has no overflow.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                   : static_cast<uint64_t>(value);
    do {
        digits[sizeof digits - 1 - n] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++n;
    } while (magnitude != 0);
    if (value < 0)
        report_put(rs, "-");
    report_put(rs, std::string_view(digits + sizeof digits - n, n));
}
