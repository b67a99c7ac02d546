// The shared reads of the window batch reader, at the edges of its two
// bounds: a neighbour joins a read when at most 16 KiB lie between them,
// and one read spans at most 256 KiB. Every window gets exactly what a
// read of its own would give it, whichever way the reads fall.
#include <gtest/gtest.h>

#include <vector>

#include "so_input_open.h"
#include "test_support.h"
#include "window_batch_reader.h"

namespace {

constexpr uint64_t kGap = 16 * 1024;
constexpr uint64_t kRange = 256 * 1024;

bytes pattern(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 13 + 5) % 251);
    return b;
}

// Reads windows at the given offsets of a file of file_size bytes; returns
// the number of reads of the file it took, and checks every window.
uint64_t reads_for(const std::vector<uint64_t>& offsets, size_t file_size = 600 * 1024)
{
    temp_dir dir;
    const bytes file = pattern(file_size);
    write_file(dir.file("f"), file);
    so_open_findings found;
    failure why;
    so_input* in = so_input_open(dir.file("f").c_str(), true, &found, &why);
    EXPECT_NE(in, nullptr);
    if (in == nullptr) return 0;
    std::vector<preview_window> windows(offsets.size());
    std::vector<window_ref> refs;
    for (size_t i = 0; i < offsets.size(); ++i) {
        windows[i].offset = offsets[i];
        refs.push_back({offsets[i], &windows[i]});
    }
    window_batch_reader reader(file_size + kPreviewWindow);
    EXPECT_TRUE(reader.ready());
    reader.read_all(in, refs.data(), refs.size());
    const uint64_t reads = in->file_reads;
    so_input_close(in);
    for (const preview_window& w : windows) {
        const uint64_t held = w.offset < file.size() ? std::min<uint64_t>(16, file.size() - w.offset) : 0;
        EXPECT_EQ(w.n, static_cast<int32_t>(held)) << w.offset;
        for (uint64_t k = 0; k < held; ++k) EXPECT_EQ(w.bytes[k], file[w.offset + k]) << w.offset;
    }
    return reads;
}

}  // namespace

TEST(WindowBatchReader, NeighboursShareAReadUpTo16KiBApart)
{
    // The gap is what lies between the end of one window and the next.
    EXPECT_EQ(reads_for({0, 16 + kGap}), 1u);
    EXPECT_EQ(reads_for({0, 16 + kGap + 1}), 2u);
    EXPECT_EQ(reads_for({1000, 1000 + 16 + kGap, 1000 + 2 * (16 + kGap)}), 1u);
    // Overlapping and equal windows share too, in any order given.
    EXPECT_EQ(reads_for({40, 8, 8, 20}), 1u);
}

TEST(WindowBatchReader, OneReadSpansAt256KiB)
{
    // Windows 8 KiB apart: each may join, until the span would pass 256 KiB.
    std::vector<uint64_t> fits;
    for (uint64_t at = 0; at + 8192 <= kRange - 16; at += 8192) fits.push_back(at);
    fits.push_back(kRange - 16);  // ends exactly at 256 KiB
    EXPECT_EQ(reads_for(fits), 1u);
    fits.back() = kRange - 15;  // one byte beyond
    EXPECT_EQ(reads_for(fits), 2u);
}

TEST(WindowBatchReader, WindowsAtTheEndOfTheFile)
{
    const size_t size = 100000;
    EXPECT_EQ(reads_for({size - 16, size - 1, size, size + 5, 0}, size), 2u);
}
