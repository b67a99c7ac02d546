// The bytes one instruction preview decodes, and the reading of many of
// them in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "so_input.h"

inline constexpr size_t kPreviewWindow = 16;

struct preview_window {
    uint64_t offset;
    int32_t n;  // bytes the file holds there (0 to 16); -1: cannot be positioned
    uint8_t bytes[kPreviewWindow];
};

// Reads one window, as a preview of that offset alone would.
void read_window(so_input* in, preview_window* w);

// Fills every window with exactly what read_window would give it, but
// reads in ascending offset order, neighbours sharing one larger read, so
// that code scattered over a large library costs few system calls. The
// scratch space is the caller's, so that memory stays bounded by the batch.
class window_batch_reader {
public:
    // Room for max_windows windows and shared reads of up to max_range
    // bytes; ready() tells whether it could be had.
    window_batch_reader(size_t max_windows, uint64_t max_range);
    bool ready() const { return order_ != nullptr && range_ != nullptr; }
    void read_all(so_input* in, preview_window* windows, size_t count);

private:
    std::unique_ptr<uint32_t[]> order_;
    std::unique_ptr<unsigned char[]> range_;
    size_t max_windows_;
    size_t range_size_ = 0;
};
