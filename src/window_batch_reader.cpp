#include "window_batch_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A shared read spans at most this much, and takes in a neighbour only when
// the bytes between them are few: reading far more than the windows need
// would cost more than the calls it saves.
constexpr size_t kMaxRange = 256 * 1024;
constexpr uint64_t kMaxGap = 16 * 1024;

}  // namespace

window_batch_reader::window_batch_reader(uint64_t max_range)
{
    if (max_range == 0)
        return;
    range_size_ = max_range < kMaxRange ? static_cast<size_t>(max_range) : kMaxRange;
    if (range_size_ < kPreviewWindow)
        range_size_ = kPreviewWindow;
    range_.reset(new (std::nothrow) unsigned char[range_size_]);
}

void window_batch_reader::read_all(so_input* in, window_ref* refs, size_t count)
{
    // A stream of unknown size (a device) is read as it always was: a short
    // read there need not mean its end.
    if (so_input_size(in) == UINT64_MAX || !ready()) {
        for (size_t i = 0; i < count; ++i)
            read_window(in, refs[i].window);
        return;
    }
    std::sort(refs, refs + count,
              [](const window_ref& a, const window_ref& b) { return a.offset < b.offset; });

    size_t i = 0;
    while (i < count) {
        // Positions of 2^63 or more cannot be set: each says so alone.
        if (refs[i].offset > kLargestPosition - kPreviewWindow) {
            read_window(in, refs[i].window);
            ++i;
            continue;
        }
        const uint64_t start = refs[i].offset;
        uint64_t end = start + kPreviewWindow;
        size_t last = i + 1;
        while (last < count) {
            const uint64_t next = refs[last].offset;
            if (next > kLargestPosition - kPreviewWindow || next - start > range_size_ - kPreviewWindow ||
                (next > end && next - end > kMaxGap))
                break;
            end = std::max(end, next + kPreviewWindow);
            ++last;
        }
        const int64_t got = so_read_span(in, start, range_.get(), static_cast<size_t>(end - start));
        // A span cut short before the library's end (an unreadable page in
        // a process) says nothing of the windows past the cut: each of
        // those is read alone, as it would be without the span.
        const uint64_t in_library = so_input_size(in) - std::min(so_input_size(in), start);
        const bool cut_short = got >= 0 && static_cast<uint64_t>(got) < std::min(end - start, in_library);
        for (size_t k = i; k < last; ++k) {
            preview_window& w = *refs[k].window;
            if (got < 0) {
                w.n = -1;
                continue;
            }
            const uint64_t within = refs[k].offset - start;
            const uint64_t held = static_cast<uint64_t>(got) > within ? static_cast<uint64_t>(got) - within : 0;
            if (cut_short && held < kPreviewWindow) {
                read_window(in, &w);
                continue;
            }
            w.n = static_cast<int32_t>(std::min<uint64_t>(held, kPreviewWindow));
            std::memcpy(w.bytes, range_.get() + within, static_cast<size_t>(w.n));
        }
        i = last;
    }
}
