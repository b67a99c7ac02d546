// The bytes one instruction preview decodes: a window of 16 at a file
// offset, as a single read gives it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "so_input.h"

inline constexpr size_t kPreviewWindow = 16;

struct preview_window {
    uint64_t offset;
    int32_t n;  // bytes the file holds there (0 to 16); -1: cannot be positioned
    uint8_t bytes[kPreviewWindow];
};

// Reads one window, as a preview of that offset alone would.
void read_window(so_input* in, preview_window* w);
