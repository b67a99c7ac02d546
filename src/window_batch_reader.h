// The windows of a batch of records, read in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "preview_window.h"
#include "so_input.h"

// One window of a batch to be read, by its offset (kept beside the pointer,
// so that sorting touches nothing else).
struct window_ref {
    uint64_t offset;
    preview_window* window;
};

// Fills every window with exactly what read_window would give it, but
// reads in ascending offset order, neighbours sharing one larger read, so
// that code scattered over a large library costs few system calls. The
// scratch space is the caller's, so that memory stays bounded by the batch.
class window_batch_reader {
public:
    // Shared reads of up to max_range bytes (0: none, never ready); ready()
    // tells whether the room for them could be had.
    explicit window_batch_reader(uint64_t max_range);
    bool ready() const { return range_ != nullptr; }
    // Reorders refs[0, count) by offset, then fills their windows.
    void read_all(so_input* in, window_ref* refs, size_t count);

private:
    std::unique_ptr<unsigned char[]> range_;
    size_t range_size_ = 0;
};
