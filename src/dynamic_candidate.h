// Whether an array of dynamic entries that the dynamic-segment search
// found is a library's: the layout inferred for it (values an ELF header
// and program headers would hold, never laid over any bytes), the
// dynamic-segment reader's own look at its tables through that layout, and
// the machine its relocation types tell.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_read.h"
#include "so_input.h"
#include "wiped_image.h"

// What a search reads: a process's memory by address (mem_fd), or a file
// or archive entry through the reader (library, not null), whose positions
// are the addresses.
struct searched_bytes {
    int mem_fd = -1;
    so_input* library = nullptr;

    int64_t read(uint64_t at, unsigned char* out, size_t len) const
    {
        return library != nullptr ? so_read_kept(library, at, out, len) : pread_fully(mem_fd, at, out, len);
    }
};

// The layout inferred for the image [start, start + length): a memory
// image whose base is its start, one PT_LOAD over it and the dynamic
// segment at address dynamic of size bytes; its machine is set once the
// reader has told it.
stand_in_headers inferred_headers(uint64_t start, uint64_t length, uint64_t dynamic, uint64_t size);

// The checks of an image that starts at start, their reads charged to
// *budget, which they stop at once it runs out; on success the machine the
// relocation types tell is in h. A library (from.library) is only ever
// taken at its first byte.
bool reader_takes(const searched_bytes& from, uint64_t start, uint64_t* budget, stand_in_headers* h);
