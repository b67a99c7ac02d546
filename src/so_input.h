// Positioned reads of the shared object. Every read of the input in the
// whole program goes through so_read_at, so the reading strategy lives here.
#pragma once

#include <cstddef>
#include <cstdint>

struct so_input;

// Opens the file for reading. Returns nullptr with errno set on failure.
so_input* so_input_open(const char* path);
void so_input_close(so_input* in);

// Size of the file when it is a regular file; UINT64_MAX when unknown.
uint64_t so_input_size(const so_input* in);

// True when [off, off + len) lies inside a file of known size. A file of
// unknown size (a device, say) answers true: only a read can tell.
bool so_input_holds(const so_input* in, uint64_t off, uint64_t len);

// Reads up to len bytes starting at absolute position pos.
// Returns -1 when the stream cannot be positioned there (pos >= 2^63, or a
// stream that cannot be positioned at all). Otherwise returns the number of
// bytes delivered: fewer than len at the end of the file, 0 at or past it.
// When a read fails with an error, errno tells why.
int64_t so_read_at(so_input* in, uint64_t pos, void* buf, size_t len);

// True when all len bytes at pos were delivered.
bool so_read_exact(so_input* in, uint64_t pos, void* buf, size_t len);
