// The one positioned read of a file descriptor that every reader uses.
#pragma once

#include <cstddef>
#include <cstdint>

// pread until len bytes, the end of the file or an error. Returns the bytes
// delivered, or -1 when the descriptor cannot be positioned at all. When a
// read fails with an error, errno tells why.
int64_t pread_fully(int fd, uint64_t pos, void* out, size_t len);

// True when all len bytes at pos were delivered.
inline bool pread_exact(int fd, uint64_t pos, void* out, size_t len)
{
    return pread_fully(fd, pos, out, len) == static_cast<int64_t>(len);
}
